#pragma once
// La table des commandes de la mise à jour : `verifier_la_mise_a_jour`,
// `mettre_a_jour_le_jeu`, `reparer_le_jeu`, `desinstaller_le_jeu` et `deplacer_le_jeu`,
// asynchrones, et la pause `interrompre_la_mise_a_jour`, synchrone.

#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "mise_a_jour/verification.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_de_mise_a_jour();

}  // namespace brisel
