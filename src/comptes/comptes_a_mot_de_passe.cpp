#include "comptes/comptes_a_mot_de_passe.hpp"

#include "commandes/identite.hpp"
#include "commun/table_de_champs.hpp"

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
  objet["session_passagere"] = etat.session_passagere;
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
    const std::string jeton = session->session;
    const auto lu = json::lire_membres<RenouvellementDeSession>(*moi, table_du_renouvellement);
    appliquer_le_compte(*session, lu.compte);
    if (lu.expire_le)
      session->expire_le = *lu.expire_le;
    // Garder les détails rafraîchis peut échouer : ils sont rendus quand même. Une session qui
    // a changé entre-temps n'est pas écrasée, et c'est elle qui est montrée.
    if (auto remplacee = remplacer_la_session(jeton, *session); remplacee && !*remplacee) {
      session = charger_la_session();
      if (!session)
        return etat;
    }
  } else if (moi.error().cas == ErreurRequete::Cas::non_connecte) {
    // Seule la session de ce jeton est oubliée ; si l'oubli échoue, elle n'est plus montrée.
    (void)oublier_la_session_de(session->session);
    return etat;
  }
  // Service injoignable ou autre refus : le joueur reste connecté avec ce qui est gardé.
  etat.compte = compte_de_la_session(*session);
  etat.session_passagere = plateforme::secret_passager(cle_de_la_session());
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
    return std::unexpected(vers_erreur_compte_en_oubliant(reponse.error(), session->session));
  const auto lu = json::lire_membres<RenouvellementDeSession>(*reponse, table_du_renouvellement);
  if (!lu.session)
    return std::unexpected(erreur_compte("interne", "réponse illisible du service des comptes"));
  const std::string ancien_jeton = session->session;
  session->session = *lu.session;
  if (lu.expire_le)
    session->expire_le = *lu.expire_le;
  // Remplace la session seulement si elle porte encore le jeton de la requête ; une nouvelle
  // session que personne ne garde est révoquée.
  auto remplacee = remplacer_la_session(ancien_jeton, *session);
  if (!remplacee || !*remplacee)
    revoquer_le_jeton(configuration, session->session);
  if (!remplacee)
    return std::unexpected(remplacee.error());
  return {};
}

std::expected<void, ErreurCompte> deconnecter(const Configuration& configuration) {
  // Révoquer avec le jeton encore gardé, puis l'oublier ; une session qu'une autre commande
  // a mise à sa place entre-temps est déconnectée à son tour. Borné : chaque tour demande une
  // nouvelle connexion réussie entre deux lectures.
  for (int tour = 0; tour < 4; ++tour) {
    auto texte = lire_le_texte_garde();
    if (!texte)
      return std::unexpected(session_non_oubliee(texte.error()));
    if (!*texte) {
      // Rien de lisible : un élément verrouillé ne se lit pas, mais son effacement échoue ; il
      // est donc tenté, pour ne pas dire déconnecté un joueur dont le jeton reste gardé.
      if (auto efface = effacer_la_session(); !efface)
        return std::unexpected(efface.error());
      return {};
    }
    std::expected<bool, ErreurCompte> oubliee;
    if (const auto session = lire_le_texte_de_la_session(**texte)) {
      revoquer_le_jeton(configuration, session->session);
      oubliee = oublier_la_session_de(session->session);
    } else {
      // Un texte illisible n'a pas de jeton à révoquer : il est seulement retiré.
      oubliee = oublier_le_texte(**texte);
    }
    if (!oubliee)
      return std::unexpected(oubliee.error());
    if (*oubliee)
      return {};
  }
  return std::unexpected(session_non_oubliee("une autre session a pris sa place"));
}

}  // namespace brisel
