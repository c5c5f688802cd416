/*
 * Creates a new directory under the system temporary path and returns its full path. Each attempt
 * draws fresh random bytes for the name, and the creation call itself tells whether that name was
 * free, so no separate existence test can race with another process. After sixteen taken names it
 * gives up with existe_deja.
 */
#include "plateforme/temporaire.hpp"

#include <windows.h>

#include <array>
#include <cstdint>

#include "plateforme/aleatoire.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::expected<std::filesystem::path, Erreur> creer_dossier_temporaire_prive(
    std::string_view prefixe) {
  std::error_code erreur;
  const auto base = std::filesystem::temp_directory_path(erreur);
  if (erreur)
    return std::unexpected(Erreur("dossier temporaire introuvable : " + erreur.message()));
  // Un nom imprévisible, créé par CreateDirectoryW qui échoue s'il existe : personne n'a pu le
  // préparer. Le dossier temporaire de l'utilisateur n'est lisible que par lui.
  for (int essai = 0; essai < 16; ++essai) {
    std::array<std::uint8_t, 8> alea{};
    if (auto tire = octets_aleatoires(alea); !tire)
      return std::unexpected(Erreur(tire.error()));
    std::string texte = std::string(prefixe) + "-";
    for (const std::uint8_t octet : alea) {
      // High half first: byte 0x3A adds "3" then "a", so the eight bytes give sixteen digits.
      texte += "0123456789abcdef"[octet >> 4];
      texte += "0123456789abcdef"[octet & 0xF];
    }
    auto nom = windows::utf16_depuis_utf8(texte);
    if (!nom)
      return std::unexpected(Erreur(nom.error()));
    const std::filesystem::path chemin = base / *nom;
    if (::CreateDirectoryW(windows::etendu(chemin).c_str(), nullptr))
      return chemin;
    // A taken name is worth another draw; another failure would just repeat, so it is returned at
    // once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return windows::echec_du_systeme();
  }
  return std::unexpected(
      Erreur(GenreDErreur::existe_deja, "aucun nom de dossier temporaire libre"));
}

}  // namespace brisel::plateforme
