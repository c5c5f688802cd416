/*
 * Keeps the player's signed-in session as one JSON text in the system secret store, and turns
 * service replies into that session. ouvrir_la_session checks a sign-in reply, stores the new
 * session and revokes whichever token lost out; later reads go through session_ou_erreur, and
 * compte_de_la_session gives the summary meant for the page. Storing, replacing and conditional
 * forgetting share one process-wide mutex, and sign-in makes its network calls after releasing it.
 * Replacing or forgetting by token first compares the stored token with the expected one, so a
 * late reply can't undo a newer session.
 */
#include "comptes/session.hpp"

#include <mutex>
#include "commandes/identite.hpp"
#include "commun/table_de_champs.hpp"
#include "commun/texte.hpp"

namespace brisel {
namespace {

// Les membres des réponses du service, lus quand ils ont le bon type et ignorés sinon.
constexpr auto toleree = json::Presence::toleree;

// Le « compte » d'une réponse.
struct CompteRecu {
  std::optional<std::string> pseudo;
  std::optional<std::string> avatar;
  std::optional<bool> discord_lie;
};
constexpr json::Champ champs_du_compte_recu[] = {
    json::champ::texte<&CompteRecu::pseudo>("pseudo", toleree),
    json::champ::texte<&CompteRecu::avatar>("avatar", toleree),
    json::champ::booleen<&CompteRecu::discord_lie>("discord_lie", toleree),
};
constexpr json::TableDeChamps table_du_compte_recu{champs_du_compte_recu};

// La réponse d'une connexion réussie ; le jeton se juge entier (jeton_bien_forme).
struct ReponseDeConnexion {
  Json session;
  std::optional<std::int64_t> expire_le;
  Json compte;
};
constexpr json::Champ champs_de_la_connexion[] = {
    json::champ::valeur<&ReponseDeConnexion::session>("session", toleree),
    json::champ::entier_signe<&ReponseDeConnexion::expire_le>("expire_le", toleree),
    json::champ::valeur<&ReponseDeConnexion::compte>("compte", toleree),
};
constexpr json::TableDeChamps table_de_la_connexion{champs_de_la_connexion};

// La description du texte gardé : elle seule mène sa lecture.
constexpr json::Champ champs_de_la_session[] = {
    json::champ::texte<&SessionGardee::session>("session"),
    json::champ::entier_signe<&SessionGardee::expire_le>("expire_le"),
    json::champ::texte<&SessionGardee::pseudo>("pseudo"),
    json::champ::texte<&SessionGardee::avatar>("avatar"),
    json::champ::booleen<&SessionGardee::discord_lie>("discord_lie", json::Presence::facultative),
};
// Only this table asks for duplicate keys to be refused, and discord_lie is its one facultative
// field, with false as the value SessionGardee starts from. The keys must stay in step with those
// texte_de_la_session writes, or sessions already stored stop being readable.
constexpr json::TableDeChamps table_de_la_session{champs_de_la_session, json::Doublons::refuses};

ErreurCompte reponse_illisible() {
  return erreur_compte("interne", "réponse illisible du service des comptes");
}

// Tenu de la lecture à l'écriture d'un remplacement ou d'un oubli conditionnels, pour que deux
// commandes du processus ne glissent rien entre les deux.
std::mutex& verrou_de_la_session() {
  // Allocated once and never destroyed, so a worker thread still running while the process shuts
  // down can't lock a dead mutex. It is not recursive: whatever runs under it, such as
  // ecrire_la_session or lire_le_texte_garde, must not take it again.
  static auto* verrou = new std::mutex;
  return *verrou;
}

// Only a failure of kind ouverture gets the store's name in front, as "name : description"; any
// other kind gives the description alone.
std::string cause_du_coffre(const plateforme::ErreurDuCoffre& erreur) {
  if (erreur.genre == plateforme::ErreurDuCoffre::Genre::ouverture)
    return std::string(plateforme::nom_du_coffre()) + " : " + erreur.description;
  return erreur.description;
}

constexpr std::string_view prefixe_non_gardee = "la session n'a pas pu être gardée : ";

// Takes no lock itself: the caller must already hold verrou_de_la_session, as garder_la_session,
// remplacer_la_session and ouvrir_la_session do.
std::expected<void, ErreurCompte> ecrire_la_session(const SessionGardee& session,
                                                    std::chrono::milliseconds delai) {
  const std::string texte = texte_de_la_session(session);
  // Tested before the store is touched, so a text that is too long leaves the previous session in
  // place. The Windows limit applies here whatever the platform.
  if (!tient_dans_le_coffre(texte)) {
    return std::unexpected(erreur_compte(
        "interne", std::string(prefixe_non_gardee) + "le secret dépasse " +
                       std::to_string(plateforme::identification_windows::unites_max_du_secret) +
                       " unités UTF-16"));
  }
  auto ecrit =
      plateforme::ecrire_le_secret(cle_de_la_session(), libelle_de_la_session(), texte, delai);
  if (!ecrit) {
    return std::unexpected(
        erreur_compte("interne", std::string(prefixe_non_gardee) + cause_du_coffre(ecrit.error())));
  }
  return {};
}

}  // namespace

Json en_json(const Compte& compte) {
  Json objet = Json::object();
  objet["pseudo"] = compte.pseudo;
  // A missing avatar is written as null rather than left out, so the object has the same three
  // keys in both cases.
  objet["avatar"] = compte.avatar ? Json(*compte.avatar) : Json(nullptr);
  objet["discord_lie"] = compte.discord_lie;
  return objet;
}

// Every store call here uses this key. Changing either part would leave a session that is already
// stored out of reach, and the player would appear signed out.
plateforme::CleDuCoffre cle_de_la_session() {
  return {"session", identite::identifiant};
}

std::string libelle_de_la_session() {
  return std::string(identite::description) + " " + identite::version + " : session";
}

std::string texte_de_la_session(const SessionGardee& session) {
  Json objet = Json::object();
  objet["session"] = session.session;
  objet["expire_le"] = session.expire_le;
  objet["pseudo"] = session.pseudo;
  objet["avatar"] = session.avatar;
  objet["discord_lie"] = session.discord_lie;
  return json::ecrire_compact(objet);
}

std::optional<SessionGardee> lire_le_texte_de_la_session(std::string_view texte) {
  auto lu = json::lire_texte<SessionGardee>(texte, table_de_la_session);
  if (!lu)
    return std::nullopt;
  return std::move(*lu);
}

// Counts UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but one unit, while a character
// beyond U+FFFF takes two. The bound is inclusive, so 1280 units fit and 1281 don't.
bool tient_dans_le_coffre(std::string_view texte) {
  return plateforme::identification_windows::unites_utf16(texte) <=
         plateforme::identification_windows::unites_max_du_secret;
}

// The type is tested first because get_ref needs a string; a reply without a session member leaves
// a null here and is refused the same way. The length is in bytes, which equals characters since
// the admitted ones are ASCII.
bool jeton_bien_forme(const Json& valeur) {
  if (!valeur.is_string())
    return false;
  const auto& jeton = valeur.get_ref<const std::string&>();
  if (jeton.size() != 43)
    return false;
  for (const char c : jeton) {
    const bool admis = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!admis)
      return false;
  }
  return true;
}

std::optional<std::int64_t> entier_64(const Json* valeur) {
  if (!valeur)
    return std::nullopt;
  auto entier = json::en_i64(*valeur);
  if (!entier)
    return std::nullopt;
  return *entier;
}

std::optional<SessionGardee> charger_la_session(std::chrono::milliseconds delai) {
  // Toute panne se lit comme « pas de session » ; un élément illisible reste en place, la
  // prochaine connexion le remplacera.
  auto secret = plateforme::lire_le_secret(cle_de_la_session(), delai);
  // Two layers: the outer test is a store failure, the inner one a store with no such element. The
  // outer must come first, since a failed result has no value to look into.
  if (!secret || !*secret)
    return std::nullopt;
  return lire_le_texte_de_la_session(**secret);
}

std::expected<void, ErreurCompte> garder_la_session(const SessionGardee& session,
                                                    std::chrono::milliseconds delai) {
  std::lock_guard verrou(verrou_de_la_session());
  return ecrire_la_session(session, delai);
}

void oublier_la_session(std::chrono::milliseconds delai) {
  // Oublier n'échoue jamais : un élément absent ou un coffre injoignable laissent faire.
  (void)plateforme::effacer_le_secret(cle_de_la_session(), delai);
}

std::expected<std::optional<std::string>, std::string> lire_le_texte_garde(
    std::chrono::milliseconds delai) {
  // Unlike charger_la_session, keeps a store failure apart from an absent element, which lets the
  // conditional operations report an error instead of assuming that nothing is stored.
  auto secret = plateforme::lire_le_secret(cle_de_la_session(), delai);
  if (!secret)
    return std::unexpected(cause_du_coffre(secret.error()));
  return std::move(*secret);
}

ErreurCompte session_non_oubliee(std::string_view cause) {
  // Texte donné tel quel : la cause vient du coffre.
  return ErreurCompte{"interne", std::nullopt,
                      "La session n'a pas pu être oubliée : " + std::string(cause)};
}

std::expected<void, ErreurCompte> effacer_la_session(std::chrono::milliseconds delai) {
  std::lock_guard verrou(verrou_de_la_session());
  if (auto efface = plateforme::effacer_le_secret(cle_de_la_session(), delai); !efface)
    return std::unexpected(session_non_oubliee(cause_du_coffre(efface.error())));
  return {};
}

namespace {

// Sous le verrou : efface le texte gardé quand `garde_le` le dit du texte lu.
template <typename Condition>
std::expected<bool, ErreurCompte> oublier_si(Condition garde_le, std::chrono::milliseconds delai) {
  // Held from the read to the erase, each of which gets the full delai, so other holders may wait
  // for about twice that time.
  std::lock_guard verrou(verrou_de_la_session());
  auto texte = lire_le_texte_garde(delai);
  if (!texte)
    return std::unexpected(session_non_oubliee(texte.error()));
  // Nothing stored counts as forgotten, so a second call for the same token also gives true. False
  // is kept for a text that the condition declined, which stays in place.
  if (!*texte)
    return true;
  if (!garde_le(**texte))
    return false;
  if (auto efface = plateforme::effacer_le_secret(cle_de_la_session(), delai); !efface)
    return std::unexpected(session_non_oubliee(cause_du_coffre(efface.error())));
  return true;
}

}  // namespace

std::expected<bool, ErreurCompte> oublier_la_session_de(std::string_view jeton,
                                                        std::chrono::milliseconds delai) {
  return oublier_si(
      [&](const std::string& texte) {
        // A text that can't be parsed has no token to compare, so it gives false and stays stored;
        // oublier_le_texte can still remove it by comparing the whole text.
        const auto gardee = lire_le_texte_de_la_session(texte);
        return gardee && gardee->session == jeton;
      },
      delai);
}

std::expected<bool, ErreurCompte> oublier_le_texte(std::string_view texte,
                                                   std::chrono::milliseconds delai) {
  return oublier_si([&](const std::string& lu) { return lu == texte; }, delai);
}

std::expected<bool, ErreurCompte> remplacer_la_session(std::string_view jeton_attendu,
                                                       const SessionGardee& nouvelle,
                                                       std::chrono::milliseconds delai) {
  std::lock_guard verrou(verrou_de_la_session());
  auto texte = lire_le_texte_garde(delai);
  if (!texte)
    return std::unexpected(
        erreur_compte("interne", std::string(prefixe_non_gardee) + texte.error()));
  // An absent text and an unreadable one both become nullopt and give false below: a replacement
  // needs a stored session to start from and never creates one.
  const auto gardee = *texte ? lire_le_texte_de_la_session(**texte) : std::nullopt;
  if (!gardee || gardee->session != jeton_attendu)
    return false;
  if (auto ecrit = ecrire_la_session(nouvelle, delai); !ecrit)
    return std::unexpected(ecrit.error());
  return true;
}

std::expected<SessionGardee, ErreurCompte> session_ou_erreur() {
  // A store failure also ends as "non_connecte" here, because charger_la_session has already
  // folded it into an empty result.
  auto session = charger_la_session();
  if (!session)
    return std::unexpected(
        erreur_compte("non_connecte", "Votre session a expiré : reconnectez-vous."));
  return std::move(*session);
}

ErreurCompte vers_erreur_compte_en_oubliant(const ErreurRequete& erreur,
                                            const std::optional<std::string>& jeton) {
  // Le refus ne dit rien d'une session que la requête n'a pas portée.
  if (erreur.cas == ErreurRequete::Cas::non_connecte && jeton)
    (void)oublier_la_session_de(*jeton);
  return vers_erreur_compte(erreur);
}

void appliquer_le_compte(SessionGardee& session, const Json& compte) {
  // Absent members aren't treated alike: pseudo and discord_lie keep their previous value, while
  // the avatar is reset. With a linked session, a compte holding only a pseudo of "Ana" changes
  // the name, keeps discord_lie true and empties the avatar.
  const CompteRecu recu = json::lire_membres<CompteRecu>(compte, table_du_compte_recu);
  if (recu.pseudo)
    session.pseudo = std::string(texte::couper(*recu.pseudo, 32));
  session.avatar = recu.avatar ? filtrer_avatar(*recu.avatar) : "";
  if (recu.discord_lie)
    session.discord_lie = *recu.discord_lie;
}

std::string filtrer_avatar(std::string_view adresse) {
  // The prefix ends with a slash, which closes the host name: a longer host that merely begins the
  // same way doesn't match. A refused address becomes an empty string, never a corrected one.
  if (!adresse.starts_with(prefixe_des_avatars))
    return "";
  if (adresse.find_first_of("\"'<> \\") != std::string_view::npos)
    return "";
  return std::string(adresse);
}

Compte compte_de_la_session(const SessionGardee& session) {
  // Filtered again because a session read back from the store hasn't been through
  // appliquer_le_compte. An empty result becomes nullopt, which en_json writes as null.
  std::string avatar = filtrer_avatar(session.avatar);
  return Compte{session.pseudo,
                avatar.empty() ? std::nullopt : std::optional<std::string>(std::move(avatar)),
                session.discord_lie};
}

void revoquer_le_jeton(const Configuration& configuration, const std::string& jeton) {
  (void)requete_comptes(configuration, "POST", "/deconnexion", std::nullopt, jeton);
}

std::expected<Compte, ErreurCompte> ouvrir_la_session(const Json& reponse,
                                                      const Configuration& configuration) {
  const ReponseDeConnexion lue =
      json::lire_membres<ReponseDeConnexion>(reponse, table_de_la_connexion);
  // Nothing is stored or revoked before this test, so an unusable reply leaves the current session
  // as it was.
  if (!jeton_bien_forme(lue.session))
    return std::unexpected(reponse_illisible());

  SessionGardee nouvelle;
  nouvelle.session = lue.session.get<std::string>();
  // A missing expiry is not an error: the session is kept with 0.
  nouvelle.expire_le = lue.expire_le.value_or(0);
  appliquer_le_compte(nouvelle, lue.compte);

  // La nouvelle d'abord : si elle ne peut être gardée, l'ancienne reste et le joueur reste
  // connecté ; la nouvelle, que personne ne garde, est révoquée. Le réseau hors du verrou.
  std::optional<SessionGardee> ancienne;
  std::expected<void, ErreurCompte> gardee;
  {
    // Calls ecrire_la_session directly, since garder_la_session would lock the same mutex a second
    // time. The old session must be read before the write, which replaces it under the same key
    // and would lose the token to revoke.
    std::lock_guard verrou(verrou_de_la_session());
    ancienne = charger_la_session();
    gardee = ecrire_la_session(nouvelle, delai_du_coffre);
  }
  if (!gardee) {
    revoquer_le_jeton(configuration, nouvelle.session);
    return std::unexpected(gardee.error());
  }
  // L'ancienne d'un autre jeton est révoquée ensuite ; l'issue ne compte pas.
  if (ancienne && ancienne->session != nouvelle.session)
    revoquer_le_jeton(configuration, ancienne->session);
  // Built from the stored form, so the page gets the shortened pseudo and filtered avatar that a
  // later load would also give.
  return compte_de_la_session(nouvelle);
}

}  // namespace brisel
