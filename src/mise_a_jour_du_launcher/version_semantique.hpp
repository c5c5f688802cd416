#pragma once
// Les versions sémantiques (SemVer 2.0) et leur ordre de préséance, pour décider si le flux de
// mise à jour offre un launcher plus récent. Fonctions pures.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

struct VersionSemantique {
  // Les nombres restent en texte (sans zéro de tête) : aucune limite de taille.
  std::string majeure, mineure, correctif;
  std::vector<std::string> pre_version;  // identifiants séparés par des points
  std::string construction;              // ignorée par la préséance
};

// Lecture stricte : trois nombres sans zéro de tête, puis « -» et des identifiants non vides de
// [0-9A-Za-z-] (les numériques sans zéro de tête), puis « + » et des identifiants non vides.
[[nodiscard]] std::optional<VersionSemantique> lire_version_semantique(std::string_view texte);

// La préséance : les métadonnées de construction ne comptent pas.
[[nodiscard]] std::strong_ordering comparer_les_versions(const VersionSemantique& a,
                                                         const VersionSemantique& b);

}  // namespace brisel
