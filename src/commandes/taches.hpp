#pragma once
// Les fils de travail des commandes asynchrones. La réserve grandit à la demande, car une
// tâche peut bloquer longtemps (une attente de Discord dure jusqu'à cinq minutes) ; un fil
// resté inactif un moment s'arrête de lui-même.
//
// `lancer` peut être appelé de n'importe quel fil.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace brisel {

class ReserveDeFils {
 public:
  ReserveDeFils() = default;
  ReserveDeFils(const ReserveDeFils&) = delete;
  ReserveDeFils& operator=(const ReserveDeFils&) = delete;
  // Les fils sont détachés : la fermeture du processus abandonne les tâches en cours, comme
  // le veut l'arrêt du launcher.
  ~ReserveDeFils() = default;

  void lancer(std::function<void()> tache);

  // La réserve du processus.
  static ReserveDeFils& commune();

 private:
  void travailler();

  std::mutex m_verrou;
  std::condition_variable m_reveil;
  std::deque<std::function<void()>> m_file;
  std::size_t m_inactifs = 0;
};

}  // namespace brisel
