#pragma once
// La boucle principale de GLib vue par le coeur : le seul passage d'un fil de travail vers le
// fil de la fenêtre. Tout ce qui touche à GTK ou à la vue web depuis un autre fil passe ici.

#include <deque>
#include <functional>
#include <mutex>

#include "lib/commandes.hpp"

namespace brisel::coquille {

class BoucleGtk final : public BouclePrincipale {
 public:
  // Appelable de n'importe quel fil. Le travail tourne plus tard sur le fil principal (celui
  // qui fait tourner la boucle de GLib par défaut), dans l'ordre des envois.
  void poster(std::function<void()> travail) override;

 private:
  // Sur le fil principal : vide la file, hors du verrou.
  static int vider(void* moi);

  std::mutex m_verrou;
  std::deque<std::function<void()>> m_file;
  bool m_reveil_prevu = false;
};

}  // namespace brisel::coquille
