#include "plateforme/entrees.hpp"

#include <limits>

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
  if (nanosecondes > 0 && produit > max - nanosecondes)
    return max;
  if (nanosecondes < 0 && produit < min - nanosecondes)
    return min;
  return produit + nanosecondes;
}

}  // namespace brisel::plateforme
