// Le dossier du jeu : nettoyage du réglage, règle Windows du chemin complet (pure, éprouvée
// partout), résolution par les vrais réglages dans un dossier temporaire, et ce qui fait d'un
// dossier le bien du launcher.

#include "jeu/dossier_du_jeu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "commun/json.hpp"
#include "dossier_temporaire.hpp"
#include "jeu/etat_local.hpp"
#include "liens_d_essai.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const Configuration configuration{"brisel.fr", ""};

TEST(NettoyageDuReglage, EspacesPuisGuillemetsPuisEspaces) {
  struct Cas {
    std::string reglage;
    std::string attendu;
  };
  const Cas cas[] = {
      {"  \"D:\\Jeux\\Brisel\"  ", "D:\\Jeux\\Brisel"},
      {" \" \"\" ", ""},
      {"", ""},
      {"\"\"\"/srv/jeu\"", "/srv/jeu"},
      {"\" /srv/jeu \"", "/srv/jeu"},
      {"/srv/un \"jeu\" là", "/srv/un \"jeu\" là"},
      {"\t\u00a0/srv/jeu\u3000\n", "/srv/jeu"},
      // Les guillemets ne partent que collés aux bouts ; l'espace qui suit est rognée après.
      {"\" \"/srv/jeu", "\"/srv/jeu"},
      {"\"  \" \"", "\""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    EXPECT_EQ(nettoyer_le_reglage_du_dossier(c.reglage), c.attendu);
  }
}

TEST(RegleWindows, CheminComplet) {
  struct Cas {
    std::string chemin;
    bool absolu;
  };
  const Cas cas[] = {
      {"D:\\Jeux", true},
      {"d:/Jeux", true},
      {"E:\\", true},
      {"\\\\serveur\\partage\\Jeux", true},
      {"\\\\serveur\\partage", true},
      {"//serveur/partage", true},
      {"\\\\?\\C:\\Jeux", true},
      {"D:Jeux", false},
      {"D:", false},
      {"\\Jeux", false},
      {"/Jeux", false},
      {"Jeux", false},
      {"\\\\serveur", false},
      {"\\\\\\Jeux", false},
      {"1:\\Jeux", false},
      {"é:\\Jeux", false},
      {"", false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(est_absolu_windows(c.chemin), c.absolu);
  }
}

class DossierDuJeu : public ::testing::Test {
 protected:
  void SetUp() override { essai::diriger_les_dossiers_utilisateur(racine_); }

  void poser_le_reglage(const std::string& dossier) {
    const fs::path fichier = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
    fs::create_directories(fichier.parent_path());
    std::ofstream(fichier, std::ios::binary) << Json{{"dossier_du_jeu", dossier}}.dump();
  }

  essai::DossierTemporaire dossier_essai_{"brisel-dossier"};
  fs::path racine_ = dossier_essai_.chemin();
};

TEST_F(DossierDuJeu, ParDefautDansLesDonneesLocales) {
  auto dossier = trouver_dossier_par_defaut();
  ASSERT_TRUE(dossier) << dossier.error();
  EXPECT_EQ(*dossier, racine_ / "donnees" / "Brisel" / "Jeu");
}

TEST_F(DossierDuJeu, ResolutionSelonLaRegleWindows) {
  struct Cas {
    std::string reglage;
    std::expected<fs::path, std::string> attendu;
  };
  const fs::path par_defaut = racine_ / "donnees" / "Brisel" / "Jeu";
  const std::string refus = "Le dossier d'installation doit être un chemin complet : ";
  const Cas cas[] = {
      {"  \"D:\\Jeux\\Brisel\"  ", fs::path("D:\\Jeux\\Brisel")},
      {"\\\\serveur\\partage\\Jeux", fs::path("\\\\serveur\\partage\\Jeux")},
      {"  \"  \"  ", par_defaut},
      {" \"\"\" ", par_defaut},
      {"", par_defaut},
      {"Jeux", std::unexpected(refus + "Jeux")},
      {"D:Jeux", std::unexpected(refus + "D:Jeux")},
      {" \"\\Jeux\" ", std::unexpected(refus + "\\Jeux")},
      // Un guillemet isolé entre des espaces survit au nettoyage : ce n'est pas un chemin.
      {"\"  \" \"", std::unexpected(refus + "\"")},
      // Un caractère nul couperait le chemin pour le système : refusé comme tel, où qu'il soit.
      {" \"D:\\Jeux\0\\Brisel\" "s, std::unexpected(refus + "D:\\Jeux\0\\Brisel"s)},
      {"D:\\Jeux\0"s, std::unexpected(refus + "D:\\Jeux\0"s)},
      {"\0D:\\Jeux"s, std::unexpected(refus + "\0D:\\Jeux"s)},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    EXPECT_EQ(resoudre_le_dossier_du_jeu(c.reglage, RegleDeChemin::windows), c.attendu);
  }
}

TEST_F(DossierDuJeu, ResolutionNativeParLesReglages) {
  struct Cas {
    std::string reglage;
    std::expected<fs::path, std::string> attendu;
  };
  const std::string refus = "Le dossier d'installation doit être un chemin complet : ";
  const Cas cas[] = {
#ifdef _WIN32
      // La règle du système est celle de Windows : une lettre de lecteur ou un partage.
      {" \"D:\\jeux\\..\\Brisel\" ", fs::path("D:\\jeux\\..\\Brisel")},
      {"/srv/jeux", std::unexpected(refus + "/srv/jeux")},
#else
      {" \"/srv/jeux/../Brisel\" ", fs::path("/srv/jeux/../Brisel")},
      {"D:\\Jeux", std::unexpected(refus + "D:\\Jeux")},
#endif
      {"\"\"", racine_ / "donnees" / "Brisel" / "Jeu"},
      {"jeux/Brisel", std::unexpected(refus + "jeux/Brisel")},
      {"  ~/Brisel ", std::unexpected(refus + "~/Brisel")},
      // Passé par le fichier de réglages (écrit \u0000), le caractère nul est refusé aussi.
      {" /srv/jeux\0/ailleurs "s, std::unexpected(refus + "/srv/jeux\0/ailleurs"s)},
      {"/\0"s, std::unexpected(refus + "/\0"s)},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    poser_le_reglage(c.reglage);
    EXPECT_EQ(trouver_dossier_du_jeu(configuration), c.attendu);
  }
}

TEST_F(DossierDuJeu, AppartenanceParUnFichierDEtatOrdinaire) {
  const fs::path etat = racine_ / std::string(nom_du_fichier_d_etat);
  const fs::path ailleurs = racine_ / "ailleurs.json";
  std::ofstream(ailleurs) << "{}";
  struct Cas {
    const char* nom;
    std::function<std::string()> poser;  // vide si l'entrée est posée, sinon pourquoi pas
    bool attendu;
  };
  const Cas cas[] = {
      {"absent", [] { return ""s; }, false},
      {"fichier ordinaire",
       [&] {
         std::ofstream(etat) << "n'importe quoi";
         return ""s;
       },
       true},
      {"dossier de ce nom",
       [&] {
         fs::create_directory(etat);
         return ""s;
       },
       false},
      {"lien vers un fichier", [&] { return essai::poser_un_lien_symbolique(ailleurs, etat); },
       true},
      {"lien brisé", [&] { return essai::poser_un_lien_symbolique(racine_ / "rien", etat); },
       false},
      {"lien vers un dossier", [&] { return essai::poser_un_lien_symbolique(racine_, etat); },
       false},
  };
  std::string sautes;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(etat);
    if (const std::string refus = c.poser(); !refus.empty()) {
      sautes += std::string(c.nom) + " (" + refus + ") ";
      continue;
    }
    EXPECT_EQ(appartient_au_launcher(racine_), c.attendu);
  }
  EXPECT_FALSE(appartient_au_launcher(racine_ / "absent"));
  if (!sautes.empty())
    GTEST_SKIP() << "cas sautés, le système ne pose pas ces liens : " << sautes;
}

}  // namespace
}  // namespace brisel
