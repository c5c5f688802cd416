// Le journal d'un déplacement du jeu : ce que la reprise accepte d'en lire. Un journal abîmé ne
// doit jamais passer pour un autre : il ne se lit pas, et la reprise le retire sans rien toucher.

#include <gtest/gtest.h>

#include <string>

#include "mise_a_jour/deplacement.hpp"

namespace brisel {
namespace {

const JournalDeDeplacement exemple{
    .source = "/home/joueur/.local/share/Brisel/Jeu",
    .destination = "/mnt/jeux/Île/Brisel",
    .copie = "/mnt/jeux/Île/Brisel.deplacement",
    .reglage_source = "",
    .reglage_destination = "  \"/mnt/jeux/Île/Brisel\" ",
    .lien_source = "/home/joueur/Jeu",
};

TEST(JournalDeDeplacement, SEcritEtSeRelitALIdentique) {
  const std::string texte = journal_de_deplacement_en_texte(exemple);
  EXPECT_EQ(journal_de_deplacement_depuis_texte(texte), exemple);
}

TEST(JournalDeDeplacement, UnTexteAbimeNeSeLitPas) {
  const std::string complet = journal_de_deplacement_en_texte(exemple);
  struct Cas {
    const char* nom;
    std::string texte;
  };
  const Cas cas[] = {
      {.nom = "vide", .texte = ""},
      {.nom = "coupé", .texte = complet.substr(0, complet.size() / 2)},
      {.nom = "clé manquante",
       .texte = R"({"source":"a","destination":"b","copie":"c","reglage_source":"",)"
                R"("reglage_destination":"d"})"},
      {.nom = "mauvais type",
       .texte = R"({"source":1,"destination":"b","copie":"c","reglage_source":"",)"
                R"("reglage_destination":"d","lien_source":""})"},
      {.nom = "clé en double",
       .texte = R"({"source":"a","source":"z","destination":"b","copie":"c",)"
                R"("reglage_source":"","reglage_destination":"d","lien_source":""})"},
      {.nom = "liste", .texte = R"(["a","b","c","","d",""])"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_FALSE(journal_de_deplacement_depuis_texte(c.texte));
  }
  // Une clé inconnue (d'une version future) est ignorée.
  std::string avec_plus = complet;
  avec_plus.insert(1, "\"etape\": \"copie\", ");
  EXPECT_EQ(journal_de_deplacement_depuis_texte(avec_plus), exemple);
}

}  // namespace
}  // namespace brisel
