#pragma once
// L'origine propre du launcher, brisel://app/ : sa politique de sécurité, la règle de navigation
// qui garde la vue sur cette origine et le chemin du contenu embarqué que désigne une adresse.
// Fonctions pures, communes à tous les moteurs de vue web.

#include <string>
#include <string_view>

namespace brisel::coquille {

inline constexpr const char* schema = "brisel";
inline constexpr const char* origine = "brisel://app/";
inline constexpr const char* adresse_de_la_page = "brisel://app/index.html";

// La politique de sécurité de la page. Les images admettent l'hôte web du jeu en https ;
// un hôte qui n'a pas la forme d'un nom ou d'une adresse (avec un port facultatif) est omis,
// pour qu'il ne puisse pas ajouter de directive.
[[nodiscard]] std::string politique_de_securite(std::string_view hote);

// Vrai quand l'adresse reste sur l'origine du launcher.
[[nodiscard]] bool navigation_permise(std::string_view adresse);

// Le chemin du contenu embarqué que désigne une adresse brisel://app/..., ou "" quand elle
// n'en désigne aucun (autre hôte, chemin illisible).
[[nodiscard]] std::string chemin_demande(std::string_view adresse);

}  // namespace brisel::coquille
