#pragma once
// Le client du service des comptes : la seule routine qui lui parle, `requete_comptes`, et
// l'enregistrement d'erreur de toutes les commandes de comptes, `ErreurCompte`, avec les règles
// qui changent une réponse, un statut ou une panne de transport en cette erreur.
//
// Aucun état : chaque appel bâtit son client HTTP, fait une requête et ne garde rien (pas de
// témoin, pas de connexion réutilisée, pas de cache). Le jeton de session vient de l'appelant.
// `requete_comptes` bloque jusqu'à la fin de l'échange : elle tourne sur un fil de travail, et
// peut tourner sur plusieurs à la fois.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

inline constexpr std::string_view chemin_des_comptes = "/comptes/v1";
inline constexpr std::chrono::seconds delai_des_comptes{10};
// Une réponse du service tient en quelques centaines d'octets ; au-delà, elle est illisible.
inline constexpr std::uint64_t taille_max_d_une_reponse_des_comptes = 1024 * 1024;

struct ErreurCompte {
  std::string code;
  std::optional<std::string> champ;
  std::string message;

  bool operator==(const ErreurCompte&) const = default;
};

// Les clés "code", "champ" et "message", dans cet ordre ; un champ absent est écrit null.
[[nodiscard]] Json en_json(const ErreurCompte& erreur);

// L'issue d'une requête qui n'a pas abouti.
struct ErreurRequete {
  enum class Cas {
    non_connecte,  // le service n'accepte pas la session
    refus,         // refus du service, ou réponse inutilisable : porte `refus`
    reseau,        // service injoignable, ou passerelle indisponible
  };
  Cas cas;
  ErreurCompte refus;

  bool operator==(const ErreurRequete&) const = default;
};

// Une erreur dont le launcher écrit lui-même le message : rogné, première lettre en
// capitale, point final s'il n'y a pas déjà une ponctuation finale ; pas de champ.
[[nodiscard]] ErreurCompte erreur_compte(std::string_view code, std::string_view message);

[[nodiscard]] ErreurCompte vers_erreur_compte(const ErreurRequete& erreur);

// Lit une réponse d'erreur du service (statut 400 ou plus, corps JSON).
[[nodiscard]] ErreurRequete lire_la_reponse_d_erreur(const Json& valeur);

// Classe une réponse reçue : statut final et corps complet (absent quand il dépassait la
// taille admise).
[[nodiscard]] std::expected<Json, ErreurRequete> classer_la_reponse(
    long statut, const std::optional<std::string>& corps);

// L'adresse de base : "https://", l'hôte du jeu, "/comptes/v1".
[[nodiscard]] std::string adresse_des_comptes(const Configuration& configuration);

// `methode` est "GET" ou "POST" ; `chemin` commence par "/". Sans corps, un POST envoie {} et
// un GET rien. Avec un jeton, l'en-tête "Authorization: Bearer <jeton>".
[[nodiscard]] std::expected<Json, ErreurRequete> requete_comptes(
    const Configuration& configuration, std::string_view methode, std::string_view chemin,
    const std::optional<Json>& corps, const std::optional<std::string>& jeton);

}  // namespace brisel
