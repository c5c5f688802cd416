/*
 * Runs queued tasks on detached threads started on demand. lancer_dans queues a task, then wakes
 * an idle thread or starts one that loops in travailler. The shared pointer to Etat keeps the
 * queue alive for threads and executors after the pool is destroyed.
 */
#include "commandes/taches.hpp"

#include <chrono>
#include <thread>

#include "plateforme/fils.hpp"

namespace brisel {
namespace {
constexpr auto duree_d_inactivite = std::chrono::seconds(30);
}

// L'état partagé par la réserve, ses fils et ses exécuteurs.
struct ReserveDeFils::Etat {
  std::mutex verrou;
  std::condition_variable reveil;
  std::deque<std::function<void()>> file;
  std::size_t inactifs = 0;
  bool fermee = false;
};

namespace {

void travailler(const std::shared_ptr<ReserveDeFils::Etat>& etat) {
  std::unique_lock verrou(etat->verrou);
  for (;;) {
    ++etat->inactifs;
    const bool a_du_travail = etat->reveil.wait_for(
        verrou, duree_d_inactivite, [&etat] { return !etat->file.empty() || etat->fermee; });
    --etat->inactifs;
    // A closed pool still drains its queue: a thread leaves once the queue is empty, or after 30
    // seconds without work.
    if (!a_du_travail || etat->file.empty())
      return;
    auto tache = std::move(etat->file.front());
    etat->file.pop_front();
    // La tâche tourne verrou relâché, pour que d'autres puissent en prendre.
    verrou.unlock();
    tache();
    verrou.lock();
  }
}

void lancer_dans(const std::shared_ptr<ReserveDeFils::Etat>& etat, std::function<void()> tache) {
  bool nouveau_fil = false;
  {
    std::lock_guard verrou(etat->verrou);
    etat->file.push_back(std::move(tache));
    // A notified thread counts as idle until it wakes, but its task is still queued too. With one
    // idle thread and two quick launches, 1 >= 1 notifies, then 1 < 2 starts a thread, so the
    // second task does not wait behind the first.
    if (etat->inactifs >= etat->file.size()) {
      etat->reveil.notify_one();
    } else {
      nouveau_fil = true;
    }
  }
  if (nouveau_fil)
    plateforme::demarrer_un_fil("brisel-tache", [etat] { travailler(etat); }).detach();
}

}  // namespace

ReserveDeFils::ReserveDeFils() : m_etat(std::make_shared<Etat>()) {}

ReserveDeFils::~ReserveDeFils() {
  {
    std::lock_guard verrou(m_etat->verrou);
    m_etat->fermee = true;
  }
  m_etat->reveil.notify_all();
}

void ReserveDeFils::lancer(std::function<void()> tache) {
  lancer_dans(m_etat, std::move(tache));
}

Executeur ReserveDeFils::executeur() const {
  return [etat = m_etat](std::function<void()> tache) { lancer_dans(etat, std::move(tache)); };
}

Executeur executeur_en_ligne() {
  return [](std::function<void()> tache) { tache(); };
}

}  // namespace brisel
