#include "comptes/comptes_a_mot_de_passe.hpp"

#include "commun/table_de_champs.hpp"
#include "lib/identite.hpp"

namespace brisel {
namespace {

// Les membres des réponses du service, lus quand ils ont le bon type et ignorés sinon.
constexpr auto toleree = json::Presence::toleree;

// La santé du service : Discord n'est disponible que sur un vrai booléen true.
struct Sante {
  std::optional<bool> discord;
};
constexpr json::Champ champs_de_la_sante[] = {
    json::champ::booleen<&Sante::discord>("discord", toleree),
};
constexpr json::TableDeChamps table_de_la_sante{champs_de_la_sante};

// Le rafraîchissement du compte (/moi) et le changement de mot de passe : un compte, un jeton,
// une échéance, selon la réponse.
struct RenouvellementDeSession {
  std::optional<std::string> session;
  std::optional<std::int64_t> expire_le;
  Json compte;
};
constexpr json::Champ champs_du_renouvellement[] = {
    json::champ::texte<&RenouvellementDeSession::session>("session", toleree),
    json::champ::entier_signe<&RenouvellementDeSession::expire_le>("expire_le", toleree),
    json::champ::valeur<&RenouvellementDeSession::compte>("compte", toleree),
};
constexpr json::TableDeChamps table_du_renouvellement{champs_du_renouvellement};

// Inscription et connexion : même suite, autre chemin et autre corps.
std::expected<Compte, ErreurCompte> se_connecter(const Configuration& configuration,
                                                 std::string_view chemin, Json corps) {
  corps["version_du_launcher"] = identite::version;
  auto reponse = requete_comptes(configuration, "POST", chemin, corps, std::nullopt);
  // Une session déjà gardée reste intacte, même si le service répond « non connecté ».
  if (!reponse)
    return std::unexpected(vers_erreur_compte(reponse.error()));
  return ouvrir_la_session(*reponse, configuration);
}

}  // namespace

Json en_json(const EtatDesComptes& etat) {
  Json objet = Json::object();
  objet["connecte"] = etat.compte.has_value();
  objet["compte"] = etat.compte ? en_json(*etat.compte) : Json(nullptr);
  objet["discord_disponible"] = etat.discord_disponible;
  return objet;
}

EtatDesComptes etat_des_comptes(const Configuration& configuration) {
  EtatDesComptes etat;
  if (auto sante = requete_comptes(configuration, "GET", "/sante", std::nullopt, std::nullopt)) {
    etat.discord_disponible =
        json::lire_membres<Sante>(*sante, table_de_la_sante).discord.value_or(false);
  }

  auto session = charger_la_session();
  if (!session)
    return etat;

  auto moi = requete_comptes(configuration, "GET", "/moi", std::nullopt, session->session);
  if (moi) {
    const auto lu = json::lire_membres<RenouvellementDeSession>(*moi, table_du_renouvellement);
    appliquer_le_compte(*session, lu.compte);
    if (lu.expire_le)
      session->expire_le = *lu.expire_le;
    // Garder les détails rafraîchis peut échouer : ils sont rendus quand même.
    (void)garder_la_session(*session);
  } else if (moi.error().cas == ErreurRequete::Cas::non_connecte) {
    oublier_la_session();
    return etat;
  }
  // Service injoignable ou autre refus : le joueur reste connecté avec ce qui est gardé.
  etat.compte = compte_de_la_session(*session);
  return etat;
}

std::expected<Compte, ErreurCompte> inscrire(const Configuration& configuration,
                                             const std::string& identifiant,
                                             const std::string& courriel,
                                             const std::string& mot_de_passe) {
  Json corps = Json::object();
  corps["identifiant"] = identifiant;
  corps["courriel"] = courriel;
  corps["mot_de_passe"] = mot_de_passe;
  return se_connecter(configuration, "/inscription", std::move(corps));
}

std::expected<Compte, ErreurCompte> connecter_par_mot_de_passe(const Configuration& configuration,
                                                               const std::string& identifiant,
                                                               const std::string& mot_de_passe) {
  Json corps = Json::object();
  corps["identifiant"] = identifiant;
  corps["mot_de_passe"] = mot_de_passe;
  return se_connecter(configuration, "/connexion/mot-de-passe", std::move(corps));
}

std::expected<void, ErreurCompte> changer_le_mot_de_passe(const Configuration& configuration,
                                                          const std::string& ancien,
                                                          const std::string& nouveau) {
  auto session = session_ou_erreur();
  if (!session)
    return std::unexpected(session.error());
  Json corps = Json::object();
  corps["ancien"] = ancien;
  corps["nouveau"] = nouveau;
  auto reponse = requete_comptes(configuration, "POST", "/mot-de-passe", corps, session->session);
  if (!reponse)
    return std::unexpected(vers_erreur_compte_en_oubliant(reponse.error()));
  const auto lu = json::lire_membres<RenouvellementDeSession>(*reponse, table_du_renouvellement);
  if (!lu.session)
    return std::unexpected(erreur_compte("interne", "réponse illisible du service des comptes"));
  session->session = *lu.session;
  if (lu.expire_le)
    session->expire_le = *lu.expire_le;
  return garder_la_session(*session);
}

void deconnecter(const Configuration& configuration) {
  if (auto session = charger_la_session())
    (void)requete_comptes(configuration, "POST", "/deconnexion", std::nullopt, session->session);
  oublier_la_session();
}

}  // namespace brisel
