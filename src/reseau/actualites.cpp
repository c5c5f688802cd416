/*
 * Fetches the news through lire_json under its own time limit, passing value or error on
 * unchanged.
 */
#include "reseau/actualites.hpp"

#include "reseau/lire_json.hpp"

namespace brisel {

std::expected<Json, std::string> actualites_distantes(std::string_view url,
                                                      const Configuration& configuration) {
  return lire_json(url, delai_des_actualites, configuration);
}

}  // namespace brisel
