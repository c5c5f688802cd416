#pragma once
// L'état de l'installation : le fichier `.brisel_installation.json` que la mise à jour pose à
// la racine du dossier du jeu. La lecture pardonne (tout défaut vaut absence d'état),
// l'écriture est stricte (texte entier sous un nom temporaire, puis renommage). Jamais modifié
// sur place : seul le dossier temporaire en reçoit un neuf avant la permutation. Appelable
// depuis n'importe quel fil.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/configuration.hpp"
#include "commun/encodage.hpp"
#include "commun/noms_reserves.hpp"
#include "plateforme/entrees.hpp"

namespace brisel {

inline constexpr std::uint32_t format_de_l_etat = 1;

// L'état d'un manifeste de 10 Mio fait à peu près le double : au-delà, le fichier n'est pas lu.
inline constexpr std::uint64_t taille_max_de_l_etat = 64ull * 1024 * 1024;

struct FichierInstalle {
  std::string chemin;        // chemin relatif
  std::uint64_t taille = 0;  // taille trouvée sur le disque à l'écriture de l'état
  // SHA-256 du manifeste (64 chiffres hexadécimaux minuscules dans le fichier) ; rien si le
  // texte lu n'en est pas une : l'entrée ne correspond alors à aucun fichier.
  std::optional<EmpreinteSha256> empreinte;
  std::uint64_t modifie_le = 0;  // dernière écriture, voir modifie_le() ci-dessous

  bool operator==(const FichierInstalle&) const = default;
};

struct EtatLocal {
  std::uint32_t format = format_de_l_etat;
  std::string version;
  std::string executable;                 // chemin relatif de l'exécutable du jeu
  std::vector<FichierInstalle> fichiers;  // dans l'ordre du manifeste

  bool operator==(const EtatLocal&) const = default;
};

// La valeur `modifie_le` d'une entrée lue par la plateforme (liens suivis ou non, selon
// l'appelant) : nanosecondes depuis 1970, 0 pour une date antérieure.
[[nodiscard]] std::uint64_t modifie_le(const plateforme::EtatDEntree& etat);

// Analyse d'un texte d'état : rien si le JSON est mauvais, s'il manque une clé, si un type
// est faux, si le format n'est pas 1 ou si l'exécutable n'est pas un chemin relatif valable.
// Les chemins des fichiers ne sont pas vérifiés ici. Clés inconnues ignorées.
[[nodiscard]] std::optional<EtatLocal> etat_local_depuis_texte(std::string_view texte);

// Le texte exact du fichier : JSON indenté de deux espaces, clés dans l'ordre des champs,
// sans saut de ligne final.
[[nodiscard]] std::string etat_local_en_texte(const EtatLocal& etat);

// Lit `.brisel_installation.json` du dossier. Ne rate jamais : tout défaut rend rien, de même
// qu'un tube, un périphérique ou un fichier de plus de `taille_max_de_l_etat` à ce nom.
[[nodiscard]] std::optional<EtatLocal> lire_etat_local(const std::filesystem::path& dossier);

// Écrit `.brisel_installation.json` par `plateforme::ecrire_par_renommage` (un nom de travail
// unique, mis sur le disque avant le renommage). Échec : "écriture de l'état : " suivi de la
// cause. N'est appelée que sur le dossier temporaire.
[[nodiscard]] std::expected<void, std::string> ecrire_etat_local(
    const std::filesystem::path& dossier, const EtatLocal& etat);

// L'exécutable de l'état joint au dossier, s'il nomme un fichier ordinaire existant (liens
// suivis) ; sinon rien.
[[nodiscard]] std::optional<std::filesystem::path> executable_de_l_etat(
    const std::filesystem::path& dossier, const EtatLocal& etat);

// L'exécutable installé dans le dossier du jeu des réglages, ou rien. Ne rate jamais.
[[nodiscard]] std::optional<std::filesystem::path> executable_installe(
    const Configuration& configuration);

}  // namespace brisel
