// Le pourcentage, la forme JSON des enregistrements et la cadence des événements de
// progression (horloge de l'essai : aucune attente réelle).

#include <gtest/gtest.h>

#include <limits>

#include "mise_a_jour/mise_a_jour.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;

// The percentage truncates, stops at 100 when faits exceeds total (7 of 3), and counts an empty
// total as finished, so 0 of 0 gives 100 and no division by zero happens.
TEST(Pourcentage, BornesEtDivisionEntiere) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Cas {
    std::uint64_t faits, total;
    std::uint32_t attendu;
  };
  // The rows near max rule out a plain faits * 100 / total in 64 bits. For max / 100 + 1 that
  // product wraps round to 84 and would give 0, where 1 is expected. Truncation also matters
  // there: max / 2 falls just short of half and gives 49, while 2^63 gives 50.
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

// The comparison is on the compact text, so renaming a key or changing the order of the fields
// breaks these lines even when the values stay right.
TEST(Enregistrements, ClesDansLOrdreDesChamps) {
  // The two trailing fields are left out of the initialiser: unknown values are written as null,
  // and their keys stay present.
  EXPECT_EQ(json::ecrire_compact(en_json(Progression{"telechargement", 5, 10, 50})),
            R"({"etape":"telechargement","octets_faits":5,"octets_total":10,"pourcentage":50,)"
            R"("debit_octets_s":null,"secondes_restantes":null})");
  EXPECT_EQ(json::ecrire_compact(en_json(Progression{"telechargement", 5, 10, 50, 2, 3})),
            R"({"etape":"telechargement","octets_faits":5,"octets_total":10,"pourcentage":50,)"
            R"("debit_octets_s":2,"secondes_restantes":3})");
  EXPECT_EQ(json::ecrire_compact(en_json(RapportDeMiseAJour{"0.4.2-1.gabcdef0", true, {"a", "b"}})),
            R"({"version":"0.4.2-1.gabcdef0","mise_a_jour_faite":true,"nouveautes":["a","b"]})");
  // An empty list of news is written as [], not as null.
  EXPECT_EQ(json::ecrire_compact(en_json(RapportDeMiseAJour{"0.4.2-1.gabcdef0", false, {}})),
            R"({"version":"0.4.2-1.gabcdef0","mise_a_jour_faite":false,"nouveautes":[]})");
}

// Un émetteur dont l'horloge avance à la main.
struct Banc {
  // Starting at 1000 s leaves room to move the clock back, as a later test does by 5 s.
  std::chrono::steady_clock::time_point maintenant{std::chrono::seconds(1000)};
  std::vector<Progression> recus;
  // Both lambdas hold this, so a Banc must stay where it was built: a copy would still write to
  // the first object's recus and read its clock. The fields they use are declared above, hence
  // built before the emitter and destroyed after it.
  EmetteurDeProgression emetteur{[this](const Progression& p) { recus.push_back(p); },
                                 [this] { return maintenant; }};
};

TEST(EmetteurDeProgression, DixParSecondeAuPlusDansUneEtapeMaisToujoursLeTotal) {
  Banc banc;
  banc.emetteur.signaler_progression("telechargement", 0, 1000);  // premier : part
  // Mille blocs en une seconde, un par milliseconde.
  for (std::uint64_t i = 1; i <= 1000; ++i) {
    // The clock moves before the signal, so block i is reported at exactly i milliseconds after
    // the first event.
    banc.maintenant += 1ms;
    banc.emetteur.signaler_progression("telechargement", i, 1000);
  }
  // Le premier, puis un toutes les 100 ms (à 100, 200, ... 900 ms), puis le total à 1000 ms.
  ASSERT_EQ(banc.recus.size(), 11u);
  EXPECT_EQ(banc.recus.front(), (Progression{"telechargement", 0, 1000, 0}));
  // Index k of recus holds the event sent at k * 100 ms, hence k * 100 bytes: 100 at index 1, 900
  // at index 9.
  EXPECT_EQ(banc.recus[1].octets_faits, 100u);
  EXPECT_EQ(banc.recus[9].octets_faits, 900u);
  // At 1000 ms both rules agree, since 100 ms have passed since the event at 900 and the total is
  // reached. The repeated "termine" of the next test, on a still clock, shows the second rule
  // alone.
  EXPECT_EQ(banc.recus.back(), (Progression{"telechargement", 1000, 1000, 100}));
}

TEST(EmetteurDeProgression, LePremierDeChaqueEtapePartToujours) {
  // The clock stands still for the whole test, so each event that gets through owes it to a change
  // of stage or to a reached total, not to the elapsed time.
  Banc banc;
  banc.emetteur.signaler_progression("verification", 0, 0);
  banc.emetteur.signaler_progression("telechargement", 0, 10);
  banc.emetteur.signaler_progression("telechargement", 1, 10);  // même étape, trop tôt
  banc.emetteur.signaler_progression("installation", 10, 10);
  banc.emetteur.signaler_progression("termine", 10, 10);
  banc.emetteur.signaler_progression("termine", 10, 10);  // le total repart toujours
  // Six signals, five events: only 1 of 10 is held back, which is why "installation" comes at
  // index 2.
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
  // The elapsed time is now minus 5 s. It must count as too early; taken as an unsigned number it
  // would look huge and let the event through.
  banc.emetteur.signaler_progression("telechargement", 5, 10);
  // The clock reads 1000.1 s, measured against the send at 1000 s: the signal held back at 995 s
  // has not replaced that reference, and the 100 ms limit is inclusive.
  banc.maintenant += 5s + 100ms;  // exactement 100 ms après le dernier envoi : part
  banc.emetteur.signaler_progression("telechargement", 6, 10);
  ASSERT_EQ(banc.recus.size(), 2u);
  EXPECT_EQ(banc.recus[1].octets_faits, 6u);
}

// La moyenne glissante, sur une horloge d'essai.
TEST(MoyenneDuDebit, InconnueAvantDeuxSecondesPuisLaPenteDesCinqDernieres) {
  MoyenneDuDebit moyenne;
  auto t = std::chrono::steady_clock::time_point{std::chrono::seconds(1000)};
  // Without a single sample the rate is an empty optional, which is distinct from a rate of zero.
  EXPECT_FALSE(moyenne.debit_octets_s());
  moyenne.ajouter(t, 0);
  // 1 Mo/s pendant 1,9 s, par blocs de 10 ms : encore inconnu.
  for (int i = 1; i <= 190; ++i)
    moyenne.ajouter(t + i * 10ms, static_cast<std::uint64_t>(i) * 10'000);
  EXPECT_FALSE(moyenne.debit_octets_s());
  // The remaining time is derived from the rate, so it stays unknown as long as the rate does.
  EXPECT_FALSE(moyenne.secondes_restantes(1'900'000, 10'000'000));
  for (int i = 191; i <= 400; ++i)
    moyenne.ajouter(t + i * 10ms, static_cast<std::uint64_t>(i) * 10'000);
  // 4,000,000 bytes over the 4 s since the first sample, all still inside the window.
  EXPECT_EQ(moyenne.debit_octets_s(), 1'000'000u);
  // 6 Mo restants à 1 Mo/s ; un reste qui ne tombe pas juste s'arrondit au-dessus.
  EXPECT_EQ(moyenne.secondes_restantes(4'000'000, 10'000'000), 6u);
  EXPECT_EQ(moyenne.secondes_restantes(4'000'000, 10'000'001), 7u);
  // More bytes done than the total gives 0 seconds; an unsigned subtraction would wrap round to a
  // huge remainder.
  EXPECT_EQ(moyenne.secondes_restantes(20'000'000, 10'000'000), 0u);
  // Puis 3 Mo/s pendant 10 s : la fenêtre de 5 s n'a plus que le nouveau rythme.
  const auto debut = t + 4s;
  for (int i = 1; i <= 1000; ++i)
    moyenne.ajouter(debut + i * 10ms, 4'000'000 + static_cast<std::uint64_t>(i) * 30'000);
  // The last count is 34,000,000 and the one 5 s earlier 19,000,000: 15,000,000 over 5 s. A sample
  // from the first rhythm kept by mistake would pull this below 3,000,000.
  EXPECT_EQ(moyenne.debit_octets_s(), 3'000'000u);
  // Au milieu de la transition, la moyenne lisse : entre les deux rythmes.
  MoyenneDuDebit lissee;
  lissee.ajouter(t, 0);
  lissee.ajouter(t + 4s, 4'000'000);
  lissee.ajouter(t + 5s, 7'000'000);
  // The slope runs from the sample exactly 5 s old to the newest: 7,000,000 over 5 s, although the
  // last second alone ran at 3,000,000.
  EXPECT_EQ(lissee.debit_octets_s(), 1'400'000u);
}

TEST(MoyenneDuDebit, UneHorlogeQuiReculeOuUnCompteQuiBaisseFontToutOublier) {
  struct Cas {
    const char* nom;
    std::chrono::milliseconds decalage;
    std::uint64_t faits;
  };
  // Each row breaks one thing only: the first goes back 1 ms while the count rises, the second
  // moves on 10 ms while the count falls from 3,000,000 to 10.
  const Cas cas[] = {{.nom = "horloge qui recule", .decalage = -1ms, .faits = 4'000'000},
                     {.nom = "compte qui baisse", .decalage = 10ms, .faits = 10}};
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    MoyenneDuDebit moyenne;
    const auto t = std::chrono::steady_clock::time_point{std::chrono::seconds(1000)};
    moyenne.ajouter(t, 0);
    moyenne.ajouter(t + 3s, 3'000'000);
    // A known rate is needed first, otherwise the unknown rate expected below would prove nothing.
    ASSERT_EQ(moyenne.debit_octets_s(), 1'000'000u);
    moyenne.ajouter(t + 3s + c.decalage, c.faits);
    EXPECT_FALSE(moyenne.debit_octets_s());
  }
  // Un téléchargement arrêté : débit nul, temps restant inconnu.
  MoyenneDuDebit arrete;
  const auto t = std::chrono::steady_clock::time_point{std::chrono::seconds(1000)};
  arrete.ajouter(t, 500);
  arrete.ajouter(t + 6s, 500);
  // Zero is a known rate here, but 500 bytes left divided by it has no answer, so the remaining
  // time stays empty.
  EXPECT_EQ(arrete.debit_octets_s(), 0u);
  EXPECT_FALSE(arrete.secondes_restantes(500, 1000));
}

TEST(EmetteurDeProgression, LeDebitEtLeTempsRestantNeSuiventQueLeTelechargement) {
  Banc banc;
  banc.emetteur.signaler_progression("verification", 0, 0);
  banc.emetteur.signaler_progression("telechargement", 0, 10'000'000);
  // 1 Mo/s, un compte toutes les 10 ms pendant 3 s.
  for (std::uint64_t i = 1; i <= 300; ++i) {
    banc.maintenant += 10ms;
    banc.emetteur.signaler_progression("telechargement", i * 10'000, 10'000'000);
  }
  banc.emetteur.signaler_progression("installation", 3'000'000, 10'000'000);
  // Guards the fixed indexes and the size() - 2 below, which would wrap round on a shorter list.
  ASSERT_GE(banc.recus.size(), 4u);
  EXPECT_FALSE(banc.recus[0].debit_octets_s);
  EXPECT_FALSE(banc.recus[1].debit_octets_s);  // le premier compte : rien de su
  EXPECT_FALSE(banc.recus[1].secondes_restantes);
  // The last event belongs to "installation", so the one before it is the final download count,
  // sent at 3 s: 3,000,000 bytes over 3 s, then 7,000,000 left, hence 7 seconds.
  const Progression& dernier = banc.recus[banc.recus.size() - 2];
  EXPECT_EQ(dernier.etape, "telechargement");
  EXPECT_EQ(dernier.octets_faits, 3'000'000u);
  EXPECT_EQ(dernier.debit_octets_s, 1'000'000u);
  EXPECT_EQ(dernier.secondes_restantes, 7u);
  EXPECT_FALSE(banc.recus.back().debit_octets_s);
  EXPECT_FALSE(banc.recus.back().secondes_restantes);
  // Avant deux secondes de téléchargement, aucun événement ne porte de débit.
  for (const Progression& p : banc.recus) {
    // At 1,000,000 bytes per second, fewer than 2,000,000 bytes means less than two seconds of
    // download, so the byte count stands in for the time.
    if (p.etape == "telechargement" && p.octets_faits < 2'000'000) {
      EXPECT_FALSE(p.debit_octets_s) << p.octets_faits;
    }
  }
}

TEST(EmetteurDeProgression, UnEnvoiQuiEchoueNArreteRien) {
  int appels = 0;
  // No clock is passed, so the emitter uses its default one. The second signal still goes out at
  // once because its stage is new.
  EmetteurDeProgression emetteur([&](const Progression&) {
    // Counting before the throw records attempts: 2 shows that the first failure neither escaped
    // nor kept the next event from being sent.
    ++appels;
    throw std::runtime_error("fenêtre fermée");
  });
  EXPECT_NO_THROW(emetteur.signaler_progression("verification", 0, 0));
  EXPECT_NO_THROW(emetteur.signaler_progression("termine", 0, 0));
  EXPECT_EQ(appels, 2);
}

}  // namespace
}  // namespace brisel
