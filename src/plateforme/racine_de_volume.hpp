#pragma once
// Où commence un volume : un dossier d'installation ne doit pas en être la racine, car ses
// dossiers voisins seraient sur un autre volume et la permutation ne pourrait pas les renommer.

#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Vrai quand le dossier (liens suivis) est un point de montage ou sur un autre volume que son
// parent. Un dossier absent n'est la racine de rien : faux.
[[nodiscard]] std::expected<bool, Erreur> est_racine_de_volume(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
