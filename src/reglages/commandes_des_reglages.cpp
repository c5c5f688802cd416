/*
 * Builds the table of commands that read and save the settings; its entries only adapt JSON to the
 * functions of reglages.cpp. Reading ends in a JSON object whatever happens on disk, while saving
 * parses its argument with the rules used for the file and returns a failure as a JSON text.
 */
#include "reglages/commandes_des_reglages.hpp"

#include "reglages/reglages.hpp"

namespace brisel {

std::vector<Commande> commandes_des_reglages() {
  return {
      Commande{
          .nom = "lire_reglages",
          .arguments = {},
          .execution = Execution::synchrone,
          .forme_erreur = FormeErreur::jamais,
          .executer = [](const ArgumentsLus&, const Contexte& contexte) -> ResultatCommande {
            return en_json(lire_reglages(contexte.configuration));
          },
          .repli =
              [](const Contexte& contexte) {
                // Computed from the configuration alone, so the fallback does not depend on the
                // disk.
                return en_json(reglages_par_defaut(contexte.configuration));
              },
      },
      Commande{
          .nom = "enregistrer_reglages",
          .arguments = {argument_enregistrement<Reglages>(
              "reglages",
              [](const Json& valeur, const Contexte& contexte) {
                // A key missing from the argument takes its default, not the value already saved,
                // so a partial object resets the fields it omits.
                return reglages_depuis_json(valeur, contexte.configuration);
              })},
          .execution = Execution::synchrone,
          .forme_erreur = FormeErreur::message,
          .executer = [](const ArgumentsLus& arguments, const Contexte&) -> ResultatCommande {
            auto enregistre = enregistrer_reglages(arguments.valeur<Reglages>("reglages"));
            if (!enregistre)
              return std::unexpected(Json(enregistre.error()));
            return Json(nullptr);
          },
      },
  };
}

}  // namespace brisel
