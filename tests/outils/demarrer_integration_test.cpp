// outils/demarrer quand il ne peut pas ouvrir la démonstration : un autre demarrer tourne
// (verrou pris), le port de l'hôte est pris par un autre programme, aucun affichage. Chaque
// fois une phrase claire, un code 1, aucune trace Python, et le journal de l'hôte qui tourne
// reste intact. Le script est copié dans une racine temporaire : il n'y construit rien, ces
// refus viennent avant l'installation et la construction.
//
// Et la session de la démonstration (outils/session-de-demo.sh) : un trousseau ouvert dans
// ses propres dossiers, qui garde un secret d'un lancement à l'autre, et le faux navigateur
// navigateur par défaut de cette session, jamais dans les dossiers de l'utilisateur.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dossier_temporaire.hpp"
#include "processus.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin);
  std::ostringstream texte;
  texte << f.rdbuf();
  return texte.str();
}

// Une prise qui écoute sur 127.0.0.1, sur un port choisi par le système.
class PriseQuiEcoute {
 public:
  PriseQuiEcoute() : m_prise(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    if (m_prise < 0 || bind(m_prise, reinterpret_cast<sockaddr*>(&adresse), taille) != 0 ||
        listen(m_prise, 4) != 0 ||
        getsockname(m_prise, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0) {
      throw std::runtime_error("prise d'essai impossible");
    }
    m_port = ntohs(adresse.sin_port);
  }
  ~PriseQuiEcoute() { close(m_prise); }
  [[nodiscard]] int port() const { return m_port; }

 private:
  int m_prise;
  int m_port = 0;
};

// Un port libre à l'instant : pris puis rendu.
int port_libre() {
  return PriseQuiEcoute().port();
}

enum class Obstacle { verrou_pris, port_pris, sans_affichage };

struct Cas {
  const char* nom;
  Obstacle obstacle;
  const char* phrase;
};

class DemarrerRefuse : public testing::TestWithParam<Cas> {};

TEST_P(DemarrerRefuse, PhraseClaireSansTraceNiJournalEcrase) {
  const Cas& cas = GetParam();
  essai::DossierTemporaire racine("demarrer");
  fs::create_directories(racine.chemin() / "outils");
  fs::create_directories(racine.chemin() / "build-demo");
  const fs::path script = racine.chemin() / "outils" / "demarrer";
  fs::copy_file(fs::path(BRISEL_RACINE) / "outils" / "demarrer", script);
  const fs::path journal = racine.chemin() / "build-demo" / "hote.log";
  const std::string journal_en_cours = "PORT 8443\njournal de l'hôte qui tourne\n";
  std::ofstream(journal) << journal_en_cours;

  std::vector<std::string> mots{"env"};
  std::optional<PriseQuiEcoute> occupant;
  essai::Enfant verrou;
  int port = port_libre();
  switch (cas.obstacle) {
    case Obstacle::verrou_pris: {
      // Un demarrer en cours, vu par son verrou : flock le tient tant qu'il dort.
      const fs::path fichier = racine.chemin() / "build-demo" / "demarrer.verrou";
      verrou = essai::demarrer({"flock", fichier.string(), "sleep", "60"}, essai::Flux::jeter,
                               essai::Flux::jeter);
      ASSERT_TRUE(verrou.demarre());
      const auto limite = std::chrono::steady_clock::now() + 10s;
      while (essai::executer({"flock", "-n", fichier.string(), "true"}, 10s).statut == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limite) << "le verrou n'a pas été pris";
        std::this_thread::sleep_for(20ms);
      }
      mots.push_back("DISPLAY=:0");
      break;
    }
    case Obstacle::port_pris:
      occupant.emplace();
      port = occupant->port();
      mots.push_back("DISPLAY=:0");
      break;
    case Obstacle::sans_affichage:
      mots.insert(mots.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
      break;
  }
  mots.insert(mots.end(), {"BRISEL_PORT_DEMO=" + std::to_string(port), "bash", script.string()});

  const essai::Execution fin = essai::executer(mots, 60s);
  verrou.tuer();
  EXPECT_EQ(fin.statut, 1) << fin.erreur;
  EXPECT_NE(fin.erreur.find(cas.phrase), std::string::npos) << fin.erreur;
  EXPECT_EQ(fin.erreur.find("Traceback"), std::string::npos) << fin.erreur;
  EXPECT_EQ(fin.sortie.find("launcher est ouvert"), std::string::npos) << fin.sortie;
  EXPECT_EQ(lire(journal), journal_en_cours);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, DemarrerRefuse,
                         testing::Values(Cas{.nom = "verrou_pris",
                                             .obstacle = Obstacle::verrou_pris,
                                             .phrase = "La démonstration tourne déjà"},
                                         Cas{.nom = "port_pris",
                                             .obstacle = Obstacle::port_pris,
                                             .phrase = "est déjà pris par un autre programme"},
                                         Cas{.nom = "sans_affichage",
                                             .obstacle = Obstacle::sans_affichage,
                                             .phrase = "Aucun affichage graphique"}),
                         [](const testing::TestParamInfo<Cas>& info) {
                           return std::string(info.param.nom);
                         });

// Les dossiers et fichiers sous `dossier`, chemins relatifs triés.
std::vector<std::string> contenu(const fs::path& dossier) {
  std::vector<std::string> noms;
  std::error_code erreur;
  for (auto it = fs::recursive_directory_iterator(dossier, erreur);
       !erreur && it != fs::recursive_directory_iterator(); it.increment(erreur))
    noms.push_back(fs::relative(it->path(), dossier).string());
  std::sort(noms.begin(), noms.end());
  return noms;
}

TEST(SessionDeDemo, TrousseauEtNavigateurDansSesDossiers) {
  essai::DossierTemporaire racine("session-de-demo");
  const fs::path utilisateur = racine.chemin() / "utilisateur";
  for (const char* sous : {"config", "donnees", "maison"})
    fs::create_directories(utilisateur / sous);
  const fs::path session = racine.chemin() / "session";
  // Deux lancements de la session : le secret écrit au premier se relit au second ; entre
  // les deux, le navigateur par défaut de la session reçoit une adresse.
  const std::string script = R"SH(
set -eu
source ")SH" + (fs::path(BRISEL_RACINE) / "outils" / "session-de-demo.sh").string() +
                             R"SH("
S=$1
demarrer_session_de_demo "$S" 127.0.0.1:9 "$S/autorite.pem"
printf 'secret-de-demo' | env "${session_de_demo[@]}" secret-tool store --label=essai   service fr.brisel.launcher user session
echo "lu=$(env "${session_de_demo[@]}" secret-tool lookup service fr.brisel.launcher user session)"
echo "defaut=$(env "${session_de_demo[@]}" gio mime x-scheme-handler/https | head -n 1)"
env "${session_de_demo[@]}" gio open 'https://discord.com/oauth2/authorize?client_id=1'
for _ in $(seq 100); do [[ -s $S/navigateur/adresses ]] && break; sleep 0.1; done
echo "ouverte=$(cat "$S/navigateur/adresses")"
arreter_session_de_demo
demarrer_session_de_demo "$S" 127.0.0.1:9 "$S/autorite.pem"
echo "relu=$(env "${session_de_demo[@]}" secret-tool lookup service fr.brisel.launcher user session)"
arreter_session_de_demo
)SH";
  const essai::Execution fin = essai::executer(
      {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + (utilisateur / "maison").string(),
       "XDG_CONFIG_HOME=" + (utilisateur / "config").string(),
       "XDG_DATA_HOME=" + (utilisateur / "donnees").string(), "bash", "-c", script, "session",
       session.string()},
      120s);
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_NE(fin.sortie.find("lu=secret-de-demo\n"), std::string::npos) << fin.sortie;
  EXPECT_NE(fin.sortie.find("relu=secret-de-demo\n"), std::string::npos) << fin.sortie;
  EXPECT_NE(fin.sortie.find("faux-navigateur.desktop"), std::string::npos) << fin.sortie;
  EXPECT_NE(fin.sortie.find("ouverte=https://discord.com/oauth2/authorize?client_id=1\n"),
            std::string::npos)
      << fin.sortie << fin.erreur;
  // Le trousseau est dans les dossiers de la session ; ceux de l'utilisateur restent vides.
  EXPECT_TRUE(fs::exists(session / "donnees" / "keyrings" / "login.keyring"));
  EXPECT_EQ(contenu(utilisateur), (std::vector<std::string>{"config", "donnees", "maison"}));
}

}  // namespace
}  // namespace brisel
