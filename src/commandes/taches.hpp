#pragma once
// Les fils de travail des commandes asynchrones. La réserve grandit à la demande, car une
// tâche peut bloquer longtemps (une attente de Discord dure jusqu'à cinq minutes) ; un fil
// resté inactif un moment s'arrête de lui-même.
//
// `lancer` peut être appelé de n'importe quel fil. La réserve n'est pas atteinte par ceux qui
// s'en servent : elle leur est passée comme `Executeur`, par le `Contexte` des commandes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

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

 private:
  void travailler();

  std::mutex m_verrou;
  std::condition_variable m_reveil;
  std::deque<std::function<void()>> m_file;
  std::size_t m_inactifs = 0;
};

// Ce qui fait tourner une tâche asynchrone : la réserve de fils, ou l'appel même (dans un essai,
// une commande asynchrone tourne alors sur le fil qui l'appelle, avant que l'appel ne rende).
using Executeur = std::function<void(std::function<void()>)>;

// La réserve du processus, jamais détruite : des fils détachés peuvent encore s'en servir à la
// sortie. C'est l'exécuteur que prend un `Contexte` sauf avis contraire.
[[nodiscard]] Executeur executeur_de_la_reserve();
[[nodiscard]] Executeur executeur_en_ligne();

}  // namespace brisel
