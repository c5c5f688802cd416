// Le pourcentage, la forme JSON des enregistrements et la cadence des événements de
// progression (horloge de l'essai : aucune attente réelle).

#include <gtest/gtest.h>

#include <limits>

#include "mise_a_jour/mise_a_jour.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;

TEST(Pourcentage, BornesEtDivisionEntiere) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Cas {
    std::uint64_t faits, total;
    std::uint32_t attendu;
  };
  const Cas cas[] = {
      {.faits = 0, .total = 0, .attendu = 100},
      {.faits = 5, .total = 0, .attendu = 100},
      {.faits = 0, .total = 10, .attendu = 0},
      {.faits = 1, .total = 3, .attendu = 33},
      {.faits = 2, .total = 3, .attendu = 66},
      {.faits = 3, .total = 3, .attendu = 100},
      {.faits = 7, .total = 3, .attendu = 100},
      {.faits = 199, .total = 200, .attendu = 99},
      {.faits = max, .total = max, .attendu = 100},
      {.faits = max - 1, .total = max, .attendu = 99},
      {.faits = max / 2, .total = max, .attendu = 49},
      {.faits = max / 100, .total = max, .attendu = 0},
      {.faits = max / 100 + 1, .total = max, .attendu = 1},
      {.faits = 1, .total = max, .attendu = 0},
      {.faits = max / 3, .total = max, .attendu = 33},
      {.faits = max / 3 * 2, .total = max, .attendu = 66},
      {.faits = std::uint64_t{1} << 63, .total = max, .attendu = 50},
      {.faits = (std::uint64_t{1} << 63) - 1, .total = std::uint64_t{1} << 63, .attendu = 99},
      {.faits = max - 1, .total = max - 1, .attendu = 100},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::to_string(c.faits) + " / " + std::to_string(c.total));
    EXPECT_EQ(pourcentage(c.faits, c.total), c.attendu);
  }
}

TEST(Enregistrements, ClesDansLOrdreDesChamps) {
  EXPECT_EQ(json::ecrire_compact(en_json(Progression{"telechargement", 5, 10, 50})),
            R"({"etape":"telechargement","octets_faits":5,"octets_total":10,"pourcentage":50})");
  EXPECT_EQ(json::ecrire_compact(en_json(RapportDeMiseAJour{"0.4.2-1.gabcdef0", true, {"a", "b"}})),
            R"({"version":"0.4.2-1.gabcdef0","mise_a_jour_faite":true,"nouveautes":["a","b"]})");
  EXPECT_EQ(json::ecrire_compact(en_json(RapportDeMiseAJour{"0.4.2-1.gabcdef0", false, {}})),
            R"({"version":"0.4.2-1.gabcdef0","mise_a_jour_faite":false,"nouveautes":[]})");
}

// Un émetteur dont l'horloge avance à la main.
struct Banc {
  std::chrono::steady_clock::time_point maintenant{std::chrono::seconds(1000)};
  std::vector<Progression> recus;
  EmetteurDeProgression emetteur{[this](const Progression& p) { recus.push_back(p); },
                                 [this] { return maintenant; }};
};

TEST(EmetteurDeProgression, DixParSecondeAuPlusDansUneEtapeMaisToujoursLeTotal) {
  Banc banc;
  banc.emetteur.signaler_progression("telechargement", 0, 1000);  // premier : part
  // Mille blocs en une seconde, un par milliseconde.
  for (std::uint64_t i = 1; i <= 1000; ++i) {
    banc.maintenant += 1ms;
    banc.emetteur.signaler_progression("telechargement", i, 1000);
  }
  // Le premier, puis un toutes les 100 ms (à 100, 200, ... 900 ms), puis le total à 1000 ms.
  ASSERT_EQ(banc.recus.size(), 11u);
  EXPECT_EQ(banc.recus.front(), (Progression{"telechargement", 0, 1000, 0}));
  EXPECT_EQ(banc.recus[1].octets_faits, 100u);
  EXPECT_EQ(banc.recus[9].octets_faits, 900u);
  EXPECT_EQ(banc.recus.back(), (Progression{"telechargement", 1000, 1000, 100}));
}

TEST(EmetteurDeProgression, LePremierDeChaqueEtapePartToujours) {
  Banc banc;
  banc.emetteur.signaler_progression("verification", 0, 0);
  banc.emetteur.signaler_progression("telechargement", 0, 10);
  banc.emetteur.signaler_progression("telechargement", 1, 10);  // même étape, trop tôt
  banc.emetteur.signaler_progression("installation", 10, 10);
  banc.emetteur.signaler_progression("termine", 10, 10);
  banc.emetteur.signaler_progression("termine", 10, 10);  // le total repart toujours
  ASSERT_EQ(banc.recus.size(), 5u);
  EXPECT_EQ(banc.recus[0], (Progression{"verification", 0, 0, 100}));
  EXPECT_EQ(banc.recus[1], (Progression{"telechargement", 0, 10, 0}));
  EXPECT_EQ(banc.recus[2].etape, "installation");
  EXPECT_EQ(banc.recus[4], (Progression{"termine", 10, 10, 100}));
}

TEST(EmetteurDeProgression, UneHorlogeQuiReculeNeLaissePasPasser) {
  Banc banc;
  banc.emetteur.signaler_progression("telechargement", 0, 10);
  banc.maintenant -= 5s;
  banc.emetteur.signaler_progression("telechargement", 5, 10);
  banc.maintenant += 5s + 100ms;  // exactement 100 ms après le dernier envoi : part
  banc.emetteur.signaler_progression("telechargement", 6, 10);
  ASSERT_EQ(banc.recus.size(), 2u);
  EXPECT_EQ(banc.recus[1].octets_faits, 6u);
}

TEST(EmetteurDeProgression, UnEnvoiQuiEchoueNArreteRien) {
  int appels = 0;
  EmetteurDeProgression emetteur([&](const Progression&) {
    ++appels;
    throw std::runtime_error("fenêtre fermée");
  });
  EXPECT_NO_THROW(emetteur.signaler_progression("verification", 0, 0));
  EXPECT_NO_THROW(emetteur.signaler_progression("termine", 0, 0));
  EXPECT_EQ(appels, 2);
}

}  // namespace
}  // namespace brisel
