// Règles des chemins relatifs : chaque règle, son message et leur ordre ; la jointure.

#include "commun/chemins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisel {
namespace {

constexpr const char* absolu = "chemin absolu refusé : ";
constexpr const char* contre_oblique = "« \\ » refusé dans un chemin : ";
constexpr const char* deux_points = "« : » refusé dans un chemin : ";
constexpr const char* interdit = "caractère interdit dans un chemin : ";
constexpr const char* segment = "segment vide, « . » ou « .. » refusé : ";
constexpr const char* finissant = "segment finissant par un point ou une espace : ";

struct Cas {
  std::string chemin;
  const char* prefixe;  // nullptr : le chemin passe
};

TEST(CheminsRelatifs, ChaqueRegleEtSaPreseance) {
  const std::vector<Cas> cas = {
      // Admis.
      {.chemin = "jeu.exe", .prefixe = nullptr},
      {.chemin = "data/carte.pak", .prefixe = nullptr},
      {.chemin = "Données/é.pak", .prefixe = nullptr},
      {.chemin = "a b/c d.txt", .prefixe = nullptr},
      {.chemin = ".cache/x", .prefixe = nullptr},
      {.chemin = "..a/b", .prefixe = nullptr},
      {.chemin = "a.b/.c", .prefixe = nullptr},
      {.chemin = "\xC2\xA0x", .prefixe = nullptr},  // U+00A0 : juste après les contrôles C1
      {.chemin = "\xF0\x9F\x8F\xB0.pak", .prefixe = nullptr},  // hors du plan de base
      // Absolu, avant la contre-oblique.
      {.chemin = "/jeu.exe", .prefixe = absolu},
      {.chemin = "/a\\b", .prefixe = absolu},
      {.chemin = "/", .prefixe = absolu},
      // Contre-oblique où qu'elle soit, avant les deux-points.
      {.chemin = "a\\b", .prefixe = contre_oblique},
      {.chemin = "a:b\\c", .prefixe = contre_oblique},
      {.chemin = "a/b\\", .prefixe = contre_oblique},
      // Deux-points, avant les caractères interdits et les segments.
      {.chemin = "C:jeu.exe", .prefixe = deux_points},
      {.chemin = "a/b:c", .prefixe = deux_points},
      {.chemin = "a*:b", .prefixe = deux_points},
      {.chemin = "../a:b", .prefixe = deux_points},
      // Caractères interdits, avant les segments.
      {.chemin = "a<b.txt", .prefixe = interdit},
      {.chemin = "a>b", .prefixe = interdit},
      {.chemin = "a\"b", .prefixe = interdit},
      {.chemin = "a|b", .prefixe = interdit},
      {.chemin = "a?b", .prefixe = interdit},
      {.chemin = "a*.txt", .prefixe = interdit},
      {.chemin = "a\tb", .prefixe = interdit},
      {.chemin = std::string("a\0b", 3), .prefixe = interdit},
      {.chemin = "a\x1F", .prefixe = interdit},
      {.chemin = "a\x7F"
                 "b",
       .prefixe = interdit},
      {.chemin = "a\xC2\x85"
                 "b",
       .prefixe = interdit},                         // U+0085
      {.chemin = "a\xC2\x80", .prefixe = interdit},  // U+0080
      {.chemin = "a\xC2\x9F", .prefixe = interdit},  // U+009F
      {.chemin = "../a*b", .prefixe = interdit},
      // Segments : vide, « . », « .. », du premier au dernier.
      {.chemin = "a//b", .prefixe = segment},
      {.chemin = "a/b/", .prefixe = segment},
      {.chemin = "./a", .prefixe = segment},
      {.chemin = "a/../b", .prefixe = segment},
      {.chemin = "..", .prefixe = segment},
      {.chemin = ".", .prefixe = segment},
      // Point ou espace final.
      {.chemin = "...", .prefixe = finissant},
      {.chemin = "data./x", .prefixe = finissant},
      {.chemin = "a /b", .prefixe = finissant},
      {.chemin = "a/b.", .prefixe = finissant},
      {.chemin = "a/b ", .prefixe = finissant},
      // Le premier segment fautif décide : « a. » avant le segment vide qui suit.
      {.chemin = "a./b//c", .prefixe = finissant},
      {.chemin = "a//b./c", .prefixe = segment},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    const auto verdict = verifier_chemin_relatif(c.chemin);
    if (!c.prefixe) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), std::string(c.prefixe) + c.chemin);
    }
  }
}

TEST(CheminsRelatifs, LeCheminVideNeRepeteRien) {
  const auto verdict = verifier_chemin_relatif("");
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "chemin vide");
}

TEST(CheminsRelatifs, JointChaqueSegmentCommeUnComposant) {
  const std::filesystem::path dossier = "/srv/Jeu";
  const auto joint = joindre_chemin_relatif(dossier, "data/carte.pak");
  EXPECT_EQ(joint, dossier / "data" / "carte.pak");
  EXPECT_EQ(std::distance(joint.begin(), joint.end()),
            std::distance(dossier.begin(), dossier.end()) + 2);

  const auto accentue = joindre_chemin_relatif(dossier, "Cartes/Île des morts.map");
  EXPECT_TRUE(accentue.filename().u8string() == u8"Île des morts.map");
  EXPECT_TRUE(accentue.parent_path().filename().u8string() == u8"Cartes");
  EXPECT_EQ(joindre_chemin_relatif(dossier, "jeu.exe"), dossier / "jeu.exe");
}

// L'arbre des chemins : fichiers, dossiers parents, doublons et noms qui sont les deux, segment
// par segment (un préfixe qui n'est pas un segment entier n'est pas un dossier).
TEST(ArbreDesChemins, FichiersDossiersEtDoublons) {
  ArbreDesChemins arbre;
  EXPECT_EQ(arbre.ajouter_fichier("a/b/c.pak"), 0u);
  EXPECT_EQ(arbre.ajouter_fichier("ab"), 1u);
  EXPECT_EQ(arbre.ajouter_fichier("a/b"), 2u);
  EXPECT_EQ(arbre.ajouter_fichier("a/b/c.pak"), std::nullopt);
  EXPECT_EQ(arbre.ajouter_fichier("x.partiel/y"), 3u);
  using Genre = ArbreDesChemins::Genre;
  struct Attendu {
    const char* chemin;
    Genre genre;
  };
  for (const Attendu& a : {Attendu{.chemin = "a", .genre = Genre::dossier},
                           Attendu{.chemin = "a/b", .genre = Genre::fichier_et_dossier},
                           Attendu{.chemin = "a/b/c.pak", .genre = Genre::fichier},
                           Attendu{.chemin = "ab", .genre = Genre::fichier},
                           Attendu{.chemin = "a/b/c", .genre = Genre::absent},
                           Attendu{.chemin = "a/c", .genre = Genre::absent},
                           Attendu{.chemin = "b", .genre = Genre::absent},
                           Attendu{.chemin = "x.partiel", .genre = Genre::dossier},
                           Attendu{.chemin = "x", .genre = Genre::absent},
                           Attendu{.chemin = "", .genre = Genre::absent}}) {
    SCOPED_TRACE(a.chemin);
    EXPECT_EQ(arbre.genre(a.chemin), a.genre);
  }
  EXPECT_EQ(arbre.fichier(2), "a/b");
  EXPECT_EQ(arbre.fichier(3), "x.partiel/y");
  EXPECT_FALSE(arbre.est_aussi_un_dossier(0));
  EXPECT_FALSE(arbre.est_aussi_un_dossier(1));
  EXPECT_TRUE(arbre.est_aussi_un_dossier(2));
}

// Des milliers de chemins, assez pour remplir plusieurs blocs de textes et agrandir la table
// en cours de route (sans réserve), chacun suivi d'un doublon refusé, plus un chemin plus long
// qu'un bloc : chaque texte gardé reste lisible et chaque chemin est retrouvé.
TEST(ArbreDesChemins, BeaucoupDeCheminsSansReserve) {
  ArbreDesChemins arbre;
  std::vector<std::string> chemins;
  for (int i = 0; i < 6'000; ++i)
    chemins.push_back("dossier" + std::to_string(i % 40) + "/fichier_numero_" + std::to_string(i));
  chemins.push_back(std::string(100'000, 'l'));
  for (std::size_t i = 0; i < chemins.size(); ++i) {
    ASSERT_EQ(arbre.ajouter_fichier(chemins[i]), i);
    ASSERT_EQ(arbre.ajouter_fichier(chemins[i]), std::nullopt);
  }
  for (std::size_t i = 0; i < chemins.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arbre.fichier(i), chemins[i]);
    EXPECT_EQ(arbre.genre(chemins[i]), ArbreDesChemins::Genre::fichier);
    EXPECT_FALSE(arbre.est_aussi_un_dossier(i));
  }
  EXPECT_EQ(arbre.genre("dossier39"), ArbreDesChemins::Genre::dossier);
  EXPECT_EQ(arbre.genre("dossier40"), ArbreDesChemins::Genre::absent);
  EXPECT_EQ(arbre.genre("dossier0/fichier_numero_1"), ArbreDesChemins::Genre::absent);
}

// Un chemin de 64 000 segments et tous ses dossiers parents : chacun est connu de l'arbre.
TEST(ArbreDesChemins, CheminTresProfond) {
  std::string chemin = "s";
  for (int i = 1; i < 64'000; ++i)
    chemin += "/s";
  ArbreDesChemins arbre;
  ASSERT_EQ(arbre.ajouter_fichier(chemin), 0u);
  EXPECT_EQ(arbre.genre(chemin), ArbreDesChemins::Genre::fichier);
  EXPECT_EQ(arbre.genre(std::string_view(chemin).substr(0, chemin.size() - 2)),
            ArbreDesChemins::Genre::dossier);
  EXPECT_EQ(arbre.genre(chemin + "/s"), ArbreDesChemins::Genre::absent);
  EXPECT_EQ(arbre.ajouter_fichier("s/s"), 1u);
  EXPECT_TRUE(arbre.est_aussi_un_dossier(1));
}

}  // namespace
}  // namespace brisel
