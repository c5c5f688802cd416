#include "comptes/commandes_des_comptes.hpp"

#include "lib/identite.hpp"

namespace brisel {
namespace {

// Gives null both when the value is not an object and when the key is absent, so callers need a
// single test. The pointer aims inside `valeur` and is valid only while that JSON lives and is not
// modified.
const Json* membre(const Json& valeur, const char* cle) {
  if (!valeur.is_object())
    return nullptr;
  const auto trouve = valeur.find(cle);
  return trouve == valeur.end() ? nullptr : &*trouve;
}

// Inscription et connexion : même suite, autre chemin et autre corps.
std::expected<Compte, ErreurCompte> se_connecter(const Configuration& configuration,
                                                 std::string_view chemin, Json corps) {
  // The body was taken by value, so the version can be added here for both callers without
  // touching their data.
  corps["version_du_launcher"] = identite::version;
  auto reponse = requete_comptes(configuration, "POST", chemin, corps, std::nullopt);
  // Une session déjà gardée reste intacte, même si le service répond « non connecté ».
  if (!reponse)
    return std::unexpected(vers_erreur_compte(reponse.error()));
  // Reached only on a successful reply; a failure has already returned, before anything about the
  // session is touched.
  return ouvrir_la_session(*reponse, configuration);
}

Json ok() {
  return Json{{"ok", true}};
}

// Both branches become JSON, because the command layer carries errors as JSON too, not as
// ErreurCompte.
ResultatCommande en_resultat(std::expected<Compte, ErreurCompte> compte) {
  if (!compte)
    return std::unexpected(en_json(compte.error()));
  return en_json(*compte);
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
    const Json* discord = membre(*sante, "discord");
    etat.discord_disponible = discord && discord->is_boolean() && discord->get<bool>();
  }

  auto session = charger_la_session();
  if (!session)
    return etat;

  auto moi = requete_comptes(configuration, "GET", "/moi", std::nullopt, session->session);
  if (moi) {
    const Json* compte = membre(*moi, "compte");
    appliquer_le_compte(*session, compte ? *compte : Json());
    if (auto expire_le = entier_64(membre(*moi, "expire_le")))
      session->expire_le = *expire_le;
    // Garder les détails rafraîchis peut échouer : ils sont rendus quand même.
    (void)garder_la_session(*session);
  } else if (moi.error().cas == ErreurRequete::Cas::non_connecte) {
    oublier_la_session();
    return etat;
  }
  // Service injoignable ou autre refus : le joueur reste connecté avec ce qui est gardé.
  etat.compte = compte_de_la_session(*session);
  etat.session_passagere = plateforme::secret_passager(cle_de_la_session());
  return etat;
}

// Takes three texts where sign-in takes two; everything after the body is built is shared with
// sign-in through se_connecter.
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

// The password goes into the request body and is not kept in any session field here.
std::expected<Compte, ErreurCompte> connecter_par_mot_de_passe(const Configuration& configuration,
                                                               const std::string& identifiant,
                                                               const std::string& mot_de_passe) {
  Json corps = Json::object();
  corps["identifiant"] = identifiant;
  corps["mot_de_passe"] = mot_de_passe;
  return se_connecter(configuration, "/connexion/mot-de-passe", std::move(corps));
}

// Needs a stored session and fails before any request without one. On success the service's reply
// brings a new token, which has to replace the old one in the store.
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
  // This request carries the stored token, so its failure goes through a different converter from
  // the one in se_connecter, which sends no token.
  if (!reponse)
    return std::unexpected(vers_erreur_compte_en_oubliant(reponse.error()));
  // The new token is checked before the session copy is changed, so an unreadable reply returns
  // with both the copy and the store as they were.
  const Json* jeton = membre(*reponse, "session");
  if (!jeton || !jeton->is_string())
    return std::unexpected(erreur_compte("interne", "réponse illisible du service des comptes"));
  session->session = jeton->get<std::string>();
  if (auto expire_le = entier_64(membre(*reponse, "expire_le")))
    session->expire_le = *expire_le;
  // Token and expiry are written together, after both are updated. A failure to store them becomes
  // the result of the operation, unlike in etat_des_comptes, where it is ignored.
  return garder_la_session(*session);
}

// Telling the service is best effort: its answer is ignored, so signing out locally works offline
// as well.
void deconnecter(const Configuration& configuration) {
  if (auto session = charger_la_session())
    (void)requete_comptes(configuration, "POST", "/deconnexion", std::nullopt, session->session);
  // Comes after the request because the request needs the stored token. It also runs when no
  // session could be loaded.
  oublier_la_session();
}

// The names passed to `arguments.texte` in each lambda must match those declared in `.arguments`
// of the same entry. The lambdas capture nothing and get the configuration from the context at
// each call.
std::vector<Commande> commandes_des_comptes() {
  return {
      Commande{
          .nom = "etat_des_comptes",
          .arguments = {},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::jamais,
          .executer = [](const ArgumentsLus&, const Contexte& contexte) -> ResultatCommande {
            return en_json(etat_des_comptes(contexte.configuration));
          },
          // Une tâche qui échoue : personne n'est connecté.
          .repli = [](const Contexte&) { return en_json(EtatDesComptes{}); },
      },
      Commande{
          .nom = "inscrire",
          .arguments = {{"identifiant", TypeArgument::texte},
                        {"courriel", TypeArgument::texte},
                        {"mot_de_passe", TypeArgument::texte}},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::compte,
          .executer = [](const ArgumentsLus& arguments,
                         const Contexte& contexte) -> ResultatCommande {
            return en_resultat(inscrire(contexte.configuration, arguments.texte("identifiant"),
                                        arguments.texte("courriel"),
                                        arguments.texte("mot_de_passe")));
          },
      },
      Commande{
          .nom = "connecter_par_mot_de_passe",
          .arguments = {{"identifiant", TypeArgument::texte},
                        {"mot_de_passe", TypeArgument::texte}},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::compte,
          .executer = [](const ArgumentsLus& arguments,
                         const Contexte& contexte) -> ResultatCommande {
            return en_resultat(connecter_par_mot_de_passe(contexte.configuration,
                                                          arguments.texte("identifiant"),
                                                          arguments.texte("mot_de_passe")));
          },
      },
      Commande{
          .nom = "changer_le_mot_de_passe",
          .arguments = {{"ancien", TypeArgument::texte}, {"nouveau", TypeArgument::texte}},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::compte,
          .executer = [](const ArgumentsLus& arguments,
                         const Contexte& contexte) -> ResultatCommande {
            auto change = changer_le_mot_de_passe(contexte.configuration, arguments.texte("ancien"),
                                                  arguments.texte("nouveau"));
            // There is no account to return here, so this entry converts the error itself instead
            // of using en_resultat, and answers success with ok().
            if (!change)
              return std::unexpected(en_json(change.error()));
            return ok();
          },
      },
      Commande{
          .nom = "deconnecter",
          .arguments = {},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::compte,
          .executer = [](const ArgumentsLus&, const Contexte& contexte) -> ResultatCommande {
            deconnecter(contexte.configuration);
            return ok();
          },
      },
  };
}

}  // namespace brisel
