// La plateforme Windows contre le vrai système (sous Wine dans les essais) : liens en dur,
// jonctions jamais suivies, noms de périphériques jamais ouverts, dates gardées, BCrypt.

#ifdef _WIN32

#include <windows.h>
// Après windows.h, dont il prend les types.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "chemins_de_wine.hpp"
#include "commun/chemin_etendu.hpp"
#include "dossier_temporaire.hpp"
#include "liens_d_essai.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/dossier_ouvert.hpp"
#include "plateforme/dossiers.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/parcours.hpp"
#include "plateforme/sha256.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "plateforme/volume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using namespace brisel::plateforme;

std::string lire(const fs::path& chemin) {
  auto contenu = lire_fichier(chemin, 1 << 20);
  return contenu ? *contenu : "(illisible : " + contenu.error().message + ")";
}

class PlateformeWindows : public ::testing::Test {
 protected:
  // Un dossier « dehors » qui garde un fichier précieux, et un dossier « attente » où poser un
  // lien qui y mène : ce que le lien ne doit jamais laisser toucher.
  void preparer_dehors_et_attente() {
    fs::create_directories(dehors_);
    fs::create_directories(attente_);
    ASSERT_TRUE(ecrire_fichier(dehors_ / "precieux.txt", "à garder"));
  }

  essai::DossierTemporaire temporaire_{"plateforme-windows"};
  fs::path racine_ = temporaire_.chemin();
  fs::path dehors_ = racine_ / "dehors";
  fs::path attente_ = racine_ / "attente";
};

TEST_F(PlateformeWindows, UnLienEnDurPartageLeContenu) {
  ASSERT_TRUE(ecrire_fichier(racine_ / "a.pak", "un"));
  ASSERT_TRUE(lier_en_dur(racine_ / "a.pak", racine_ / "b.pak"));
  {
    std::ofstream suite(racine_ / "a.pak", std::ios::binary | std::ios::app);
    suite << "deux";
  }
  EXPECT_EQ(lire(racine_ / "b.pak"), "undeux");
  EXPECT_EQ(etat_sans_suivre(racine_ / "b.pak")->genre, GenreDEntree::fichier);
  // Remplacer l'un par une écriture neuve ne touche pas l'autre.
  ASSERT_TRUE(ecrire_fichier(racine_ / "b.pak", "neuf"));
  EXPECT_EQ(lire(racine_ / "a.pak"), "undeux");
  EXPECT_EQ(lire(racine_ / "b.pak"), "neuf");
}

TEST_F(PlateformeWindows, UneJonctionDansLaMiseEnAttenteNEstJamaisSuivie) {
  ASSERT_NO_FATAL_FAILURE(preparer_dehors_et_attente());
  if (const std::string refus = essai::poser_une_jonction(dehors_, attente_ / "lien");
      !refus.empty())
    GTEST_SKIP() << "le système ne pose pas de jonction (" << refus << ")";

  // Elle est bien une jonction qui mène dehors...
  ASSERT_EQ(lire(attente_ / "lien" / "precieux.txt"), "à garder");
  EXPECT_EQ(etat_sans_suivre(attente_ / "lien")->genre, GenreDEntree::lien);
  EXPECT_EQ(etat_en_suivant(attente_ / "lien")->genre, GenreDEntree::dossier);
  auto ouvert = DossierOuvert::ouvrir(attente_);
  ASSERT_TRUE(ouvert);
  EXPECT_EQ(ouvert->etat_sans_suivre("lien")->genre, GenreDEntree::lien);
  // ... qu'aucune création à son nom ne traverse...
  EXPECT_FALSE(FichierEnEcriture::creer(attente_ / "lien"));
  EXPECT_EQ(lire(dehors_ / "precieux.txt"), "à garder");
  // ... et que l'effacement de l'arbre retire sans la suivre.
  ASSERT_TRUE(supprimer_sans_suivre(attente_));
  EXPECT_EQ(etat_sans_suivre(attente_)->genre, GenreDEntree::absente);
  EXPECT_EQ(lire(dehors_ / "precieux.txt"), "à garder");
}

TEST_F(PlateformeWindows, UneEcritureRemplaceUneJonctionSansEcrireDedans) {
  fs::create_directories(dehors_);
  if (const std::string refus = essai::poser_une_jonction(dehors_, racine_ / "reglages.json");
      !refus.empty())
    GTEST_SKIP() << "le système ne pose pas de jonction (" << refus << ")";
  ASSERT_TRUE(ecrire_fichier(racine_ / "reglages.json", "{}"));
  EXPECT_EQ(etat_sans_suivre(racine_ / "reglages.json")->genre, GenreDEntree::fichier);
  EXPECT_TRUE(fs::is_empty(dehors_));
}

// Sous Wine, un lien symbolique du système hôte, posé par /bin/ln que Wine lance hors de lui :
// ce que trouve le launcher de Windows qu'un joueur fait tourner sous Wine sur Linux. Rend vide
// s'il est posé, sinon la raison.
std::string poser_un_lien_de_l_hote(const fs::path& cible, const fs::path& lien) {
  if (!essai::wine::present())
    return "pas sous Wine : aucun lien du système hôte à poser";
  const std::string de_la_cible = essai::wine::chemin_sur_l_hote(cible);
  const std::string du_parent = essai::wine::chemin_sur_l_hote(lien.parent_path());
  if (de_la_cible.empty() || du_parent.empty())
    return "chemin sans équivalent sur l'hôte";
  std::wstring ligne = L"ln -s \"" + fs::u8path(de_la_cible).wstring() + L"\" \"" +
                       fs::u8path(du_parent + "/" + lien.filename().string()).wstring() + L"\"";
  STARTUPINFOW demarrage{};
  demarrage.cb = sizeof demarrage;
  PROCESS_INFORMATION processus{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", ligne.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &demarrage, &processus))
    return "/bin/ln ne démarre pas (" + std::to_string(::GetLastError()) + ")";
  if (processus.hProcess)
    ::CloseHandle(processus.hProcess);
  if (processus.hThread)
    ::CloseHandle(processus.hThread);
  // Wine ne donne pas de quoi attendre un programme de l'hôte : on attend le lien lui-même.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::GetFileAttributesW(lien.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > limite)
      return "le lien n'est pas apparu en 20 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Wine montre un tel lien vers un dossier comme un point d'analyse, mais l'ouvre en le suivant
// malgré FILE_FLAG_OPEN_REPARSE_POINT, sans étiquette : il reste un lien, jamais suivi.
TEST_F(PlateformeWindows, UnLienDuSystemeHoteNEstJamaisSuivi) {
  ASSERT_NO_FATAL_FAILURE(preparer_dehors_et_attente());
  if (const std::string refus = poser_un_lien_de_l_hote(dehors_, attente_ / "vers_dossier");
      !refus.empty())
    GTEST_SKIP() << refus;
  ASSERT_EQ(lire(attente_ / "vers_dossier" / "precieux.txt"), "à garder");

  EXPECT_EQ(etat_sans_suivre(attente_ / "vers_dossier")->genre, GenreDEntree::lien);
  auto ouvert = DossierOuvert::ouvrir(attente_);
  ASSERT_TRUE(ouvert);
  EXPECT_EQ(ouvert->etat_sans_suivre("vers_dossier")->genre, GenreDEntree::lien);
  EXPECT_EQ(etat_en_suivant(attente_ / "vers_dossier")->genre, GenreDEntree::dossier);
  EXPECT_EQ(lire(dehors_ / "precieux.txt"), "à garder");
}

// Un nom que le système lit comme un périphérique échoue avec son message, et rien n'est
// écrit nulle part.
TEST_F(PlateformeWindows, UnNomDePeripheriqueEchoueALaCreation) {
  for (const char* nom : {"CON", "NUL.txt", "nul", "COM1", "aux.json", "LPT1.pak", "PRN"}) {
    SCOPED_TRACE(nom);
    const fs::path chemin = racine_ / nom;
    auto ecrit = ecrire_fichier(chemin, "ne doit aller nulle part");
    ASSERT_FALSE(ecrit);
    EXPECT_FALSE(ecrit.error().message.empty());
    EXPECT_FALSE(FichierEnEcriture::creer(chemin));
    EXPECT_FALSE(ecrire_par_renommage(chemin, "x"));
    auto lu = lire_fichier(chemin, 1024);
    ASSERT_FALSE(lu);
    EXPECT_EQ(lu.error().genre, GenreDErreur::pas_un_fichier);
    EXPECT_FALSE(creer_dossiers(chemin / "sous"));
    EXPECT_FALSE(copier_en_gardant_la_date(racine_ / "temporaire", chemin));
    fs::remove(racine_ / "temporaire");
    EXPECT_TRUE(lister_dossier(racine_)->empty());
  }
}

TEST_F(PlateformeWindows, LaCopieGardeLaDateEtRenommerRemplace) {
  ASSERT_TRUE(ecrire_fichier(racine_ / "source", "contenu"));
  const HANDLE source = ::CreateFileW((racine_ / "source").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(source, INVALID_HANDLE_VALUE);
  SYSTEMTIME jour{2001, 9, 0, 9, 10, 11, 12, 0};
  FILETIME date{};
  ::SystemTimeToFileTime(&jour, &date);
  ASSERT_TRUE(::SetFileTime(source, nullptr, nullptr, &date));
  ::CloseHandle(source);

  ASSERT_TRUE(ecrire_fichier(racine_ / "copie", "ancien contenu plus long"));
  ASSERT_TRUE(copier_en_gardant_la_date(racine_ / "source", racine_ / "copie"));
  EXPECT_EQ(lire(racine_ / "copie"), "contenu");
  const auto etat_source = etat_sans_suivre(racine_ / "source");
  const auto etat_copie = etat_sans_suivre(racine_ / "copie");
  EXPECT_EQ(etat_copie->modifie_le_ns, etat_source->modifie_le_ns);
  EXPECT_EQ(etat_copie->modifie_le_ns, 1'000'030'272'000'000'000);
  EXPECT_EQ(etat_copie->taille, 7u);

  ASSERT_TRUE(renommer(racine_ / "copie", racine_ / "source"));
  EXPECT_EQ(etat_sans_suivre(racine_ / "copie")->genre, GenreDEntree::absente);
  EXPECT_EQ(lire(racine_ / "source"), "contenu");
}

// Les dates du système passent par la règle de l'état local : 0 avant 1970, bornées au-delà
// de ce qu'un entier signé de 64 bits dit en nanosecondes (après 2262).
TEST_F(PlateformeWindows, LesDatesExtremesSuiventLaRegleDeLEtatLocal) {
  struct Cas {
    const char* nom;
    std::uint64_t tranches;  // de 100 ns depuis 1601
    std::int64_t attendu;
  };
  const Cas cas[] = {
      // Une date nulle voudrait dire « ne pas changer » pour SetFileTime : une tranche.
      {.nom = "1601", .tranches = 1, .attendu = 0},
      {.nom = "1900", .tranches = 94'354'848'000'000'000ULL, .attendu = 0},
      {.nom = "1970 et une tranche", .tranches = 116'444'736'000'000'001ULL, .attendu = 100},
      {.nom = "2001", .tranches = 126'444'736'000'000'000ULL, .attendu = 1'000'000'000'000'000'000},
      {.nom = "an 3000",
       .tranches = 441'481'536'000'000'000ULL,
       .attendu = std::numeric_limits<std::int64_t>::max()},
  };
  ASSERT_TRUE(ecrire_fichier(racine_ / "date", "x"));
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const HANDLE fichier = ::CreateFileW((racine_ / "date").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(fichier, INVALID_HANDLE_VALUE);
    const FILETIME date{static_cast<DWORD>(c.tranches), static_cast<DWORD>(c.tranches >> 32)};
    const bool posee = ::SetFileTime(fichier, nullptr, nullptr, &date);
    ::CloseHandle(fichier);
    ASSERT_TRUE(posee);
    EXPECT_EQ(etat_sans_suivre(racine_ / "date")->modifie_le_ns, c.attendu);
    EXPECT_EQ(etat_en_suivant(racine_ / "date")->modifie_le_ns, c.attendu);
  }
}

// L'effacement d'un arbre le parcourt sans récursion, comme l'élagage : un arbre plus profond que
// MAX_PATH (1 000 unités ; Wine, qui cherche chaque nom du chemin à chaque appel, y passe un temps
// qui croît comme le carré de la profondeur), avec un fichier en lecture seule à chaque niveau,
// part en entier (dossier racine compris), et un fichier seul aussi.
TEST_F(PlateformeWindows, UnArbreProfondSEfface) {
  const fs::path arbre = racine_ / "arbre";
  fs::path dossier = arbre;
  int niveaux = 0;
  while ((dossier / "a" / "f").native().size() < 1'000) {
    dossier /= "a";
    ++niveaux;
  }
  ASSERT_TRUE(creer_dossiers(dossier));
  for (fs::path d = dossier; d != racine_; d = d.parent_path()) {
    ASSERT_TRUE(ecrire_fichier(d / "f", "x"));
    ASSERT_TRUE(::SetFileAttributesW(chemin_etendu::forme_etendue((d / "f").native()).c_str(),
                                     FILE_ATTRIBUTE_READONLY));
  }
  ASSERT_GT(niveaux, 300);
  ASSERT_TRUE(supprimer_sans_suivre(arbre));
  EXPECT_EQ(etat_sans_suivre(arbre)->genre, GenreDEntree::absente);
  ASSERT_TRUE(ecrire_fichier(racine_ / "seul", "x"));
  ASSERT_TRUE(supprimer_sans_suivre(racine_ / "seul"));
  EXPECT_TRUE(lister_dossier(racine_)->empty());
  // Ce qui n'existe pas est déjà effacé.
  EXPECT_TRUE(supprimer_sans_suivre(racine_ / "absent"));
}

TEST_F(PlateformeWindows, LesCheminsPassentEnUtf16EtReviennent) {
  const std::string nom = "Étape ☃ 😀.pak";
  const fs::path chemin = racine_ / chemin_depuis_texte(nom);
  ASSERT_TRUE(ecrire_fichier(chemin, "x"));
  auto noms = lister_dossier(racine_);
  ASSERT_EQ(noms->size(), 1u);
  EXPECT_EQ(texte_du_chemin(noms->front()), nom);
  auto ouvert = DossierOuvert::ouvrir(racine_);
  EXPECT_EQ(ouvert->etat_sans_suivre(nom)->genre, GenreDEntree::fichier);
  ASSERT_TRUE(creer_dossiers(racine_ / "a" / "b"));
  ASSERT_TRUE(ecrire_fichier(racine_ / "a" / "b" / "c", "y"));
  EXPECT_EQ(ouvert->etat_sans_suivre("a/b/c")->taille, 1u);
  EXPECT_EQ(ouvert->etat_sans_suivre("a/b")->genre, GenreDEntree::dossier);
  EXPECT_EQ(ouvert->etat_sans_suivre("a/rien")->genre, GenreDEntree::absente);
}

TEST_F(PlateformeWindows, EspaceLibreEtDossiersConnus) {
  auto libre = espace_libre(racine_);
  ASSERT_TRUE(libre);
  EXPECT_GT(*libre, 0u);
  EXPECT_FALSE(espace_libre(racine_ / "absent" / "rien"));
  auto local = dossier_donnees_locales();
  auto itinerant = dossier_donnees_itinerantes();
  ASSERT_TRUE(local);
  ASSERT_TRUE(itinerant);
  EXPECT_TRUE(local->is_absolute());
  EXPECT_TRUE(itinerant->is_absolute());
  EXPECT_NE(*local, *itinerant);
}

TEST(PlateformeWindowsBCrypt, Sha256EtAlea) {
  CalculSha256 calcul;
  const std::string abc = "abc";
  calcul.ajouter(std::span<const char>(abc.data(), abc.size()));
  const auto empreinte = calcul.terminer();
  EXPECT_EQ(empreinte[0], 0xba);
  EXPECT_EQ(empreinte[31], 0xad);
  // Remis à zéro : le calcul du vide.
  const auto vide = calcul.terminer();
  EXPECT_EQ(vide[0], 0xe3);
  EXPECT_EQ(vide[31], 0x55);

  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(octets_aleatoires(a));
  ASSERT_TRUE(octets_aleatoires(b));
  EXPECT_NE(a, b);
}

}  // namespace

#endif

// Les fichiers d'essais qui ne se construisent que sous POSIX, annoncés sautés un par un.
#include "essais_ecartes.hpp"
