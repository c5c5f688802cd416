#pragma once
// Les commandes `lire_reglages` et `enregistrer_reglages`.

#include <vector>

#include "commandes/commandes.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_des_reglages();

}  // namespace brisel
