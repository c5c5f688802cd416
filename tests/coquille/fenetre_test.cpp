// Ajustement de la fenêtre principale au moniteur par le crochet de démarrage.

#include "coquille/fenetre.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace brisel::fenetre {
namespace {

// Checks the main window's size arithmetic on plain numbers, without opening a window. A table of
// monitors, each with a width, a height and a scale, goes through ajuster_au_moniteur, where an
// empty result means the creation size stays. A loop over many heights then checks that the 3:2
// shape survives rounding. The last test gives minimum_dans_la_zone and borner_a_la_zone the same
// work area and expects a size in each row, even when the area has no usable measure.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infini = std::numeric_limits<double>::infinity();

struct CasDeMoniteur {
  const char* nom;
  Moniteur moniteur;
  std::optional<Taille> attendu;  // rien : la fenêtre garde sa taille de création
};

// The expected sizes follow from 90 % of the logical monitor, held to 3:2. For 2560x1440 at scale
// 1.5, the logical height is 960, 90 % of it is 864, and the width is 864 x 3 / 2 = 1296. On
// 1600x2000 the width is the tighter side: 1440, so 960 high. At scale 1, 1440 gives 1296, above
// the creation height, hence no change.
const CasDeMoniteur cas_de_moniteur[] = {
    {.nom = "1920x1080 échelle 1", .moniteur = {1920, 1080, 1}, .attendu = Taille{1458, 972}},
    {.nom = "2560x1440 échelle 1 : déjà dans les 90 %",
     .moniteur = {2560, 1440, 1},
     .attendu = std::nullopt},
    {.nom = "1366x768 : 1036,8 x 691,2", .moniteur = {1366, 768, 1}, .attendu = Taille{1037, 691}},
    {.nom = "1280x720", .moniteur = {1280, 720, 1}, .attendu = Taille{972, 648}},
    {.nom = "1024x600 : sous le minimum, calculée quand même",
     .moniteur = {1024, 600, 1},
     .attendu = Taille{810, 540}},
    {.nom = "2560x1440 échelle 1,5", .moniteur = {2560, 1440, 1.5}, .attendu = Taille{1296, 864}},
    {.nom = "3840x2160 échelle 2 : exactement 1920x1080 logiques",
     .moniteur = {3840, 2160, 2},
     .attendu = Taille{1458, 972}},
    {.nom = "moniteur étroit : la largeur décide",
     .moniteur = {1600, 2000, 1},
     .attendu = Taille{1440, 960}},
    {.nom = "largeur qui n'est pas un nombre : la hauteur décide",
     .moniteur = {nan, 1080, 1},
     .attendu = Taille{1458, 972}},
    {.nom = "échelle nulle : aucune mesure utilisable",
     .moniteur = {0, 720, 0},
     .attendu = std::nullopt},
    {.nom = "hauteur qui n'est pas un nombre : la largeur décide",
     .moniteur = {1366, nan, 1},
     .attendu = Taille{1229, 820}},
    {.nom = "aucune mesure : fenêtre inchangée",
     .moniteur = {nan, nan, 1},
     .attendu = std::nullopt},
    {.nom = "largeur infinie : la hauteur décide",
     .moniteur = {infini, 768, 1},
     .attendu = Taille{1037, 691}},
    {.nom = "moniteur de taille nulle : fenêtre inchangée",
     .moniteur = {0, 0, 1},
     .attendu = std::nullopt},
    {.nom = "demi arrondi en s'éloignant de zéro : 40,5 -> 41",
     .moniteur = {3000, 30, 1},
     .attendu = Taille{41, 27}},
};

class AjustementAuMoniteur : public testing::TestWithParam<CasDeMoniteur> {};

TEST_P(AjustementAuMoniteur, DonneLaTailleAttendue) {
  const CasDeMoniteur& cas = GetParam();
  const auto obtenu = ajuster_au_moniteur(cas.moniteur);
  // Fatal on purpose: if only one side held a value, the comparisons below would read an empty
  // optional.
  ASSERT_EQ(obtenu.has_value(), cas.attendu.has_value());
  if (obtenu) {
    EXPECT_EQ(obtenu->largeur, cas.attendu->largeur);
    EXPECT_EQ(obtenu->hauteur, cas.attendu->hauteur);
  }
}

INSTANTIATE_TEST_SUITE_P(Moniteurs, AjustementAuMoniteur, testing::ValuesIn(cas_de_moniteur),
                         [](const testing::TestParamInfo<CasDeMoniteur>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so nom, with its spaces and accents, cannot serve. The number
                           // is the row's position from zero: cas_8 is the width that is not a
                           // number.
                           return "cas_" + std::to_string(info.index);
                         });

// La forme 3:2 est gardée à un pixel d'arrondi près, sur toute une gamme de moniteurs.
TEST(AjustementAuMoniteur, GardeLaFormeDeLaPage) {
  // At 4000 wide the height always decides. The range stops at 1137 because 90 % of it is 1023.3,
  // still under the creation height of 1024; a taller monitor could return nothing and fail the
  // assertion.
  for (int hauteur = 300; hauteur <= 1137; hauteur += 7) {
    SCOPED_TRACE(hauteur);
    const auto taille = ajuster_au_moniteur({4000, static_cast<double>(hauteur), 1});
    ASSERT_TRUE(taille.has_value());
    // Each side is rounded separately. For a height of 314, 282.6 becomes 283 and 423.9 becomes
    // 424, so 848 is compared with 849.
    EXPECT_LE(std::abs(taille->largeur * 2 - taille->hauteur * 3), 3);
    EXPECT_LE(taille->hauteur, hauteur * 0.9 + 0.5);
  }
}

// Le minimum et la taille cèdent devant une zone de travail plus petite, jamais au-delà.
TEST(ZoneDeTravail, LeMinimumEtLaTailleTiennentDansLaZone) {
  // Each side yields on its own, so 1536x1024 in a 1024x568 area becomes 1024x568 and loses its
  // 3:2 shape. The bounded size may stay below the minimum, as 810x540 does: the two functions are
  // checked independently.
  const struct {
    const char* nom;
    Taille zone;
    Taille taille;
    Taille minimum;
    Taille bornee;
  } cas[] = {
      {.nom = "1920x1040 : rien ne cède",
       .zone = {1920, 1040},
       .taille = {1458, 972},
       .minimum = {960, 640},
       .bornee = {1458, 972}},
      {.nom = "1024x600 sans panneau",
       .zone = {1024, 600},
       .taille = {810, 540},
       .minimum = {960, 600},
       .bornee = {810, 540}},
      {.nom = "1024x600, panneau de 32",
       .zone = {1024, 568},
       .taille = {1536, 1024},
       .minimum = {960, 568},
       .bornee = {1024, 568}},
      {.nom = "800x600",
       .zone = {800, 600},
       .taille = {960, 640},
       .minimum = {800, 600},
       .bornee = {800, 600}},
      {.nom = "2560x1440 échelle 2 : 1280x720 logiques",
       .zone = {1280, 720},
       .taille = {972, 648},
       .minimum = {960, 640},
       .bornee = {972, 648}},
      {.nom = "zone sans mesure : rien ne cède",
       .zone = {0, 0},
       .taille = {1536, 1024},
       .minimum = {960, 640},
       .bornee = {1536, 1024}},
      {.nom = "zone négative : rien ne cède",
       .zone = {-5, -5},
       .taille = {1536, 1024},
       .minimum = {960, 640},
       .bornee = {1536, 1024}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(minimum_dans_la_zone(c.zone), c.minimum);
    EXPECT_EQ(borner_a_la_zone(c.taille, c.zone), c.bornee);
  }
}

}  // namespace
}  // namespace brisel::fenetre
