// Le launcher : la configuration gravée à la construction, la coquille (fenêtre, page, pont
// vers la surface de commandes) du moteur choisi à la construction, puis la boucle de la
// fenêtre jusqu'à sa fermeture. Ne lit aucune option ni variable d'environnement qui lui soit
// propre.

#include <cstdio>
#include <cstdlib>

#include "commandes/configuration.hpp"
#include "commandes/taches.hpp"
#include "coquille/coquille.hpp"
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"
#include "plateforme/journal.hpp"

int main() {
  using namespace brisel;
  // Les fils de travail du launcher : la coquille et la mise à jour du launcher s'en servent
  // par leur contexte. La réserve vit jusqu'à la sortie du processus, ci-dessous.
  ReserveDeFils reserve;
  auto coquille = coquille::creer_coquille(Configuration::de_construction(), reserve.executeur());
  if (!coquille) {
    plateforme::journal(std::string(coquille::echec_du_demarrage) + " : " + coquille.error());
    return coquille::code_d_echec_du_demarrage;
  }
  // La mise à jour du launcher tourne en fond ; quand l'installateur a démarré, le processus
  // se termine depuis la boucle principale.
  BouclePrincipale& boucle = (*coquille)->boucle();
  demarrer_la_mise_a_jour_du_launcher(
      Contexte{Configuration::de_construction(), &(*coquille)->canal(), reserve.executeur()},
      [&boucle](IssueDeLaMiseAJour issue) {
        if (issue == IssueDeLaMiseAJour::installateur_lance)
          boucle.poster([] { quitter_pour_l_installateur(); });
      });
  (*coquille)->executer();
  // La fenêtre est fermée : les tâches en cours sont abandonnées avec le processus, sans
  // détruire ce que des fils détachés utilisent encore.
  std::fflush(nullptr);
  std::_Exit(0);
}
