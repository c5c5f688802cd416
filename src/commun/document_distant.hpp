#pragma once
// La lecture d'un document JSON distant, commune au manifeste, à l'état des serveurs et aux
// actualités : une requête GET, un corps gardé en mémoire dans sa limite, un statut d'erreur
// refusé dès l'en-tête, puis la lecture stricte du JSON. Ce qui distingue les lecteurs (délais,
// limite et son message, clés en double, réparation de l'UTF-8) est dans la demande.
//
// L'appel bloque jusqu'à la réponse complète ou jusqu'aux délais : il tourne sur un fil de
// travail, jamais sur le fil principal. Appelable depuis n'importe quel fil ; chaque appel
// bâtit son propre client et ne garde rien.

#include <cstdint>
#include <expected>
#include <string>

#include "commun/json.hpp"
#include "plateforme/http.hpp"

namespace brisel {

enum class Utf8Invalide { refuse, remplace };

struct DemandeDeDocument {
  std::string url;
  plateforme::DelaisHttp delais;
  std::uint64_t taille_max = 0;
  std::string message_trop_long;  // l'erreur d'un corps qui dépasse `taille_max`
  json::Doublons doublons = json::Doublons::refuses;
  // Remplacé, chaque octet invalide devient U+FFFD avant la lecture ; refusé, le lecteur
  // JSON le signale.
  Utf8Invalide utf8_invalide = Utf8Invalide::refuse;
};

struct ErreurDeDocument {
  enum class Genre {
    injoignable,  // pas de client, échec du transfert ou statut d'erreur
    trop_long,    // le corps dépasse la limite
    illisible,    // le corps n'est pas une valeur JSON
  };
  Genre genre;
  std::string cause;
};

// Le corps seul, UTF-8 réparé si la demande le veut, pour un lecteur qui le lit lui-même.
[[nodiscard]] std::expected<std::string, ErreurDeDocument> lire_document_texte(
    const plateforme::ReglagesHttp& reglages, const DemandeDeDocument& demande);

[[nodiscard]] std::expected<Json, ErreurDeDocument> lire_document_json(
    const plateforme::ReglagesHttp& reglages, const DemandeDeDocument& demande);

}  // namespace brisel
