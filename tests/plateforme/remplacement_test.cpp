// Le remplacement d'un fichier entier par un nom de travail unique : ce que voient un lecteur et
// un second écrivain, et ce qui reste dans le dossier après coup.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "dossier_temporaire.hpp"
#include "liens_d_essai.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;

std::string lire(const fs::path& chemin) {
  std::ifstream entree(chemin, std::ios::binary);
  std::ostringstream tout;
  tout << entree.rdbuf();
  return tout.str();
}

std::set<std::string> noms(const fs::path& dossier) {
  std::set<std::string> resultat;
  for (const auto& entree : fs::directory_iterator(dossier))
    resultat.insert(entree.path().filename().string());
  return resultat;
}

TEST(NomDeTravail, FormeReconnue) {
  struct Cas {
    const char* candidat;
    bool attendu;
  };
  const Cas cas[] = {
      {.candidat = "reglages.json.tmp-0123456789abcdef", .attendu = true},
      {.candidat = "reglages.json.tmp-0123456789ABCDEF", .attendu = false},
      {.candidat = "reglages.json.tmp-0123456789abcde", .attendu = false},
      {.candidat = "reglages.json.tmp-0123456789abcdef0", .attendu = false},
      {.candidat = "reglages.json.tmp-0123456789abcdeg", .attendu = false},
      {.candidat = "reglages.json.tmp", .attendu = false},
      {.candidat = "reglages.jsonXtmp-0123456789abcdef", .attendu = false},
      {.candidat = "autre.json.tmp-0123456789abcdef", .attendu = false},
      {.candidat = "reglages.json", .attendu = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.candidat);
    EXPECT_EQ(plateforme::est_un_nom_de_travail(c.candidat, "reglages.json"), c.attendu);
  }
  auto un = plateforme::nom_de_travail("reglages.json");
  auto deux = plateforme::nom_de_travail("reglages.json");
  ASSERT_TRUE(un && deux);
  EXPECT_TRUE(plateforme::est_un_nom_de_travail(*un, "reglages.json")) << *un;
  EXPECT_NE(*un, *deux);
}

class Remplacement : public ::testing::Test {
 protected:
  essai::DossierTemporaire dossier_{"brisel-remplacement"};
  const fs::path racine_ = dossier_.chemin();
  const fs::path fichier_ = racine_ / "reglages.json";
};

TEST_F(Remplacement, RemplaceEtNeLaisseQueLeFichier) {
  std::ofstream(fichier_) << "ancien contenu plus long";
  ASSERT_TRUE(plateforme::ecrire_par_renommage(fichier_, "neuf"));
  EXPECT_EQ(lire(fichier_), "neuf");
  EXPECT_EQ(noms(racine_), std::set<std::string>{"reglages.json"});
}

// Les noms de travail d'un écrivain tué partent, et eux seuls : ni ceux d'un autre fichier, ni
// les noms qui leur ressemblent, ni ce que désigne un lien posé à l'un d'eux.
TEST_F(Remplacement, LesRestesDUnEcrivainTueSontRetires) {
  const fs::path ailleurs = racine_ / "ailleurs.txt";
  std::ofstream(ailleurs) << "intact";
  const std::vector<std::string> restes = {"reglages.json.tmp-0123456789abcdef",
                                           "reglages.json.tmp-fedcba9876543210"};
  const std::vector<std::string> autres = {"autre.json.tmp-0123456789abcdef",
                                           "reglages.json.tmp-012345", "reglages.json.tmp"};
  for (const auto& nom : restes)
    std::ofstream(racine_ / nom) << "{\"a moitié";
  for (const auto& nom : autres)
    std::ofstream(racine_ / nom) << "à quelqu'un d'autre";
  const std::string lien = "reglages.json.tmp-00000000000000aa";
  const bool avec_lien = essai::raison_sans_lien(racine_).empty();
  if (avec_lien) {
    ASSERT_EQ(essai::poser_un_lien(ailleurs, racine_ / lien), "");
  }
  ASSERT_TRUE(plateforme::ecrire_par_renommage(fichier_, "neuf"));
  std::set<std::string> attendus(autres.begin(), autres.end());
  attendus.insert({"reglages.json", "ailleurs.txt"});
  EXPECT_EQ(noms(racine_), attendus);
  EXPECT_EQ(lire(ailleurs), "intact");
  for (const auto& nom : autres)
    EXPECT_EQ(lire(racine_ / nom), "à quelqu'un d'autre") << nom;
}

// Le nom de travail d'un écrivain encore vivant (tenu verrouillé sous Linux, ouvert sans
// partage sous Windows) n'est jamais retiré sous lui.
TEST_F(Remplacement, LeNomDUnEcrivainVivantReste) {
  const fs::path vivant = racine_ / "reglages.json.tmp-aaaaaaaaaaaaaaaa";
#ifdef _WIN32
  const HANDLE tenu = ::CreateFileW(vivant.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(tenu, INVALID_HANDLE_VALUE);
#else
  const int tenu = ::open(vivant.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(tenu, 0);
  ASSERT_EQ(::flock(tenu, LOCK_EX), 0);
#endif
  const bool ecrit = plateforme::ecrire_par_renommage(fichier_, "neuf").has_value();
  const bool reste = fs::exists(vivant);
#ifdef _WIN32
  ::CloseHandle(tenu);
#else
  ::close(tenu);
#endif
  EXPECT_TRUE(ecrit);
  EXPECT_TRUE(reste);
  EXPECT_EQ(lire(fichier_), "neuf");
  // Relâché, c'est un reste comme un autre : l'écriture suivante le retire.
  ASSERT_TRUE(plateforme::ecrire_par_renommage(fichier_, "encore"));
  EXPECT_EQ(noms(racine_), std::set<std::string>{"reglages.json"});
}

// Deux écrivains à la fois : chaque lecture rend l'un des contenus entiers, à la fin le fichier
// est celui d'un écrivain, jamais un mélange, et aucun nom de travail ne reste. Avec un nom
// temporaire fixe, un écrivain publiait les octets de l'autre ou un fichier tronqué.
TEST_F(Remplacement, DeuxEcrivainsALaFoisNePublientQueDesContenusEntiers) {
  const std::string contenus[] = {std::string(64 * 1024, 'a'), std::string(48 * 1024, 'b')};
  ASSERT_TRUE(plateforme::ecrire_par_renommage(fichier_, contenus[0]));
  std::atomic<int> echecs{0};
  std::atomic<bool> fini{false};
  std::vector<std::string> mauvais;
  // Sous Windows, un lecteur qui tient le fichier ouvert empêche légitimement son remplacement :
  // le lecteur ne tourne que sous Linux.
#ifdef _WIN32
  constexpr bool avec_lecteur = false;
#else
  constexpr bool avec_lecteur = true;
#endif
  std::thread lecteur([&] {
    while (avec_lecteur && !fini) {
      const std::string lu = lire(fichier_);
      if (lu != contenus[0] && lu != contenus[1] && mauvais.size() < 3)
        mauvais.push_back(lu.substr(0, 40) + "… (" + std::to_string(lu.size()) + " octets)");
    }
  });
  std::vector<std::thread> ecrivains;
  for (const std::string& contenu : contenus) {
    ecrivains.emplace_back([&, contenu] {
      for (int tour = 0; tour < 150; ++tour) {
        if (!plateforme::ecrire_par_renommage(fichier_, contenu))
          ++echecs;
      }
    });
  }
  for (auto& e : ecrivains)
    e.join();
  fini = true;
  lecteur.join();
#ifdef _WIN32
  // Sous Windows, deux remplacements du même nom au même instant peuvent encore se refuser
  // l'accès après les nouveaux essais quand la machine est chargée (Wine surtout) : l'échec est
  // alors dit, jamais un succès sur des octets perdus, et ce qui suit le vérifie.
  EXPECT_LT(echecs, 300);
#else
  EXPECT_EQ(echecs, 0);
#endif
  EXPECT_TRUE(mauvais.empty()) << mauvais.front();
  const std::string final = lire(fichier_);
  EXPECT_TRUE(final == contenus[0] || final == contenus[1]) << final.size();
  EXPECT_EQ(noms(racine_), std::set<std::string>{"reglages.json"});
}

}  // namespace
}  // namespace brisel
