#include "commandes/taches.hpp"

#include <chrono>
#include <thread>

#include "plateforme/fils.hpp"

namespace brisel {
namespace {
constexpr auto duree_d_inactivite = std::chrono::seconds(30);
}

Executeur executeur_de_la_reserve() {
  // Jamais détruite : des fils détachés peuvent encore s'en servir à la sortie.
  static auto* reserve = new ReserveDeFils;
  return [](std::function<void()> tache) { reserve->lancer(std::move(tache)); };
}

Executeur executeur_en_ligne() {
  return [](std::function<void()> tache) { tache(); };
}

void ReserveDeFils::lancer(std::function<void()> tache) {
  bool nouveau_fil = false;
  {
    std::lock_guard verrou(m_verrou);
    m_file.push_back(std::move(tache));
    if (m_inactifs >= m_file.size()) {
      m_reveil.notify_one();
    } else {
      nouveau_fil = true;
    }
  }
  if (nouveau_fil)
    plateforme::demarrer_un_fil("brisel-tache", [this] { travailler(); }).detach();
}

void ReserveDeFils::travailler() {
  std::unique_lock verrou(m_verrou);
  for (;;) {
    ++m_inactifs;
    const bool a_du_travail =
        m_reveil.wait_for(verrou, duree_d_inactivite, [this] { return !m_file.empty(); });
    --m_inactifs;
    if (!a_du_travail)
      return;
    auto tache = std::move(m_file.front());
    m_file.pop_front();
    // La tâche tourne verrou relâché, pour que d'autres puissent en prendre.
    verrou.unlock();
    tache();
    verrou.lock();
  }
}

}  // namespace brisel
