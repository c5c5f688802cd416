#pragma once
// Les commandes `etat_des_serveurs` et `actualites_distantes`. Toutes deux asynchrones : leur
// attente du réseau tourne sur un fil de travail, jamais sur la boucle de la fenêtre.

#include <vector>

#include "commandes/commandes.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_du_reseau();

}  // namespace brisel
