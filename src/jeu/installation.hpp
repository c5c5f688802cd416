#pragma once
// Ce que la page demande de l'installation : l'état du dossier du jeu, et si le jeu est
// installé. Une petite lecture de fichier et quelques états d'entrées, de quoi tourner sur le
// fil principal.

#include <expected>
#include <string>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

// {dossier, dossier_par_defaut, version_installee, installe}, ou le message d'échec de la
// résolution des dossiers.
[[nodiscard]] std::expected<Json, std::string> etat_de_l_installation(
    const Configuration& configuration);
// Vrai quand executable_installe rend un chemin ; ne rate jamais.
[[nodiscard]] bool le_jeu_est_installe(const Configuration& configuration);

}  // namespace brisel
