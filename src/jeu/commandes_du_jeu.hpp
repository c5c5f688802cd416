#pragma once
// Les tables de commandes du jeu : `etat_de_l_installation` et `le_jeu_est_installe`,
// synchrones, puis `lancer_le_jeu`, asynchrone (il attend le service des comptes).

#include <vector>

#include "jeu/installation.hpp"
#include "lib/commandes.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_du_jeu();
[[nodiscard]] std::vector<Commande> commandes_du_lancement();

}  // namespace brisel
