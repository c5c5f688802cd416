// Les services de plateforme du lancement du jeu, contre le vrai système : un programme lancé
// à part (environnement, dossier de travail, descripteurs, pas de zombie) et le résolveur.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plateforme/processus.hpp"
#include "plateforme/resolution.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessusDetache : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier_ = fs::path(BRISEL_DOSSIER_ESSAIS) /
               ("processus-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dossier_);
    fs::create_directories(dossier_ / "travail");
  }
  void TearDown() override { fs::remove_all(dossier_); }

  // Attend qu'un fichier soit complet (écrit sous un autre nom puis renommé par le script).
  static std::string attendre(const fs::path& fichier) {
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(fichier)) {
      if (std::chrono::steady_clock::now() > limite)
        throw std::runtime_error(fichier.string() + " jamais écrit");
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream entree(fichier);
    std::ostringstream texte;
    texte << entree.rdbuf();
    return texte.str();
  }

  // L'état du processus dans /proc ("Z" pour un zombie), ou vide s'il a disparu.
  static std::string etat_du_processus(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ligne;
    if (!std::getline(stat, ligne))
      return "";
    const auto fin_du_nom = ligne.rfind(')');
    return ligne.substr(fin_du_nom + 2, 1);
  }

  fs::path dossier_;
};

TEST_F(ProcessusDetache, EnvironnementDossierEtDescripteurs) {
  // Un descripteur sans O_CLOEXEC, comme en laisserait une bibliothèque : il ne doit pas passer.
  const int fuite = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fuite, 3);
  setenv("BRISEL_ESSAI_VARIABLE", "ancienne", 1);
  const fs::path sortie = dossier_ / "sortie.txt";
  plateforme::ProgrammeALancer programme{
      .programme = "/bin/sh",
      .dossier_de_travail = dossier_ / "travail",
      .arguments =
          {"-c",
           "exec > \"$0.tmp\"; pwd; echo \"$BRISEL_ESSAI_VARIABLE\"; "
           "echo \"$#:$1:$2\"; for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done; echo; "
           "mv \"$0.tmp\" \"$0\"",
           sortie.string()},
      .variables = {{"BRISEL_ESSAI_VARIABLE", "nouvelle valeur"}},
  };
  // Le fichier de sortie devient $0 ; suivent deux arguments qui contiennent des espaces.
  programme.arguments.push_back("un mot");
  programme.arguments.push_back("deux  mots");
  auto pid = plateforme::lancer_detache(programme);
  ::close(fuite);
  unsetenv("BRISEL_ESSAI_VARIABLE");
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  std::istringstream lignes(attendre(sortie));
  std::string pwd, variable, arguments, descripteurs;
  std::getline(lignes, pwd);
  std::getline(lignes, variable);
  std::getline(lignes, arguments);
  std::getline(lignes, descripteurs);
  EXPECT_EQ(fs::path(pwd), dossier_ / "travail");
  EXPECT_EQ(variable, "nouvelle valeur");
  EXPECT_EQ(arguments, "2:un mot:deux  mots");
  // Les trois flux standard, et au plus le descripteur du dossier que la coquille lit pour son
  // motif : elle liste ses propres descripteurs sans tuyau, donc sans course avec un enfant.
  EXPECT_TRUE(descripteurs == "0 1 2 " || descripteurs == "0 1 2 3 ") << descripteurs;
}

TEST_F(ProcessusDetache, AucunZombieNeReste) {
  std::vector<int> pids;
  for (int i = 0; i < 5; ++i) {
    auto pid = plateforme::lancer_detache({.programme = "/bin/true"});
    ASSERT_TRUE(pid.has_value()) << pid.error().message;
    pids.push_back(*pid);
  }
  // Sans personne pour recueillir leur fin, ils resteraient « Z » tant que l'essai vit.
  const auto limite = std::chrono::steady_clock::now() + 20s;
  for (const int pid : pids) {
    SCOPED_TRACE(pid);
    while (!etat_du_processus(pid).empty() && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(etat_du_processus(pid), "");
  }
}

TEST_F(ProcessusDetache, LesEchecsDeCreationSontDecrits) {
  const fs::path non_executable = dossier_ / "jeu.exe";
  std::ofstream(non_executable) << "#!/bin/sh\n";
  fs::permissions(non_executable, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* nom;
    plateforme::ProgrammeALancer programme;
  } cas[] = {
      {.nom = "programme absent", .programme = {.programme = dossier_ / "absent.exe"}},
      {.nom = "non exécutable", .programme = {.programme = non_executable}},
      {.nom = "dossier de travail absent",
       .programme = {.programme = "/bin/true", .dossier_de_travail = dossier_ / "absent"}},
      {.nom = "variable mal nommée",
       .programme = {.programme = "/bin/true", .variables = {{"A=B", "c"}}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto pid = plateforme::lancer_detache(c.programme);
    ASSERT_FALSE(pid.has_value());
    EXPECT_FALSE(pid.error().message.empty());
  }
}

TEST(Resolveur, PremiereAdresseIpv4) {
  auto locale = plateforme::premiere_adresse_ipv4("localhost", 7979);
  ASSERT_TRUE(locale.has_value()) << locale.error().message;
  EXPECT_EQ(*locale, std::optional<std::string>("127.0.0.1"));
  auto litterale = plateforme::premiere_adresse_ipv4("203.0.113.7", 7979);
  ASSERT_TRUE(litterale.has_value());
  EXPECT_EQ(*litterale, std::optional<std::string>("203.0.113.7"));
  // Une adresse IPv6 seule se résout, mais ne donne aucune adresse IPv4.
  auto ipv6 = plateforme::premiere_adresse_ipv4("::1", 7979);
  ASSERT_TRUE(ipv6.has_value()) << ipv6.error().message;
  EXPECT_EQ(*ipv6, std::nullopt);
  auto inconnu = plateforme::premiere_adresse_ipv4("nom-inexistant.invalid", 7979);
  ASSERT_FALSE(inconnu.has_value());
  EXPECT_FALSE(inconnu.error().message.empty());
}

}  // namespace
}  // namespace brisel
