/*
 * Builds the table that ties each command name of the game's update to the function that runs it,
 * with its execution mode and the form of its errors. Three entries are written here; repair,
 * uninstall and move come ready made from their own modules.
 */
#include "mise_a_jour/commandes_de_mise_a_jour.hpp"

#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour/desinstallation.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/reparation.hpp"
#include "mise_a_jour/verification.hpp"

namespace brisel {

std::vector<Commande> commandes_de_mise_a_jour() {
  return {
      commande_sans_arguments({.nom = "verifier_la_mise_a_jour",
                               .execution = Execution::asynchrone,
                               .forme_erreur = FormeErreur::code_ou_message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                return verifier_la_mise_a_jour(contexte.configuration);
                              }),
      commande_sans_arguments({.nom = "mettre_a_jour_le_jeu",
                               .execution = Execution::asynchrone,
                               .forme_erreur = FormeErreur::code_ou_message},
                              &mettre_a_jour_le_jeu_pour_la_page),
      // La pause : rien à attendre, un drapeau que la course en cours voit.
      commande_sans_arguments({.nom = "interrompre_la_mise_a_jour",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli = [](const Contexte&) { return Json(nullptr); }},
                              [](const Contexte&) -> ResultatCommande {
                                // Returns at once with null, without waiting for the update to
                                // stop. The fallback above gives the same null, so the page sees
                                // one answer in both cases, in keeping with FormeErreur::jamais.
                                interrompre_la_mise_a_jour();
                                return Json(nullptr);
                              }),
      commande_de_reparation(),
      commande_de_desinstallation(),
      commande_de_deplacement(),
  };
}

}  // namespace brisel
