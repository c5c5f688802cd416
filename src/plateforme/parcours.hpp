#pragma once
// Le parcours d'un arbre de dossiers : l'élaguer, le supprimer, sans jamais suivre un lien.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Supprime un fichier, un lien ou un dossier et tout son contenu, sans jamais suivre un lien :
// un lien vers un dossier extérieur est supprimé, pas ce qu'il désigne. Comme `elaguer_dossier`,
// sans récursion et avec peu de descripteurs, quelle que soit la profondeur de l'arbre.
[[nodiscard]] std::expected<void, Erreur> supprimer_sans_suivre(
    const std::filesystem::path& chemin);

// L'échec d'un parcours d'arbre : l'entrée en cause et ce qu'on y faisait.
struct EchecDeParcours {
  enum class Etape { lecture, retrait };
  Etape etape = Etape::lecture;
  std::filesystem::path chemin;
  Erreur erreur;
};

// Élague l'arbre du dossier sans jamais suivre un lien : chaque entrée qui n'est pas un dossier
// (fichier, lien, tube...) est supprimée, sauf si `garder` la retient, puis chaque sous-dossier
// resté vide l'est aussi ; le dossier lui-même reste. `garder` reçoit le chemin relatif au
// dossier, noms du système séparés par « / » ; vide, rien n'est gardé. Le parcours est itératif
// et ne tient qu'un petit nombre de descripteurs ouverts : un arbre planté de cent mille
// niveaux ne fait déborder ni la pile ni la table des descripteurs.
[[nodiscard]] std::expected<void, EchecDeParcours> elaguer_dossier(
    const std::filesystem::path& dossier, const std::function<bool(std::string_view)>& garder);

}  // namespace brisel::plateforme
