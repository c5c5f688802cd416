// Adresses des fichiers d'une version.

#include <gtest/gtest.h>

#include "mise_a_jour/telechargement.hpp"

namespace brisel {
namespace {

// The first two rows differ only in the base's final slash and must give the same address, so the
// slash is added only when absent.
TEST(UrlDuFichier, EncodeChaqueSegmentEtAjouteLaBarreManquante) {
  struct Cas {
    std::string base;
    std::string chemin;
    std::string attendu;
  };
  // Encoding works on UTF-8 bytes: Î is C3 8E, hence %C3%8E. The path is raw text, so %25 becomes
  // %2525, and an empty base still gains a slash, giving /a.
  const Cas cas[] = {
      {.base = "https://h/jeu/v1/",
       .chemin = "Cartes/Île des morts.map",
       .attendu = "https://h/jeu/v1/Cartes/%C3%8Ele%20des%20morts.map"},
      {.base = "https://h/jeu/v1",
       .chemin = "Cartes/Île des morts.map",
       .attendu = "https://h/jeu/v1/Cartes/%C3%8Ele%20des%20morts.map"},
      {.base = "https://h/jeu/", .chemin = "Brisel.exe", .attendu = "https://h/jeu/Brisel.exe"},
      // Les quatre signes gardés tels quels, et ceux qu'une adresse lirait autrement.
      {.base = "https://h/jeu/", .chemin = "a-b.c_d~e/f", .attendu = "https://h/jeu/a-b.c_d~e/f"},
      {.base = "https://h/jeu/",
       .chemin = "x+y=z&w%25#1'",
       .attendu = "https://h/jeu/x%2By%3Dz%26w%2525%231%27"},
      {.base = "https://h/jeu/",
       .chemin = "données/é",
       .attendu = "https://h/jeu/donn%C3%A9es/%C3%A9"},
      {.base = "", .chemin = "a", .attendu = "/a"},
  };
  for (const Cas& c : cas) {
    // Names the failing pair, since EXPECT_EQ lets the loop continue after a mismatch.
    SCOPED_TRACE(c.base + " + " + c.chemin);
    EXPECT_EQ(url_du_fichier(c.base, c.chemin), c.attendu);
  }
}

}  // namespace
}  // namespace brisel
