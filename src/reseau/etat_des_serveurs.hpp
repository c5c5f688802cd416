#pragma once
// L'état des serveurs de jeu : l'enregistrement `EtatDesServeurs`, la lecture stricte du
// document publié par l'hôte web, et sa récupération. Ce que l'état veut dire pour le bouton
// Jouer regarde la page, pas le coeur.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

// Sa valeur par défaut est l'état hors ligne : serveurs fermés, rien d'autre de connu.
struct EtatDesServeurs {
  bool en_ligne = false;
  std::optional<std::uint32_t> joueurs;
  std::optional<std::string> version;
  std::optional<std::string> message;
  std::optional<std::string> version_du_jeu;

  bool operator==(const EtatDesServeurs&) const = default;
};

inline constexpr std::chrono::seconds delai_de_l_etat{3};

// Un objet JSON dont les cinq clés sont lues quand elles sont là, les autres ignorées. Types
// stricts : un booléen pour `en_ligne`, null ou un entier de 0 à 4294967295 pour `joueurs`,
// null ou un texte pour les trois autres. Une seule valeur refusée rend tout le document
// illisible : on ne garde jamais la moitié d'un état.
[[nodiscard]] std::expected<EtatDesServeurs, std::string> etat_depuis_json(const Json& document);
// La même lecture du texte publié, en une passe ; une clé répétée garde sa dernière valeur.
[[nodiscard]] std::expected<EtatDesServeurs, std::string> etat_depuis_texte(std::string_view texte);

// Les cinq clés, toujours présentes et dans l'ordre des champs ; une valeur absente est null.
[[nodiscard]] Json en_json(const EtatDesServeurs& etat);

// Ne rate jamais : toute panne (adresse vide, hôte muet, statut d'erreur, corps illisible,
// document refusé) donne l'état hors ligne. Bloque au plus `delai_de_l_etat` ; à appeler
// depuis un fil de travail.
[[nodiscard]] EtatDesServeurs lire_etat_des_serveurs(std::string_view url,
                                                     const Configuration& configuration);

}  // namespace brisel
