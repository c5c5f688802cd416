// Ajustement de la fenêtre principale au moniteur par le crochet de démarrage.

#include "coquille/fenetre.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace brisel::fenetre {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infini = std::numeric_limits<double>::infinity();

struct CasDeMoniteur {
  const char* nom;
  Moniteur moniteur;
  std::optional<Taille> attendu;  // rien : la fenêtre garde sa taille de création
};

const CasDeMoniteur cas_de_moniteur[] = {
    {"1920x1080 échelle 1", {1920, 1080, 1}, Taille{1458, 972}},
    {"2560x1440 échelle 1 : déjà dans les 90 %", {2560, 1440, 1}, std::nullopt},
    {"1366x768 : 1036,8 x 691,2", {1366, 768, 1}, Taille{1037, 691}},
    {"1280x720", {1280, 720, 1}, Taille{972, 648}},
    {"1024x600 : sous le minimum, calculée quand même", {1024, 600, 1}, Taille{810, 540}},
    {"2560x1440 échelle 1,5", {2560, 1440, 1.5}, Taille{1296, 864}},
    {"3840x2160 échelle 2 : exactement 1920x1080 logiques", {3840, 2160, 2}, Taille{1458, 972}},
    {"moniteur étroit : la largeur décide", {1600, 2000, 1}, Taille{1440, 960}},
    {"largeur qui n'est pas un nombre : la hauteur décide", {nan, 1080, 1}, Taille{1458, 972}},
    {"échelle nulle : aucune mesure utilisable", {0, 720, 0}, std::nullopt},
    {"hauteur qui n'est pas un nombre : la largeur décide", {1366, nan, 1}, Taille{1229, 820}},
    {"aucune mesure : fenêtre inchangée", {nan, nan, 1}, std::nullopt},
    {"largeur infinie : la hauteur décide", {infini, 768, 1}, Taille{1037, 691}},
    {"moniteur de taille nulle : fenêtre inchangée", {0, 0, 1}, std::nullopt},
    {"demi arrondi en s'éloignant de zéro : 40,5 -> 41", {3000, 30, 1}, Taille{41, 27}},
};

class AjustementAuMoniteur : public testing::TestWithParam<CasDeMoniteur> {};

TEST_P(AjustementAuMoniteur, DonneLaTailleAttendue) {
  const CasDeMoniteur& cas = GetParam();
  const auto obtenu = ajuster_au_moniteur(cas.moniteur);
  ASSERT_EQ(obtenu.has_value(), cas.attendu.has_value());
  if (obtenu) {
    EXPECT_EQ(obtenu->largeur, cas.attendu->largeur);
    EXPECT_EQ(obtenu->hauteur, cas.attendu->hauteur);
  }
}

INSTANTIATE_TEST_SUITE_P(Moniteurs, AjustementAuMoniteur, testing::ValuesIn(cas_de_moniteur),
                         [](const testing::TestParamInfo<CasDeMoniteur>& info) {
                           return "cas_" + std::to_string(info.index);
                         });

// La forme 3:2 est gardée à un pixel d'arrondi près, sur toute une gamme de moniteurs.
TEST(AjustementAuMoniteur, GardeLaFormeDeLaPage) {
  for (int hauteur = 300; hauteur <= 1137; hauteur += 7) {
    SCOPED_TRACE(hauteur);
    const auto taille = ajuster_au_moniteur({4000, static_cast<double>(hauteur), 1});
    ASSERT_TRUE(taille.has_value());
    EXPECT_LE(std::abs(taille->largeur * 2 - taille->hauteur * 3), 3);
    EXPECT_LE(taille->hauteur, hauteur * 0.9 + 0.5);
  }
}

// Le minimum et la taille cèdent devant une zone de travail plus petite, jamais au-delà.
TEST(ZoneDeTravail, LeMinimumEtLaTailleTiennentDansLaZone) {
  const struct {
    const char* nom;
    Taille zone;
    Taille taille;
    Taille minimum;
    Taille bornee;
  } cas[] = {
      {"1920x1040 : rien ne cède", {1920, 1040}, {1458, 972}, {960, 640}, {1458, 972}},
      {"1024x600 sans panneau", {1024, 600}, {810, 540}, {960, 600}, {810, 540}},
      {"1024x600, panneau de 32", {1024, 568}, {1536, 1024}, {960, 568}, {1024, 568}},
      {"800x600", {800, 600}, {960, 640}, {800, 600}, {800, 600}},
      {"2560x1440 échelle 2 : 1280x720 logiques", {1280, 720}, {972, 648}, {960, 640}, {972, 648}},
      {"zone sans mesure : rien ne cède", {0, 0}, {1536, 1024}, {960, 640}, {1536, 1024}},
      {"zone négative : rien ne cède", {-5, -5}, {1536, 1024}, {960, 640}, {1536, 1024}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(minimum_dans_la_zone(c.zone), c.minimum);
    EXPECT_EQ(borner_a_la_zone(c.taille, c.zone), c.bornee);
  }
}

}  // namespace
}  // namespace brisel::fenetre
