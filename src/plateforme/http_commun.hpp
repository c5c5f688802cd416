#pragma once
// Ce que les clients HTTP de chaque système écrivent de même : le nombre de redirections
// suivies et les messages d'échec que les appelants reconnaissent à leur début. Réservé aux
// implémentations de http.hpp ; le coeur n'en voit que les textes.

#include <chrono>
#include <string>
#include <string_view>

namespace brisel::plateforme::http_commun {

inline constexpr int redirections_max = 5;

// Un silence plus long que le délai de lecture de la requête.
[[nodiscard]] std::string aucune_donnee_pendant(std::chrono::milliseconds lecture);

// Le délai total (ou de connexion) écoulé ; la cause est celle du client.
[[nodiscard]] std::string delai_depasse(std::string_view cause);

// Plus de `redirections_max` redirections ; la cause est celle du client.
[[nodiscard]] std::string trop_de_redirections(std::string_view cause);

}  // namespace brisel::plateforme::http_commun
