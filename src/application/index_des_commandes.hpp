#pragma once
// La couche d'application : elle assemble les tables de commandes des domaines en l'index que
// la page appelle. Elle seule connaît tous les domaines ; aucun domaine ne l'inclut. La
// coquille, l'outil en ligne de commande et les essais de bout en bout la donnent à la
// surface de commandes.

#include <vector>

#include "commandes/commandes.hpp"

namespace brisel {

// L'index : toutes les commandes de la page, dans l'ordre de l'index publié.
[[nodiscard]] const std::vector<Commande>& index_des_commandes();

}  // namespace brisel
