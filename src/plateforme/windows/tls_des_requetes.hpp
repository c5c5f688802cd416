#pragma once
// La vérification TLS de chaque requête chiffrée de WinHTTP (interne à windows/) : le rappel
// « envoi de la requête » vérifie la chaîne et le nom du serveur contre les autorités du système
// et celles du fichier de la configuration, et ferme la requête s'ils ne conviennent pas, avant
// que rien d'elle (en-têtes, corps) ne parte vers un serveur refusé.

#include <windows.h>
#include <winhttp.h>

#include <expected>
#include <string>

#include "plateforme/windows/verification_tls.hpp"

namespace brisel::plateforme::windows {

// Ce que le rappel de WinHTTP partage avec la requête en cours.
struct Verification {
  const AutoritesSupplementaires* autorites = nullptr;
  std::wstring hote;
  HINTERNET* requete = nullptr;  // mise à nul quand le rappel ferme la requête
  bool verifiee = false;
  std::string erreur;
};

// Pose le rappel et la tolérance que demande `autorites` sur la requête chiffrée `requete`.
[[nodiscard]] std::expected<void, std::string> verifier_la_requete_chiffree(
    HINTERNET& requete, Verification& verification);

// Coupe dans les deux sens la connexion de `requete`, retrouvée par ses adresses : un appel
// bloqué dessus, même sous Wine, échoue aussitôt.
void couper_la_connexion(HINTERNET requete);

// Le contenu du fichier d'autorités, borné.
[[nodiscard]] std::expected<std::string, std::string> lire_le_fichier_d_autorites(
    const std::string& chemin);

}  // namespace brisel::plateforme::windows
