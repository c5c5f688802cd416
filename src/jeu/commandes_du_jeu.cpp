/*
 * Exposes the game's functions as two tables of named commands. Each entry joins a name, an
 * execution mode and an error form to a lambda that takes the configuration from the context,
 * calls the game code and turns the outcome into a `Json` value or a `Json` error. Nothing is kept
 * between calls, so a changed setting counts from the next command on.
 */
#include "jeu/commandes_du_jeu.hpp"

#include "commun/texte.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/installation.hpp"
#include "jeu/lancement.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/gestionnaire_de_fichiers.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

// Le dossier du jeu des réglages, s'il existe et est un dossier (liens suivis : le joueur le
// voit tel qu'il l'a choisi), dans le gestionnaire de fichiers.
ResultatCommande ouvrir_le_dossier_du_jeu(const Configuration& configuration) {
  // A failure here is already a sentence fit for display, so it goes to the page unchanged.
  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return std::unexpected(Json(std::move(dossier.error())));
  // This text serves the messages only. The calls below keep the original path, so a replaced
  // character cannot lead them to another folder.
  const std::string texte = texte::remplacer_invalides(plateforme::texte_du_chemin(*dossier));
  auto etat = plateforme::etat_en_suivant(*dossier);
  // Resolving the setting does not look at the disk: a folder that was never created is first
  // noticed here. A plain file at that path gets the same message.
  if (!etat || etat->genre != plateforme::GenreDEntree::dossier) {
    return std::unexpected(Json("Le dossier du jeu " + texte +
                                " n'existe pas : installez le jeu ou choisissez un autre "
                                "dossier."));
  }
  if (auto ouvert = plateforme::ouvrir_le_dossier(*dossier); !ouvert)
    return std::unexpected(Json("Le dossier " + texte + " ne s'ouvre pas : " + ouvert.error()));
  return Json(nullptr);
}

}  // namespace

std::vector<Commande> commandes_du_jeu() {
  return {
      commande_sans_arguments({.nom = "etat_de_l_installation",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                auto etat = etat_de_l_installation(contexte.configuration);
                                // The error is a plain string; wrapping it in `Json` fits the
                                // `message` form declared above.
                                if (!etat)
                                  return std::unexpected(Json(etat.error()));
                                return std::move(*etat);
                              }),
      commande_sans_arguments({.nom = "le_jeu_est_installe",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli = [](const Contexte&) { return Json(false); }},
                              [](const Contexte& contexte) -> ResultatCommande {
                                // Faults met while looking for the executable already read as
                                // false, the same value as `repli` gives.
                                return Json(le_jeu_est_installe(contexte.configuration));
                              }),
      commande_sans_arguments({.nom = "ouvrir_le_dossier_du_jeu",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                return ouvrir_le_dossier_du_jeu(contexte.configuration);
                              }),
  };
}

std::vector<Commande> commandes_du_lancement() {
  return {
      commande_sans_arguments({.nom = "lancer_le_jeu",
                               .execution = Execution::asynchrone,
                               .forme_erreur = FormeErreur::code_ou_message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                // Beyond the accounts request, this call may hash the whole
                                // executable and resolves a host name, hence the asynchronous
                                // mode.
                                auto lance = lancer_le_jeu(contexte.configuration);
                                // The error is either a bare code, `JEU_ABSENT` or `NON_CONNECTE`,
                                // or a sentence to display, which is why the form is
                                // `code_ou_message`.
                                if (!lance)
                                  return std::unexpected(Json(std::move(lance.error())));
                                return Json(nullptr);
                              }),
  };
}

}  // namespace brisel
