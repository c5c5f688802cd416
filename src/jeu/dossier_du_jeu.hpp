#pragma once
// Où vit le jeu : le dossier par défaut, le dossier tiré des réglages, et ce qui fait d'un
// dossier le bien du launcher. Aucun cache : les réglages sont relus à chaque appel.
// Appelable depuis n'importe quel fil.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/chemins_windows.hpp"

namespace brisel {

// Le dossier des données locales de l'utilisateur, puis Brisel, puis Jeu. Échec :
// "dossier des données locales introuvable : " suivi de la cause.
[[nodiscard]] std::expected<std::filesystem::path, std::string> trouver_dossier_par_defaut();

// Espaces retirés aux deux bouts, puis tous les guillemets doubles de tête et de queue, puis
// les espaces à nouveau. Fonction pure.
[[nodiscard]] std::string nettoyer_le_reglage_du_dossier(std::string_view reglage);

// La règle de chemin complet employée pour résoudre le réglage.
enum class RegleDeChemin {
  native,   // celle du système où tourne le launcher
  windows,  // est_absolu_windows, pour éprouver la règle Windows sur tout système
};

// Résout un texte de réglage : nettoyé, vide -> trouver_dossier_par_defaut, chemin complet
// -> rendu tel quel (ni normalisé ni vérifié sur le disque), sinon échec "Le dossier
// d'installation doit être un chemin complet : " suivi du texte nettoyé. Un caractère nul,
// que le système prendrait pour la fin du chemin, est refusé de même.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resoudre_le_dossier_du_jeu(
    std::string_view reglage, RegleDeChemin regle = RegleDeChemin::native);

// Le dossier du jeu d'après le réglage `dossier_du_jeu` relu sur le disque.
[[nodiscard]] std::expected<std::filesystem::path, std::string> trouver_dossier_du_jeu(
    const Configuration& configuration);

// Vrai quand `.brisel_installation.json` existe dans le dossier et est un fichier ordinaire,
// liens suivis ; un dossier de ce nom ne compte pas. Toute erreur d'état rend faux.
[[nodiscard]] bool appartient_au_launcher(const std::filesystem::path& dossier);

}  // namespace brisel
