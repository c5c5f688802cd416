// Le lancement du jeu de bout en bout : le vrai brisel-commande, l'hôte local (service des
// comptes et son "/ticket"), un vrai Service des secrets pour la session gardée, et le vrai jeu
// de démonstration installé dans le dossier du jeu, qui note ce qu'il a reçu.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "empreinte_en_memoire.hpp"
#include "hote_local.hpp"
#include "jeu/lancement.hpp"
#include "trousseau.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using essai::HoteLocal;
using essai::Trousseau;

// These tests launch the demonstration game through the real command and look at both ends: what
// the command answers, and what the game received. A test installs the game, signs up an account
// so that a session is stored in the keyring, clears the local host's request log, then runs the
// launch command. The log then holds only the requests of the launch itself, which lets the tests
// count ticket requests. The same keyring object must serve the whole sequence, because the
// session kept by the sign-up is what the launch uses.
std::string lire_tout(const fs::path& fichier) {
  std::ifstream entree(fichier, std::ios::binary);
  std::ostringstream texte;
  texte << entree.rdbuf();
  return texte.str();
}

// Owns the host's working folder, the local host and the process id of a game that was started.
// The keyring belongs to each test, which passes it to the helpers.
class Lancement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    racine_ = fs::path(BRISEL_DOSSIER_ESSAIS) / ("lancement-hote-" + std::to_string(getpid()));
    fs::create_directories(racine_);
    // The host is built only now because its folder has to exist first; that is why it is held in
    // an optional.
    hote_.emplace(racine_);
  }
  void TearDown() override {
    // The check on the sign is essential: kill with -1 would signal every process the user may
    // signal. The game outlives the command that started it, so it has to be ended here.
    if (pid_du_jeu_ > 0)
      kill(pid_du_jeu_, SIGTERM);
    // The host is destroyed before the folder it was given is removed.
    hote_.reset();
    fs::remove_all(racine_);
  }

  // Le dossier du jeu par défaut du trousseau (données locales, Brisel, Jeu).
  static fs::path dossier_du_jeu(const Trousseau& trousseau) {
    return trousseau.dossier() / "donnees" / "Brisel" / "Jeu";
  }

  // Installe le jeu de démonstration dans bin/, avec l'état que laisserait une mise à jour.
  static fs::path installer(const Trousseau& trousseau) {
    const fs::path dossier = dossier_du_jeu(trousseau);
    fs::create_directories(dossier / "bin");
    fs::copy_file(BRISEL_JEU_DEMO, dossier / "bin" / "Brisel.exe",
                  fs::copy_options::overwrite_existing);
    // L'exécutable y est inscrit par sa taille et son empreinte ; une date de 0 oblige le
    // lancement à vérifier son contenu.
    std::ifstream lu(BRISEL_JEU_DEMO, std::ios::binary);
    // The size and digest written below are taken from the source binary, which is identical to
    // the copy just made. A test that wants a modified game must change the copy after this call.
    const std::string octets{std::istreambuf_iterator<char>(lu), {}};
    // The size is written as a bare number and the digest as quoted lower-case hexadecimal, the
    // forms the state reader accepts. The executable path is relative to the game folder and uses
    // a forward slash.
    std::ofstream(dossier / ".brisel_installation.json")
        << R"({"format":1,"version":"0.4.2-1077.gf9f19a053","executable":"bin/Brisel.exe",)"
        << R"("fichiers":[{"chemin":"bin/Brisel.exe","taille":)" << octets.size()
        << R"(,"empreinte":")" << essai::sha256_hex(octets) << R"(","modifie_le":0}]})";
    // Returns the folder of the executable, not the game folder: that is where the game later
    // leaves its record.
    return dossier / "bin";
  }

  essai::Execution commande(const Trousseau& trousseau, const std::string& nom,
                            const Json& arguments = Json::object(),
                            const std::string& hote = "") const {
    // An empty host name selects the local host, so a case can name another one to make name
    // resolution fail. Arguments are passed as a single compact JSON text.
    return trousseau.executer(
        {BRISEL_COMMANDE, "--hote", hote.empty() ? hote_->hote() : hote, "--certificats",
         HoteLocal::autorite(), nom, json::ecrire_compact(arguments)},
        90s);
  }

  void se_connecter(const Trousseau& trousseau) const {
    // Un compte neuf à chaque fois : le service garde les identifiants déjà pris.
    static int numero = 0;
    // Gives perceval1, perceval2 and so on; the counter is static, so it also goes on across the
    // tests of one process.
    const std::string identifiant = "perceval" + std::to_string(++numero);
    // Signing up is enough to be signed in: no separate login follows, and the launch finds the
    // session in the keyring.
    const auto fin = commande(trousseau, "inscrire",
                              {{"identifiant", identifiant},
                               {"courriel", identifiant + "@essai.fr"},
                               {"mot_de_passe", "Graal-Et-Lance-1"}});
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  }

  // Les chemins du service des comptes demandés depuis le dernier effacement.
  std::vector<std::string> demandes_de_ticket() const {
    // The request log is read over HTTP from the host's own control route, with the test
    // authority's certificate as for the command.
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire({.url = hote_->url("/_controle/requetes")}, 1 << 24);
    // Holds the HTTP method of each request to the ticket path, in log order. Its size gives the
    // number of requests and its content shows how they were made; other paths are ignored.
    std::vector<std::string> tickets;
    const Json requetes = json::lire(reponse.value().corps).value();
    for (const auto& r : requetes)
      if (r["chemin"] == "/comptes/v1/ticket")
        tickets.push_back(r["methode"].get<std::string>());
    return tickets;
  }

  static Json derniere_ligne(const essai::Execution& fin) {
    // The command's answer is its last output line. With no output at all this gives a null value
    // instead of reading past the end of an empty list.
    return fin.lignes.empty() ? Json() : fin.lignes.back();
  }

  fs::path racine_;
  std::optional<HoteLocal> hote_;
  // Stays at -1 until a test has read the id from the game's record.
  int pid_du_jeu_ = -1;
};

TEST_F(Lancement, LeJeuDeDemonstrationRecoitAdressePortEtTicket) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  const fs::path bin = installer(trousseau);
  se_connecter(trousseau);
  // Cleared after the sign-up, so that the log describes the launch alone.
  hote_->effacer();

  // Un ancien ticket dans l'environnement du launcher est remplacé, jamais transmis.
  const auto fin =
      trousseau.executer({"env", "BRISEL_TICKET=ancien-ticket", BRISEL_COMMANDE, "--hote",
                          hote_->hote(), "--certificats", HoteLocal::autorite(), "lancer_le_jeu"},
                         90s);
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_EQ(derniere_ligne(fin), Json({{"resultat", nullptr}}));
  // One single POST is expected: the ticket is requested once, with no second attempt.
  EXPECT_EQ(demandes_de_ticket(), std::vector<std::string>{"POST"});

  const fs::path releve = bin / "lancement.json";
  const auto limite = std::chrono::steady_clock::now() + 30s;
  // The command may return before the game has written its record, so the file is polled every 20
  // ms for up to 30 s. The steady clock keeps the limit correct if the system time changes.
  while (!fs::exists(releve) && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(releve)) << "le jeu n'a rien noté";
  const Json lu = json::lire(lire_tout(releve)).value();
  // Stored as soon as it is known, so that the game is stopped even if a later assertion ends the
  // test.
  pid_du_jeu_ = lu["pid"].get<int>();
  EXPECT_EQ(lu["arguments"], Json({"-brisel-mode", "client", "-brisel-adresse", "127.0.0.1",
                                   "-brisel-port", "7979"}));
  EXPECT_EQ(lu["ticket_present"], true);
  // The record gives the presence and length of the ticket, not its value; the value is read below
  // from the process itself.
  EXPECT_EQ(lu["longueur_du_ticket"], 55);
  // The game must start in the folder of its executable, not in the folder the command was run
  // from.
  EXPECT_EQ(fs::path(lu["dossier_de_travail"].get<std::string>()), bin);

  // Le ticket est dans l'environnement du jeu, et nulle part sur sa ligne de commande.
  const std::string proc = "/proc/" + std::to_string(pid_du_jeu_);
  // Files under /proc report a size of 0, so they must be read until the end of the stream, as the
  // helper does. If the process has ended, the text is empty and the assertion below says so.
  const std::string ligne_de_commande = lire_tout(proc + "/cmdline");
  const std::string environnement = lire_tout(proc + "/environ");
  ASSERT_FALSE(ligne_de_commande.empty()) << "le jeu ne tourne plus";
  // Lu variable par variable, sans <regex> : GCC 12 sous AddressSanitizer y voit une lecture
  // non initialisée qui n'existe pas (ses états d'automate), et les erreurs strictes arrêtent.
  std::optional<std::string> trouve;
  // The environment is a run of NAME=value texts, each ended by a zero byte. With A=1 and B=2 it
  // is 8 bytes long: the variables start at 0 and 4, and the next start, 8, ends the loop.
  for (std::size_t debut = 0; debut < environnement.size();) {
    // If no zero byte is left, find returns npos; taking the smaller value ends the last variable
    // at the end of the text. Without it, adding 1 further down would wrap to 0 and the loop would
    // start over.
    const std::size_t fin_de_variable =
        std::min(environnement.find('\0', debut), environnement.size());
    const std::string_view variable(environnement.data() + debut, fin_de_variable - debut);
    // The equals sign is part of the prefix, so a variable whose name merely begins the same way
    // does not match.
    if (variable.starts_with("BRISEL_TICKET="))
      trouve = std::string(variable.substr(std::string_view("BRISEL_TICKET=").size()));
    debut = fin_de_variable + 1;
  }
  ASSERT_TRUE(trouve.has_value());
  const std::string ticket = *trouve;
  EXPECT_EQ(ticket.size(), 55u) << ticket;
  EXPECT_EQ(
      ticket.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
      std::string::npos)
      << ticket;
  EXPECT_EQ(ligne_de_commande.find(ticket), std::string::npos);
  EXPECT_EQ(ligne_de_commande.find("ancien-ticket"), std::string::npos);
  // Searches the whole environment, not just the variable found: a second entry still carrying the
  // old ticket would be caught here.
  EXPECT_EQ(environnement.find("ancien-ticket"), std::string::npos);
  EXPECT_EQ(fin.sortie.find(ticket), std::string::npos);
  EXPECT_EQ(fin.erreur.find(ticket), std::string::npos);
}

TEST_F(Lancement, ChaqueEchecAvantLeLancement) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  const std::string illisible = "le service des comptes a rendu un ticket illisible";
  // The cases also fix the order of the checks. With neither game nor session the answer is the
  // missing game; with an unknown host and no session it is the host. A modified executable is
  // refused before a ticket is requested.
  const struct {
    const char* nom;
    bool installe;
    bool connecte;
    std::string hote;     // vide : l'hôte local
    Json regle;           // règle posée sur "/comptes/v1/ticket", ou null
    std::string attendu;  // l'erreur exacte ; un texte finissant par " : " est un début
    int tickets_demandes;
    // A 401 from the ticket service removes the stored session, whereas an unreadable ticket or a
    // modified game leaves it in place.
    bool session_restante;
    // Après l'installation, l'exécutable est changé : "ajout" lui ajoute un octet, "meme_taille"
    // réécrit son premier octet (la date change, la taille non : seul le contenu le dit).
    std::string_view abimer = "";
  } cas[] = {
      {.nom = "ni jeu ni session",
       .installe = false,
       .connecte = false,
       .hote = "",
       .regle = nullptr,
       .attendu = "JEU_ABSENT",
       .tickets_demandes = 0,
       .session_restante = false},
      {.nom = "jeu mais pas de session",
       .installe = true,
       .connecte = false,
       .hote = "",
       .regle = nullptr,
       .attendu = "NON_CONNECTE",
       .tickets_demandes = 0,
       .session_restante = false},
      {.nom = "nom introuvable sans session",
       .installe = true,
       .connecte = false,
       .hote = "nom-inexistant.invalid:443",
       .regle = nullptr,
       .attendu = "le serveur de jeu est introuvable (nom-inexistant.invalid) : ",
       .tickets_demandes = 0,
       .session_restante = false},
      {.nom = "nom sans IPv4",
       .installe = true,
       .connecte = true,
       .hote = "[::1]:1",
       .regle = nullptr,
       .attendu = "le serveur de jeu est introuvable (::1)",
       .tickets_demandes = 0,
       .session_restante = true},
      {.nom = "session refusée (401 sans JSON)",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = Json{{"statut", 401}, {"corps", "non"}},
       .attendu = "NON_CONNECTE",
       .tickets_demandes = 1,
       .session_restante = false},
      {.nom = "session refusée (session_invalide)",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle =
           Json{{"statut", 401}, {"corps", R"({"erreur":"session_invalide","message":"Non."})"}},
       .attendu = "NON_CONNECTE",
       .tickets_demandes = 1,
       .session_restante = false},
      {.nom = "ticket de 54",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = Json{{"corps", Json{{"ticket", std::string(54, 'a')}}.dump()}},
       .attendu = illisible,
       .tickets_demandes = 1,
       .session_restante = true},
      {.nom = "ticket de 56",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = Json{{"corps", Json{{"ticket", std::string(56, 'a')}}.dump()}},
       .attendu = illisible,
       .tickets_demandes = 1,
       .session_restante = true},
      {.nom = "ticket avec +",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = Json{{"corps", Json{{"ticket", std::string(54, 'a') + "+"}}.dump()}},
       .attendu = illisible,
       .tickets_demandes = 1,
       .session_restante = true},
      {.nom = "ticket nombre",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = Json{{"corps", R"({"ticket":5})"}},
       .attendu = illisible,
       .tickets_demandes = 1,
       .session_restante = true},
      {.nom = "exécutable grandi d'un octet",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = nullptr,
       .attendu = std::string(message_jeu_modifie),
       .tickets_demandes = 0,
       .session_restante = true,
       .abimer = "ajout"},
      {.nom = "exécutable de même taille, autre contenu",
       .installe = true,
       .connecte = true,
       .hote = "",
       .regle = nullptr,
       .attendu = std::string(message_jeu_modifie),
       .tickets_demandes = 0,
       .session_restante = true,
       .abimer = "meme_taille"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Both the game and the session of the previous case are removed first. The result of signing
    // out is ignored, since there may be no session to close.
    fs::remove_all(dossier_du_jeu(trousseau));
    (void)commande(trousseau, "deconnecter");
    if (c.installe)
      installer(trousseau);
    const fs::path executable = dossier_du_jeu(trousseau) / "bin" / "Brisel.exe";
    if (c.abimer == "ajout")
      std::ofstream(executable, std::ios::binary | std::ios::app) << 'x';
    if (c.abimer == "meme_taille") {
      // Opening for both reading and writing keeps the existing content. An output-only stream
      // would empty the file, and its size would then give the change away.
      std::fstream fichier(executable, std::ios::binary | std::ios::in | std::ios::out);
      fichier.seekp(0);
      // Overwrites byte 0 in place. The size still matches the state, so only the digest of the
      // content can reveal the difference.
      fichier.put('#');
    }
    if (c.connecte)
      se_connecter(trousseau);
    // Comes after the sign-up and before the rule is set, so the count below covers this launch
    // only.
    hote_->effacer();
    if (!c.regle.is_null()) {
      // The case is constant, so the rule is copied before its path is added. A null rule leaves
      // the service to answer normally.
      Json regle = c.regle;
      regle["chemin"] = "/comptes/v1/ticket";
      hote_->regle(regle);
    }
    const auto fin = commande(trousseau, "lancer_le_jeu", Json::object(), c.hote);
    EXPECT_EQ(fin.statut, 1) << fin.sortie << fin.erreur;
    // With no output the null value becomes an object whose erreur is null, so the assertion below
    // fails with the output shown instead of an exception.
    const Json erreur = derniere_ligne(fin)["erreur"];
    ASSERT_TRUE(erreur.is_string()) << fin.sortie;
    const std::string texte = erreur.get<std::string>();
    // These messages end with a cause worded by the system, so the test checks the fixed beginning
    // and requires some text after it. The others are compared in full.
    if (c.attendu.ends_with(" : ")) {
      EXPECT_TRUE(texte.starts_with(c.attendu) && texte.size() > c.attendu.size()) << texte;
    } else {
      EXPECT_EQ(texte, c.attendu);
    }
    EXPECT_EQ(demandes_de_ticket().size(), static_cast<std::size_t>(c.tickets_demandes));
    // The session is the only element expected in the keyring, so the count is 1 when it is kept
    // and 0 when it is gone.
    EXPECT_EQ(trousseau.nombre_d_elements(), c.session_restante ? 1 : 0);
    // Aucun jeu n'a démarré.
    EXPECT_FALSE(fs::exists(dossier_du_jeu(trousseau) / "bin" / "lancement.json"));
  }
}

TEST_F(Lancement, UnExecutableQuiNePeutPasTournerEstDecrit) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  const fs::path bin = installer(trousseau);
  // This replaces the permissions with read and write for the owner, which removes the right to
  // execute. The bytes are unchanged, so the content check still passes and the failure comes from
  // starting the program itself.
  fs::permissions(bin / "Brisel.exe", fs::perms::owner_read | fs::perms::owner_write);
  se_connecter(trousseau);
  const auto fin = commande(trousseau, "lancer_le_jeu");
  EXPECT_EQ(fin.statut, 1);
  const std::string texte = derniere_ligne(fin)["erreur"].get<std::string>();
  // Both conditions are needed: the fixed beginning shows which step failed, and the extra length
  // shows that a cause was added.
  EXPECT_TRUE(texte.starts_with("le jeu n'a pas pu être lancé : ") &&
              texte.size() > std::string("le jeu n'a pas pu être lancé : ").size())
      << texte;
}

}  // namespace
}  // namespace brisel
