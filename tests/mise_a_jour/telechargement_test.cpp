// Adresses des fichiers d'une version.

#include <gtest/gtest.h>

#include "mise_a_jour/telechargement.hpp"

namespace brisel {
namespace {

TEST(UrlDuFichier, EncodeChaqueSegmentEtAjouteLaBarreManquante) {
  struct Cas {
    std::string base;
    std::string chemin;
    std::string attendu;
  };
  const Cas cas[] = {
      {"https://h/jeu/v1/", "Cartes/Île des morts.map",
       "https://h/jeu/v1/Cartes/%C3%8Ele%20des%20morts.map"},
      {"https://h/jeu/v1", "Cartes/Île des morts.map",
       "https://h/jeu/v1/Cartes/%C3%8Ele%20des%20morts.map"},
      {"https://h/jeu/", "Brisel.exe", "https://h/jeu/Brisel.exe"},
      // Les quatre signes gardés tels quels, et ceux qu'une adresse lirait autrement.
      {"https://h/jeu/", "a-b.c_d~e/f", "https://h/jeu/a-b.c_d~e/f"},
      {"https://h/jeu/", "x+y=z&w%25#1'", "https://h/jeu/x%2By%3Dz%26w%2525%231%27"},
      {"https://h/jeu/", "données/é", "https://h/jeu/donn%C3%A9es/%C3%A9"},
      {"", "a", "/a"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.base + " + " + c.chemin);
    EXPECT_EQ(url_du_fichier(c.base, c.chemin), c.attendu);
  }
}

}  // namespace
}  // namespace brisel
