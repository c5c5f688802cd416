/*
 * Converts timestamps to nanoseconds with saturation, and reduces an entry's state to its kind,
 * adding the path to any error.
 */
#include "plateforme/entrees.hpp"

#include <limits>

#include "plateforme/texte_des_chemins.hpp"

namespace brisel::plateforme {

std::int64_t nanosecondes_depuis_1970(std::int64_t secondes, std::int64_t nanosecondes) {
  constexpr std::int64_t par_seconde = 1'000'000'000;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Les bornes se testent avant le produit, qui déborderait.
  if (secondes > max / par_seconde)
    return max;
  if (secondes < min / par_seconde)
    return min;
  const std::int64_t produit = secondes * par_seconde;
  // The product may fit while the sum does not: 9223372036 seconds leaves room for 854775807
  // nanoseconds, so 900000000 more returns the maximum.
  if (nanosecondes > 0 && produit > max - nanosecondes)
    return max;
  if (nanosecondes < 0 && produit < min - nanosecondes)
    return min;
  return produit + nanosecondes;
}

std::expected<GenreDEntree, std::string> genre_sans_suivre(const std::filesystem::path& chemin) {
  auto etat = etat_sans_suivre(chemin);
  if (!etat)
    return std::unexpected("lecture de " + texte_lisible(chemin) + " : " + etat.error().message);
  // A missing entry arrives here as `absente`, not as an error.
  return etat->genre;
}

}  // namespace brisel::plateforme
