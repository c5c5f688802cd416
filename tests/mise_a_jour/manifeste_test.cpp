// Le manifeste : grammaire des versions, analyse stricte et validation dans son ordre.

#include "mise_a_jour/manifeste.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brisel {
namespace {

// Checks how an update manifest is read and then judged, in two stages that stay apart:
// manifeste_depuis_texte turns JSON text into a Manifeste or a reading error, and
// valider_manifeste accepts that value or returns one message. Validation cases start from a sound
// manifest, break one or two things and compare the exact message, so a case with two defects also
// fixes which check runs first. Reading cases edit a shared JSON text by searching for fragments
// of it, which ties them to its spelling and spacing. The last group covers optional block lists,
// where a bad list is dropped while the manifest stays valid.
constexpr const char* publications = "https://jeu.exemple/jeu/";
// Initialised before any test runs, and the decoder's result is dereferenced unchecked, so the
// literal must stay one it accepts: 64 lowercase hexadecimal digits.
const EmpreinteSha256 empreinte_a = *encodage::empreinte_depuis_hexadecimal(std::string(64, 'a'));
// Exactly 40 lowercase hexadecimal digits. The commit cases derive their 39 and 41 digit values
// from it, so its length matters more than its content.
const std::string commit_valide = "0123456789abcdef0123456789abcdef01234567";

// Un manifeste valide, que chaque cas modifie.
Manifeste valide() {
  Manifeste m;
  m.format = 1;
  m.version = "0.4.2-1077.gf9f19a053";
  // The base is the publications prefix plus a remainder, here "0.4.2/". Validation treats the two
  // parts separately.
  m.base = std::string(publications) + "0.4.2/";
  m.executable = "Brisel.exe";
  m.commit = commit_valide;
  // Positions and sizes are relied on below: index 0 is the executable, index 1 the pack, the next
  // push_back lands at index 2, and the total-size cases count on the 20 bytes of the pack.
  m.fichiers = {
      {"Brisel.exe", 10, empreinte_a},
      {"data/carte.pak", 20, *encodage::empreinte_depuis_hexadecimal(std::string(64, 'b'))}};
  return m;
}

// Each version is judged twice, by version_bien_formee alone and through valider_manifeste, so the
// two cannot drift apart.
TEST(Manifeste, GrammaireDesVersions) {
  struct Cas {
    std::string version;
    bool admise;
  };
  // The accepted shape is three dot-separated runs of digits, "-", a run of digits, ".g", then 7
  // to 40 lowercase hexadecimal digits. The bounds are tested on both sides: "abcdef" (6) and 41
  // letters fail, "abc1234" (7) and 40 letters pass. Leading zeros are allowed, and
  // 99999999999999999999 exceeds 64 bits yet passes, so the runs must be checked as digits and not
  // refused for failing to fit an integer.
  const std::vector<Cas> cas = {
      {.version = "0.4.2-1077.gf9f19a053", .admise = true},
      {.version = "0.3.0-12.gabc1234", .admise = true},
      {.version = "1.2.3-5.gabcdef0", .admise = true},
      {.version = "01.2.3-0.g" + std::string(40, 'f'), .admise = true},
      {.version = "00000000000000000001.2.3-99999999999999999999.g0123456", .admise = true},
      {.version = "1.2.3", .admise = false},
      {.version = "1.2-5.gabcdef0", .admise = false},
      {.version = "1.2.3.4-5.gabcdef0", .admise = false},
      {.version = "1.2.3-x.gabcdef0", .admise = false},
      {.version = "1.2.3-5.gabcdef", .admise = false},
      {.version = "1.2.3-5.gABCDEF0", .admise = false},
      {.version = "1.2.3-5.g" + std::string(41, 'a'), .admise = false},
      {.version = "1.2.3-.gabcdef0", .admise = false},
      {.version = "1..3-5.gabcdef0", .admise = false},
      {.version = "1.2.3-5gabcdef0", .admise = false},
      {.version = "1.2.3-5.gabcdef0 ", .admise = false},
      {.version = "1.2.3-5.gabcdeg0", .admise = false},
      {.version = "1.2.3-5.g-abcdef0", .admise = false},
      {.version = "v1.2.3-5.gabcdef0", .admise = false},
      {.version = "1.2.3-5.gabc.def0", .admise = false},
      {.version = "", .admise = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(version_bien_formee(c.version), c.admise);
    // The version goes into an otherwise sound manifest, so the verdict can depend on nothing
    // else.
    Manifeste m = valide();
    m.version = c.version;
    const auto verdict = valider_manifeste(m, publications);
    if (c.admise) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
      // read on a success.
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      // ASSERT_FALSE leaves the test at once, which keeps the next line from reading an error that
      // does not exist. The remaining cases are then not run.
      ASSERT_FALSE(verdict);
      // The message quotes the version as received, including a trailing space; for the empty
      // version the two guillemets enclose just their two padding spaces.
      EXPECT_EQ(verdict.error(), "version mal formée : « " + c.version + " »");
    }
  }
}

// One row of the validation table: the name labels the failure trace, the function alters a fresh
// copy of the sound manifest, and the message is compared in full, not by prefix.
struct CasDeValidation {
  std::string nom;
  std::function<void(Manifeste&)> modifier;
  std::string message;  // vide : admis
};

// Validation stops at its first defect. The rows with two defects pin the order: format, version,
// base before the file list, then file by file the path, duplicates and digest, then file/folder
// conflicts, the executable, and the total size last.
TEST(Manifeste, ValidationDansSonOrdre) {
  // A std::string, because two character pointers cannot be joined with +. The lambdas capture it
  // by reference, so it must be declared before the table and outlive it.
  const std::string pub = publications;
  const std::vector<CasDeValidation> cas = {
      {.nom = "valide", .modifier = [](Manifeste&) {}, .message = ""},
      {.nom = "format 2",
       .modifier = [](Manifeste& m) { m.format = 2; },
       .message = "format de manifeste inconnu : 2"},
      {.nom = "format 0 avant la version",
       .modifier =
           [](Manifeste& m) {
             // The version "x" is broken too, yet the message speaks of the format: an unknown
             // format ends validation before any other field is judged.
             m.format = 0;
             m.version = "x";
           },
       .message = "format de manifeste inconnu : 0"},
      {.nom = "version avant le commit",
       .modifier =
           [](Manifeste& m) {
             // "1.2.3" lacks the "-N.g…" suffix and the commit is far too short; the version is
             // the one reported.
             m.version = "1.2.3";
             m.commit = "x";
           },
       .message = "version mal formée : « 1.2.3 »"},
      {.nom = "commit en capitales",
       .modifier = [](Manifeste& m) { m.commit = "0123456789ABCDEF0123456789ABCDEF01234567"; },
       .message = "commit mal formé : « 0123456789ABCDEF0123456789ABCDEF01234567 »"},
      {.nom = "commit de 39",
       .modifier = [](Manifeste& m) { m.commit.pop_back(); },
       .message = "commit mal formé : « " + commit_valide.substr(0, 39) + " »"},
      {.nom = "commit de 41",
       .modifier = [](Manifeste& m) { m.commit += "0"; },
       .message = "commit mal formé : « " + commit_valide + "0 »"},
      // Base : préfixe, reste et hôte étranger.
      {.nom = "base égale aux publications",
       .modifier = [&](Manifeste& m) { m.base = pub; },
       .message = ""},
      {.nom = "base saison2/",
       .modifier = [&](Manifeste& m) { m.base = pub + "saison2/"; },
       .message = ""},
      {.nom = "base saison2 sans barre",
       .modifier = [&](Manifeste& m) { m.base = pub + "saison2"; },
       .message = ""},
      {.nom = "base saison2//x",
       .modifier = [&](Manifeste& m) { m.base = pub + "saison2//x"; },
       .message = "base mal formée : segment vide, « . » ou « .. » refusé : saison2//x"},
      {.nom = "base a?b",
       .modifier = [&](Manifeste& m) { m.base = pub + "a?b"; },
       .message = "base mal formée : " + pub + "a?b"},
      {.nom = "base a#b",
       .modifier = [&](Manifeste& m) { m.base = pub + "a#b"; },
       .message = "base mal formée : " + pub + "a#b"},
      {.nom = "base a%2Fb",
       .modifier = [&](Manifeste& m) { m.base = pub + "a%2Fb"; },
       .message = "base mal formée : " + pub + "a%2Fb"},
      {.nom = "base ../",
       .modifier = [&](Manifeste& m) { m.base = pub + "../"; },
       .message = "base mal formée : segment vide, « . » ou « .. » refusé : .."},
      {.nom = "base a\\b",
       .modifier = [&](Manifeste& m) { m.base = pub + "a\\b/"; },
       .message = "base mal formée : « \\ » refusé dans un chemin : a\\b"},
      {.nom = "base avec deux barres finales",
       .modifier = [&](Manifeste& m) { m.base = pub + "a//"; },
       .message = "base mal formée : segment vide, « . » ou « .. » refusé : a/"},
      {.nom = "base en http",
       .modifier = [](Manifeste& m) { m.base = "http://jeu.exemple/jeu/0.4.2/"; },
       .message = "base étrangère : http://jeu.exemple/jeu/0.4.2/"},
      {.nom = "base d'un autre hôte",
       .modifier = [](Manifeste& m) { m.base = "https://autre.exemple/jeu/"; },
       .message = "base étrangère : https://autre.exemple/jeu/"},
      {.nom = "base d'un hôte prolongé",
       .modifier = [](Manifeste& m) { m.base = "https://jeu.exemple.mal/jeu/"; },
       .message = "base étrangère : https://jeu.exemple.mal/jeu/"},
      {.nom = "base sans /jeu/",
       .modifier = [](Manifeste& m) { m.base = "https://jeu.exemple/jeu"; },
       .message = "base étrangère : https://jeu.exemple/jeu"},
      {.nom = "base avant les fichiers",
       .modifier =
           [](Manifeste& m) {
             // Two defects again: the foreign base wins over the empty file list.
             m.base = "https://x/";
             m.fichiers.clear();
           },
       .message = "base étrangère : https://x/"},
      {.nom = "sans fichier",
       .modifier = [](Manifeste& m) { m.fichiers.clear(); },
       .message = "manifeste sans fichier"},
      // Fichiers : le chemin d'abord, message inchangé.
      {.nom = "chemin absolu",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = "/x.pak"; },
       .message = "chemin absolu refusé : /x.pak"},
      {.nom = "chemin vide",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ""; },
       .message = "chemin vide"},
      // Noms réservés : au premier segment seulement, en toute casse.
      {.nom = "état réservé",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.json"; },
       .message = "nom réservé au launcher : .brisel_installation.json"},
      {.nom = "état réservé en capitales",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".BRISEL_installation.json"; },
       .message = "nom réservé au launcher : .BRISEL_installation.json"},
      {.nom = "marqueur comme dossier",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_maj_en_cours/x.pak"; },
       .message = "nom réservé au launcher : .brisel_maj_en_cours/x.pak"},
      {.nom = "marqueur en casse mêlée",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".Brisel_Maj_En_Cours"; },
       .message = "nom réservé au launcher : .Brisel_Maj_En_Cours"},
      {.nom = "état temporaire réservé",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.json.TMP"; },
       .message = "nom réservé au launcher : .brisel_installation.json.TMP"},
      // L'écriture suivante de l'état ou du marqueur retirerait un fichier publié sous un nom de
      // travail.
      {.nom = "nom de travail de l'état réservé",
       .modifier =
           [](Manifeste& m) {
             // The suffix is in capitals here and in lowercase in the next case; both are refused,
             // since reserved names are compared without regard to case.
             m.fichiers[1].chemin = ".brisel_installation.json.tmp-0123456789ABCDEF";
           },
       .message = "nom réservé au launcher : .brisel_installation.json.tmp-0123456789ABCDEF"},
      {.nom = "nom de travail du marqueur réservé",
       .modifier =
           [](Manifeste& m) {
             // The first segment alone decides, so using the working name as a folder does not get
             // round the reservation.
             m.fichiers[1].chemin = ".brisel_maj_en_cours.tmp-0123456789abcdef/a";
           },
       .message = "nom réservé au launcher : .brisel_maj_en_cours.tmp-0123456789abcdef/a"},
      {.nom = "réservé plus profond admis",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = "x/.brisel_installation.json"; },
       .message = ""},
      {.nom = "marqueur plus profond admis",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = "x/.brisel_maj_en_cours/y"; },
       .message = ""},
      {.nom = "nom voisin admis",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.jsonx"; },
       .message = ""},
      // Casse Unicode complète : « İ » (U+0130) devient « i̇ », pas « i ».
      {.nom = "İ n'est pas i",
       .modifier = [](Manifeste& m) { m.fichiers[1].chemin = ".br\xC4\xB0sel_installation.json"; },
       .message = ""},
      // Doublons, quelle que soit la casse ; le message donne le chemin du second.
      {.nom = "doublon exact",
       .modifier =
           [](Manifeste& m) {
             // Size and digest differ from the entry already present. The path alone makes a
             // duplicate.
             m.fichiers.push_back({"data/carte.pak", 1, empreinte_a});
           },
       .message = "chemin en double : data/carte.pak"},
      {.nom = "doublon de casse",
       .modifier =
           [](Manifeste& m) {
             // The paths differ only by case, and the message quotes "data/a.pak", the later
             // entry, as it was written.
             m.fichiers[1].chemin = "Data/A.pak";
             m.fichiers.push_back({"data/a.pak", 1, empreinte_a});
           },
       .message = "chemin en double : data/a.pak"},
      {.nom = "doublon de casse non ASCII",
       .modifier =
           [](Manifeste& m) {
             // Folding ASCII letters alone would leave "Î" and "É" distinct from "î" and "é" and
             // miss this duplicate.
             m.fichiers[1].chemin = "Île/É.pak";
             m.fichiers.push_back({"île/é.pak", 1, empreinte_a});
           },
       .message = "chemin en double : île/é.pak"},
      {.nom = "réservé avant le doublon",
       .modifier =
           [](Manifeste& m) {
             m.fichiers.push_back({".brisel_maj_en_cours", 1, empreinte_a});
           },
       .message = "nom réservé au launcher : .brisel_maj_en_cours"},
      {.nom = "doublon avant l'empreinte",
       .modifier =
           [](Manifeste& m) {
             // The entry must exist before its digest text can be set: pushed after the two files
             // of valide(), it has index 2. Its empty digest is replaced by the malformed "x" on
             // the next line.
             m.fichiers.push_back({"data/carte.pak", 1, {}});
             ranger_l_empreinte(m, 2, "x");
           },
       .message = "chemin en double : data/carte.pak"},
      // Empreintes.
      {.nom = "empreinte courte",
       .modifier = [](Manifeste& m) { ranger_l_empreinte(m, 1, std::string(63, 'a')); },
       .message = "empreinte mal formée pour data/carte.pak : « " + std::string(63, 'a') + " »"},
      {.nom = "empreinte en capitales",
       .modifier = [](Manifeste& m) { ranger_l_empreinte(m, 1, std::string(64, 'A')); },
       .message = "empreinte mal formée pour data/carte.pak : « " + std::string(64, 'A') + " »"},
      {.nom = "empreinte avant le fichier suivant",
       .modifier =
           [](Manifeste& m) {
             // The first file has a bad digest and the second an absolute path. The digest is
             // reported, so a file goes through its own checks before the next one is looked at; a
             // separate pass over the paths would have reported "/x" instead.
             ranger_l_empreinte(m, 0, "z");
             m.fichiers[1].chemin = "/x";
           },
       .message = "empreinte mal formée pour Brisel.exe : « z »"},
      // Fichier et dossier à la fois, quelle que soit la casse.
      {.nom = "a et a/b.pak",
       .modifier =
           [](Manifeste& m) {
             // "a" is a file, and "a/b.pak" makes the same name a parent folder, which no disk
             // layout can satisfy.
             m.fichiers.push_back({"a", 1, empreinte_a});
             m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
           },
       .message = "a est à la fois un fichier et un dossier"},
      {.nom = "a/b.pak puis a",
       .modifier =
           [](Manifeste& m) {
             // The same pair the other way round. The conflict must be found whether the file or
             // the folder comes first in the list.
             m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
             m.fichiers.push_back({"a", 1, empreinte_a});
           },
       .message = "a est à la fois un fichier et un dossier"},
      {.nom = "A et a/b.pak",
       .modifier =
           [](Manifeste& m) {
             // File and folder names are compared without regard to case, as for duplicates.
             m.fichiers.push_back({"A", 1, empreinte_a});
             m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
           },
       .message = "a est à la fois un fichier et un dossier"},
      {.nom = "dossier profond",
       .modifier =
           [](Manifeste& m) {
             // The clash is with an intermediate parent: "x/y/z/w.pak" implies the folders "x",
             // "x/y" and "x/y/z", and the second is the file "X/Y". Checking the immediate parent
             // alone would miss it.
             m.fichiers.push_back({"X/Y", 1, empreinte_a});
             m.fichiers.push_back({"x/y/z/w.pak", 1, empreinte_a});
           },
       .message = "x/y est à la fois un fichier et un dossier"},
      {.nom = "préfixe qui n'est pas un segment admis",
       .modifier =
           [](Manifeste& m) {
             // "ab" is a textual prefix of "abc/d" but not one of its folders. The folders implied
             // here are "abc" and "a", and neither is a file, so a plain prefix comparison would
             // refuse this manifest wrongly.
             m.fichiers.push_back({"ab", 1, empreinte_a});
             m.fichiers.push_back({"abc/d", 1, empreinte_a});
             m.fichiers.push_back({"a/b", 1, empreinte_a});
           },
       .message = ""},
      {.nom = "doublon avant le conflit",
       .modifier =
           [](Manifeste& m) {
             // The first two additions already conflict, yet the duplicate brought by the third is
             // reported. Conflicts are therefore judged once the pass over the files is over, not
             // as the entries arrive.
             m.fichiers.push_back({"a", 1, empreinte_a});
             m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
             m.fichiers.push_back({"A/B.PAK", 1, empreinte_a});
           },
       .message = "chemin en double : A/B.PAK"},
      // Exécutable.
      {.nom = "Jeu.EXE listé Jeu.EXE",
       .modifier =
           [](Manifeste& m) {
             // The extension is recognised in any case, provided the list spells the whole name
             // the same way.
             m.executable = "Jeu.EXE";
             m.fichiers[0].chemin = "Jeu.EXE";
           },
       .message = ""},
      {.nom = "jeu.exe listé Jeu.exe",
       .modifier =
           [](Manifeste& m) {
             // Unlike duplicates, the search for the executable in the list is case-sensitive:
             // "Jeu.exe" does not stand for "jeu.exe".
             m.executable = "jeu.exe";
             m.fichiers[0].chemin = "Jeu.exe";
           },
       .message = "l'exécutable jeu.exe n'est pas dans la liste des fichiers"},
      {.nom = "pas un .exe",
       .modifier = [](Manifeste& m) { m.executable = "data/carte.pak"; },
       .message = "l'exécutable n'est pas un .exe : data/carte.pak"},
      {.nom = "conflit avant l'exécutable",
       .modifier =
           [](Manifeste& m) {
             // "x" would fail the .exe check, but the file/folder conflict is reported first.
             m.executable = "x";
             m.fichiers.push_back({"a", 1, empreinte_a});
             m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
           },
       .message = "a est à la fois un fichier et un dossier"},
      {.nom = ".exe avant la liste",
       .modifier = [](Manifeste& m) { m.executable = "absent.txt"; },
       .message = "l'exécutable n'est pas un .exe : absent.txt"},
      {.nom = "exécutable dans un dossier",
       .modifier =
           [](Manifeste& m) {
             // The executable may sit in a subfolder; it is then named by its full relative path.
             m.executable = "bin/Brisel.Exe";
             m.fichiers[0].chemin = "bin/Brisel.Exe";
           },
       .message = ""},
      // Total des tailles (10 + 20 pour les deux autres) : exactement 2^64 - 1 passe, un octet de
      // plus déborde (la somme repliée valait 9 octets et passait l'espace libre).
      {.nom = "total de 2^64 - 1",
       .modifier =
           [](Manifeste& m) {
             // (2^64 - 1) - 21 + 20 + 1 = 2^64 - 1, the largest total that 64 bits can hold.
             m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max() - 21;
             m.fichiers.push_back({"b.pak", 1, empreinte_a});
           },
       .message = ""},
      {.nom = "total au-delà de 2^64",
       .modifier =
           [](Manifeste& m) {
             // (2^64 - 1) - 21 + 20 + 10 = 2^64 + 8. An unchecked 64-bit sum would wrap round to 8
             // and look tiny, so overflow has to be detected while adding.
             m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max() - 21;
             m.fichiers.push_back({"b.pak", 10, empreinte_a});
           },
       .message = "taille totale hors limites"},
      {.nom = "conflit avant le total",
       .modifier =
           [](Manifeste& m) {
             // The first size is already 2^64 - 1, so the sum overflows as well. The missing
             // executable is reported first: the total is judged after it.
             m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max();
             m.fichiers.push_back({"b.pak", 10, empreinte_a});
             m.executable = "absent.exe";
           },
       .message = "l'exécutable absent.exe n'est pas dans la liste des fichiers"},
  };
  for (const CasDeValidation& c : cas) {
    SCOPED_TRACE(c.nom);
    // Built anew for each case, so that no change leaks into the next one.
    Manifeste m = valide();
    c.modifier(m);
    // Taken after the change and before validation, to compare with at the end.
    const Manifeste avant = m;
    const auto verdict = valider_manifeste(m, publications);
    // An empty message marks a row that must be admitted, so a refusal can never be written down
    // as an empty text.
    if (c.message.empty()) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), c.message);
    }
    // Validation must leave the manifest as it found it, whether it admits or refuses it.
    EXPECT_EQ(m, avant);
  }
}

// Un chemin de 64 000 segments (128 Kio de manifeste) se valide, et ses conflits se voient,
// sans garder chacun de ses dossiers parents en entier.
TEST(Manifeste, CheminDeDizainesDeMilliersDeSegments) {
  // Starts with a capital so that the conflict added later has to be found through case folding.
  std::string profond = "D";
  // Starts at 1 because "D" is already the first segment: 64 000 segments in 127 999 bytes.
  // Keeping each parent folder as a full string would take 1 + 3 + 5 + … = 63 999² bytes, about
  // 4.1 billion, for this single entry.
  for (int i = 1; i < 64'000; ++i)
    profond += "/d";
  Manifeste m = valide();
  m.fichiers.push_back({profond, 1, empreinte_a});
  const auto admis = valider_manifeste(m, publications);
  // An error may quote the path, so it is cut to 200 bytes to keep a failure readable.
  EXPECT_TRUE(admis) << admis.error().substr(0, 200);
  // Three segments deep, this file has the same name, case aside, as the folder "D/d/d" implied by
  // the long path.
  m.fichiers.push_back({"d/D/d", 1, empreinte_a});
  const auto refuse = valider_manifeste(m, publications);
  ASSERT_FALSE(refuse);
  // Neither entry spells it "d/d/d": the file is "d/D/d" and the folder "D/d/d". The conflict
  // message gives the case-folded name.
  EXPECT_EQ(refuse.error(), "d/d/d est à la fois un fichier et un dossier");
}

// Other tests search this text for the fragment "format": 1 with its space, for the runs of 64 "a"
// and 64 "b", and for the object {"x": [1, 2]}. Respelling one of them makes find fail, and the
// replace that follows then throws. Unknown keys are present both at the root and inside a file
// entry.
constexpr const char* texte_complet = R"({
  "format": 1,
  "version": "0.4.2-1077.gf9f19a053",
  "base": "https://jeu.exemple/jeu/0.4.2/",
  "executable": "Brisel.exe",
  "publie_le": "2024-05-01",
  "taille_totale": 30,
  "commit": "0123456789abcdef0123456789abcdef01234567",
  "nouveautes": ["Une ligne", "Une autre"],
  "inconnue": {"x": [1, 2]},
  "fichiers": [
    {"chemin": "Brisel.exe", "taille": 10, "empreinte": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "en_plus": true},
    {"chemin": "data/carte.pak", "taille": 18446744073709551615, "empreinte": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}
  ]
})";

// Reading and validation are checked in turn on the same text: it reads without error although its
// sizes are too large to be admitted together.
TEST(Manifeste, AnalyseUnTexteCompletEtIgnoreLesClesInconnues) {
  auto m = manifeste_depuis_texte(texte_complet);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->version, "0.4.2-1077.gf9f19a053");
  EXPECT_EQ(m->publie_le, std::optional<std::string>("2024-05-01"));
  // The declared total is read as given. Nothing here compares it with the real sum of the sizes.
  EXPECT_EQ(m->taille_totale, std::optional<std::uint64_t>(30));
  EXPECT_EQ(m->nouveautes, (std::vector<std::string>{"Une ligne", "Une autre"}));
  ASSERT_EQ(m->fichiers.size(), 2u);
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double, which would round it to 2^64.
  // Reading through either type would lose the exact value.
  EXPECT_EQ(m->fichiers[1].taille, 18446744073709551615ull);
  // Chaque taille se lit sur 64 bits entiers, mais 10 + (2^64 - 1) dépasse 2^64 : la validation
  // refuse le total, et admet le même manifeste dont la grande taille laisse place à l'autre.
  auto verdict = valider_manifeste(*m, publications);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "taille totale hors limites");
  Manifeste juste = *m;
  // 10 + (2^64 - 11) = 2^64 - 1 just fits. The declared total is still 30 and the manifest is
  // admitted all the same, so validation does not check that field against the sum.
  juste.fichiers[1].taille -= 10;
  EXPECT_TRUE(valider_manifeste(juste, publications));
}

// Une empreinte mal formée se lit, et la validation la refuse
// avec son texte tel qu'il a été reçu ; la première dans l'ordre des fichiers est celle nommée.
TEST(Manifeste, UneEmpreinteMalFormeeEstRefuseeAvecSonTexte) {
  const std::string b(64, 'b');
  const struct {
    std::string dans_le_texte;  // ce qui remplace l'empreinte du second fichier
    std::string recue;          // le texte que le message cite
  } cas[] = {
      {.dans_le_texte = std::string(64, 'B'), .recue = std::string(64, 'B')},
      {.dans_le_texte = std::string(63, 'b'), .recue = std::string(63, 'b')},
      {.dans_le_texte = std::string(65, 'b'), .recue = std::string(65, 'b')},
      {.dans_le_texte = std::string(63, 'b') + "g", .recue = std::string(63, 'b') + "g"},
      {.dans_le_texte = "", .recue = ""},
      {.dans_le_texte = "\\u00e9" + std::string(63, 'b'), .recue = "é" + std::string(63, 'b')},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.dans_le_texte);
    std::string texte = texte_complet;
    // The run of 64 "b" occurs once, in the second file's entry, so the first file keeps its sound
    // digest.
    texte.replace(texte.find(b), b.size(), c.dans_le_texte);
    const auto lu = manifeste_depuis_texte(texte);
    // A malformed digest is not a reading error. The text is kept with the entry so that
    // validation can quote it later.
    ASSERT_TRUE(lu) << lu.error();
    const auto verdict = valider_manifeste(*lu, publications);
    ASSERT_FALSE(verdict);
    // The sizes in this text also exceed 2^64 together, yet the digest is what gets reported:
    // digests are judged before the total.
    EXPECT_EQ(verdict.error(), "empreinte mal formée pour data/carte.pak : « " + c.recue + " »");
  }
  // Deux empreintes mal formées : la première est nommée.
  std::string texte = texte_complet;
  // The second file is damaged first. The order of these edits plays no part; the order of the
  // entries decides which digest is named.
  texte.replace(texte.find(b), b.size(), "z");
  texte.replace(texte.find(std::string(64, 'a')), 64, "y");
  const auto lu = manifeste_depuis_texte(texte);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(valider_manifeste(*lu, publications).error(),
            "empreinte mal formée pour Brisel.exe : « y »");
}

// Une clé inconnue trop imbriquée rend tout le manifeste illisible, avec un message clair.
TEST(Manifeste, UnDocumentTropImbriqueEstIllisible) {
  std::string texte = texte_complet;
  const std::string inconnue = R"({"x": [1, 2]})";
  // The brackets balance, so this is well-formed JSON refused for its depth alone. Although the
  // key would be ignored, its value still has to be parsed, which is why the limit covers it too.
  texte.replace(texte.find(inconnue), inconnue.size(),
                std::string(100'000, '[') + std::string(100'000, ']'));
  const auto lu = manifeste_depuis_texte(texte);
  ASSERT_FALSE(lu);
  EXPECT_EQ(lu.error(), "document trop imbriqué : plus de 512 niveaux de listes et d'objets");
}

// For the publication date and the declared total, an absent key and a null one both give an empty
// optional.
TEST(Manifeste, ClesFacultativesAbsentesOuNulles) {
  // Removing keys from a parsed value and writing it back avoids depending on where the commas
  // fall in the text.
  auto valeur = json::lire(texte_complet).value();
  valeur.erase("publie_le");
  valeur.erase("taille_totale");
  valeur.erase("nouveautes");
  auto sans = manifeste_depuis_texte(json::ecrire_compact(valeur));
  ASSERT_TRUE(sans) << sans.error();
  EXPECT_EQ(sans->publie_le, std::nullopt);
  EXPECT_EQ(sans->taille_totale, std::nullopt);
  EXPECT_TRUE(sans->nouveautes.empty());
  // Puts the keys erased above back with a null value. "nouveautes" stays absent on purpose: null
  // is a reading error for that key, as the next test shows.
  valeur["publie_le"] = nullptr;
  valeur["taille_totale"] = nullptr;
  auto nulles = manifeste_depuis_texte(json::ecrire_compact(valeur));
  ASSERT_TRUE(nulles) << nulles.error();
  EXPECT_EQ(nulles->publie_le, std::nullopt);
  EXPECT_EQ(nulles->taille_totale, std::nullopt);
}

// Types faux, clés manquantes, texte en trop : des échecs de lecture, pas des refus.
TEST(Manifeste, DefautsDeLecture) {
  // Parsed once. Each altered case works on its own copy of it.
  const auto base = json::lire(texte_complet).value();
  struct Cas {
    std::string nom;
    std::function<std::string()> texte;
  };
  // Returns a function that builds the altered text when called. It captures by value because f is
  // a parameter that is gone by the time the case runs.
  const auto modifie = [&](std::function<void(Json&)> f) {
    return [base, f] {
      // The captured value is const inside the lambda, and a fresh copy also keeps the original
      // intact if the function is called again.
      Json v = base;
      f(v);
      return json::ecrire_compact(v);
    };
  };
  // Integers are read strictly: 4294967296 is 2^32, one more than a 32-bit format can hold, and a
  // number written as text is not converted. One bad entry or one missing required key fails the
  // whole reading.
  const std::vector<Cas> cas = {
      {.nom = "format négatif", .texte = modifie([](Json& v) { v["format"] = -1; })},
      {.nom = "format fractionnaire",
       .texte =
           [] {
             // The length 11 is that of "format": 1, quotes and space included. The same count
             // serves the other two cases that edit the text directly.
             std::string t = texte_complet;
             return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1.5");
           }},
      {.nom = "format 1.0",
       .texte =
           [] {
             // 1.0 equals 1 but is refused: the number must be written as an integer.
             std::string t = texte_complet;
             return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1.0");
           }},
      {.nom = "format au-delà de 32 bits",
       .texte = modifie([](Json& v) { v["format"] = 4294967296ull; })},
      {.nom = "format en texte", .texte = modifie([](Json& v) { v["format"] = "1"; })},
      {.nom = "version absente", .texte = modifie([](Json& v) { v.erase("version"); })},
      {.nom = "base nulle", .texte = modifie([](Json& v) { v["base"] = nullptr; })},
      {.nom = "exécutable absent", .texte = modifie([](Json& v) { v.erase("executable"); })},
      {.nom = "commit absent", .texte = modifie([](Json& v) { v.erase("commit"); })},
      {.nom = "fichiers absents", .texte = modifie([](Json& v) { v.erase("fichiers"); })},
      {.nom = "fichiers en objet",
       .texte = modifie([](Json& v) { v["fichiers"] = Json::object(); })},
      {.nom = "publie_le nombre", .texte = modifie([](Json& v) { v["publie_le"] = 3; })},
      {.nom = "taille_totale négative", .texte = modifie([](Json& v) { v["taille_totale"] = -3; })},
      {.nom = "nouveautes nulles", .texte = modifie([](Json& v) { v["nouveautes"] = nullptr; })},
      {.nom = "nouveautes avec un nombre", .texte = modifie([](Json& v) {
                                             // A single item that is not text makes the whole
                                             // list, and with it the manifest, unreadable.
                                             v["nouveautes"] = {"a", 2};
                                           })},
      {.nom = "fichier sans taille",
       .texte = modifie([](Json& v) { v["fichiers"][0].erase("taille"); })},
      {.nom = "fichier sans empreinte",
       .texte = modifie([](Json& v) { v["fichiers"][1].erase("empreinte"); })},
      {.nom = "fichier sans chemin",
       .texte = modifie([](Json& v) { v["fichiers"][1].erase("chemin"); })},
      {.nom = "taille négative",
       .texte = modifie([](Json& v) { v["fichiers"][0]["taille"] = -1; })},
      {.nom = "fichier en texte",
       .texte = modifie([](Json& v) { v["fichiers"][0] = "Brisel.exe"; })},
      {.nom = "racine en tableau", .texte = [] { return std::string("[1]"); }},
      {.nom = "texte après la valeur", .texte = [] { return std::string(texte_complet) + " x"; }},
      {.nom = "clé en double",
       .texte =
           [] {
             std::string t = texte_complet;
             // The repetition has to be made in the text, since an object already parsed holds one
             // value per key. It is refused even though both values agree.
             return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1, \"format\": 1");
           }},
      {.nom = "vide", .texte = [] { return std::string(); }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string texte = c.texte();
    const auto lu = manifeste_depuis_texte(texte);
    // The wording of reading errors is left free. What counts is that reading fails and gives a
    // reason that is not empty.
    ASSERT_FALSE(lu);
    EXPECT_FALSE(lu.error().empty());
  }
  // Des blancs après la valeur sont admis.
  EXPECT_TRUE(manifeste_depuis_texte(std::string(texte_complet) + " \n\t "));
}

// Un manifeste dont la carte nomme sa liste de blocs par ce texte JSON, mis tel quel.
std::string manifeste_dont_la_carte_a_pour_blocs(std::string_view blocs) {
  // Here the pack comes first, the executable second and the accented file third, unlike in
  // texte_complet. The block text goes in without quotes, so a case can supply any JSON type. The
  // mixed capitals in the names serve the comparisons without regard to case.
  return R"({"format":1,"version":"0.4.2-1077.gf9f19a053","base":"https://jeu.exemple/jeu/0.4.2/",)"
         R"("executable":"Brisel.exe","commit":"0123456789abcdef0123456789abcdef01234567",)"
         R"("fichiers":[{"chemin":"data/Carte.pak","taille":20,"empreinte":")" +
         std::string(64, 'b') + R"(","blocs":)" + std::string(blocs) +
         R"(},{"chemin":"Brisel.exe","taille":10,"empreinte":")" + std::string(64, 'a') +
         R"("},{"chemin":"Données/Été.pak","taille":1,"empreinte":")" + std::string(64, 'a') +
         R"("}]})";
}

// Builds the JSON object that names a block list. The size is passed as text so that a case can
// write "-1", "1.5", a quoted number or one beyond 64 bits. Nothing is escaped: the caller writes
// JSON escapes itself, such as two backslashes to get one.
std::string blocs_de(std::string_view chemin, std::string_view taille, std::string_view empreinte) {
  return R"({"chemin":")" + std::string(chemin) + R"(","taille":)" + std::string(taille) +
         R"(,"empreinte":")" + std::string(empreinte) + R"("})";
}

// Une liste de blocs bonne est lue dans l'entrée ; une mauvaise ne refuse jamais le manifeste,
// dont l'entrée se lit alors comme sans liste.
TEST(Manifeste, ListeDeBlocsNommeeParUneEntree) {
  const std::string c(64, 'c');
  const auto empreinte_c = *encodage::empreinte_depuis_hexadecimal(c);
  // 67108864 bytes, the largest size admitted for a block list. The table tests it and the value
  // one above.
  const std::string max = std::to_string(64ull * 1024 * 1024);
  // The expected outcome has two independent parts: the list found in the entry, if any, and
  // whether a line explains its absence.
  struct Cas {
    std::string nom;
    std::string blocs;  // le texte JSON de la clé « blocs »
    // Left empty when the entry must read as if it had no list.
    std::optional<ListeDeBlocsNommee> attendue;
    bool ligne = false;  // une raison d'écarter la liste est gardée pour la sortie d'erreur
  };
  // Lists are dropped in two ways. A wrong type, a missing field, a number that is not an unsigned
  // 64-bit integer or a malformed digest drops the list silently. A list that reads well but has a
  // refused path, a size outside 1 to 67108864, or the path of a listed file leaves a line. That
  // last comparison ignores case and covers files that come after the pack, such as "BRISEL.EXE",
  // so it cannot be settled from the entries read before it.
  const std::vector<Cas> cas = {
      {.nom = "bonne",
       .blocs = blocs_de(".blocs/data/Carte.pak.json", "1234", c),
       .attendue = ListeDeBlocsNommee{".blocs/data/Carte.pak.json", 1234, empreinte_c}},
      {.nom = "clé inconnue ignorée",
       .blocs = R"({"x":[1,{"y":2}],"chemin":"b/c.json","taille":5,"empreinte":")" + c + "\"}",
       .attendue = ListeDeBlocsNommee{"b/c.json", 5, empreinte_c}},
      {.nom = "64 Mio tout juste",
       .blocs = blocs_de("b.json", max, c),
       .attendue = ListeDeBlocsNommee{"b.json", 64ull * 1024 * 1024, empreinte_c}},
      {.nom = "accents admis",
       .blocs = blocs_de("Données/é.json", "9", c),
       .attendue = ListeDeBlocsNommee{"Données/é.json", 9, empreinte_c}},
      {.nom = "null", .blocs = "null"},
      {.nom = "texte", .blocs = R"(".blocs/x.json")"},
      {.nom = "entier", .blocs = "5"},
      {.nom = "booléen", .blocs = "true"},
      {.nom = "liste", .blocs = R"([".blocs/x.json",5,"c"])"},
      {.nom = "objet vide", .blocs = "{}"},
      {.nom = "empreinte absente", .blocs = R"({"chemin":"b.json","taille":5})"},
      {.nom = "chemin d'un autre type",
       .blocs = R"({"chemin":5,"taille":5,"empreinte":")" + c + "\"}"},
      {.nom = "chemin objet",
       .blocs = R"({"chemin":{"a":"b"},"taille":5,"empreinte":")" + c + "\"}"},
      {.nom = "chemin null", .blocs = R"({"chemin":null,"taille":5,"empreinte":")" + c + "\"}"},
      {.nom = "taille texte", .blocs = blocs_de("b.json", "\"5\"", c)},
      {.nom = "taille négative", .blocs = blocs_de("b.json", "-1", c)},
      {.nom = "taille fractionnaire", .blocs = blocs_de("b.json", "1.5", c)},
      {.nom = "taille au-delà de 64 bits", .blocs = blocs_de("b.json", "18446744073709551616", c)},
      {.nom = "empreinte en capitales", .blocs = blocs_de("b.json", "5", std::string(64, 'C'))},
      {.nom = "empreinte courte", .blocs = blocs_de("b.json", "5", std::string(63, 'c'))},
      {.nom = "empreinte non hexadécimale", .blocs = blocs_de("b.json", "5", std::string(64, 'g'))},
      {.nom = "empreinte entière", .blocs = R"({"chemin":"b.json","taille":5,"empreinte":7})"},
      {.nom = "chemin vide", .blocs = blocs_de("", "5", c), .ligne = true},
      {.nom = "chemin absolu", .blocs = blocs_de("/b.json", "5", c), .ligne = true},
      {.nom = "remontée", .blocs = blocs_de("a/../b.json", "5", c), .ligne = true},
      {.nom = "contre-oblique", .blocs = blocs_de(R"(a\\b.json)", "5", c), .ligne = true},
      {.nom = "deux-points", .blocs = blocs_de("C:b.json", "5", c), .ligne = true},
      {.nom = "segment final en point", .blocs = blocs_de("b.", "5", c), .ligne = true},
      {.nom = "taille nulle", .blocs = blocs_de("b.json", "0", c), .ligne = true},
      {.nom = "plus de 64 Mio",
       .blocs = blocs_de("b.json", std::to_string(64ull * 1024 * 1024 + 1), c),
       .ligne = true},
      // Le chemin d'un fichier, quelle que soit la casse : le sien, un autre, un non ASCII.
      {.nom = "son propre chemin", .blocs = blocs_de("data/Carte.pak", "5", c), .ligne = true},
      {.nom = "son chemin en minuscules",
       .blocs = blocs_de("data/carte.pak", "5", c),
       .ligne = true},
      {.nom = "un autre fichier en capitales",
       .blocs = blocs_de("BRISEL.EXE", "5", c),
       .ligne = true},
      {.nom = "un fichier non ASCII en capitales",
       .blocs = blocs_de("DONNÉES/ÉTÉ.PAK", "5", c),
       .ligne = true},
  };
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    const auto lu = manifeste_depuis_texte(manifeste_dont_la_carte_a_pour_blocs(k.blocs));
    ASSERT_TRUE(lu) << lu.error();
    // Whatever happens to the block list, the manifest that carries it stays valid.
    EXPECT_TRUE(valider_manifeste(*lu, publications));
    ASSERT_EQ(lu->fichiers.size(), 3u);
    EXPECT_EQ(lu->fichiers[0].chemin, "data/Carte.pak");
    EXPECT_EQ(lu->fichiers[0].taille, 20u);
    // Presence is compared on its own first. The condition below then avoids dereferencing an
    // empty optional while letting the remaining checks run after a mismatch.
    EXPECT_EQ(lu->fichiers[0].blocs.has_value(), k.attendue.has_value());
    if (k.attendue && lu->fichiers[0].blocs) {
      EXPECT_EQ(*lu->fichiers[0].blocs, *k.attendue);
    }
    // The other two entries name no list and must not receive the one meant for the pack.
    EXPECT_FALSE(lu->fichiers[1].blocs);
    EXPECT_FALSE(lu->fichiers[2].blocs);
    if (k.ligne) {
      // Exactly one line for one dropped list; the assertion also protects the index below.
      ASSERT_EQ(lu->listes_de_blocs_ecartees.size(), 1u);
      // The prefix alone is fixed, and it names the file that carries the list. The reason after
      // it may be reworded freely.
      EXPECT_TRUE(lu->listes_de_blocs_ecartees[0].starts_with(
          "liste de blocs de data/Carte.pak écartée : "))
          << lu->listes_de_blocs_ecartees[0];
    } else {
      // Covers both the lists that were kept and those dropped silently.
      EXPECT_TRUE(lu->listes_de_blocs_ecartees.empty());
    }
  }
}

// Sans clé « blocs », rien ne change : aucune entrée n'a de liste, aucune ligne n'est écrite.
TEST(Manifeste, SansListeDeBlocsRienNeChange) {
  const auto lu = manifeste_depuis_texte(texte_complet);
  ASSERT_TRUE(lu) << lu.error();
  for (const FichierDuManifeste& f : lu->fichiers)
    EXPECT_FALSE(f.blocs);
  EXPECT_TRUE(lu->listes_de_blocs_ecartees.empty());
}

// Une liste refusée n'emporte pas celle d'un autre fichier, et un manifeste refusé pour une autre
// raison l'est toujours, liste ou non.
TEST(Manifeste, UneListeRefuseeNeTouchePasLesAutres) {
  // "BRISEL.exe" is the executable's own path apart from case, so the pack's list is dropped.
  std::string texte =
      manifeste_dont_la_carte_a_pour_blocs(blocs_de("BRISEL.exe", "5", std::string(64, 'c')));
  // Begins with a comma because it is inserted after the last field of an existing object.
  const std::string bonne =
      R"(,"blocs":)" + blocs_de(".blocs/Brisel.exe.json", "7", std::string(64, 'd'));
  // The first run of 64 "a" belongs to the executable, which comes before the accented file.
  // Adding 65 skips the 64 digits and the closing quote, so the insertion stays inside that
  // entry's object.
  const std::size_t exe = texte.find(std::string(64, 'a')) + 65;
  texte.insert(exe, bonne);
  const auto lu = manifeste_depuis_texte(texte);
  ASSERT_TRUE(lu) << lu.error();
  // The pack loses its list while the executable, read after it, keeps its own.
  EXPECT_FALSE(lu->fichiers[0].blocs);
  ASSERT_TRUE(lu->fichiers[1].blocs);
  EXPECT_EQ(lu->fichiers[1].blocs->chemin, ".blocs/Brisel.exe.json");
  EXPECT_EQ(lu->fichiers[1].blocs->taille, 7u);

  std::string sans_format =
      manifeste_dont_la_carte_a_pour_blocs(blocs_de("b.json", "5", std::string(64, 'c')));
  // The 11 characters are "format":1, with its comma, so the rest stays well-formed JSON. The
  // block list here is a good one, and reading still fails for the missing required key.
  sans_format.replace(sans_format.find(R"("format":1,)"), 11, "");
  EXPECT_FALSE(manifeste_depuis_texte(sans_format));
}

TEST(Manifeste, AdressesTireesDeLaConfiguration) {
  // The first value is a host with its port, carried unchanged into both addresses.
  const Configuration configuration{"127.0.0.1:8443", ""};
  // The final slash matters: an address of this form is the prefix that a manifest's base is
  // compared with, and the manifest's own name is appended directly to it.
  EXPECT_EQ(url_des_publications(configuration), "https://127.0.0.1:8443/jeu/");
  EXPECT_EQ(url_du_manifeste(configuration), "https://127.0.0.1:8443/jeu/manifeste.json");
}

}  // namespace
}  // namespace brisel
