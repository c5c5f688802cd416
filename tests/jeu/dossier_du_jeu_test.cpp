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

// Passed to trouver_dossier_du_jeu below; the expected paths in these tests derive from the
// temporary folder, not from this value.
const Configuration configuration{"brisel.fr", ""};

// Three passes in a fixed order: outer blanks, then the quotes stuck to both ends, then the blanks
// those quotes were hiding. No further round follows, so a quote uncovered by the last pass stays.
TEST(NettoyageDuReglage, EspacesPuisGuillemetsPuisEspaces) {
  struct Cas {
    std::string reglage;
    std::string attendu;
  };
  // Traced on the second case: the outer blanks go and leave a quote, a space and two quotes; the
  // quotes at both ends go and leave one space; the last trim empties it. Blanks include tabs,
  // newlines and the Unicode spaces U+00A0 and U+3000, and quotes in the middle of a path are
  // kept.
  const Cas cas[] = {
      {.reglage = "  \"D:\\Jeux\\Brisel\"  ", .attendu = "D:\\Jeux\\Brisel"},
      {.reglage = " \" \"\" ", .attendu = ""},
      {.reglage = "", .attendu = ""},
      {.reglage = "\"\"\"/srv/jeu\"", .attendu = "/srv/jeu"},
      {.reglage = "\" /srv/jeu \"", .attendu = "/srv/jeu"},
      {.reglage = "/srv/un \"jeu\" là", .attendu = "/srv/un \"jeu\" là"},
      {.reglage = "\t\u00a0/srv/jeu\u3000\n", .attendu = "/srv/jeu"},
      // Les guillemets ne partent que collés aux bouts ; l'espace qui suit est rognée après.
      {.reglage = "\" \"/srv/jeu", .attendu = "\"/srv/jeu"},
      {.reglage = "\"  \" \"", .attendu = "\""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    EXPECT_EQ(nettoyer_le_reglage_du_dossier(c.reglage), c.attendu);
  }
}

// Two shapes are complete: an ASCII letter, a colon and a separator, or two separators followed by
// a non-empty server and a share. Either slash counts as a separator.
TEST(RegleWindows, CheminComplet) {
  struct Cas {
    std::string chemin;
    bool absolu;
  };
  // D:Jeux depends on the current folder of drive D, and \Jeux on the current drive, so neither is
  // complete. Three leading backslashes leave the server name empty, and a server without a share
  // is refused too.
  const Cas cas[] = {
      {.chemin = "D:\\Jeux", .absolu = true},
      {.chemin = "d:/Jeux", .absolu = true},
      {.chemin = "E:\\", .absolu = true},
      {.chemin = "\\\\serveur\\partage\\Jeux", .absolu = true},
      {.chemin = "\\\\serveur\\partage", .absolu = true},
      {.chemin = "//serveur/partage", .absolu = true},
      {.chemin = "\\\\?\\C:\\Jeux", .absolu = true},
      {.chemin = "D:Jeux", .absolu = false},
      {.chemin = "D:", .absolu = false},
      {.chemin = "\\Jeux", .absolu = false},
      {.chemin = "/Jeux", .absolu = false},
      {.chemin = "Jeux", .absolu = false},
      {.chemin = "\\\\serveur", .absolu = false},
      {.chemin = "\\\\\\Jeux", .absolu = false},
      {.chemin = "1:\\Jeux", .absolu = false},
      {.chemin = "é:\\Jeux", .absolu = false},
      {.chemin = "", .absolu = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(est_absolu_windows(c.chemin), c.absolu);
  }
}

class DossierDuJeu : public ::testing::Test {
 protected:
  // Runs before each test body, so that paths resolve under this test's own temporary folder and
  // not in the real user folders.
  void SetUp() override { essai::diriger_les_dossiers_utilisateur(racine_); }

  // Replaces the whole settings file, so successive cases do not mix. The temporary stream is
  // closed at the end of the statement, which puts the text on disk before the next call reads it.
  void poser_le_reglage(const std::string& dossier) {
    const fs::path fichier = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
    fs::create_directories(fichier.parent_path());
    std::ofstream(fichier, std::ios::binary) << Json{{"dossier_du_jeu", dossier}}.dump();
  }

  // Must stay declared before racine_, whose initializer reads it: members are built in
  // declaration order.
  essai::DossierTemporaire dossier_essai_{"brisel-dossier"};
  fs::path racine_ = dossier_essai_.chemin();
};

TEST_F(DossierDuJeu, ParDefautDansLesDonneesLocales) {
  auto dossier = trouver_dossier_par_defaut();
  // An ASSERT rather than an EXPECT: the next line dereferences the result, which must not happen
  // when it holds an error.
  ASSERT_TRUE(dossier) << dossier.error();
  EXPECT_EQ(*dossier, racine_ / "donnees" / "Brisel" / "Jeu");
}

// The rule is passed explicitly and the setting directly, so the Windows cases run on every system
// without a settings file.
TEST_F(DossierDuJeu, ResolutionSelonLaRegleWindows) {
  struct Cas {
    std::string reglage;
    // Comparing two std::expected checks the path on success and the exact message on refusal; a
    // value never equals an error.
    std::expected<fs::path, std::string> attendu;
  };
  const fs::path par_defaut = racine_ / "donnees" / "Brisel" / "Jeu";
  const std::string refus = "Le dossier d'installation doit être un chemin complet : ";
  // A setting that is empty once cleaned gives the default folder, while a refusal quotes the
  // cleaned text, not the raw one. The s suffix matters for null characters: a plain literal would
  // be cut at the first one, and the case would no longer test it.
  const Cas cas[] = {
      {.reglage = "  \"D:\\Jeux\\Brisel\"  ", .attendu = fs::path("D:\\Jeux\\Brisel")},
      {.reglage = "\\\\serveur\\partage\\Jeux", .attendu = fs::path("\\\\serveur\\partage\\Jeux")},
      {.reglage = "  \"  \"  ", .attendu = par_defaut},
      {.reglage = " \"\"\" ", .attendu = par_defaut},
      {.reglage = "", .attendu = par_defaut},
      {.reglage = "Jeux", .attendu = std::unexpected(refus + "Jeux")},
      {.reglage = "D:Jeux", .attendu = std::unexpected(refus + "D:Jeux")},
      {.reglage = " \"\\Jeux\" ", .attendu = std::unexpected(refus + "\\Jeux")},
      // Un guillemet isolé entre des espaces survit au nettoyage : ce n'est pas un chemin.
      {.reglage = "\"  \" \"", .attendu = std::unexpected(refus + "\"")},
      // Un caractère nul couperait le chemin pour le système : refusé comme tel, où qu'il soit.
      {.reglage = " \"D:\\Jeux\0\\Brisel\" "s,
       .attendu = std::unexpected(refus + "D:\\Jeux\0\\Brisel"s)},
      {.reglage = "D:\\Jeux\0"s, .attendu = std::unexpected(refus + "D:\\Jeux\0"s)},
      {.reglage = "\0D:\\Jeux"s, .attendu = std::unexpected(refus + "\0D:\\Jeux"s)},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    EXPECT_EQ(resoudre_le_dossier_du_jeu(c.reglage, RegleDeChemin::windows), c.attendu);
  }
}

// Same decisions, but through the settings file and with the rule of the running system, hence the
// platform-specific cases.
TEST_F(DossierDuJeu, ResolutionNativeParLesReglages) {
  struct Cas {
    std::string reglage;
    std::expected<fs::path, std::string> attendu;
  };
  const std::string refus = "Le dossier d'installation doit être un chemin complet : ";
  // The path is returned as written: the .. segment is not folded, and ~ is not expanded, so
  // ~/Brisel counts as relative and is refused.
  const Cas cas[] = {
#ifdef _WIN32
      // La règle du système est celle de Windows : une lettre de lecteur ou un partage.
      {" \"D:\\jeux\\..\\Brisel\" ", fs::path("D:\\jeux\\..\\Brisel")},
      {.reglage = "/srv/jeux", .attendu = std::unexpected(refus + "/srv/jeux")},
#else
      {" \"/srv/jeux/../Brisel\" ", fs::path("/srv/jeux/../Brisel")},
      {.reglage = "D:\\Jeux", .attendu = std::unexpected(refus + "D:\\Jeux")},
#endif
      {"\"\"", racine_ / "donnees" / "Brisel" / "Jeu"},
      {.reglage = "jeux/Brisel", .attendu = std::unexpected(refus + "jeux/Brisel")},
      {.reglage = "  ~/Brisel ", .attendu = std::unexpected(refus + "~/Brisel")},
      // Passé par le fichier de réglages (écrit \u0000), le caractère nul est refusé aussi.
      {.reglage = " /srv/jeux\0/ailleurs "s,
       .attendu = std::unexpected(refus + "/srv/jeux\0/ailleurs"s)},
      {.reglage = "/\0"s, .attendu = std::unexpected(refus + "/\0"s)},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reglage);
    // Must come before the call below, which receives only the configuration and has to find the
    // setting on disk.
    poser_le_reglage(c.reglage);
    EXPECT_EQ(trouver_dossier_du_jeu(configuration), c.attendu);
  }
}

// Ownership depends on what the state file's name leads to, links followed: only an ordinary file
// counts.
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
      {.nom = "absent", .poser = [] { return ""s; }, .attendu = false},
      {.nom = "fichier ordinaire",
       .poser =
           [&] {
             // Deliberately not JSON: the content plays no part in ownership, only the kind of
             // entry does.
             std::ofstream(etat) << "n'importe quoi";
             return ""s;
           },
       .attendu = true},
      {.nom = "dossier de ce nom",
       .poser =
           [&] {
             fs::create_directory(etat);
             return ""s;
           },
       .attendu = false},
      {.nom = "lien vers un fichier",
       .poser = [&] { return essai::poser_un_lien_symbolique(ailleurs, etat); },
       .attendu = true},
      {.nom = "lien brisé",
       .poser = [&] { return essai::poser_un_lien_symbolique(racine_ / "rien", etat); },
       .attendu = false},
      {.nom = "lien vers un dossier",
       .poser = [&] { return essai::poser_un_lien_symbolique(racine_, etat); },
       .attendu = false},
  };
  // Collects the cases whose link could not be created, so that the others are still checked.
  std::string sautes;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Each case starts with the name free. remove_all accepts a missing entry and deletes a link
    // without following it, so the link to racine_ goes without taking the temporary folder along.
    fs::remove_all(etat);
    if (const std::string refus = c.poser(); !refus.empty()) {
      sautes += std::string(c.nom) + " (" + refus + ") ";
      continue;
    }
    EXPECT_EQ(appartient_au_launcher(racine_), c.attendu);
  }
  // A folder that does not exist is simply not owned.
  EXPECT_FALSE(appartient_au_launcher(racine_ / "absent"));
  // Kept for the end because GTEST_SKIP returns from the test at once; inside the loop it would
  // drop the remaining cases.
  if (!sautes.empty())
    GTEST_SKIP() << "cas sautés, le système ne pose pas ces liens : " << sautes;
}

}  // namespace
}  // namespace brisel
