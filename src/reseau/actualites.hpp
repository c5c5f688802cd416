#pragma once
// Les actualités distantes. Le coeur ne les interprète pas : la valeur servie va telle quelle
// à la page, qui en vérifie la forme et retombe sur ses actualités intégrées au besoin.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

inline constexpr std::chrono::seconds delai_des_actualites{5};

// La valeur JSON servie, quelle qu'elle soit, ou le texte d'erreur de `lire_json`. Bloque au
// plus `delai_des_actualites` ; à appeler depuis un fil de travail.
[[nodiscard]] std::expected<Json, std::string> actualites_distantes(
    std::string_view url, const Configuration& configuration);

}  // namespace brisel
