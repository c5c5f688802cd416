#pragma once
// Les fichiers du joueur : ce que le dossier du jeu contient sans que l'état installé ni le
// nouveau manifeste ne le nomme (sauvegardes, réglages, captures, mods). La permutation
// remplace le dossier entier ; ces fichiers sont donc posés dans le dossier temporaire avant
// le scellement, par un lien en dur (une copie datée où un lien est impossible), et l'original
// reste en place jusqu'à la permutation. À tout moment, l'un des deux dossiers les porte.
// Bloquant (disque) : depuis un fil de travail.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jeu/etat_local.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/permutation.hpp"

namespace brisel {

// Ajouté au nom d'un fichier du joueur dont le nouveau manifeste prend le chemin.
inline constexpr std::string_view suffixe_des_fichiers_du_joueur = ".avant-mise-a-jour";

// Pose dans M chaque fichier ordinaire ou lien de D (un lien jamais suivi : lui-même lié en dur,
// ou dit perdu sur la sortie d'erreur si le système ne le lie pas) que ni `etat` ni `manifeste`
// ne nomme. Un fichier dont le manifeste nomme désormais le chemin, comme fichier
// ou comme dossier (casse ignorée), ou dont un dossier du chemin est un fichier du manifeste,
// est posé avec `suffixe_des_fichiers_du_joueur` ajouté au nom en cause. Échec : « lecture de
// … : », « conservation de … : » ; D n'est jamais modifié.
[[nodiscard]] std::expected<void, std::string> garder_les_fichiers_du_joueur(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste,
    const std::optional<EtatLocal>& etat);

}  // namespace brisel
