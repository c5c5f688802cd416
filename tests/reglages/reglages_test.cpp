// Le magasin des réglages sur le vrai système de fichiers, dans un dossier temporaire que
// XDG_CONFIG_HOME désigne (sous Windows, le dossier connu AppData itinérant).

#include "reglages/reglages.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "application/index_des_commandes.hpp"
#include "dossier_temporaire.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;

// Exercises the settings store against real files. The fixture directs the user's configuration
// folder to a temporary one, tests place raw text or damaged folders there, then the store is
// called and both its answer and what is left on disk are compared. Reading, migration, saving and
// failed saves go through the store's functions directly; the last tests reach the same file
// through the command surface. The redirection must come before any call to the store, since the
// path is derived from it.
const Configuration configuration{"brisel.fr", ""};

// Binary mode keeps line endings as they are, so comparisons hold byte for byte. A file that
// cannot be opened yields an empty string, the same as an empty file, so existence has to be
// checked separately.
std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture for each test, so the temporary folder and the paths below are
// not shared between cases.
class MagasinDesReglages : public ::testing::Test {
 protected:
  // Only paths are composed here; the application's folder is left uncreated so that a test can
  // begin with no settings at all.
  void SetUp() override {
#ifdef _WIN32
    essai::diriger_les_dossiers_utilisateur(racine_);
    config_ = racine_ / "config";
#else
    // The final 1 replaces a value already present in the environment. Without it, a machine that
    // defines this variable would have its user's own settings read and overwritten.
    setenv("XDG_CONFIG_HOME", racine_.c_str(), 1);
    config_ = racine_;
#endif
    fichier_ = config_ / "fr.brisel.launcher" / "reglages.json";
  }
  // Un essai retire des droits : ils sont rendus pour que le dossier s'efface.
  void TearDown() override {
#ifndef _WIN32
    // This runs after every test, including those where the folder was never created; chmod then
    // fails and its result is ignored.
    chmod((racine_ / "fr.brisel.launcher").c_str(), 0755);
#endif
  }
  // Replaces the whole file, creating its folder first. The temporary stream is destroyed at the
  // end of the statement, so the text is flushed and the file closed before the test reads it.
  void poser(const std::string& texte) {
    fs::create_directories(fichier_.parent_path());
    std::ofstream(fichier_, std::ios::binary) << texte;
  }

  // Must stay declared before racine_, whose initializer asks it for the path; members are
  // initialized in declaration order.
  essai::DossierTemporaire dossier_essai_{"brisel-reglages"};
  fs::path racine_ = dossier_essai_.chemin();
  fs::path config_;  // le dossier de configuration de l'utilisateur
  fs::path fichier_;
};

TEST_F(MagasinDesReglages, SansFichierLesDefautsEtRienNestCree) {
  const Reglages r = lire_reglages(configuration);
  EXPECT_EQ(r.version_des_reglages, 1u);
  EXPECT_EQ(r.dossier_du_jeu, "");
  EXPECT_EQ(r.langue, "fr");
  EXPECT_EQ(r.url_etat_des_serveurs, "https://brisel.fr/etat.json");
  EXPECT_EQ(r.url_des_actualites, "https://brisel.fr/actualites.json");
  EXPECT_TRUE(r.sons_actifs);
  EXPECT_EQ(r.volume_des_sons, 60u);
  EXPECT_EQ(r.debit_max_ko_s, 0u);
  // Checking the whole configuration folder, not just the file, also catches an application folder
  // created by a mere read.
  EXPECT_TRUE(fs::is_empty(config_));
}

// The exact text a save produces for the defaults: keys in field order, two spaces of indent, no
// newline after the closing brace. It is compared byte for byte, so adding, moving or renaming a
// field means changing it too.
constexpr const char* texte_par_defaut =
    "{\n"
    "  \"version_des_reglages\": 1,\n"
    "  \"dossier_du_jeu\": \"\",\n"
    "  \"langue\": \"fr\",\n"
    "  \"url_etat_des_serveurs\": \"https://brisel.fr/etat.json\",\n"
    "  \"url_des_actualites\": \"https://brisel.fr/actualites.json\",\n"
    "  \"sons_actifs\": true,\n"
    "  \"volume_des_sons\": 60,\n"
    "  \"debit_max_ko_s\": 0\n"
    "}";

// An object without a version key counts as the old layout, not as an unreadable file: it is
// filled with the defaults and written back.
TEST_F(MagasinDesReglages, UnObjetVideEstMigreEtReecritEnEntier) {
  poser("{}");
  EXPECT_EQ(lire_reglages(configuration), reglages_par_defaut(configuration));
  EXPECT_EQ(lire(fichier_), texte_par_defaut);
}

// A missing or zero version triggers the migration. A status address that is blank, or that once
// trimmed equals the old local one on port 7778, becomes the default; the same address on port
// 7777 is kept. Trimming serves the comparison only: in the third case both addresses keep their
// surrounding spaces.
TEST_F(MagasinDesReglages, MigrationDeLaPremiereDisposition) {
  struct Cas {
    std::string fichier;
    std::string etat_attendu;
    std::string actualites_attendues;
  };
  const Cas cas[] = {
      {.fichier = R"({"url_etat_des_serveurs":"  http://127.0.0.1:7778/etat.json \t"})",
       .etat_attendu = "https://brisel.fr/etat.json",
       .actualites_attendues = "https://brisel.fr/actualites.json"},
      {.fichier = R"({"url_etat_des_serveurs":"http://127.0.0.1:7777/etat.json"})",
       .etat_attendu = "http://127.0.0.1:7777/etat.json",
       .actualites_attendues = "https://brisel.fr/actualites.json"},
      {.fichier =
           R"({"url_etat_des_serveurs":" https://a.fr/e.json ","url_des_actualites":" https://b.fr/n.json "})",
       .etat_attendu = " https://a.fr/e.json ",
       .actualites_attendues = " https://b.fr/n.json "},
      {.fichier = "{\"url_des_actualites\":\"\xE3\x80\x80 \"}",  // espace idéographique : vide une
                                                                 // fois rogné
       .etat_attendu = "https://brisel.fr/etat.json",
       .actualites_attendues = "https://brisel.fr/actualites.json"},
      {.fichier = R"({"version_des_reglages":0,"url_etat_des_serveurs":""})",
       .etat_attendu = "https://brisel.fr/etat.json",
       .actualites_attendues = "https://brisel.fr/actualites.json"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.fichier);
    // Overwrites what the previous case's migration left on disk, so each case starts from its own
    // text.
    poser(c.fichier);
    const Reglages r = lire_reglages(configuration);
    EXPECT_EQ(r.version_des_reglages, 1u);
    EXPECT_EQ(r.url_etat_des_serveurs, c.etat_attendu);
    EXPECT_EQ(r.url_des_actualites, c.actualites_attendues);
    // Réécrit en version 1 : une seconde lecture rend la même chose, sans migrer.
    EXPECT_EQ(lire_reglages(configuration), r);
    // Looks at the disk itself, because the second read above would give equal settings even if
    // the file had stayed in the old layout and been migrated again.
    EXPECT_NE(lire(fichier_).find("\"version_des_reglages\": 1,"), std::string::npos);
  }
}

// Any repair belongs to the migration or to saving, not to reading: with version 2, the empty
// address and the volume of 250 come back unchanged.
TEST_F(MagasinDesReglages, UneVersionNonNulleEstRendueTelleQuelle) {
  const std::string texte =
      R"({"version_des_reglages":2,"url_etat_des_serveurs":"","volume_des_sons":250,"chemin_du_jeu":"x"})";
  poser(texte);
  const Reglages r = lire_reglages(configuration);
  EXPECT_EQ(r.version_des_reglages, 2u);
  EXPECT_EQ(r.url_etat_des_serveurs, "");
  EXPECT_EQ(r.volume_des_sons, 250u);
  // Reading a file that already carries a version must not rewrite it, even to drop the unknown
  // key.
  EXPECT_EQ(lire(fichier_), texte);
  // L'enregistrement suivant l'écrit en version 1, sans la clé inconnue.
  ASSERT_TRUE(enregistrer_reglages(r));
  const std::string ecrit = lire(fichier_);
  EXPECT_NE(ecrit.find("\"version_des_reglages\": 1,"), std::string::npos);
  EXPECT_EQ(ecrit.find("chemin_du_jeu"), std::string::npos);
  // Saving caps the volume at 100, so the 250 read above is written as 100.
  EXPECT_NE(ecrit.find("\"volume_des_sons\": 100,\n"), std::string::npos);
}

// One bad value discards the whole file: in several cases the language "de" is well formed, yet
// the defaults come back without it.
TEST_F(MagasinDesReglages, UnFichierIllisibleDonneLesDefautsEtResteIntact) {
  // The last case has balanced brackets under an unknown key. Unknown keys are otherwise
  // tolerated, so it is the nesting, 100,000 lists deep, that must end in a refusal and not
  // exhaust the stack.
  const std::string cas[] = {
      R"({"version_des_reglages":1,"volume_des_sons":10,"volume_des_sons":20})",
      R"({"version_des_reglages":1,"volume_des_sons":60.5})",
      R"({"version_des_reglages":1,"volume_des_sons":-1})",
      R"({"version_des_reglages":1,"sons_actifs":"true"})",
      R"({"version_des_reglages":1,"langue":null})",
      R"({"version_des_reglages":1,"langue":"de",})",
      "\xEF\xBB\xBF{\"version_des_reglages\":1,\"langue\":\"de\"}",
      "{\"version_des_reglages\":1,\"langue\":\"d\xFF\"}",
      R"([1,"","de","a","b",true])",
      "[]",
      "42",
      R"({"version_des_reglages":1,"langue":"de","x":)" + std::string(100'000, '[') +
          std::string(100'000, ']') + "}",
  };
  for (const auto& texte : cas) {
    SCOPED_TRACE(texte);
    poser(texte);
    EXPECT_EQ(lire_reglages(configuration), reglages_par_defaut(configuration));
    // The refused text must survive the read; writing the defaults over it would destroy what the
    // user had.
    EXPECT_EQ(lire(fichier_), texte);
  }
}

// A list is read by position, in field order: version, game folder, language, the two addresses,
// sounds, volume. With seven values the eighth field, the rate, takes its default of 0.
TEST_F(MagasinDesReglages, LaListeDesSeptValeursEstAdmise) {
  // In this raw string the double backslash is JSON's escape; in the expected value below it is
  // the C++ one. Both stand for a single backslash.
  poser(R"([1,"D:\\Jeux","en","https://e","https://a",false,30])");
  const Reglages r = lire_reglages(configuration);
  EXPECT_EQ(r.dossier_du_jeu, "D:\\Jeux");
  EXPECT_EQ(r.langue, "en");
  EXPECT_FALSE(r.sons_actifs);
  EXPECT_EQ(r.volume_des_sons, 30u);
  EXPECT_EQ(r.debit_max_ko_s, 0u);
}

// Le débit, huitième champ : les deux dispositions, par le fichier et par la valeur analysée
// que reçoit la commande, lues de la même façon.
TEST_F(MagasinDesReglages, LeDebitDansLesDeuxDispositions) {
  struct Cas {
    std::string texte;
    std::optional<std::uint32_t> debit;  // rien : illisible
    std::string raison;                  // ce que dit le refus
  };
  // The bounds are those of an unsigned 32-bit integer: 4294967295 passes and 4294967296 is
  // refused. In list form, seven values give a rate of 0, eight give the last one, while six or
  // nine are refused by count.
  const Cas cas[] = {
      {.texte = R"({"version_des_reglages":1,"volume_des_sons":30})", .debit = 0},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":20000})", .debit = 20000},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":4294967295})", .debit = 4294967295u},
      {.texte = R"([1,"","fr","https://e","https://a",true,60])", .debit = 0},
      {.texte = R"([1,"","fr","https://e","https://a",true,60,1000])", .debit = 1000},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":4294967296})",
       .raison = "clé « debit_max_ko_s » : entier hors des bornes 0 à 4294967295"},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":-1})",
       .raison = "clé « debit_max_ko_s »"},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":1.5})",
       .raison = "clé « debit_max_ko_s »"},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":"20000"})",
       .raison = "clé « debit_max_ko_s » : entier attendu"},
      {.texte = R"({"version_des_reglages":1,"debit_max_ko_s":null})",
       .raison = "clé « debit_max_ko_s »"},
      {.texte = R"({"debit_max_ko_s":1,"debit_max_ko_s":2})", .raison = "debit_max_ko_s"},
      {.texte = R"([1,"","fr","https://e","https://a",true])",
       .raison = "le document a 6 valeurs au lieu de 7 ou 8"},
      {.texte = R"([1,"","fr","https://e","https://a",true,60,1000,5])",
       .raison = "le document a plus de 8 valeurs"},
      {.texte = R"([1,"","fr","https://e","https://a",true,60,-1])",
       .raison = "clé « debit_max_ko_s »"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto du_texte = reglages_depuis_texte(c.texte, configuration);
    // Une clé en double n'arrive jamais jusqu'à la valeur : l'analyse la refuse avant.
    const auto analyse = json::lire(c.texte);
    // When the analysis itself refuses the text there is no value to convert, so a refusal is
    // built from the expected reason and the checks below can treat both routes alike.
    const auto de_la_valeur = analyse
                                  ? reglages_depuis_json(*analyse, configuration)
                                  : std::expected<Reglages, std::string>(std::unexpect, c.raison);
    poser(c.texte);
    const Reglages du_fichier = lire_reglages(configuration);
    // Tests whether a rate is expected, not whether it is non-zero: a case with .debit = 0 takes
    // this branch, and one that omits the field takes the other.
    if (c.debit) {
      ASSERT_TRUE(du_texte) << du_texte.error();
      ASSERT_TRUE(de_la_valeur) << de_la_valeur.error();
      EXPECT_EQ(du_texte->debit_max_ko_s, *c.debit);
      EXPECT_EQ(*de_la_valeur, *du_texte);
      EXPECT_EQ(du_fichier.debit_max_ko_s, *c.debit);
    } else {
      ASSERT_FALSE(du_texte);
      // The reason is searched for inside the message, since several cases give only the part that
      // names the key.
      EXPECT_NE(du_texte.error().find(c.raison), std::string::npos) << du_texte.error();
      ASSERT_FALSE(de_la_valeur);
      // Messages are compared only when a value was really converted; otherwise the error is the
      // reason set above, which may be just a fragment of the real message.
      if (analyse) {
        EXPECT_EQ(de_la_valeur.error(), du_texte.error());
      }
      // Un fichier illisible donne les défauts et reste tel quel.
      EXPECT_EQ(du_fichier, reglages_par_defaut(configuration));
      EXPECT_EQ(lire(fichier_), c.texte);
    }
  }
}

// The rate of 20000 differs from the default of 0, so a field forgotten on writing or on reading
// would show.
TEST_F(MagasinDesReglages, LeDebitEnregistreEstRelu) {
  Reglages r = reglages_par_defaut(configuration);
  r.debit_max_ko_s = 20000;
  ASSERT_TRUE(enregistrer_reglages(r));
  EXPECT_EQ(lire_reglages(configuration).debit_max_ko_s, 20000u);
  // Le huitième champ suit le volume, à la dernière ligne.
  EXPECT_NE(lire(fichier_).find("  \"volume_des_sons\": 60,\n  \"debit_max_ko_s\": 20000\n}"),
            std::string::npos)
      << lire(fichier_);
}

// The save is made to fail by the means each platform offers, then the old text must still be
// there in full.
TEST_F(MagasinDesReglages, UnEnregistrementRateLaisseLAncienFichierIntact) {
#ifdef _WIN32
  // Sous Windows, un fichier tenu ouvert sans partage (par un autre programme) ne se laisse pas
  // remplacer par un renommage.
  poser(texte_par_defaut);
  // A share mode of 0 refuses other opens until the handle is closed. It must therefore be closed
  // before the final check, which reads the same file.
  const HANDLE tenu = ::CreateFileW(fichier_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(tenu, INVALID_HANDLE_VALUE);
#else
  if (geteuid() == 0) {
    GTEST_SKIP() << "root écrit partout : un dossier en lecture seule ne l'arrête pas";
  }
  poser(texte_par_defaut);
  // The right is removed from the folder, not from the file: creating or renaming an entry needs
  // write access to the folder. The file has to be placed first, and TearDown restores the access.
  chmod(fichier_.parent_path().c_str(), 0555);
#endif
  Reglages r = reglages_par_defaut(configuration);
  // Makes the new settings differ from the file, so that an unwanted write would change the text
  // compared at the end.
  r.langue = "en";
  auto enregistre = enregistrer_reglages(r);
#ifdef _WIN32
  ::CloseHandle(tenu);
#endif
  ASSERT_FALSE(enregistre);
  EXPECT_TRUE(enregistre.error().starts_with("écriture des réglages : ")) << enregistre.error();
  EXPECT_EQ(lire(fichier_), texte_par_defaut);
}

TEST_F(MagasinDesReglages, UnRenommageRateLaisseCeQuiEtaitLaIntact) {
  // À la place du fichier, un dossier non vide : le renommage échoue, même pour root ; le
  // dossier reste tel quel et le nom de travail est retiré.
  const fs::path dans_le_dossier = fichier_ / "x";
  // Creates a folder bearing the settings file's own name, along with its parents.
  fs::create_directories(fichier_);
  std::ofstream(dans_le_dossier, std::ios::binary) << texte_par_defaut;
  auto enregistre = enregistrer_reglages(reglages_par_defaut(configuration));
  ASSERT_FALSE(enregistre);
  EXPECT_TRUE(enregistre.error().starts_with("écriture des réglages : ")) << enregistre.error();
  EXPECT_EQ(lire(dans_le_dossier), texte_par_defaut);
  std::vector<fs::path> entrees;
  for (const auto& entree : fs::directory_iterator(fichier_.parent_path()))
    entrees.push_back(entree.path().filename());
  // The full listing is compared, so a working file left beside the target would appear as a
  // second entry.
  EXPECT_EQ(entrees, std::vector<fs::path>{"reglages.json"});
}

// The error prefix differs from that of a failed write, which shows that the save stopped at
// creating the folder.
TEST_F(MagasinDesReglages, UnDossierImpossibleACreer) {
  // Un fichier ordinaire là où le dossier de l'application devrait être.
  std::ofstream(fichier_.parent_path()) << "x";
  auto enregistre = enregistrer_reglages(reglages_par_defaut(configuration));
  ASSERT_FALSE(enregistre);
  EXPECT_TRUE(enregistre.error().starts_with("création du dossier : ")) << enregistre.error();
}

TEST_F(MagasinDesReglages, SansDossierDeConfigurationConnu) {
#ifdef _WIN32
  GTEST_SKIP() << "XDG_CONFIG_HOME et HOME n'existent que sous POSIX : sous Windows, le dossier "
                  "vient du shell (AppData itinérant), que les autres cas dirigent";
#else
  // Undoes the redirection made by SetUp, which sets it again before the next test.
  unsetenv("XDG_CONFIG_HOME");
  // Copied into a string before HOME is changed, because setenv may invalidate the pointer that
  // getenv returned.
  const std::string maison = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "relatif", 1);
  auto chemin = chemin_des_reglages();
  // Sans XDG_CONFIG_HOME ni HOME absolu, on retombe sur la base des comptes du système.
  if (chemin) {
    EXPECT_TRUE(chemin->is_absolute());
  } else {
    EXPECT_TRUE(chemin.error().starts_with("dossier de configuration introuvable : "));
  }
  setenv("HOME", maison.c_str(), 1);
#endif
}

// Les deux commandes, par la surface, comme la page les appelle.
class BoucleImmediate final : public BouclePrincipale {
 public:
  // Runs the work at once on the calling thread, without a queue, so a posted reply is delivered
  // before poster returns.
  void poster(std::function<void()> travail) override { travail(); }
};

// Makes an asynchronous call behave like a plain function: the executor runs inline and the loop
// posts immediately, so the callback has filled the local variable before it is read. Were no
// reply delivered by then, value() would throw and the test would fail.
Reponse appeler(const std::string& nom, const Json& arguments) {
  BoucleImmediate boucle;
  SurfaceDeCommandes surface(Contexte{configuration, nullptr, executeur_en_ligne()}, boucle,
                             index_des_commandes());
  std::optional<Reponse> reponse;
  surface.appeler(nom, arguments, [&](Reponse r) { reponse = std::move(r); });
  return reponse.value();
}

TEST_F(MagasinDesReglages, CommandeEnregistrerReglages) {
  struct Cas {
    std::string arguments;
    Reponse::Genre genre;
    std::uint32_t volume_ecrit;  // 0 : rien d'écrit
  };
  // Keys left out of the argument take their defaults, so sending only a rate of 5000 writes a
  // volume of 60. A volume of 250 is capped at 100, whereas -5 and 12.5 are refused and not
  // rounded or capped.
  const Cas cas[] = {
      {.arguments = R"({"reglages":{"volume_des_sons":250}})",
       .genre = Reponse::Genre::resultat,
       .volume_ecrit = 100},
      {.arguments = R"({"reglages":{"volume_des_sons":100,"version_des_reglages":7}})",
       .genre = Reponse::Genre::resultat,
       .volume_ecrit = 100},
      {.arguments = R"({"reglages":{"volume_des_sons":-5}})",
       .genre = Reponse::Genre::refus,
       .volume_ecrit = 0},
      {.arguments = R"({"reglages":{"volume_des_sons":12.5}})",
       .genre = Reponse::Genre::refus,
       .volume_ecrit = 0},
      {.arguments = R"({"reglages":{"debit_max_ko_s":5000}})",
       .genre = Reponse::Genre::resultat,
       .volume_ecrit = 60},
      {.arguments = R"({"reglages":{"debit_max_ko_s":4294967296}})",
       .genre = Reponse::Genre::refus,
       .volume_ecrit = 0},
      {.arguments = R"({"reglages":{"debit_max_ko_s":-1}})",
       .genre = Reponse::Genre::refus,
       .volume_ecrit = 0},
      {.arguments = R"({"reglages":null})", .genre = Reponse::Genre::refus, .volume_ecrit = 0},
      {.arguments = R"({"reglage":{}})", .genre = Reponse::Genre::refus, .volume_ecrit = 0},
      {.arguments = R"([])", .genre = Reponse::Genre::refus, .volume_ecrit = 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.arguments);
    // Starts each case without a file, so that after a refusal its absence proves nothing was
    // written, and after a success its content comes from this call.
    fs::remove_all(fichier_.parent_path());
    const Reponse r = appeler("enregistrer_reglages", json::lire(c.arguments).value());
    EXPECT_EQ(r.genre, c.genre) << json::ecrire_compact(r.valeur);
    if (c.volume_ecrit == 0) {
      EXPECT_FALSE(fs::exists(fichier_));
      // Le refus nomme l'argument et la commande.
      EXPECT_NE(r.valeur.get<std::string>().find("enregistrer_reglages"), std::string::npos);
    } else {
      EXPECT_TRUE(r.valeur.is_null());
      const Reglages lu = lire_reglages(configuration);
      // The version sent by the page does not count: the case that passes 7 is still stored as 1.
      EXPECT_EQ(lu.version_des_reglages, 1u);
      EXPECT_EQ(lu.volume_des_sons, c.volume_ecrit);
      EXPECT_TRUE(fs::exists(fichier_.parent_path() / "reglages.json"));
    }
  }
}

TEST_F(MagasinDesReglages, CommandeLireReglagesEtNomsExacts) {
  const Reponse lu = appeler("lire_reglages", Json());
  ASSERT_EQ(lu.genre, Reponse::Genre::resultat);
  // Comparing the compact text checks the order of the keys as well as their values.
  EXPECT_EQ(json::ecrire_compact(lu.valeur),
            json::ecrire_compact(en_json(reglages_par_defaut(configuration))));
  // Les clés dans l'ordre des champs.
  std::vector<std::string> cles;
  for (const auto& [cle, valeur] : lu.valeur.items())
    cles.push_back(cle);
  EXPECT_EQ(cles, (std::vector<std::string>{"version_des_reglages", "dossier_du_jeu", "langue",
                                            "url_etat_des_serveurs", "url_des_actualites",
                                            "sons_actifs", "volume_des_sons", "debit_max_ko_s"}));
  // Names are matched exactly: a change of case, a space on either side or a hyphen for the
  // underscore leads to a refusal.
  for (const std::string nom :
       {"LIRE_REGLAGES", "lire_reglages ", " lire_reglages", "lire-reglages"}) {
    SCOPED_TRACE(nom);
    const Reponse refus = appeler(nom, Json::object());
    EXPECT_EQ(refus.genre, Reponse::Genre::refus);
  }
}

}  // namespace
}  // namespace brisel
