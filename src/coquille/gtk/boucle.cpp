#include "coquille/gtk/boucle.hpp"

#include <glib.h>

#include <utility>

namespace brisel::coquille {

void BoucleGtk::poster(std::function<void()> travail) {
  bool reveiller = false;
  {
    std::lock_guard verrou(m_verrou);
    m_file.push_back(std::move(travail));
    reveiller = !std::exchange(m_reveil_prevu, true);
  }
  // Une seule source en attente à la fois : l'ordre des envois est celui de la file.
  if (reveiller)
    g_idle_add_full(G_PRIORITY_DEFAULT, &BoucleGtk::vider, this, nullptr);
}

int BoucleGtk::vider(void* moi) {
  auto* boucle = static_cast<BoucleGtk*>(moi);
  std::deque<std::function<void()>> lot;
  {
    std::lock_guard verrou(boucle->m_verrou);
    lot.swap(boucle->m_file);
    boucle->m_reveil_prevu = false;
  }
  for (auto& travail : lot)
    travail();
  return G_SOURCE_REMOVE;
}

}  // namespace brisel::coquille
