#pragma once
// Les fils de travail des commandes asynchrones. La réserve grandit à la demande, car une
// tâche peut bloquer longtemps (une attente de Discord dure jusqu'à cinq minutes) ; un fil
// resté inactif un moment s'arrête de lui-même.
//
// `lancer` peut être appelé de n'importe quel fil. Aucune réserve n'est commune au processus :
// le programme (main.cpp, l'outil de commande) fait la sienne et passe son `Executeur` par le
// `Contexte` des commandes ; un essai passe `executeur_en_ligne()` ou sa propre réserve.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brisel {

// Ce qui fait tourner une tâche asynchrone : une réserve de fils, ou l'appel même (dans un
// essai, une commande asynchrone tourne alors sur le fil qui l'appelle, avant que l'appel ne
// rende).
using Executeur = std::function<void(std::function<void()>)>;

class ReserveDeFils {
 public:
  ReserveDeFils();
  ReserveDeFils(const ReserveDeFils&) = delete;
  ReserveDeFils& operator=(const ReserveDeFils&) = delete;
  // Les fils sont détachés : la fermeture du processus abandonne les tâches en cours, comme
  // le veut l'arrêt du launcher. Ils partagent l'état de la réserve, qui vit donc aussi
  // longtemps que le dernier d'entre eux ou que son exécuteur ; détruite, la réserve laisse
  // partir ses fils inactifs.
  ~ReserveDeFils();

  void lancer(std::function<void()> tache);
  // Lance dans cette réserve ; appelable après sa destruction (l'état partagé demeure).
  [[nodiscard]] Executeur executeur() const;

  struct Etat;

 private:
  std::shared_ptr<Etat> m_etat;
};

[[nodiscard]] Executeur executeur_en_ligne();

}  // namespace brisel
