#pragma once
// Le temps de fichier de Windows ramené à la date de l'état local. Pure : tenue sur toutes les
// plateformes. Tout est ici, sans source à lier : la couche de fichiers de Windows s'en sert
// sans dépendre du coeur.

#include <cstdint>
#include <limits>

namespace brisel {

// Temps de fichier Windows (tranches de 100 ns depuis 1601) en nanosecondes depuis 1970 :
// 0 avant 1970, le plus grand entier de 64 bits au-delà de ce qu'il peut dire (an 2554). La
// même règle à l'écriture de l'état et à sa comparaison.
[[nodiscard]] constexpr std::uint64_t modifie_le_depuis_temps_windows(std::uint64_t tranches) {
  constexpr std::uint64_t tranches_en_1970 = 116'444'736'000'000'000ULL;
  constexpr std::uint64_t tranches_par_seconde = 10'000'000ULL;
  if (tranches < tranches_en_1970)
    return 0;
  const std::uint64_t d = tranches - tranches_en_1970;
  const std::uint64_t secondes = d / tranches_par_seconde;
  const std::uint64_t reste_en_ns = (d % tranches_par_seconde) * 100ULL;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (secondes > (max - reste_en_ns) / 1'000'000'000ULL)
    return max;
  return secondes * 1'000'000'000ULL + reste_en_ns;
}

}  // namespace brisel
