#pragma once
// La coquille du launcher : la fenêtre `principale`, sa vue web sur le contenu embarqué, le
// pont vers la surface de commandes, et le crochet de démarrage qui ajuste la fenêtre à son
// moniteur. Se construit et vit sur le fil principal ; vit autant que le processus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>

#include "coquille/gtk/boucle.hpp"
#include "coquille/gtk/pont.hpp"
#include "lib/commandes.hpp"
#include "lib/configuration.hpp"

namespace brisel::coquille {

class Coquille {
 public:
  // Initialise GTK, crée la fenêtre et la vue, charge la page. L'erreur décrit pourquoi la
  // fenêtre ou la vue n'a pas pu être faite (aucun affichage, par exemple).
  [[nodiscard]] static std::expected<std::unique_ptr<Coquille>, std::string> creer(
      Configuration configuration, Observateur observateur = {});

  Coquille(const Coquille&) = delete;
  Coquille& operator=(const Coquille&) = delete;

  // Fait tourner la boucle jusqu'à la fermeture de la fenêtre.
  void executer();

  [[nodiscard]] GtkWindow* fenetre() const { return m_fenetre; }
  [[nodiscard]] WebKitWebView* vue() const { return m_vue; }
  [[nodiscard]] CanalEvenements& canal() { return m_pont; }
  [[nodiscard]] BouclePrincipale& boucle() { return m_boucle; }

 private:
  Coquille(Configuration configuration, Observateur observateur);
  void construire(const Configuration& configuration);
  void ajuster_au_moniteur();
  void relier_les_signaux();

  BoucleGtk m_boucle;
  Pont m_pont;
  SurfaceDeCommandes m_surface;
  GtkWindow* m_fenetre = nullptr;
  WebKitWebView* m_vue = nullptr;
  bool m_page_chargee = false;
  int m_largeur = 0;
  int m_hauteur = 0;
};

// Le début de tout message d'échec du démarrage.
inline constexpr const char* echec_du_demarrage = "le launcher n'a pas pu démarrer";
// Le code de sortie d'un démarrage manqué.
inline constexpr int code_d_echec_du_demarrage = 101;

}  // namespace brisel::coquille
