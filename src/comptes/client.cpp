#include "comptes/client.hpp"

#include "commun/table_de_champs.hpp"
#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {
namespace {

constexpr std::string_view message_illisible = "réponse illisible du service des comptes";

// A name outside this list costs the refusal only its field: lire_la_reponse_d_erreur keeps the
// code and message.
bool champ_connu(std::string_view champ) {
  return champ == "identifiant" || champ == "courriel" || champ == "mot_de_passe" ||
         champ == "confirmation";
}

// Un code du service passe tel quel s'il n'a que des minuscules ASCII et des soulignés.
bool code_admis(std::string_view code) {
  // A missing or non-string "erreur" arrives here as an empty string, so it ends up as "interne".
  if (code.empty() || code.size() > 40)
    return false;
  for (const char c : code)
    if (c != '_' && (c < 'a' || c > 'z'))
      return false;
  return true;
}

bool jeton_envoyable(std::string_view jeton) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
  // control characters.
  for (const char c : jeton)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  return true;
}

// Une réponse d'erreur du service : trois membres lus quand ils sont des textes, ignorés sinon.
struct ReponseDErreur {
  std::optional<std::string> erreur;
  std::optional<std::string> message;
  std::optional<std::string> champ;
};
constexpr auto toleree = json::Presence::toleree;
constexpr json::Champ champs_de_l_erreur[] = {
    json::champ::texte<&ReponseDErreur::erreur>("erreur", toleree),
    json::champ::texte<&ReponseDErreur::message>("message", toleree),
    json::champ::texte<&ReponseDErreur::champ>("champ", toleree),
};
constexpr json::TableDeChamps table_de_l_erreur{champs_de_l_erreur};

}  // namespace

Json en_json(const ErreurCompte& erreur) {
  Json objet = Json::object();
  objet["code"] = erreur.code;
  objet["champ"] = erreur.champ ? Json(*erreur.champ) : Json(nullptr);
  objet["message"] = erreur.message;
  return objet;
}

ErreurCompte erreur_compte(std::string_view code, std::string_view message) {
  const std::string_view rogne = texte::rogner(message);
  std::string normalise;
  if (!rogne.empty()) {
    // Takes a whole code point, not a byte: "réponse illisible…" starts with a one-byte r, but an
    // initial "é" holds two bytes that must be capitalised together. The capital may be longer
    // than the original, hence the append from premier.size().
    const std::string_view premier = texte::couper(rogne, 1);
    normalise = texte::majuscules(premier);
    normalise += rogne.substr(premier.size());
    // back() needs the non-empty test above; a blank message therefore stays empty and gains no
    // full stop.
    const char dernier = normalise.back();
    if (dernier != '.' && dernier != '!' && dernier != '?' && dernier != ')')
      normalise += '.';
  }
  return ErreurCompte{std::string(code), std::nullopt, std::move(normalise)};
}

ErreurCompte vers_erreur_compte(const ErreurRequete& erreur) {
  switch (erreur.cas) {
    case ErreurRequete::Cas::non_connecte:
      return {"non_connecte", std::nullopt, "Votre session a expiré : reconnectez-vous."};
    case ErreurRequete::Cas::reseau:
      return {"reseau", std::nullopt,
              "Le service des comptes est injoignable : vérifiez votre connexion et réessayez."};
    case ErreurRequete::Cas::refus:
      break;
  }
  return erreur.refus;
}

ErreurRequete lire_la_reponse_d_erreur(const Json& valeur) {
  const ReponseDErreur reponse = json::lire_membres<ReponseDErreur>(valeur, table_de_l_erreur);

  ErreurCompte refus;
  refus.message = reponse.message ? std::string(texte::couper(*reponse.message, 300))
                                  : "Le service des comptes a refusé la demande.";
  if (reponse.champ && champ_connu(*reponse.champ))
    refus.champ = reponse.champ;

  const std::string code = reponse.erreur.value_or("");
  if (code == "session_invalide")
    return {ErreurRequete::Cas::non_connecte, {}};
  if (code == "trop_de_demandes")
    refus.code = "trop_de_tentatives";
  else if (code == "discord_non_configure")
    refus.code = "discord_indisponible";
  else if (code == "requete_invalide" || !code_admis(code))
    refus.code = "interne";
  else
    refus.code = code;
  return {ErreurRequete::Cas::refus, std::move(refus)};
}

std::expected<Json, ErreurRequete> classer_la_reponse(long statut,
                                                      const std::optional<std::string>& corps) {
  // Stays empty both for an oversized body and for one that does not parse; the status alone then
  // decides.
  std::optional<Json> valeur;
  if (corps) {
    auto lu = json::lire(*corps);
    if (lu)
      valeur = std::move(*lu);
  }
  if (statut < 400) {
    if (valeur)
      return std::move(*valeur);
    return std::unexpected(
        ErreurRequete{ErreurRequete::Cas::refus, erreur_compte("interne", message_illisible)});
  }
  // A readable body outranks the status: a 503 carrying JSON is a refusal, while a 503 with an
  // HTML page is a network failure.
  if (valeur)
    return std::unexpected(lire_la_reponse_d_erreur(*valeur));
  if (statut == 401)
    return std::unexpected(ErreurRequete{ErreurRequete::Cas::non_connecte, {}});
  if (statut == 502 || statut == 503 || statut == 504)
    return std::unexpected(ErreurRequete{ErreurRequete::Cas::reseau, {}});
  return std::unexpected(ErreurRequete{
      ErreurRequete::Cas::refus,
      erreur_compte("interne", "le service des comptes a répondu " + std::to_string(statut))});
}

std::string adresse_des_comptes(const Configuration& configuration) {
  return configuration.adresse_https(chemin_des_comptes);
}

std::expected<Json, ErreurRequete> requete_comptes(const Configuration& configuration,
                                                   std::string_view methode,
                                                   std::string_view chemin,
                                                   const std::optional<Json>& corps,
                                                   const std::optional<std::string>& jeton) {
  const ErreurRequete reseau{ErreurRequete::Cas::reseau, {}};
  // Un jeton qui porte un caractère de contrôle ajouterait ses propres lignes d'en-tête ;
  // aucune session valide n'en a : le service ne pourrait que la refuser.
  if (jeton && !jeton_envoyable(*jeton))
    return std::unexpected(ErreurRequete{ErreurRequete::Cas::non_connecte, {}});
  auto client = plateforme::ClientHttp::creer(configuration.reglages_http());
  if (!client)
    return std::unexpected(reseau);

  plateforme::RequeteHttp requete;
  requete.methode = std::string(methode);
  requete.url = adresse_des_comptes(configuration) + std::string(chemin);
  requete.delais.connexion = delai_des_comptes;
  requete.delais.total = delai_des_comptes;
  // Le service des comptes ne suit aucune redirection qui change d'origine : ni le jeton ni
  // le corps (un mot de passe) ne partent ailleurs.
  requete.redirections = plateforme::RedirectionsHttp::meme_origine;
  if (jeton)
    requete.entetes.emplace_back("Authorization", "Bearer " + *jeton);
  if (corps) {
    requete.corps = json::ecrire_compact(*corps);
  } else if (methode == "POST") {
    requete.corps = "{}";
  }
  if (!requete.corps.empty())
    requete.entetes.emplace_back("Content-Type", "application/json");

  // Un corps trop gros est une réponse reçue et illisible, pas une panne de transport.
  plateforme::PuitsEnMemoire puits(taille_max_d_une_reponse_des_comptes, "réponse trop grande",
                                   plateforme::PuitsEnMemoire::StatutDErreur::admis);
  auto envoi = client->envoyer(requete, puits);
  if (puits.trop_grand())
    return classer_la_reponse(puits.statut(), std::nullopt);
  // Pas de réponse complète : nom inconnu, connexion refusée ou coupée, TLS, délai,
  // trop de redirections. Le libellé du transport n'est jamais montré.
  if (!envoi)
    return std::unexpected(reseau);
  return classer_la_reponse(*envoi, puits.rendre().corps);
}

}  // namespace brisel
