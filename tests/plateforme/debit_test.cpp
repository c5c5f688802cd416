// Le limiteur de débit sur une horloge simulée : les instants sont donnés à `compter`, aucune
// attente réelle.

#include "plateforme/debit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace brisel::plateforme {
namespace {

using namespace std::chrono_literals;
using Instant = LimiteurDeDebit::Horloge::time_point;

const Instant origine = Instant{} + 1000s;

// Un lecteur qui lit sans cesse des paquets entiers et n'attend que ce que le limiteur dit :
// les octets reçus au bout de `duree`.
std::uint64_t octets_recus_pendant(LimiteurDeDebit& limiteur, std::chrono::nanoseconds duree,
                                   std::size_t tampon) {
  Instant maintenant = origine;
  std::uint64_t recus = 0;
  while (maintenant < origine + duree) {
    const std::size_t paquet = limiteur.paquet(tampon);
    recus += paquet;
    maintenant = std::max(maintenant, limiteur.compter(paquet, maintenant));
  }
  return recus;
}

TEST(LimiteurDeDebit, LeDebitTenuSurLaDureeQuelQueSoitLePlafond) {
  struct Cas {
    std::uint64_t octets_par_seconde;
    std::size_t tampon;
  };
  const Cas cas[] = {
      {.octets_par_seconde = 1'000'000, .tampon = 256 * 1024},
      {.octets_par_seconde = 20'000'000, .tampon = 256 * 1024},
      {.octets_par_seconde = 50'000'000, .tampon = 256 * 1024},
      {.octets_par_seconde = 3'000, .tampon = 256 * 1024},
      {.octets_par_seconde = 7, .tampon = 256 * 1024},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.octets_par_seconde);
    LimiteurDeDebit limiteur(c.octets_par_seconde);
    const auto duree = 10s;
    const double recus = static_cast<double>(octets_recus_pendant(limiteur, duree, c.tampon));
    const double attendus = static_cast<double>(c.octets_par_seconde) * 10.0;
    // Dix secondes au débit, plus ce que le seau plein et le dernier paquet laissent passer.
    const double marge = static_cast<double>(c.octets_par_seconde) * 0.1 +
                         2.0 * static_cast<double>(limiteur.paquet(c.tampon));
    EXPECT_GE(recus, attendus);
    EXPECT_LE(recus, attendus + marge);
  }
}

TEST(LimiteurDeDebit, LesPaquetsTiennentCinquanteMillisecondes) {
  struct Cas {
    std::uint64_t octets_par_seconde;
    std::size_t tampon;
    std::size_t paquet;
  };
  const Cas cas[] = {
      {.octets_par_seconde = 1'000'000, .tampon = 262'144, .paquet = 50'000},
      {.octets_par_seconde = 2'000'000, .tampon = 262'144, .paquet = 100'000},
      // Le tampon borne le paquet : 13 ms à 20 Mo/s.
      {.octets_par_seconde = 20'000'000, .tampon = 262'144, .paquet = 262'144},
      // Sous 20 ko/s, le paquet garde une taille raisonnable.
      {.octets_par_seconde = 1'000, .tampon = 262'144, .paquet = 1'024},
      // Sans plafond, tout le tampon.
      {.octets_par_seconde = 0, .tampon = 262'144, .paquet = 262'144},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.octets_par_seconde);
    EXPECT_EQ(LimiteurDeDebit(c.octets_par_seconde).paquet(c.tampon), c.paquet);
  }
}

TEST(LimiteurDeDebit, PasDeRafaleAuDelaDuSeauApresUnSilence) {
  // 1 Mo/s : le seau tient 50 000 octets. Après une longue pause, 50 ms d'octets passent d'un
  // coup, pas la pause entière.
  LimiteurDeDebit limiteur(1'000'000);
  EXPECT_EQ(limiteur.compter(50'000, origine), origine);
  const Instant apres_pause = origine + 60s;
  EXPECT_EQ(limiteur.compter(50'000, apres_pause), apres_pause);
  // Le paquet suivant attend qu'une part de seau se soit remplie : 50 ms.
  EXPECT_EQ(limiteur.compter(50'000, apres_pause), apres_pause + 50ms);
  // Reçu en avance sur cet instant, le suivant attend 50 ms de plus.
  EXPECT_EQ(limiteur.compter(50'000, apres_pause + 50ms), apres_pause + 100ms);
}

TEST(LimiteurDeDebit, PartageEntreTransfertsLeDebitReste) {
  // Quatre transferts qui lisent chacun à son tour, sur la même horloge : leur somme tient le
  // plafond, et chacun en reçoit sa part.
  LimiteurDeDebit limiteur(4'000'000);
  std::vector<Instant> prochaine(4, origine);
  std::vector<std::uint64_t> recus(4, 0);
  const std::size_t paquet = limiteur.paquet(256 * 1024);
  for (;;) {
    std::size_t premier = 0;
    for (std::size_t i = 1; i < prochaine.size(); ++i) {
      if (prochaine[i] < prochaine[premier])
        premier = i;
    }
    if (prochaine[premier] >= origine + 5s)
      break;
    recus[premier] += paquet;
    prochaine[premier] = limiteur.compter(paquet, prochaine[premier]);
  }
  std::uint64_t total = 0;
  for (const auto r : recus) {
    total += r;
    EXPECT_GE(r, 4'000'000u);  // environ 1 Mo/s chacun sur 5 s
  }
  EXPECT_GE(total, 20'000'000u);
  EXPECT_LE(total, 20'000'000u + 200'000u + 5 * paquet);
}

TEST(LimiteurDeDebit, RegleEnCoursDeRouteEtZeroSansLimite) {
  LimiteurDeDebit limiteur(0);
  // Sans plafond, jamais d'attente.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(limiteur.compter(256 * 1024, origine), origine);
  limiteur.regler(1'000'000);
  EXPECT_EQ(limiteur.octets_par_seconde(), 1'000'000u);
  EXPECT_EQ(limiteur.compter(50'000, origine), origine);
  EXPECT_EQ(limiteur.compter(100'000, origine), origine + 100ms);
  limiteur.regler(0);
  EXPECT_EQ(limiteur.compter(100'000, origine), origine);
}

TEST(LimiteurDeDebit, LesKiloOctetsDesReglagesSontDeMilleOctets) {
  EXPECT_EQ(octets_par_seconde_de_ko(20'000), 20'000'000u);
  EXPECT_EQ(octets_par_seconde_de_ko(4'294'967'295u), 4'294'967'295'000u);
  EXPECT_EQ(octets_par_seconde_de_ko(0), 0u);
}

}  // namespace
}  // namespace brisel::plateforme
