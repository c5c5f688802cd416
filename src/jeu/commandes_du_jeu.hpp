#pragma once
// Les tables de commandes du jeu : `etat_de_l_installation`, `le_jeu_est_installe` et
// `ouvrir_le_dossier_du_jeu`, synchrones, puis `lancer_le_jeu`, asynchrone (il attend le
// service des comptes).

#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "jeu/installation.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_du_jeu();
[[nodiscard]] std::vector<Commande> commandes_du_lancement();

}  // namespace brisel
