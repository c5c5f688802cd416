#pragma once
// Les réglages de l'utilisateur : l'enregistrement `Reglages`, son fichier "reglages.json"
// dans le dossier itinérant, sa migration depuis la première disposition et ses deux
// commandes. Aucun cache : chaque lecture va au disque ; l'écriture passe par un fichier
// temporaire renommé, si bien qu'un lecteur voit l'ancien fichier ou le nouveau, jamais un
// morceau. Appelable depuis n'importe quel fil.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

struct Reglages {
  std::uint32_t version_des_reglages = 1;
  std::string dossier_du_jeu;
  std::string langue = "fr";
  std::string url_etat_des_serveurs;
  std::string url_des_actualites;
  bool sons_actifs = true;
  std::uint32_t volume_des_sons = 60;
  // Le débit des téléchargements du jeu, en kilo-octets (1 000 octets) par seconde ; 0 : sans
  // limite.
  std::uint32_t debit_max_ko_s = 0;

  bool operator==(const Reglages&) const = default;
};

inline constexpr std::uint32_t version_actuelle_des_reglages = 1;
inline constexpr std::uint32_t volume_maximal = 100;

[[nodiscard]] Reglages reglages_par_defaut(const Configuration& configuration);

// Règles de lecture communes au fichier et à l'argument de `enregistrer_reglages` : un objet
// (ou une liste des huit valeurs, ou des sept premières de l'ancienne disposition), clés
// absentes par défaut (version 0), clés inconnues ignorées, types stricts.
[[nodiscard]] std::expected<Reglages, std::string> reglages_depuis_json(
    const Json& valeur, const Configuration& configuration);
[[nodiscard]] std::expected<Reglages, std::string> reglages_depuis_texte(
    std::string_view texte, const Configuration& configuration);

// Les huit champs dans leur ordre.
[[nodiscard]] Json en_json(const Reglages& reglages);

[[nodiscard]] std::expected<std::filesystem::path, std::string> chemin_des_reglages();

// Ne rate jamais : un fichier absent, illisible ou abîmé donne les valeurs par défaut.
[[nodiscard]] Reglages lire_reglages(const Configuration& configuration);

[[nodiscard]] std::expected<void, std::string> ecrire_reglages(const std::filesystem::path& chemin,
                                                               const Reglages& reglages);

// La commande : version forcée à 1, volume borné à 100, puis écriture ; le plafond enregistré
// s'applique aussitôt aux téléchargements du jeu en cours.
[[nodiscard]] std::expected<void, std::string> enregistrer_reglages(Reglages reglages);

}  // namespace brisel
