/*
 * Builds the table of the two network commands, which hand their url argument to a blocking
 * download. They treat failure differently: the server state turns it into an offline record and
 * so has no error form, while the news returns the error text as JSON.
 */
#include "reseau/commandes_du_reseau.hpp"

#include "reseau/actualites.hpp"
#include "reseau/etat_des_serveurs.hpp"

namespace brisel {

std::vector<Commande> commandes_du_reseau() {
  return {
      Commande{
          .nom = "etat_des_serveurs",
          .arguments = {{"url", TypeArgument::texte}},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::jamais,
          .executer = [](const ArgumentsLus& arguments,
                         const Contexte& contexte) -> ResultatCommande {
            // A blank url still gives a full answer: lire_json refuses it and the offline record
            // is converted instead.
            return en_json(lire_etat_des_serveurs(arguments.texte("url"), contexte.configuration));
          },
          // Une tâche qui échoue laisse la page sur l'affichage hors ligne.
          .repli = [](const Contexte&) { return en_json(EtatDesServeurs{}); },
      },
      Commande{
          .nom = "actualites_distantes",
          .arguments = {{"url", TypeArgument::texte}},
          .execution = Execution::asynchrone,
          .forme_erreur = FormeErreur::message,
          .executer = [](const ArgumentsLus& arguments,
                         const Contexte& contexte) -> ResultatCommande {
            auto actualites = actualites_distantes(arguments.texte("url"), contexte.configuration);
            if (!actualites)
              return std::unexpected(Json(actualites.error()));
            // Without the move, returning the dereferenced value would copy the whole JSON tree.
            return std::move(*actualites);
          },
      },
  };
}

}  // namespace brisel
