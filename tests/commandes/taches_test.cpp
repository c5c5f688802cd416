// La réserve de fils qu'un programme possède : elle grandit pour des tâches qui bloquent, et son
// exécuteur reste sûr une fois la réserve détruite (ses fils partagent son état).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commandes/taches.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;

// Un compteur que des fils attendent ensemble, avec une limite pour qu'un défaut ne bloque pas
// l'essai.
class RendezVous {
 public:
  void arriver() {
    std::lock_guard verrou(m_verrou);
    ++m_arrives;
    m_signal.notify_all();
  }
  bool attendre(int nombre, std::chrono::milliseconds limite = 10s) {
    std::unique_lock verrou(m_verrou);
    return m_signal.wait_for(verrou, limite, [&] { return m_arrives >= nombre; });
  }

 private:
  std::mutex m_verrou;
  std::condition_variable m_signal;
  int m_arrives = 0;
};

// Trois tâches qui ne finissent qu'une fois toutes les trois commencées : sur une réserve qui
// ne grandirait pas, la deuxième n'arriverait jamais.
TEST(ReserveDeFils, DesTachesQuiBloquentTournentCoteACote) {
  ReserveDeFils reserve;
  RendezVous commencees;
  RendezVous finies;
  const auto fil_de_l_essai = std::this_thread::get_id();
  bool ailleurs = true;
  std::mutex verrou_ailleurs;
  for (int i = 0; i < 3; ++i) {
    reserve.lancer([&] {
      {
        std::lock_guard verrou(verrou_ailleurs);
        ailleurs = ailleurs && std::this_thread::get_id() != fil_de_l_essai;
      }
      commencees.arriver();
      commencees.attendre(3);
      finies.arriver();
    });
  }
  ASSERT_TRUE(finies.attendre(3)) << "les tâches ne tournent pas côte à côte";
  std::lock_guard verrou(verrou_ailleurs);
  EXPECT_TRUE(ailleurs);
}

// L'exécuteur gardé par une tâche ou un contexte survit à la réserve : ce qu'il lance tourne
// encore, sans rien lire d'un objet détruit.
TEST(ReserveDeFils, LExecuteurSertEncoreApresLaReserve) {
  Executeur executeur;
  RendezVous premiere;
  {
    ReserveDeFils reserve;
    executeur = reserve.executeur();
    executeur([&] { premiere.arriver(); });
    ASSERT_TRUE(premiere.attendre(1));
  }
  RendezVous seconde;
  executeur([&] { seconde.arriver(); });
  EXPECT_TRUE(seconde.attendre(1));
}

TEST(ReserveDeFils, LExecuteurEnLigneTourneSurLeFilQuiAppelle) {
  const auto fil_de_l_essai = std::this_thread::get_id();
  std::thread::id vu;
  executeur_en_ligne()([&] { vu = std::this_thread::get_id(); });
  EXPECT_EQ(vu, fil_de_l_essai);
}

}  // namespace
}  // namespace brisel
