#pragma once
// Les commandes `etat_de_l_installation` et `le_jeu_est_installe`, synchrones : une petite
// lecture de fichier et quelques états d'entrées.

#include <expected>
#include <string>
#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

// {dossier, dossier_par_defaut, version_installee, installe}, ou le message d'échec de la
// résolution des dossiers.
[[nodiscard]] std::expected<Json, std::string> etat_de_l_installation(
    const Configuration& configuration);

// Vrai quand executable_installe rend un chemin ; ne rate jamais.
[[nodiscard]] bool le_jeu_est_installe(const Configuration& configuration);

[[nodiscard]] std::vector<Commande> commandes_du_jeu();

}  // namespace brisel
