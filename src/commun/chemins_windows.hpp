#pragma once
// Les règles des préfixes de lecteur et de réseau des chemins Windows, en un seul endroit.
// Fonctions pures et vraies sur tout système : les règles Windows s'éprouvent partout.

#include <cstddef>
#include <string_view>

namespace brisel {

// « \ » et « / » séparent tous deux les composants d'un chemin Windows.
[[nodiscard]] constexpr bool est_separateur_windows(char c) {
  return c == '\\' || c == '/';
}

// Longueur du préfixe d'un chemin Windows, sans la racine qui le suit : « D: » (2), ou
// « \\serveur\partage » (la machine, un séparateur, puis le partage) ; 0 sans préfixe.
[[nodiscard]] std::size_t longueur_du_prefixe_windows(std::string_view chemin);

// Un préfixe de lecteur (« D: ») ou de réseau (« \\serveur ») suivi d'une racine.
// « D:\Jeux » et « \\serveur\partage » le sont, « D:Jeux », « \Jeux » et « \\serveur » non.
[[nodiscard]] bool est_absolu_windows(std::string_view chemin);

}  // namespace brisel
