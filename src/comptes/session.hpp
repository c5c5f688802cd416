#pragma once
// La session gardée : le jeton que le service des comptes a délivré, son expiration telle
// qu'il l'a dite, et les quelques détails du compte que la page montre. Elle vit dans le coffre
// des secrets du système (plateforme/coffre.hpp), jamais dans un fichier.
//
// Aucun verrou : chaque opération lit ou écrit l'enregistrement entier en un appel du coffre,
// et la dernière écriture gagne. Toutes les opérations qui touchent le coffre ou le réseau
// bloquent : elles tournent sur les fils de travail des commandes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "comptes/client.hpp"
#include "plateforme/coffre.hpp"

namespace brisel {

struct SessionGardee {
  std::string session;
  std::int64_t expire_le = 0;
  std::string pseudo;
  std::string avatar;
  bool discord_lie = false;

  bool operator==(const SessionGardee&) const = default;
};

// Le résumé du compte rendu à la page.
struct Compte {
  std::string pseudo;
  std::optional<std::string> avatar;
  bool discord_lie = false;

  bool operator==(const Compte&) const = default;
};

[[nodiscard]] Json en_json(const Compte& compte);

// L'élément du coffre : utilisateur "session", service "fr.brisel.launcher".
[[nodiscard]] plateforme::CleDuCoffre cle_de_la_session();
// Le commentaire de l'élément : qui l'a écrit, et en quelle version ; jamais relu.
[[nodiscard]] std::string libelle_de_la_session();
// Au-delà, le coffre ne répond plus : la session est lue comme absente, et la garder échoue.
inline constexpr std::chrono::milliseconds delai_du_coffre{20000};
// Les débuts d'adresse admis pour un avatar : le réseau de contenu de Discord.
inline constexpr std::string_view prefixe_des_avatars = "https://cdn.discordapp.com/";

// Le texte gardé : objet JSON compact, clés dans l'ordre des champs.
[[nodiscard]] std::string texte_de_la_session(const SessionGardee& session);
// Lecture stricte du texte gardé ; rien s'il est illisible ou de mauvaise forme.
[[nodiscard]] std::optional<SessionGardee> lire_le_texte_de_la_session(std::string_view texte);
// Vrai si le texte tient dans la limite du coffre (1280 unités UTF-16).
[[nodiscard]] bool tient_dans_le_coffre(std::string_view texte);

// Un jeton tel que le délivre une connexion : 43 caractères de A-Z, a-z, 0-9, "-" et "_".
[[nodiscard]] bool jeton_bien_forme(const Json& valeur);
// L'entier signé de 64 bits d'une valeur JSON, s'il en est un.
[[nodiscard]] std::optional<std::int64_t> entier_64(const Json* valeur);

[[nodiscard]] std::optional<SessionGardee> charger_la_session(
    std::chrono::milliseconds delai = delai_du_coffre);
[[nodiscard]] std::expected<void, ErreurCompte> garder_la_session(
    const SessionGardee& session, std::chrono::milliseconds delai = delai_du_coffre);
void oublier_la_session(std::chrono::milliseconds delai = delai_du_coffre);
[[nodiscard]] std::expected<SessionGardee, ErreurCompte> session_ou_erreur();
[[nodiscard]] ErreurCompte vers_erreur_compte_en_oubliant(const ErreurRequete& erreur);

// Met à jour le pseudo (coupé à 32 caractères), l'avatar (effacé quand il manque) et le lien
// Discord d'après le "compte" d'une réponse ; une valeur qui n'est pas un objet ne porte rien.
void appliquer_le_compte(SessionGardee& session, const Json& compte);
[[nodiscard]] std::string filtrer_avatar(std::string_view adresse);
[[nodiscard]] Compte compte_de_la_session(const SessionGardee& session);

// Change la réponse d'une connexion réussie en session gardée ; révoque d'abord une ancienne
// session d'un autre jeton, sans tenir compte de l'issue.
[[nodiscard]] std::expected<Compte, ErreurCompte> ouvrir_la_session(
    const Json& reponse, const Configuration& configuration);

}  // namespace brisel
