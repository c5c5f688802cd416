#pragma once
// Le volume d'un dossier : sa place libre, la mise sur le disque de ce qui y est écrit.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Les octets libres pour l'utilisateur sur le volume du dossier.
[[nodiscard]] std::expected<std::uint64_t, Erreur> espace_libre(
    const std::filesystem::path& dossier);

// Met sur le disque les données déjà écrites des fichiers du volume de ce dossier, avant
// qu'un fichier (l'état) ne se porte garant de leur contenu.
[[nodiscard]] std::expected<void, Erreur> mettre_sur_le_disque(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
