// L'index des commandes : nom, arguments et leur lecture, exécution, forme d'erreur.
// Chaque domaine fournit ses commandes ; l'ordre est celui de l'index publié.

#include "application/index_des_commandes.hpp"

#include "comptes/commandes_des_comptes.hpp"
#include "jeu/commandes_du_jeu.hpp"
#include "jeu/lancement.hpp"
#include "mise_a_jour/commandes_de_mise_a_jour.hpp"
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"
#include "reglages/commandes_des_reglages.hpp"
#include "reseau/commandes_du_reseau.hpp"

namespace brisel {

const std::vector<Commande>& index_des_commandes() {
  static const std::vector<Commande> index = [] {
    std::vector<Commande> toutes;
    auto ajouter = [&](std::vector<Commande> commandes) {
      for (auto& c : commandes)
        toutes.push_back(std::move(c));
    };
    ajouter(commandes_des_reglages());
    ajouter(commandes_du_launcher());
    ajouter(commandes_du_jeu());
    ajouter(commandes_de_mise_a_jour());
    ajouter(commandes_du_lancement());
    ajouter(commandes_des_comptes());
    ajouter(commandes_de_discord());
    ajouter(commandes_du_reseau());
    return toutes;
  }();
  return index;
}

}  // namespace brisel
