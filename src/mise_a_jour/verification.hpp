#pragma once
// La vérification de la mise à jour que la page demande : elle lit le manifeste sur le réseau et
// peut lire de gros fichiers, donc elle tourne sur un fil de travail.

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"

namespace brisel {

// {disponible, version_installee, version_disponible, octets_a_telecharger}, ou l'erreur :
// le code "MANIFESTE_INJOIGNABLE", ou le message de la résolution du dossier du jeu.
// Bloquante : à appeler depuis un fil de travail. Ne prend aucun verrou.
[[nodiscard]] ResultatCommande verifier_la_mise_a_jour(const Configuration& configuration);

}  // namespace brisel
