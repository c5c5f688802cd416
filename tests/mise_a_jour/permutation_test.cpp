// Le dossier temporaire, la permutation et le retour en arrière sur le vrai système de
// fichiers : chaque situation laissée entre deux courses reprise par l'étape suivante, les
// dossiers étrangers refusés sans rien toucher, l'élagage qui ne suit pas les liens, le
// scellement et l'échange avec ses retours en arrière.

#include "mise_a_jour/permutation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "jeu/etat_local.hpp"
#include "liens_d_essai.hpp"
#include "plateforme/entrees.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;

// Follows the path exactly as the caller gave it: "//" and "/srv/Jeu/.." are quoted unnormalised
// in the expected errors.
const std::string refus_de_racine =
    " ne peut pas servir de dossier d'installation (choisissez un sous-dossier)";

// The rule is an argument, so the Windows cases also run on the other systems, on plain strings
// and without touching the disk.
TEST(DossiersVoisins, ParentEtNomSelonLaRegleWindows) {
  struct Cas {
    std::string chemin;
    std::optional<ParentEtNom> attendu;
  };
  // A trailing separator, a doubled one and a final "." vanish before the split, so
  // "D:/Jeux//Brisel/." gives "D:/Jeux" and "Brisel". The parent keeps its separator when it is a
  // root ("D:\"). A path with no name of its own gives nullopt: a drive, a network share, a final
  // ".." or an empty string.
  const Cas cas[] = {
      {.chemin = "C:\\Users\\nom\\AppData\\Local\\Brisel\\Jeu",
       .attendu = ParentEtNom{"C:\\Users\\nom\\AppData\\Local\\Brisel", "Jeu"}},
      {.chemin = "D:\\Jeux", .attendu = ParentEtNom{"D:\\", "Jeux"}},
      {.chemin = "D:\\Jeux\\Brisel\\", .attendu = ParentEtNom{"D:\\Jeux", "Brisel"}},
      {.chemin = "D:/Jeux//Brisel/.", .attendu = ParentEtNom{"D:/Jeux", "Brisel"}},
      {.chemin = "\\\\serveur\\partage\\Jeux",
       .attendu = ParentEtNom{"\\\\serveur\\partage\\", "Jeux"}},
      {.chemin = "E:\\", .attendu = std::nullopt},
      {.chemin = "E:", .attendu = std::nullopt},
      {.chemin = "E:\\.", .attendu = std::nullopt},
      {.chemin = "\\\\serveur\\partage", .attendu = std::nullopt},
      {.chemin = "\\\\serveur\\partage\\", .attendu = std::nullopt},
      {.chemin = "D:\\Jeux\\..", .attendu = std::nullopt},
      {.chemin = "D:\\Jeux\\..\\", .attendu = std::nullopt},
      {.chemin = "", .attendu = std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(parent_et_nom(c.chemin, RegleDeChemin::windows), c.attendu);
  }
  // The same refusal seen one level up: where parent_et_nom gives nullopt, dossiers_voisins
  // returns an error that names the path.
  auto racine = dossiers_voisins(fs::path("E:\\"), RegleDeChemin::windows);
  ASSERT_FALSE(racine);
  EXPECT_EQ(racine.error(), "E:\\" + refus_de_racine);
}

TEST(DossiersVoisins, CheminsNatifs) {
  struct Cas {
    std::string jeu;
    std::expected<DossiersDeLaMiseAJour, std::string> attendu;
  };
  // The neighbours are the normalised game path with a suffix added, so "/srv/Brisel/Jeu/./" gives
  // "/srv/Brisel/Jeu.maj" and not a folder inside the game. On the non-Windows side, a byte that
  // is not valid UTF-8 stays raw in the game path but becomes U+FFFD in the two neighbours.
  const Cas cas[] = {
#ifdef _WIN32
      {"C:\\Brisel\\Jeu",
       DossiersDeLaMiseAJour{"C:\\Brisel\\Jeu", "C:\\Brisel\\Jeu.maj", "C:\\Brisel\\Jeu.ancien"}},
      {.jeu = "C:\\Brisel\\Jeu\\.\\",
       .attendu = DossiersDeLaMiseAJour{"C:\\Brisel\\Jeu", "C:\\Brisel\\Jeu.maj",
                                        "C:\\Brisel\\Jeu.ancien"}},
      {.jeu = "D:\\Jeu",
       .attendu = DossiersDeLaMiseAJour{"D:\\Jeu", "D:\\Jeu.maj", "D:\\Jeu.ancien"}},
      {.jeu = "\\\\serveur\\partage\\Jeu",
       .attendu =
           DossiersDeLaMiseAJour{"\\\\serveur\\partage\\Jeu", "\\\\serveur\\partage\\Jeu.maj",
                                 "\\\\serveur\\partage\\Jeu.ancien"}},
      {.jeu = "C:\\", .attendu = std::unexpected("C:\\" + refus_de_racine)},
      {.jeu = "\\\\serveur\\partage",
       .attendu = std::unexpected("\\\\serveur\\partage" + refus_de_racine)},
      {.jeu = "C:\\Brisel\\..", .attendu = std::unexpected("C:\\Brisel\\.." + refus_de_racine)},
#else
      {"/srv/Brisel/Jeu",
       DossiersDeLaMiseAJour{"/srv/Brisel/Jeu", "/srv/Brisel/Jeu.maj", "/srv/Brisel/Jeu.ancien"}},
      {.jeu = "/srv/Brisel/Jeu/./",
       .attendu = DossiersDeLaMiseAJour{"/srv/Brisel/Jeu", "/srv/Brisel/Jeu.maj",
                                        "/srv/Brisel/Jeu.ancien"}},
      {.jeu = "/Jeu", .attendu = DossiersDeLaMiseAJour{"/Jeu", "/Jeu.maj", "/Jeu.ancien"}},
      {.jeu = "/srv/J\xffu",
       .attendu =
           DossiersDeLaMiseAJour{"/srv/J\xffu", "/srv/J\uFFFDu.maj", "/srv/J\uFFFDu.ancien"}},
      {.jeu = "/", .attendu = std::unexpected("/" + refus_de_racine)},
      {.jeu = "//", .attendu = std::unexpected("//" + refus_de_racine)},
      {.jeu = "/srv/Jeu/..", .attendu = std::unexpected("/srv/Jeu/.." + refus_de_racine)},
#endif
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.jeu);
    EXPECT_EQ(dossiers_voisins(fs::path(c.jeu)), c.attendu);
  }
}

// Un arbre lu sans suivre les liens : chemin relatif -> contenu, "/" pour un dossier,
// "-> cible" pour un lien ; un fichier d'état est résumé par sa version.
using Arbre = std::map<std::string, std::string>;

// Binary mode keeps line endings as they are on Windows. A file that cannot be opened reads as an
// empty string, so absence has to be tested separately.
std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void ecrire(const fs::path& chemin, const std::string& contenu) {
  fs::create_directories(chemin.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the next
  // line can read, rename or delete the file. An existing file is replaced, not extended.
  std::ofstream(chemin, std::ios::binary) << contenu;
}

// The text of a state file holds modification dates that change from run to run, so the tables
// compare only its version, as in "état 0.3.0-12.gabc1234". A state that cannot be parsed gets its
// own text and does not stop the test.
std::string contenu_resume(const fs::path& fichier) {
  if (fichier.filename() == nom_du_fichier_d_etat) {
    auto etat = etat_local_depuis_texte(lire(fichier));
    return etat ? "état " + etat->version : "état illisible";
  }
  return lire(fichier);
}

#ifdef _WIN32
// La bibliothèque C++ de MinGW traverse les jonctions : l'arbre est lu par la plateforme,
// qui ne les suit pas.
void lire_l_arbre(const fs::path& racine, const fs::path& dossier, Arbre& a) {
  const std::vector<fs::path> noms = plateforme::lister_dossier(dossier).value();
  for (const fs::path& nom : noms) {
    const fs::path chemin = dossier / nom;
    // Generic separators give "data/a.pak" on Windows too, so the same expected tables serve both
    // systems.
    const std::string relatif = chemin.lexically_relative(racine).generic_string();
    const auto genre = plateforme::etat_sans_suivre(chemin).value().genre;
    if (genre == plateforme::GenreDEntree::lien) {
      a[relatif] = "-> " + essai::cible_du_lien(chemin);
    } else if (genre == plateforme::GenreDEntree::dossier) {
      a[relatif] = "/";
      // The first root is passed down unchanged, so keys stay relative to the top of the tree at
      // every depth. A link is recorded above and not entered.
      lire_l_arbre(racine, chemin, a);
    } else {
      a[relatif] = contenu_resume(chemin);
    }
  }
}
#endif

// The root itself has no entry: an absent folder and an empty one both give an empty map. Tests
// that need to tell them apart check existence on their own.
Arbre arbre(const fs::path& racine) {
  Arbre a;
  // The directory iterator throws on a missing path, and several expected states have no folder at
  // all.
  if (!essai::existe_sans_suivre(racine))
    return a;
#ifdef _WIN32
  lire_l_arbre(racine, racine, a);
#else
  // By default this iterator does not enter links to directories, so what lies behind a link stays
  // out of the map.
  for (auto it = fs::recursive_directory_iterator(racine); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relatif = it->path().lexically_relative(racine).string();
    // The link test has to come first: is_directory follows links, and a link to a folder would
    // otherwise be recorded as "/".
    if (it->is_symlink()) {
      a[relatif] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      a[relatif] = "/";
    } else {
      a[relatif] = contenu_resume(it->path());
    }
  }
#endif
  return a;
}

// Sizes and digests are computed from the given contents, so a file written with the same text
// matches its entry. The first pair names the executable, so the list must hold at least one.
Manifeste manifeste_de(std::vector<std::pair<std::string, std::string>> fichiers) {
  Manifeste m;
  m.format = 1;
  m.version = "0.4.2-1077.gf9f19a053";
  m.executable = fichiers.front().first;
  m.commit = std::string(40, 'c');
  for (const auto& [chemin, contenu] : fichiers) {
    m.fichiers.push_back({chemin, contenu.size(), essai::sha256(contenu)});
  }
  return m;
}

// A readable state with no files listed is enough to mark a folder as installed by the launcher;
// its version differs from that of manifeste_de, so a rewritten state shows up.
const std::string etat_texte =
    etat_local_en_texte(EtatLocal{1, "0.3.0-12.gabc1234", "Jeu.exe", {}});
// Has to carry the same version as the state text above, since contenu_resume builds its summary
// from it.
const std::string etat_resume = "état 0.3.0-12.gabc1234";
const std::string marqueur_texte(contenu_du_marqueur);

// The game, temporary and former folders are neighbours under parent_, which the table tests wipe
// between cases. racine_ is one level higher, so files placed directly in it lie outside the
// folders that the steps handle.
class Permutation : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = racine_ / "Brisel";
    // Nothing exists under racine_ yet: the three paths are worked out without the folders being
    // there.
    auto voisins = dossiers_voisins(parent_ / "Jeu");
    ASSERT_TRUE(voisins) << voisins.error();
    d_ = *voisins;
  }

  // Un dossier qui porte l'état, avec ses fichiers.
  void installer(const fs::path& dossier, const Arbre& fichiers) {
    // Creates the folder even when the list of files is empty; the state written last is what
    // makes the steps recognise it as their own.
    fs::create_directories(dossier);
    for (const auto& [chemin, contenu] : fichiers)
      ecrire(dossier / chemin, contenu);
    ecrire(dossier / std::string(nom_du_fichier_d_etat), etat_texte);
  }

  essai::DossierTemporaire dossier_essai_{"brisel-permutation"};
  // Initialised from the member above, so the order of these two declarations matters.
  fs::path racine_ = dossier_essai_.chemin();
  fs::path parent_;
  DossiersDeLaMiseAJour d_;
};

// Each case lays out what a stopped run could leave, runs the step that meets it next, and
// compares all three folders, so a step that touches a neighbour it should leave alone is caught
// too.
TEST_F(Permutation, LaCourseSuivanteRepartDeChaqueSituation) {
  const Manifeste manifeste = manifeste_de({{"Jeu.exe", "nouveau"}, {"data/a.pak", "aaa"}});
  const std::string etat = std::string(nom_du_fichier_d_etat);
  const std::string marqueur = std::string(nom_du_marqueur);
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    std::function<std::expected<void, std::string>()> etape;
    Arbre jeu, temporaire, ancien;  // après l'étape
  };
  const Cas cas[] = {
      {.nom = "le jeu seul",
       .poser =
           [&] {
             installer(d_.jeu, {{"Jeu.exe", "v1"}});
           },
       .etape =
           [&] {
             // A failed first step is returned as it is, and the second runs only after success.
             // Recovery comes first because it can put a game back where the check is about to
             // look.
             auto recupere = recuperer_l_ancien(d_);
             return recupere ? verifier_le_dossier_du_jeu(d_) : recupere;
           },
       .jeu = {{"Jeu.exe", "v1"}, {etat, etat_resume}},
       .temporaire = {},
       .ancien = {}},
      {.nom = "temporaire marqué, arrêté pendant la pose",
       .poser =
           [&] {
             ecrire(d_.temporaire / marqueur, marqueur_texte);
             // The cut-off content stays after preparation: pruning looks at paths in the
             // manifest, not at contents.
             ecrire(d_.temporaire / "Jeu.exe", "nouv");
             ecrire(d_.temporaire / "data" / "a.pak", "aaa");
             // This path is not in the manifest, so it goes, while its neighbour a.pak stays.
             ecrire(d_.temporaire / "data" / "a.pak.part", "a");
           },
       .etape = [&] { return preparer_le_dossier_temporaire(d_, manifeste); },
       .jeu = {},
       .temporaire =
           {{marqueur, marqueur_texte}, {"Jeu.exe", "nouv"}, {"data", "/"}, {"data/a.pak", "aaa"}},
       .ancien = {}},
      {.nom = "temporaire scellé, arrêté avant l'échange",
       .poser =
           [&] {
             // A sealed folder has a state and no marker, so preparation has to accept either one
             // as proof of ownership.
             installer(d_.temporaire, {{"Jeu.exe", "nouveau"}, {"data/a.pak", "aaa"}});
           },
       .etape =
           [&] {
             // Sealing again writes a new state from the manifest, which is why the version goes
             // from 0.3.0-12.gabc1234 to 0.4.2-1077.gf9f19a053.
             auto prepare = preparer_le_dossier_temporaire(d_, manifeste);
             return prepare ? sceller_le_dossier_temporaire(d_, manifeste) : prepare;
           },
       .jeu = {},
       .temporaire = {{"Jeu.exe", "nouveau"},
                      {"data", "/"},
                      {"data/a.pak", "aaa"},
                      {etat, "état 0.4.2-1077.gf9f19a053"}},
       .ancien = {}},
      {.nom = "ancien sans jeu, arrêté entre les deux renommages",
       .poser =
           [&] {
             installer(d_.ancien, {{"Jeu.exe", "v1"}});
             // Recovery only concerns the former folder: this one has neither marker nor state and
             // is still left alone.
             ecrire(d_.temporaire / "Jeu.exe", "nouveau");
           },
       .etape = [&] { return recuperer_l_ancien(d_); },
       .jeu = {{"Jeu.exe", "v1"}, {etat, etat_resume}},
       .temporaire = {{"Jeu.exe", "nouveau"}},
       .ancien = {}},
      {.nom = "ancien et jeu, effacement manqué",
       .poser =
           [&] {
             installer(d_.ancien, {{"Jeu.exe", "v1"}});
             // With a game in place the former version is no longer needed: v2 stays and the v1
             // folder is deleted, whereas in the case above, without a game, v1 is moved back.
             installer(d_.jeu, {{"Jeu.exe", "v2"}});
           },
       .etape = [&] { return recuperer_l_ancien(d_); },
       .jeu = {{"Jeu.exe", "v2"}, {etat, etat_resume}},
       .temporaire = {},
       .ancien = {}},
      {.nom = "temporaire vide, arrêté avant d'écrire le marqueur",
       .poser = [&] { fs::create_directories(d_.temporaire); },
       .etape = [&] { return preparer_le_dossier_temporaire(d_, manifeste); },
       .jeu = {},
       .temporaire = {{marqueur, marqueur_texte}},
       .ancien = {}},
      // Le marqueur s'écrit sous un nom de travail puis se renomme : une course tuée entre les
      // deux laisse ce nom seul, qui part à l'écriture suivante.
      {.nom = "temporaire au seul nom de travail du marqueur, arrêté avant son renommage",
       .poser =
           [&] {
             // The folder has no marker yet, but a leftover working name alone does not make it
             // foreign. Refusing it would block the following runs after a stop at that moment.
             ecrire(d_.temporaire / (std::string(nom_du_marqueur) + ".tmp-0123456789abcdef"), "m");
           },
       .etape = [&] { return preparer_le_dossier_temporaire(d_, manifeste); },
       .jeu = {},
       .temporaire = {{marqueur, marqueur_texte}},
       .ancien = {}},
      {.nom = "ancien vide, arrêté entre son fichier d'état et son dossier",
       .poser =
           [&] {
             installer(d_.jeu, {{"Jeu.exe", "v2"}});
             // Empty and without a state, it is still removed, since nothing in it can be lost.
             // With one unknown file inside, recovery refuses it, as the next test shows.
             fs::create_directories(d_.ancien);
           },
       .etape = [&] { return recuperer_l_ancien(d_); },
       .jeu = {{"Jeu.exe", "v2"}, {etat, etat_resume}},
       .temporaire = {},
       .ancien = {}},
      {.nom = "ancien à moitié effacé : son fichier d'état part en dernier",
       .poser =
           [&] {
             installer(d_.jeu, {{"Jeu.exe", "v2"}});
             // The state still being there is what lets the next run finish the deletion. Had it
             // gone first, the remaining data would look like a stranger's folder and be refused.
             ecrire(d_.ancien / std::string(nom_du_fichier_d_etat), etat_texte);
             ecrire(d_.ancien / "data" / "reste.pak", "r");
           },
       .etape = [&] { return recuperer_l_ancien(d_); },
       .jeu = {{"Jeu.exe", "v2"}, {etat, etat_resume}},
       .temporaire = {},
       .ancien = {}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Every case starts from an empty parent, otherwise the leftovers of one situation would count
    // in the trees of the next.
    fs::remove_all(parent_);
    fs::create_directories(parent_);
    c.poser();
    auto fait = c.etape();
    ASSERT_TRUE(fait) << fait.error();
    EXPECT_EQ(arbre(d_.jeu), c.jeu);
    EXPECT_EQ(arbre(d_.temporaire), c.temporaire);
    EXPECT_EQ(arbre(d_.ancien), c.ancien);
  }
}

TEST_F(Permutation, LesDossiersEtrangersSontRefusesSansRienToucher) {
  const Manifeste manifeste = manifeste_de({{"Jeu.exe", "nouveau"}});
  const std::string jeu = d_.jeu.string(), maj = d_.temporaire.string(),
                    ancien = d_.ancien.string();
  // Shared by the former and temporary folders, with the path placed before it. The game folder
  // has messages of its own, because there the user can pick another folder in the options.
  const std::string etranger =
      " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    std::function<std::expected<void, std::string>()> etape;
    std::string message;
  };
  auto verifier = [&] { return verifier_le_dossier_du_jeu(d_); };
  auto recuperer = [&] { return recuperer_l_ancien(d_); };
  auto preparer = [&] { return preparer_le_dossier_temporaire(d_, manifeste); };
  // Owning a folder takes more than the right name inside it: a directory named like the state or
  // the marker does not count, and neither does a plain file standing where the folder should be.
  const Cas cas[] = {
      {.nom = "jeu plein sans état",
       .poser = [&] { ecrire(d_.jeu / "sauvegarde.dat", "précieux"); },
       .etape = verifier,
       .message =
           "Le dossier " + jeu +
           " n'est pas vide et n'a pas été installé par le launcher : il ne sera pas touché. "
           "Choisissez un dossier vide (ou laissez le champ vide) dans les options."},
      {.nom = "jeu plein avec un dossier au nom de l'état",
       .poser = [&] { fs::create_directories(d_.jeu / std::string(nom_du_fichier_d_etat)); },
       .etape = verifier,
       .message =
           "Le dossier " + jeu +
           " n'est pas vide et n'a pas été installé par le launcher : il ne sera pas touché. "
           "Choisissez un dossier vide (ou laissez le champ vide) dans les options."},
      {.nom = "jeu qui est un fichier",
       .poser = [&] { ecrire(d_.jeu, "x"); },
       .etape = verifier,
       .message = jeu + " existe et n'est pas un dossier."},
      {.nom = "ancien sans état",
       .poser = [&] { ecrire(d_.ancien / "photo.jpg", "x"); },
       .etape = recuperer,
       .message = "Le dossier " + ancien + etranger},
      {.nom = "ancien qui est un fichier",
       .poser = [&] { ecrire(d_.ancien, "x"); },
       .etape = recuperer,
       .message = "Le dossier " + ancien + etranger},
      {.nom = "fichier Jeu.maj",
       .poser = [&] { ecrire(d_.temporaire, "x"); },
       .etape = preparer,
       .message = "Le dossier " + maj + etranger},
      {.nom = "dossier Jeu.maj sans marqueur ni état",
       .poser = [&] { ecrire(d_.temporaire / "a.txt", "x"); },
       .etape = preparer,
       .message = "Le dossier " + maj + etranger},
      {.nom = "marqueur qui est un dossier",
       .poser = [&] { fs::create_directories(d_.temporaire / std::string(nom_du_marqueur)); },
       .etape = preparer,
       .message = "Le dossier " + maj + etranger},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(parent_);
    fs::create_directories(parent_);
    c.poser();
    // Taken from the parent, so the comparison also catches a step that creates, moves or deletes
    // one of the neighbours before refusing.
    const Arbre avant = arbre(parent_);
    auto fait = c.etape();
    ASSERT_FALSE(fait);
    EXPECT_EQ(fait.error(), c.message);
    EXPECT_EQ(arbre(parent_), avant);
  }
}

TEST_F(Permutation, ElagageSansSuivreLesLiens) {
  // An empty reason means that links can be made; otherwise the text says why, and the test is
  // skipped instead of failing on systems that refuse them.
  if (const std::string sans_lien = essai::raison_sans_lien(racine_); !sans_lien.empty())
    GTEST_SKIP() << "le système ne pose ni lien symbolique ni jonction (" << sans_lien << ")";
  // Outside the folder being pruned, reachable only through the links laid below: losing this file
  // would show that a link was followed.
  const fs::path dehors = racine_ / "dehors";
  ecrire(dehors / "precieux.txt", "à garder");
  const Manifeste manifeste = manifeste_de(
      {{"Jeu.exe", "nouveau"}, {"data/a.pak", "aaa"}, {"lien-garde", ""}, {"Données/é.pak", "é"}});
  fs::create_directories(d_.temporaire);
  // A marker with other content still proves ownership, and preparation writes it again with the
  // expected text.
  ecrire(d_.temporaire / std::string(nom_du_marqueur), "ancien marqueur");
  ecrire(d_.temporaire / "Jeu.exe", "vieux");
  ecrire(d_.temporaire / "data" / "a.pak", "aaa");
  ecrire(d_.temporaire / "data" / "en-trop.pak", "x");
#ifdef _WIN32
  // Windows confond les casses : « Data » y est « data ». Un nom illisible y est une moitié de
  // paire UTF-16 seule.
  ecrire(d_.temporaire / fs::path(L"J\xD800.exe"), "nom illisible");
#else
  // Where case counts, "Data" is not the "data" of the manifest, so the whole folder must go even
  // though the file name inside matches.
  ecrire(d_.temporaire / "Data" / "a.pak", "casse différente");
  // A name that is not valid UTF-8 matches no manifest path; it must be deleted without making the
  // conversion of names fail.
  ecrire(d_.temporaire / "J\xff.exe", "nom illisible");
#endif
  ecrire(d_.temporaire / "Données" / "é.pak", "é");
  ecrire(d_.temporaire / std::string(nom_du_fichier_d_etat), etat_texte);
  // The state and its working copy both go: a folder being filled again must not pass for a sealed
  // one.
  ecrire(d_.temporaire / std::string(nom_du_fichier_d_etat_temporaire), etat_texte);
  // None of these folders leads to a file of the manifest, so the chain is removed down to its
  // deepest level.
  fs::create_directories(d_.temporaire / "vide" / "sous" / "sous");
  ASSERT_EQ(essai::poser_un_lien(dehors, d_.temporaire / "lien"), "");
  // Le nom d'un dossier du manifeste porté par un lien : le lien part, pas ce qu'il désigne.
  ASSERT_EQ(essai::poser_un_lien(dehors, d_.temporaire / "data" / "sous"), "");
  // This link bears a path of the manifest, so pruning keeps it as a link; the manifest's file is
  // not compared with it at this step.
  ASSERT_EQ(essai::poser_un_lien(dehors / "precieux.txt", d_.temporaire / "lien-garde"), "");
  const Arbre dehors_avant = arbre(dehors);

  auto fait = preparer_le_dossier_temporaire(d_, manifeste);
  ASSERT_TRUE(fait) << fait.error();
  // The full expected tree: the marker, the paths of the manifest and the folders leading to them,
  // nothing else.
  const Arbre attendu{
      {std::string(nom_du_marqueur), marqueur_texte},
      {"Jeu.exe", "vieux"},
      {"data", "/"},
      {"data/a.pak", "aaa"},
      {"Données", "/"},
      {"Données/é.pak", "é"},
      {"lien-garde", "-> " + (dehors / "precieux.txt").string()},
  };
  EXPECT_EQ(arbre(d_.temporaire), attendu);
  EXPECT_EQ(arbre(dehors), dehors_avant);
}

TEST_F(Permutation, PremiereInstallationDeBoutEnBout) {
  // Neither "neuf" nor "profond" exists, so the temporary folder can only be made by creating its
  // parents as well.
  auto voisins = dossiers_voisins(racine_ / "neuf" / "profond" / "Jeu");
  ASSERT_TRUE(voisins);
  const DossiersDeLaMiseAJour d = *voisins;
  const Manifeste manifeste = manifeste_de({{"bin/Jeu.exe", "MZ"}, {"data/a.pak", "aaa"}});
  // With nothing on disk, both first steps succeed: no former version to bring back, and an absent
  // game folder is acceptable.
  ASSERT_TRUE(recuperer_l_ancien(d));
  ASSERT_TRUE(verifier_le_dossier_du_jeu(d));
  auto prepare = preparer_le_dossier_temporaire(d, manifeste);
  ASSERT_TRUE(prepare) << prepare.error();
  EXPECT_EQ(lire(d.temporaire / std::string(nom_du_marqueur)), "mise a jour de Brisel en cours\n");
  // 30 characters and the line feed; the text has no accents, so characters and bytes agree.
  EXPECT_EQ(contenu_du_marqueur.size(), 31u);
  // Stands in for the download: the files are laid at the manifest's paths between preparation and
  // sealing.
  ecrire(d.temporaire / "bin" / "Jeu.exe", "MZ");
  ecrire(d.temporaire / "data" / "a.pak", "aaa");
  auto scelle = sceller_le_dossier_temporaire(d, manifeste);
  ASSERT_TRUE(scelle) << scelle.error();
  // Sealing swaps the marker for the state, so from here on the folder is recognised by the state
  // alone.
  EXPECT_FALSE(fs::exists(d.temporaire / std::string(nom_du_marqueur)));

  auto etat = lire_etat_local(d.temporaire);
  ASSERT_TRUE(etat);
  // Makes the two indexes below valid; the loop then also checks that the state keeps the order of
  // the manifest.
  ASSERT_EQ(etat->fichiers.size(), 2u);
  EXPECT_EQ(etat->version, manifeste.version);
  EXPECT_EQ(etat->executable, "bin/Jeu.exe");
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& f = etat->fichiers[i];
    EXPECT_EQ(f.chemin, manifeste.fichiers[i].chemin);
    EXPECT_EQ(f.taille, manifeste.fichiers[i].taille);
    EXPECT_EQ(f.empreinte, manifeste.fichiers[i].empreinte);
    const auto disque = plateforme::etat_en_suivant(d.temporaire / f.chemin);
    ASSERT_TRUE(disque);
    // The recorded date is the one on disk at sealing. The check against zero that follows rules
    // out two missing dates being taken for equal.
    EXPECT_EQ(f.modifie_le, modifie_le(*disque));
    EXPECT_NE(f.modifie_le, 0u);
  }

  ASSERT_TRUE(permuter(d));
  EXPECT_FALSE(fs::exists(d.temporaire));
  EXPECT_FALSE(fs::exists(d.ancien));
  // Comparing whole states shows that the swap moved the sealed folder without rewriting its
  // state, dates included.
  EXPECT_EQ(lire_etat_local(d.jeu), etat);
  EXPECT_EQ(lire(d.jeu / "bin" / "Jeu.exe"), "MZ");
}

TEST_F(Permutation, ScellementRefuseUnFichierQuiNestPasCeluiAttendu) {
  const Manifeste manifeste = manifeste_de({{"Jeu.exe", "MZ"}, {"data/a.pak", "aaa"}});
  struct Cas {
    const char* nom;
    std::function<void()> abimer;
    std::string debut_du_message;
  };
  // Only the start of the message is compared, because after "data/a.pak : " comes a cause that
  // depends on the system. The truncated file has 2 bytes where the manifest says 3.
  const Cas cas[] = {
      {.nom = "tronqué",
       .abimer = [&] { ecrire(d_.temporaire / "data" / "a.pak", "aa"); },
       .debut_du_message = "data/a.pak n'a pas la taille attendue"},
      {.nom = "absent",
       .abimer = [&] { fs::remove(d_.temporaire / "data" / "a.pak"); },
       .debut_du_message = "data/a.pak : "},
      {.nom = "devenu dossier",
       .abimer =
           [&] {
             fs::remove(d_.temporaire / "data" / "a.pak");
             fs::create_directories(d_.temporaire / "data" / "a.pak");
           },
       .debut_du_message = "data/a.pak : "},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(parent_);
    // No preparation here: the marked folder is written by hand, and ecrire recreates the parents
    // that were just removed.
    ecrire(d_.temporaire / std::string(nom_du_marqueur), marqueur_texte);
    ecrire(d_.temporaire / "Jeu.exe", "MZ");
    ecrire(d_.temporaire / "data" / "a.pak", "aaa");
    c.abimer();
    auto scelle = sceller_le_dossier_temporaire(d_, manifeste);
    ASSERT_FALSE(scelle);
    EXPECT_TRUE(scelle.error().starts_with(c.debut_du_message)) << scelle.error();
    // After a refusal the marker is still there and no state has been written, so the folder
    // remains an unfinished one that a later run can prepare again.
    EXPECT_TRUE(fs::exists(d_.temporaire / std::string(nom_du_marqueur)));
    EXPECT_FALSE(fs::exists(d_.temporaire / std::string(nom_du_fichier_d_etat)));
  }
}

// Le scellement n'inscrit que ce que la pose a vérifié : un fichier changé depuis (un lien en
// dur partage son contenu avec le dossier du jeu, où l'on peut encore écrire) est relu, refusé
// s'il n'a plus le contenu du manifeste, inscrit avec sa nouvelle date s'il l'a encore.
TEST_F(Permutation, LeScellementNInscritQueCeQuiAEteVerifie) {
  const Manifeste manifeste = manifeste_de({{"Jeu.exe", "MZ"}, {"data/a.pak", "aaa"}});
  const fs::path a = d_.temporaire / "data" / "a.pak";
  // Size and date as they are at the time of the call, which plays the part of the check made when
  // the file was laid.
  auto verifie = [](const fs::path& p) {
    const auto etat = plateforme::etat_en_suivant(p).value();
    return FichierVerifie{etat.taille, modifie_le(etat)};
  };
  auto redater = [](const fs::path& p) {
    // Two writes close together can end up with the same date on a coarse clock; pushing it by an
    // hour makes the change certain to be seen.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));
  };
  struct Cas {
    const char* nom;
    std::function<void()> changer;
    std::string erreur;  // vide : scellé
  };
  const Cas cas[] = {
      {.nom = "inchangé", .changer = [] {}, .erreur = ""},
      {.nom = "même contenu, autre date", .changer = [&] { redater(a); }, .erreur = ""},
      {.nom = "autre contenu de même taille",
       .changer =
           [&] {
             // Still 3 bytes, like "aaa": the size says nothing, the date triggers a new reading,
             // and the content then fails against the manifest.
             ecrire(a, "bbb");
             redater(a);
           },
       .erreur = "data/a.pak a changé depuis sa vérification"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(parent_);
    ecrire(d_.temporaire / std::string(nom_du_marqueur), marqueur_texte);
    ecrire(d_.temporaire / "Jeu.exe", "MZ");
    ecrire(a, "aaa");
    // One entry per file, in the order of the manifest. It has to be taken before the change
    // below, or the new date would already count as verified.
    const std::vector<FichierVerifie> verifies = {verifie(d_.temporaire / "Jeu.exe"), verifie(a)};
    c.changer();
    auto scelle = sceller_le_dossier_temporaire(d_, manifeste, &verifies);
    if (!c.erreur.empty()) {
      ASSERT_FALSE(scelle);
      EXPECT_EQ(scelle.error(), c.erreur);
      EXPECT_TRUE(fs::exists(d_.temporaire / std::string(nom_du_marqueur)));
      EXPECT_FALSE(fs::exists(d_.temporaire / std::string(nom_du_fichier_d_etat)));
      // A refused case has no state to read, so the checks that follow apply to sealed ones only.
      continue;
    }
    ASSERT_TRUE(scelle) << scelle.error();
    const auto etat = lire_etat_local(d_.temporaire);
    ASSERT_TRUE(etat);
    // Index 1 is data/a.pak. The disk is read again here, so in the redated case the new date is
    // expected, not the one noted before the change.
    EXPECT_EQ(etat->fichiers.at(1).modifie_le, verifie(a).modifie_le);
  }
}

TEST_F(Permutation, EchangeEtRetoursEnArriere) {
  const std::string etat = std::string(nom_du_fichier_d_etat);
  const Arbre vieux{{"Jeu.exe", "v1"}, {etat, etat_resume}};
  const Arbre neuf{{"Jeu.exe", "v2"}, {"data", "/"}, {"data/b.pak", "b"}, {etat, etat_resume}};
  // Both folders carry the same state text, so the trees differ by Jeu.exe and the data folder: v1
  // is the installed game, v2 the one to put in place.
  auto poser_les_deux = [&] {
    installer(d_.jeu, {{"Jeu.exe", "v1"}});
    installer(d_.temporaire, {{"Jeu.exe", "v2"}, {"data/b.pak", "b"}});
  };
  // Les renommages réels, sauf ceux que le cas fait échouer (par leur rang).
  auto echouer = [](std::vector<std::pair<int, std::string>> echecs) {
    // Shared through a pointer so that copies of the function keep a single count; each call to
    // echouer starts a new one for its own case.
    auto rang = std::make_shared<int>(0);
    return Renommage(
        [rang, echecs](const fs::path& de,
                       const fs::path& vers) -> std::expected<void, plateforme::Erreur> {
          ++*rang;
          for (const auto& [quand, cause] : echecs) {
            // With a game installed, rank 1 moves it to the former folder, rank 2 puts the new
            // version in place, and rank 3 brings the former one back after a failure at rank 2.
            // Failing ranks 2 and 3 therefore leaves no game folder and v1 in the former one.
            if (quand == *rang)
              return std::unexpected(cause);
          }
          return plateforme::renommer(de, vers);
        });
  };
  const std::string ancien = d_.ancien.string();
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    Renommage renommer;
    std::string message;  // vide : réussite
    Arbre jeu, temporaire, ancien;
  };
  const Cas cas[] = {
      {.nom = "jeu absent",
       .poser =
           [&] {
             installer(d_.temporaire, {{"Jeu.exe", "v2"}, {"data/b.pak", "b"}});
           },
       .renommer = {},
       .message = "",
       .jeu = neuf,
       .temporaire = {},
       .ancien = {}},
      {.nom = "jeu vide choisi par l'utilisateur",
       .poser =
           [&] {
             // An empty folder has no state, yet it does not block the swap: the result is the
             // same as with no folder at all.
             fs::create_directories(d_.jeu);
             installer(d_.temporaire, {{"Jeu.exe", "v2"}, {"data/b.pak", "b"}});
           },
       .renommer = {},
       .message = "",
       .jeu = neuf,
       .temporaire = {},
       .ancien = {}},
      {.nom = "jeu installé",
       .poser = poser_les_deux,
       .renommer = {},
       .message = "",
       .jeu = neuf,
       .temporaire = {},
       .ancien = {}},
      {.nom = "jeu encore ouvert",
       .poser = poser_les_deux,
       .renommer = echouer({{1, "fichier ouvert"}}),
       .message =
           "Le jeu installé n'a pas pu être déplacé (fichier ouvert). Est-il encore ouvert ? Rien "
           "n'a été changé.",
       .jeu = vieux,
       .temporaire = neuf,
       .ancien = {}},
      {.nom = "nouvelle version refusée, ancienne revenue",
       .poser = poser_les_deux,
       .renommer = echouer({{2, "accès refusé"}}),
       .message =
           "La nouvelle version n'a pas pu être posée (accès refusé). Le jeu installé est intact.",
       .jeu = vieux,
       .temporaire = neuf,
       .ancien = {}},
      {.nom = "première pose refusée",
       .poser =
           [&] {
             // With no game to move aside, the first renaming is already the one that puts the new
             // version in place, so rank 1 gives the message that rank 2 gives elsewhere.
             installer(d_.temporaire, {{"Jeu.exe", "v2"}, {"data/b.pak", "b"}});
           },
       .renommer = echouer({{1, "accès refusé"}}),
       .message =
           "La nouvelle version n'a pas pu être posée (accès refusé). Le jeu installé est intact.",
       .jeu = {},
       .temporaire = neuf,
       .ancien = {}},
      {.nom = "nouvelle version refusée, ancienne restée",
       .poser = poser_les_deux,
       .renommer = echouer({{2, "accès refusé"}, {3, "disque plein"}}),
       .message =
           "La nouvelle version n'a pas pu être posée (accès refusé) et l'ancienne n'a pas pu "
           "revenir (disque plein) : elle est intacte dans " +
           ancien + ".",
       .jeu = {},
       .temporaire = neuf,
       .ancien = vieux},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(parent_);
    fs::create_directories(parent_);
    c.poser();
    // An empty Renommage stands for the real renaming, as the successful cases show. After a
    // success the former folder is gone too: permuter also clears it.
    auto fait = permuter(d_, c.renommer);
    if (c.message.empty()) {
      EXPECT_TRUE(fait) << fait.error();
    } else {
      ASSERT_FALSE(fait);
      EXPECT_EQ(fait.error(), c.message);
    }
    EXPECT_EQ(arbre(d_.jeu), c.jeu);
    EXPECT_EQ(arbre(d_.temporaire), c.temporaire);
    EXPECT_EQ(arbre(d_.ancien), c.ancien);
  }
  // La course suivante ramène l'ancienne version laissée dans A.
  ASSERT_TRUE(recuperer_l_ancien(d_));
  // Relies on the last row of the table, the one that leaves v1 in the former folder. A case added
  // after it would change what is recovered here.
  EXPECT_EQ(arbre(d_.jeu), vieux);
  EXPECT_EQ(arbre(d_.ancien), Arbre{});
}

TEST_F(Permutation, UnJeuQuiNePeutPasEtreDeplaceResteIntact) {
  // Un vrai refus du système : la place de A est prise par un dossier plein.
  installer(d_.jeu, {{"Jeu.exe", "v1"}});
  installer(d_.temporaire, {{"Jeu.exe", "v2"}});
  // A directory cannot be renamed onto one that has content, so the very first move fails without
  // any simulated error.
  ecrire(d_.ancien / "occupe.txt", "x");
  const Arbre avant = arbre(parent_);
  auto fait = permuter(d_);
  ASSERT_FALSE(fait);
  // The cause between the brackets comes from the system and varies, so only the fixed text on
  // both sides is compared.
  EXPECT_TRUE(fait.error().starts_with("Le jeu installé n'a pas pu être déplacé ("))
      << fait.error();
  EXPECT_TRUE(fait.error().ends_with("). Est-il encore ouvert ? Rien n'a été changé."))
      << fait.error();
  // The first move failed, so nothing had to be undone: game, new version and the file in the way
  // are all where they were.
  EXPECT_EQ(arbre(parent_), avant);
}

TEST_F(Permutation, EffacementDeLAncien) {
  if (const std::string sans_lien = essai::raison_sans_lien(racine_); !sans_lien.empty())
    GTEST_SKIP() << "le système ne pose ni lien symbolique ni jonction (" << sans_lien << ")";
  const fs::path dehors = racine_ / "dehors";
  ecrire(dehors / "precieux.txt", "à garder");

  ecrire(d_.ancien / "photo.jpg", "x");
  testing::internal::CaptureStderr();
  // The refusal goes to the error output, not into a result: a former folder that cannot be
  // cleared does not turn into an error for the caller.
  effacer_l_ancien(d_.ancien);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mise à jour : " + d_.ancien.string() + " ne porte pas l'état, laissé en place\n");
  EXPECT_TRUE(fs::exists(d_.ancien / "photo.jpg"));

  fs::remove_all(d_.ancien);
  installer(d_.ancien, {{"Jeu.exe", "v1"}});
  // A link inside a folder that really is to be deleted: the link has to go with it, while its
  // target outside has to stay.
  ASSERT_EQ(essai::poser_un_lien(dehors, d_.ancien / "lien"), "");
  testing::internal::CaptureStderr();
  effacer_l_ancien(d_.ancien);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Existence is tested without following links, so a leftover link at this path would be noticed
  // as well.
  EXPECT_FALSE(essai::existe_sans_suivre(d_.ancien));
  EXPECT_EQ(lire(dehors / "precieux.txt"), "à garder");
}

}  // namespace
}  // namespace brisel
