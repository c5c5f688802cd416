#include "mise_a_jour/commandes_de_mise_a_jour.hpp"

#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour/desinstallation.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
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
      commande_de_desinstallation(),
      commande_de_deplacement(),
  };
}

}  // namespace brisel
