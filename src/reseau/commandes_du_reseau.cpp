/*
 * Builds the two network commands. Each decodes a single `url` argument through the same field
 * table, then passes it with the context's configuration to a reader that blocks on the network.
 * They part ways on failure: the server state falls back to an offline value, while the news
 * command answers with an error.
 */
#include "reseau/commandes_du_reseau.hpp"

#include "reseau/actualites.hpp"
#include "reseau/etat_des_serveurs.hpp"

namespace brisel {
namespace {

// Les deux commandes prennent la même adresse.
struct ArgumentsDUneAdresse {
  std::string url;
};
constexpr json::Champ arguments_d_une_adresse[] = {
    json::champ::texte<&ArgumentsDUneAdresse::url>("url"),
};
constexpr json::TableDeChamps table_d_une_adresse{arguments_d_une_adresse};

}  // namespace

std::vector<Commande> commandes_du_reseau() {
  return {
      commande_avec_arguments<ArgumentsDUneAdresse>(
          {.nom = "etat_des_serveurs",
           .execution = Execution::asynchrone,
           .forme_erreur = FormeErreur::jamais,
           // Une tâche qui échoue laisse la page sur l'affichage hors ligne.
           .repli = [](const Contexte&) { return en_json(EtatDesServeurs{}); }},
          table_d_une_adresse,
          [](const ArgumentsDUneAdresse& arguments, const Contexte& contexte) -> ResultatCommande {
            // No error branch here: the reader turns a failure into the default state, so an empty
            // address still yields a result.
            return en_json(lire_etat_des_serveurs(arguments.url, contexte.configuration));
          }),
      commande_avec_arguments<ArgumentsDUneAdresse>(
          {.nom = "actualites_distantes",
           .execution = Execution::asynchrone,
           .forme_erreur = FormeErreur::message},
          table_d_une_adresse,
          [](const ArgumentsDUneAdresse& arguments, const Contexte& contexte) -> ResultatCommande {
            auto actualites = actualites_distantes(arguments.url, contexte.configuration);
            // The error text is wrapped as a JSON string to match `FormeErreur::message`.
            if (!actualites)
              return std::unexpected(Json(actualites.error()));
            return std::move(*actualites);
          }),
  };
}

}  // namespace brisel
