#pragma once
// La session gardée : le jeton que le service des comptes a délivré, son expiration telle
// qu'il l'a dite, et les quelques détails du compte que la page montre. Elle vit dans le coffre
// des secrets du système (plateforme/coffre.hpp), jamais dans un fichier.
//
// Une réponse du service ne vaut que pour le jeton que sa requête portait : remplacer ou
// oublier la session gardée se fait sous un verrou du processus, et seulement si elle porte
// encore ce jeton (une réponse « non connecté » en retard n'efface pas la session qu'un
// changement de mot de passe vient de garder). Toutes les opérations qui touchent le coffre
// ou le réseau bloquent : elles tournent sur les fils de travail des commandes.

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
// Efface sans condition ni compte rendu ; pour les essais et le nettoyage.
void oublier_la_session(std::chrono::milliseconds delai = delai_du_coffre);

// Garde `nouvelle` à la place de la session qui porte `jeton_attendu`. Faux, sans rien écrire,
// quand la session gardée n'a plus ce jeton (oubliée ou remplacée entre-temps).
[[nodiscard]] std::expected<bool, ErreurCompte> remplacer_la_session(
    std::string_view jeton_attendu, const SessionGardee& nouvelle,
    std::chrono::milliseconds delai = delai_du_coffre);
// Oublie la session gardée si elle porte encore `jeton` ; vrai quand plus rien de ce jeton
// n'est gardé, faux quand une autre session a pris sa place. L'erreur dit que le coffre n'a
// pu ni lire ni effacer : la session est peut-être encore là.
[[nodiscard]] std::expected<bool, ErreurCompte> oublier_la_session_de(
    std::string_view jeton, std::chrono::milliseconds delai = delai_du_coffre);
// Le texte gardé tel quel (rien quand il n'y en a pas), ou la cause de la panne du coffre.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> lire_le_texte_garde(
    std::chrono::milliseconds delai = delai_du_coffre);
// Efface le texte gardé s'il est encore `texte` (un texte illisible n'a pas de jeton).
[[nodiscard]] std::expected<bool, ErreurCompte> oublier_le_texte(
    std::string_view texte, std::chrono::milliseconds delai = delai_du_coffre);
// Efface l'élément quel qu'il soit ; l'erreur est celle d'une session non oubliée.
[[nodiscard]] std::expected<void, ErreurCompte> effacer_la_session(
    std::chrono::milliseconds delai = delai_du_coffre);
// L'erreur d'une session qui n'a pas pu être oubliée.
[[nodiscard]] ErreurCompte session_non_oubliee(std::string_view cause);

[[nodiscard]] std::expected<SessionGardee, ErreurCompte> session_ou_erreur();
// Quand l'erreur est « non connecté », oublie la session de `jeton`, celui que la requête a
// porté ; une requête sans jeton n'oublie rien.
[[nodiscard]] ErreurCompte vers_erreur_compte_en_oubliant(const ErreurRequete& erreur,
                                                          const std::optional<std::string>& jeton);

// Met à jour le pseudo (coupé à 32 caractères), l'avatar (effacé quand il manque) et le lien
// Discord d'après le "compte" d'une réponse ; une valeur qui n'est pas un objet ne porte rien.
void appliquer_le_compte(SessionGardee& session, const Json& compte);
[[nodiscard]] std::string filtrer_avatar(std::string_view adresse);
[[nodiscard]] Compte compte_de_la_session(const SessionGardee& session);

// Révoque `jeton` chez le service (POST "/deconnexion"), sans tenir compte de l'issue.
void revoquer_le_jeton(const Configuration& configuration, const std::string& jeton);

// Change la réponse d'une connexion réussie en session gardée. La nouvelle est gardée d'abord,
// l'ancienne d'un autre jeton révoquée ensuite (sans tenir compte de l'issue) ; une nouvelle
// qui n'a pas pu être gardée est révoquée, et l'ancienne reste.
[[nodiscard]] std::expected<Compte, ErreurCompte> ouvrir_la_session(
    const Json& reponse, const Configuration& configuration);

}  // namespace brisel
