#pragma once
// Les tables de commandes des comptes : les cinq des comptes à mot de passe, puis les trois de
// Discord. Toutes asynchrones sauf l'annulation d'une connexion par Discord.

#include <vector>

#include "commandes/commandes.hpp"
#include "comptes/comptes_a_mot_de_passe.hpp"

namespace brisel {

[[nodiscard]] std::vector<Commande> commandes_des_comptes();
[[nodiscard]] std::vector<Commande> commandes_de_discord();

}  // namespace brisel
