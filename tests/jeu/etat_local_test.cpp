// L'état de l'installation : conversion des temps de fichier Windows, texte exact écrit,
// lecture qui ramène tout défaut à l'absence d'état, et l'exécutable installé, sur le vrai
// système de fichiers dans un dossier temporaire.

#include "jeu/etat_local.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "commun/temps_windows.hpp"
#include "dossier_temporaire.hpp"
#include "jeu/commandes_du_jeu.hpp"
#include "liens_d_essai.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;

// These tests check the local record of an installed game from its smallest parts up to its effect
// on the launcher. They first convert file dates to nanoseconds, then compare one sample state
// with its exact JSON text in both directions, then write and read that state in a temporary game
// folder. The sample state and sample text describe the same data and must change together,
// because many cases are made by editing the text. The last test puts a state and an executable on
// disk and compares what the installation query and the executable lookup say about them.
const Configuration configuration{"brisel.fr", ""};
// The sample state and sample text below are built from these strings during static
// initialization. Within one source file that follows definition order, so both digests must stay
// above them.
const std::string empreinte_a(64, 'a');
const std::string empreinte_b(64, 'b');

// Reads in binary so that the comparison with the expected text is byte for byte, with no line
// ending conversion. A file that cannot be opened gives an empty string.
std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(TempsDeFichierWindows, EnNanosecondesDepuis1970) {
  // Windows file times count 100 ns ticks from 1601; this is the tick count at the start of 1970.
  // One tick past it gives 100 ns, and anything before it gives 0 rather than wrapping around in
  // unsigned arithmetic.
  constexpr std::uint64_t en_1970 = 116'444'736'000'000'000ULL;
  struct Cas {
    std::uint64_t tranches;
    std::uint64_t attendu;
  };
  // The cases around 10,000,000 ticks cross a full second: 9,999,999 ticks give 999,999,900 ns,
  // the next gives 1,000,000,000. In the 2024 case, 133,485,408,001,234,567 minus the 1970 offset
  // leaves 17,040,672,001,234,567 ticks, and times 100 that is the expected value.
  const Cas cas[] = {
      {.tranches = 0, .attendu = 0},
      {.tranches = en_1970 - 1, .attendu = 0},
      {.tranches = en_1970, .attendu = 0},
      {.tranches = en_1970 + 1, .attendu = 100},
      {.tranches = en_1970 + 9'999'999, .attendu = 999'999'900},
      {.tranches = en_1970 + 10'000'000, .attendu = 1'000'000'000},
      {.tranches = en_1970 + 10'000'001, .attendu = 1'000'000'100},
      // 2024-01-01 00:00:00,1234567 UTC
      {.tranches = 133'485'408'001'234'567ULL, .attendu = 1'704'067'200'123'456'700ULL},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.tranches);
    EXPECT_EQ(modifie_le_depuis_temps_windows(c.tranches), c.attendu);
  }
}

TEST(TempsDeFichier, UneDateAvant1970VautZero) {
  // The entry holds signed nanoseconds and the result is unsigned, so a plain cast of -5 would
  // give a huge date in the far future. The second check shows that a positive value keeps its
  // last nanosecond digit.
  EXPECT_EQ(modifie_le(plateforme::EtatDEntree{.modifie_le_ns = -5}), 0u);
  EXPECT_EQ(modifie_le(plateforme::EtatDEntree{.modifie_le_ns = 1'704'067'200'123'456'789}),
            1'704'067'200'123'456'789ULL);
}

// The two entries differ on purpose: the second has an accented letter and quotes in its path, a
// size of 0 and a date of 0, so escaping and zero values pass through each test that uses this
// sample.
const EtatLocal etat_exemple{
    1,
    "0.4.2-1077.gf9f19a053",
    "Jeu.exe",
    {{"Jeu.exe", 12, encodage::empreinte_depuis_hexadecimal(empreinte_a),
      1'704'067'200'123'456'700ULL},
     {"données/carte \"nord\".pak", 0, encodage::empreinte_depuis_hexadecimal(empreinte_b), 0}},
};

const std::string texte_exemple =
    "{\n"
    "  \"format\": 1,\n"
    "  \"version\": \"0.4.2-1077.gf9f19a053\",\n"
    "  \"executable\": \"Jeu.exe\",\n"
    "  \"fichiers\": [\n"
    "    {\n"
    "      \"chemin\": \"Jeu.exe\",\n"
    "      \"taille\": 12,\n"
    "      \"empreinte\": \"" +
    empreinte_a +
    "\",\n"
    "      \"modifie_le\": 1704067200123456700\n"
    "    },\n"
    "    {\n"
    "      \"chemin\": \"données/carte \\\"nord\\\".pak\",\n"
    "      \"taille\": 0,\n"
    "      \"empreinte\": \"" +
    empreinte_b +
    "\",\n"
    "      \"modifie_le\": 0\n"
    "    }\n"
    "  ]\n"
    "}";

TEST(TexteDeLEtat, FormeExacte) {
  EXPECT_EQ(etat_local_en_texte(etat_exemple), texte_exemple);
  // An empty file list is written as [] on the same line, not as brackets spread over two lines.
  EXPECT_EQ(etat_local_en_texte(EtatLocal{1, "0.3.0-12.gabc1234", "a/b.exe", {}}),
            "{\n"
            "  \"format\": 1,\n"
            "  \"version\": \"0.3.0-12.gabc1234\",\n"
            "  \"executable\": \"a/b.exe\",\n"
            "  \"fichiers\": []\n"
            "}");
}

TEST(TexteDeLEtat, LectureQuiNeRatePasMaisRendRien) {
  // Changes only the first occurrence, so a pattern found in both file entries alters the first
  // one. To reach the second, the pattern must be specific: the date pattern ending in 0 skips the
  // first entry, whose date begins with 1704. If the pattern is absent, the expectation names it
  // before replace throws on the invalid position.
  auto avec = [](const std::string& avant, const std::string& apres) {
    std::string t = texte_exemple;
    const auto position = t.find(avant);
    EXPECT_NE(position, std::string::npos) << avant;
    return t.replace(position, avant.size(), apres);
  };
  struct Cas {
    const char* nom;
    std::string texte;
    bool lu;
  };
  // Unknown keys and trailing whitespace are accepted, and so is a file path such as ../x, which
  // reading does not check. The executable path is checked: leaving the folder, a backslash or an
  // empty name rejects the whole state. A wrong type, a missing field, a repeated key or text
  // after the object does so too. The 100,000 nested brackets must end in a refusal, not in an
  // exhausted stack.
  const Cas cas[] = {
      {.nom = "exemple", .texte = texte_exemple, .lu = true},
      {.nom = "compact", .texte = etat_local_en_texte(etat_exemple) + " \n", .lu = true},
      {.nom = "clés inconnues",
       .texte = avec("\"format\": 1,", "\"format\": 1, \"autre\": [1],"),
       .lu = true},
      {.nom = "clé inconnue d'un fichier",
       .texte = avec("\"taille\": 12,", "\"taille\": 12, \"x\": null,"),
       .lu = true},
      {.nom = "chemin de fichier non vérifié",
       .texte = avec("\"chemin\": \"Jeu.exe\"", "\"chemin\": \"../x\""),
       .lu = true},
      {.nom = "format 2", .texte = avec("\"format\": 1", "\"format\": 2"), .lu = false},
      {.nom = "format 0", .texte = avec("\"format\": 1", "\"format\": 0"), .lu = false},
      {.nom = "format 1.0", .texte = avec("\"format\": 1", "\"format\": 1.0"), .lu = false},
      {.nom = "format en texte", .texte = avec("\"format\": 1", "\"format\": \"1\""), .lu = false},
      {.nom = "exécutable ../jeu.exe",
       .texte = avec("\"executable\": \"Jeu.exe\"", "\"executable\": \"../jeu.exe\""),
       .lu = false},
      {.nom = "exécutable a\\b.exe",
       .texte = avec("\"executable\": \"Jeu.exe\"", "\"executable\": \"a\\\\b.exe\""),
       .lu = false},
      {.nom = "exécutable vide",
       .texte = avec("\"executable\": \"Jeu.exe\"", "\"executable\": \"\""),
       .lu = false},
      {.nom = "sans version",
       .texte = avec("\"version\": \"0.4.2-1077.gf9f19a053\",", ""),
       .lu = false},
      {.nom = "version nulle",
       .texte = avec("\"version\": \"0.4.2-1077.gf9f19a053\"", "\"version\": null"),
       .lu = false},
      {.nom = "taille négative", .texte = avec("\"taille\": 12", "\"taille\": -12"), .lu = false},
      {.nom = "taille en texte",
       .texte = avec("\"taille\": 12", "\"taille\": \"12\""),
       .lu = false},
      {.nom = "sans modifie_le", .texte = avec(",\n      \"modifie_le\": 0", ""), .lu = false},
      {.nom = "fichiers en objet",
       .texte = avec("\"fichiers\": [", "\"fichiers\": {\"a\": ["),
       .lu = false},
      {.nom = "fichier nul", .texte = avec("\"fichiers\": [", "\"fichiers\": [null,"), .lu = false},
      {.nom = "clé en double",
       .texte = avec("\"format\": 1,", "\"format\": 1, \"format\": 1,"),
       .lu = false},
      {.nom = "données après", .texte = texte_exemple + "{}", .lu = false},
      {.nom = "tronqué", .texte = texte_exemple.substr(0, 60), .lu = false},
      {.nom = "tableau", .texte = "[" + texte_exemple + "]", .lu = false},
      {.nom = "vide", .texte = "", .lu = false},
      {.nom = "clé inconnue trop imbriquée",
       .texte = avec("\"format\": 1,", "\"format\": 1, \"autre\": " + std::string(100'000, '[') +
                                           std::string(100'000, ']') + ","),
       .lu = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Only the presence of a state is compared here; the values read are checked once, after the
    // loop, against the sample.
    EXPECT_EQ(etat_local_depuis_texte(c.texte).has_value(), c.lu);
  }
  EXPECT_EQ(etat_local_depuis_texte(texte_exemple), etat_exemple);
}

// Une empreinte qui n'est pas 64 chiffres hexadécimaux minuscules laisse l'état lisible, mais
// son entrée n'a pas d'empreinte : elle ne correspondra à aucun fichier. L'état réécrit et relu
// reste le même.
TEST(TexteDeLEtat, UneEmpreinteMalFormeeNeCorrespondARien) {
  // The cases are upper case, one digit short, one digit over, the right length with a g in it,
  // and empty. The last spells the first b as a JSON escape: once decoded it is 64 times b, which
  // is a valid digest.
  const std::string cas[] = {std::string(64, 'A'),
                             std::string(63, 'a'),
                             std::string(65, 'a'),
                             std::string(62, 'a') + "g0",
                             "",
                             "\\u0062" + std::string(63, 'b')};
  for (const std::string& empreinte : cas) {
    SCOPED_TRACE(empreinte);
    std::string texte = texte_exemple;
    // The second digest occurs once in the sample text, so only the second file entry is altered.
    texte.replace(texte.find(empreinte_b), empreinte_b.size(), empreinte);
    const auto lu = etat_local_depuis_texte(texte);
    ASSERT_TRUE(lu);
    ASSERT_EQ(lu->fichiers.size(), 2u);
    // A bad digest must not spill over to its neighbour: the first entry keeps its own.
    EXPECT_EQ(lu->fichiers[0].empreinte, etat_exemple.fichiers[0].empreinte);
    if (empreinte.starts_with("\\u")) {
      // L'échappement donne le même texte, donc les mêmes octets.
      EXPECT_EQ(lu->fichiers[1].empreinte, etat_exemple.fichiers[1].empreinte);
      continue;
    }
    EXPECT_EQ(lu->fichiers[1].empreinte, std::nullopt);
    // The missing digest has to be written in a form that reads back as missing, otherwise
    // rewriting the state would change it.
    EXPECT_EQ(etat_local_depuis_texte(etat_local_en_texte(*lu)), lu);
  }
}

// Gives each test a game folder inside a temporary root, with a settings file that names it. Tests
// can therefore pass the folder directly or let the launcher find it through its settings, and
// both reach the same place.
class EtatSurLeDisque : public ::testing::Test {
 protected:
  void SetUp() override {
    jeu_ = racine_ / "Jeux" / "Brisel";
    fs::create_directories(jeu_);
    // Must come before any call that looks up the settings: it points the user folders under the
    // temporary root, where the settings file is written next.
    essai::diriger_les_dossiers_utilisateur(racine_);
    const fs::path reglages = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
    fs::create_directories(reglages.parent_path());
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // anything reads the file. The same form is used for the other small files in these tests.
    std::ofstream(reglages) << Json{{"dossier_du_jeu", jeu_.string()}}.dump();
  }

  fs::path etat() const { return jeu_ / std::string(nom_du_fichier_d_etat); }
  // Returns bare names so that a test can prove no working file is left beside the state.
  // Directory order is unspecified, so comparing with a list is reliable only for a single
  // expected entry.
  std::vector<fs::path> entrees() const {
    std::vector<fs::path> resultat;
    for (const auto& entree : fs::directory_iterator(jeu_))
      resultat.push_back(entree.path().filename());
    return resultat;
  }

  essai::DossierTemporaire dossier_essai_{"brisel-etat"};
  // Initialized from the member above it, so the declaration order of the two matters.
  fs::path racine_ = dossier_essai_.chemin();
  fs::path jeu_;
};

TEST_F(EtatSurLeDisque, EcritureParUnTemporaireRenomme) {
  // An older file is already there, so the write has to replace it and not merely create one.
  std::ofstream(etat()) << "ancien";
  ASSERT_TRUE(ecrire_etat_local(jeu_, etat_exemple));
  EXPECT_EQ(lire(etat()), texte_exemple);
  EXPECT_EQ(entrees(), std::vector<fs::path>{std::string(nom_du_fichier_d_etat)});
  EXPECT_EQ(lire_etat_local(jeu_), etat_exemple);
}

TEST_F(EtatSurLeDisque, LesClesInconnuesDisparaissentALaReecriture) {
  std::string t = texte_exemple;
  // Position 1 is just after the opening brace, which makes the unknown key the first one of the
  // object.
  t.insert(1, "\"commentaire\": \"à jeter\",");
  std::ofstream(etat()) << t;
  auto lu = lire_etat_local(jeu_);
  ASSERT_TRUE(lu);
  ASSERT_TRUE(ecrire_etat_local(jeu_, *lu));
  EXPECT_EQ(lire(etat()), texte_exemple);
}

TEST_F(EtatSurLeDisque, EcritureRateeAvecSaCause) {
  // The parent folder does not exist, so the write fails before any renaming.
  auto dans_un_absent = ecrire_etat_local(jeu_ / "absent", etat_exemple);
  ASSERT_FALSE(dans_un_absent);
  EXPECT_TRUE(dans_un_absent.error().starts_with("écriture de l'état : "))
      << dans_un_absent.error();
  // The system's wording varies, so the test only requires that some cause follows the prefix.
  EXPECT_GT(dans_un_absent.error().size(), std::string("écriture de l'état : ").size());

  // Un dossier plein à la place du fichier d'état fait rater le renommage : le nom de travail
  // est retiré, le dossier reste tel quel.
  fs::create_directories(etat() / "plein");
  auto renommage = ecrire_etat_local(jeu_, etat_exemple);
  ASSERT_FALSE(renommage);
  EXPECT_TRUE(renommage.error().starts_with("écriture de l'état : ")) << renommage.error();
  EXPECT_EQ(entrees(), std::vector<fs::path>{std::string(nom_du_fichier_d_etat)});
  EXPECT_TRUE(fs::is_directory(etat() / "plein"));
}

TEST_F(EtatSurLeDisque, DossierAuNomDuFichierDEtat) {
  fs::create_directory(etat());
  EXPECT_FALSE(lire_etat_local(jeu_));
}

// L'état et l'exécutable vus par la commande de la page et par le lancement.
TEST_F(EtatSurLeDisque, InstallationSelonLEtatEtLExecutable) {
  // Each case prepares the disk through its function, then states the expected version and whether
  // the game counts as installed. The two are separate: with a valid state but no executable, the
  // version is still reported while installe is false.
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    Json version_installee;
    bool installe;
  };
  std::string refus_du_lien;  // posé par le cas du lien quand le système n'en pose pas
  const Cas cas[] = {
      {.nom = "rien", .poser = [] {}, .version_installee = nullptr, .installe = false},
      {.nom = "état et exécutable",
       .poser =
           [&] {
             ASSERT_TRUE(ecrire_etat_local(jeu_, etat_exemple));
             std::ofstream(jeu_ / "Jeu.exe") << "MZ";
           },
       .version_installee = "0.4.2-1077.gf9f19a053",
       .installe = true},
      {.nom = "exécutable effacé",
       .poser = [&] { ASSERT_TRUE(ecrire_etat_local(jeu_, etat_exemple)); },
       .version_installee = "0.4.2-1077.gf9f19a053",
       .installe = false},
      {.nom = "exécutable devenu dossier",
       .poser =
           [&] {
             ASSERT_TRUE(ecrire_etat_local(jeu_, etat_exemple));
             fs::create_directory(jeu_ / "Jeu.exe");
           },
       .version_installee = "0.4.2-1077.gf9f19a053",
       .installe = false},
      {.nom = "exécutable par un lien",
       .poser =
           [&] {
             ASSERT_TRUE(ecrire_etat_local(jeu_, etat_exemple));
             // The real file sits outside the game folder, so this case shows that a link leading
             // to a regular file counts as an installed executable.
             std::ofstream(racine_ / "vrai.exe") << "MZ";
             refus_du_lien =
                 essai::poser_un_lien_symbolique(racine_ / "vrai.exe", jeu_ / "Jeu.exe");
           },
       .version_installee = "0.4.2-1077.gf9f19a053",
       .installe = true},
      {.nom = "format 2",
       .poser =
           [&] {
             std::string t = texte_exemple;
             // The length 11 is that of the searched text, quotes included, so exactly that key
             // and value are replaced.
             t.replace(t.find("\"format\": 1"), 11, "\"format\": 2");
             std::ofstream(etat()) << t;
             std::ofstream(jeu_ / "Jeu.exe") << "MZ";
           },
       .version_installee = nullptr,
       .installe = false},
      {.nom = "exécutable ../jeu.exe",
       .poser =
           [&] {
             std::string t = texte_exemple;
             t.replace(t.find("\"executable\": \"Jeu.exe\""), 23, "\"executable\": \"../jeu.exe\"");
             std::ofstream(etat()) << t;
             // The file named by the refused path really exists, so the expected result comes from
             // rejecting the state and not from a missing executable.
             std::ofstream(jeu_.parent_path() / "jeu.exe") << "MZ";
           },
       .version_installee = nullptr,
       .installe = false},
  };
  std::string sautes;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Each case starts from an empty game folder. The file beside it needs its own removal, since
    // it lies in the parent; the settings file is elsewhere and survives.
    fs::remove_all(jeu_);
    fs::remove_all(jeu_.parent_path() / "jeu.exe");
    fs::create_directories(jeu_);
    c.poser();
    // Without the link the case cannot be judged, so it is noted and passed over. The reason is
    // cleared so that the following cases are still checked.
    if (!refus_du_lien.empty()) {
      sautes += std::string(c.nom) + " (" + refus_du_lien + ") ";
      refus_du_lien.clear();
      continue;
    }
    auto vue = etat_de_l_installation(configuration);
    ASSERT_TRUE(vue) << vue.error();
    // The whole object is compared, so an extra or missing key fails too. The default folder stays
    // the one under the user data even though the settings choose another.
    const Json attendu{{"dossier", jeu_.string()},
                       {"dossier_par_defaut", (racine_ / "donnees" / "Brisel" / "Jeu").string()},
                       {"version_installee", c.version_installee},
                       {"installe", c.installe}};
    EXPECT_EQ(*vue, attendu);
    EXPECT_EQ(le_jeu_est_installe(configuration), c.installe);
    EXPECT_EQ(executable_installe(configuration).has_value(), c.installe);
    if (c.installe) {
      EXPECT_EQ(*executable_installe(configuration), jeu_ / "Jeu.exe");
    }
  }
  // Skipping is reported only after the loop, so the other cases have run by then.
  if (!sautes.empty())
    GTEST_SKIP() << "cas sautés, le système ne pose pas ces liens : " << sautes;
}

}  // namespace
}  // namespace brisel
