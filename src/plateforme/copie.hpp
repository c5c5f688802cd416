#pragma once
// La copie d'un fichier.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Copie le contenu et garde la date de dernière écriture de l'original.
[[nodiscard]] std::expected<void, Erreur> copier_en_gardant_la_date(
    const std::filesystem::path& de, const std::filesystem::path& vers);

}  // namespace brisel::plateforme
