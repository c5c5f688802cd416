#include "jeu/commandes_du_jeu.hpp"

#include "jeu/installation.hpp"
#include "jeu/lancement.hpp"

namespace brisel {

std::vector<Commande> commandes_du_jeu() {
  return {
      commande_sans_arguments({.nom = "etat_de_l_installation",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                auto etat = etat_de_l_installation(contexte.configuration);
                                if (!etat)
                                  return std::unexpected(Json(etat.error()));
                                return std::move(*etat);
                              }),
      commande_sans_arguments({.nom = "le_jeu_est_installe",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli = [](const Contexte&) { return Json(false); }},
                              [](const Contexte& contexte) -> ResultatCommande {
                                return Json(le_jeu_est_installe(contexte.configuration));
                              }),
  };
}

std::vector<Commande> commandes_du_lancement() {
  return {
      commande_sans_arguments({.nom = "lancer_le_jeu",
                               .execution = Execution::asynchrone,
                               .forme_erreur = FormeErreur::code_ou_message},
                              [](const Contexte& contexte) -> ResultatCommande {
                                auto lance = lancer_le_jeu(contexte.configuration);
                                if (!lance)
                                  return std::unexpected(Json(std::move(lance.error())));
                                return Json(nullptr);
                              }),
  };
}

}  // namespace brisel
