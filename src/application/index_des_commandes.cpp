// L'index des commandes : nom, arguments et leur lecture, exécution, forme d'erreur.
// Chaque domaine fournit ses commandes ; l'ordre est celui de l'index publié.

#include "application/index_des_commandes.hpp"

#include <algorithm>
#include <string_view>

#include "comptes/commandes_des_comptes.hpp"
#include "jeu/commandes_du_jeu.hpp"
#include "jeu/lancement.hpp"
#include "mise_a_jour/commandes_de_mise_a_jour.hpp"
#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"
#include "reglages/commandes_des_reglages.hpp"
#include "reseau/commandes_du_reseau.hpp"

namespace brisel {
namespace {

// Les commandes qui lisent le dossier du jeu ou son réglage : un déplacement tué entre le
// renommage et le changement du réglage leur ferait voir l'ancien dossier, vide, jusqu'à la
// course suivante. Le réglage est d'abord remis sur le jeu entier.
constexpr std::string_view lectures_du_dossier_du_jeu[] = {
    "lire_reglages",           "etat_de_l_installation",
    "le_jeu_est_installe",     "ouvrir_le_dossier_du_jeu",
    "verifier_la_mise_a_jour", "lancer_le_jeu",
};

void reprendre_avant(Commande& commande) {
  if (std::ranges::find(lectures_du_dossier_du_jeu, commande.nom) ==
      std::ranges::end(lectures_du_dossier_du_jeu))
    return;
  commande.executer = [executer = std::move(commande.executer)](
                          const Json& arguments, const Contexte& contexte) -> ResultatDeLAppel {
    reprendre_un_deplacement_avant_de_lire(contexte.configuration);
    return executer(arguments, contexte);
  };
}

}  // namespace

const std::vector<Commande>& index_des_commandes() {
  static const std::vector<Commande> index = [] {
    std::vector<Commande> toutes;
    auto ajouter = [&](std::vector<Commande> commandes) {
      for (auto& c : commandes) {
        reprendre_avant(c);
        toutes.push_back(std::move(c));
      }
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
