#pragma once
// Les noms que le launcher se réserve sur le disque, en un seul lieu : ceux qu'il pose dans
// le dossier du jeu, et les suffixes de ses fichiers et dossiers de travail. La validation du
// manifeste refuse un fichier publié qui porterait l'un des noms de la racine.

#include <array>
#include <string_view>

namespace brisel {

// À la racine du dossier du jeu et du dossier temporaire.
inline constexpr std::string_view nom_du_fichier_d_etat = ".brisel_installation.json";
inline constexpr std::string_view nom_du_fichier_d_etat_temporaire =
    ".brisel_installation.json.tmp";
inline constexpr std::string_view nom_du_marqueur = ".brisel_maj_en_cours";

// Les noms de la racine qu'aucun fichier publié ne peut prendre. L'ancien nom fixe du
// temporaire de l'état en reste ; les noms de travail de l'état et du marqueur (le nom suivi
// de « .tmp- » et d'un tirage) le sont aussi : l'écriture suivante retirerait un fichier publié
// sous l'un d'eux, et la version installée serait incomplète.
inline constexpr std::array<std::string_view, 3> noms_reserves_a_la_racine = {
    nom_du_marqueur,
    nom_du_fichier_d_etat,
    nom_du_fichier_d_etat_temporaire,
};

// Suffixe du nom de travail d'un téléchargement en cours.
inline constexpr std::string_view suffixe_de_travail = ".partiel";

// Les voisins du dossier du jeu D pendant une mise à jour : D.maj reçoit la nouvelle version,
// D.ancien garde l'ancienne le temps de la permutation.
inline constexpr std::string_view suffixe_du_dossier_temporaire = ".maj";
inline constexpr std::string_view suffixe_de_l_ancien_dossier = ".ancien";
// D.verrou : le fichier dont le verrou du système dit qu'une course travaille sur D.
inline constexpr std::string_view suffixe_du_verrou = ".verrou";

}  // namespace brisel
