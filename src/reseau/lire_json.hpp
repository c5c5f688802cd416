#pragma once
// La lecture d'un document JSON distant, commune à l'état des serveurs et aux actualités.
//
// Chaque appel bâtit son propre client HTTP, fait une seule requête GET et ne garde rien.
// L'appel bloque jusqu'à la réponse complète ou jusqu'au délai : il tourne sur un fil de
// travail, jamais sur le fil principal. Appelable depuis n'importe quel fil.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

// Un document d'état ou d'actualités tient en quelques kilo-octets ; au-delà, ce n'est pas
// l'un d'eux, et le garder en mémoire pendant tout le délai coûterait sans limite.
inline constexpr std::uint64_t taille_max_d_un_document = 8 * 1024 * 1024;

// Rend la valeur lue, ou un texte d'erreur : "aucune adresse réglée", la description du
// client HTTP, ou "réponse illisible : " suivi de la cause. Le délai couvre toute la requête,
// corps compris. Une clé répétée garde sa dernière valeur, comme le lit la page.
[[nodiscard]] std::expected<Json, std::string> lire_json(std::string_view url,
                                                         std::chrono::seconds delai,
                                                         const Configuration& configuration);

// Le corps seul, pour un document que son lecteur lit lui-même depuis le texte ; les mêmes
// erreurs, sauf celles de la lecture du JSON.
[[nodiscard]] std::expected<std::string, std::string> lire_texte_distant(
    std::string_view url, std::chrono::seconds delai, const Configuration& configuration);

}  // namespace brisel
