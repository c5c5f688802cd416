#include "comptes/commandes_des_comptes.hpp"

#include "commandes/identite.hpp"
#include "comptes/discord.hpp"

namespace brisel {
namespace {

struct ArgumentsDInscription {
  std::string identifiant;
  std::string courriel;
  std::string mot_de_passe;
};
constexpr json::Champ arguments_d_inscription[] = {
    json::champ::texte<&ArgumentsDInscription::identifiant>("identifiant"),
    json::champ::texte<&ArgumentsDInscription::courriel>("courriel"),
    json::champ::texte<&ArgumentsDInscription::mot_de_passe>("mot_de_passe"),
};
constexpr json::TableDeChamps table_d_inscription{arguments_d_inscription};

struct ArgumentsDeConnexion {
  std::string identifiant;
  std::string mot_de_passe;
};
constexpr json::Champ arguments_de_connexion[] = {
    json::champ::texte<&ArgumentsDeConnexion::identifiant>("identifiant"),
    json::champ::texte<&ArgumentsDeConnexion::mot_de_passe>("mot_de_passe"),
};
constexpr json::TableDeChamps table_de_connexion{arguments_de_connexion};

struct ArgumentsDuChangement {
  std::string ancien;
  std::string nouveau;
};
constexpr json::Champ arguments_du_changement[] = {
    json::champ::texte<&ArgumentsDuChangement::ancien>("ancien"),
    json::champ::texte<&ArgumentsDuChangement::nouveau>("nouveau"),
};
constexpr json::TableDeChamps table_du_changement{arguments_du_changement};

// Le mot de passe de la liaison est facultatif : absent ou null, il n'y en a pas.
struct ArgumentsDeLiaison {
  std::optional<std::string> mot_de_passe;
};
constexpr json::Champ arguments_de_liaison[] = {
    json::champ::texte<&ArgumentsDeLiaison::mot_de_passe>("mot_de_passe"),
};
constexpr json::TableDeChamps table_de_liaison{arguments_de_liaison};

Json ok() {
  return Json{{"ok", true}};
}

ResultatCommande en_resultat(std::expected<Compte, ErreurCompte> compte) {
  if (!compte)
    return std::unexpected(en_json(compte.error()));
  return en_json(*compte);
}

DefinitionDeCommande asynchrone_compte(std::string_view nom) {
  return {.nom = nom, .execution = Execution::asynchrone, .forme_erreur = FormeErreur::compte};
}

}  // namespace

std::vector<Commande> commandes_des_comptes() {
  return {
      commande_sans_arguments({.nom = "etat_des_comptes",
                               .execution = Execution::asynchrone,
                               .forme_erreur = FormeErreur::jamais,
                               // Une tâche qui échoue : personne n'est connecté.
                               .repli = [](const Contexte&) { return en_json(EtatDesComptes{}); }},
                              [](const Contexte& contexte) -> ResultatCommande {
                                return en_json(etat_des_comptes(contexte.configuration));
                              }),
      commande_avec_arguments<ArgumentsDInscription>(
          asynchrone_compte("inscrire"), table_d_inscription,
          [](const ArgumentsDInscription& a, const Contexte& contexte) -> ResultatCommande {
            return en_resultat(
                inscrire(contexte.configuration, a.identifiant, a.courriel, a.mot_de_passe));
          }),
      commande_avec_arguments<ArgumentsDeConnexion>(
          asynchrone_compte("connecter_par_mot_de_passe"), table_de_connexion,
          [](const ArgumentsDeConnexion& a, const Contexte& contexte) -> ResultatCommande {
            return en_resultat(
                connecter_par_mot_de_passe(contexte.configuration, a.identifiant, a.mot_de_passe));
          }),
      commande_avec_arguments<ArgumentsDuChangement>(
          asynchrone_compte("changer_le_mot_de_passe"), table_du_changement,
          [](const ArgumentsDuChangement& a, const Contexte& contexte) -> ResultatCommande {
            auto change = changer_le_mot_de_passe(contexte.configuration, a.ancien, a.nouveau);
            if (!change)
              return std::unexpected(en_json(change.error()));
            return ok();
          }),
      commande_sans_arguments(asynchrone_compte("deconnecter"),
                              [](const Contexte& contexte) -> ResultatCommande {
                                if (auto deconnecte = deconnecter(contexte.configuration);
                                    !deconnecte)
                                  return std::unexpected(en_json(deconnecte.error()));
                                return ok();
                              }),
  };
}

std::vector<Commande> commandes_de_discord() {
  return {
      commande_sans_arguments(asynchrone_compte("connecter_par_discord"),
                              [](const Contexte& contexte) -> ResultatCommande {
                                return en_resultat(connecter_par_discord(contexte.configuration));
                              }),
      commande_avec_arguments<ArgumentsDeLiaison>(
          asynchrone_compte("lier_discord"), table_de_liaison,
          [](const ArgumentsDeLiaison& a, const Contexte& contexte) -> ResultatCommande {
            return en_resultat(lier_discord(contexte.configuration, a.mot_de_passe));
          }),
      commande_sans_arguments({.nom = "annuler_la_connexion",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli = [](const Contexte&) { return Json(nullptr); }},
                              [](const Contexte&) -> ResultatCommande {
                                annuler_la_connexion();
                                return Json(nullptr);
                              }),
  };
}

}  // namespace brisel
