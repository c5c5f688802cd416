#pragma once
// Un dossier temporaire privé : créé neuf, lisible et modifiable par son seul propriétaire,
// sous le dossier temporaire du système.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

[[nodiscard]] std::expected<std::filesystem::path, Erreur> creer_dossier_temporaire_prive(
    std::string_view prefixe);

}  // namespace brisel::plateforme
