#pragma once
// La désinstallation du jeu : retire la version installée (les fichiers que l'état nomme),
// l'état, les voisins et le fichier du verrou, en gardant ou non les fichiers du joueur. Elle
// prend le garde et le verrou d'une mise à jour et refuse ce qu'une mise à jour refuse. L'état
// part en dernier de la version : une course tuée en chemin laisse un jeu installé (qu'une mise
// à jour complète) ou plus rien de la version. Bloquant (disque) : depuis un fil de travail.

#include <expected>
#include <string>
#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"

namespace brisel {

struct RapportDeDesinstallation {
  // Les chemins relatifs laissés dans le dossier du jeu (noms séparés par « / »), triés.
  std::vector<std::string> fichiers_gardes;

  bool operator==(const RapportDeDesinstallation&) const = default;
};

// Désinstalle le jeu du dossier des réglages. `garder_les_fichiers_du_joueur` : tout ce que
// l'état ne nomme pas reste, et le dossier n'est retiré que s'il est vide ; sinon tout part.
// Jamais un lien n'est suivi. Échecs en français ; une autre course en cours :
// « Une mise à jour est déjà en cours. »
[[nodiscard]] std::expected<RapportDeDesinstallation, std::string> desinstaller_le_jeu(
    const Configuration& configuration, bool garder_les_fichiers_du_joueur);

// La commande de la page, argument `garder_les_fichiers_du_joueur`.
[[nodiscard]] Commande commande_de_desinstallation();

}  // namespace brisel
