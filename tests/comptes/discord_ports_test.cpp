// La connexion et la liaison par Discord contre de vrais composants : le service des comptes
// de l'hôte local (HTTPS sur 127.0.0.1), un vrai Service des secrets (trousseau.hpp), les vrais
// ports de retour, et un faux navigateur par défaut déclaré par les associations XDG
// (outils/faux_navigateur.py) qui lit l'adresse d'autorisation et rapporte le retour à l'écoute.
//
// Les ports de retour sont ceux du launcher : ctest ne lance jamais deux de ces essais à la fois
// (verrou de ressource), et chacun tourne dans son propre processus (libsecret garde son bus).

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "commandes/identite.hpp"
#include "comptes/commandes_des_comptes.hpp"
#include "comptes/discord.hpp"
#include "comptes/retour_de_discord.hpp"
#include "comptes/session.hpp"
#include "hote_local.hpp"
#include "plateforme/ecoute_locale.hpp"
#include "trousseau.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
using essai::Trousseau;

// La connexion de libsecret au bus met fin au processus quand le bus se ferme ; on la détache
// avant d'arrêter le trousseau.
void detacher_le_bus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

Json lire(const std::string& texte) {
  return json::lire(texte).value();
}

std::vector<std::string> lignes_du_fichier(const std::filesystem::path& chemin) {
  std::vector<std::string> lignes;
  std::ifstream flux(chemin);
  for (std::string ligne; std::getline(flux, ligne);)
    lignes.push_back(ligne);
  return lignes;
}

// Attend qu'une condition devienne vraie, au plus `echeance`.
template <typename Condition>
bool attendre_que(Condition condition, std::chrono::milliseconds echeance = 30s) {
  const auto limite = std::chrono::steady_clock::now() + echeance;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limite)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Le faux navigateur par défaut, installé dans les dossiers XDG d'un trousseau.
class FauxNavigateur {
 public:
  FauxNavigateur(const Trousseau& trousseau, const HoteLocal& hote)
      : m_dossier(trousseau.dossier() / "navigateur") {
    const auto fin = essai::executer(
        {"python3", std::string(BRISEL_RACINE) + "/outils/faux_navigateur.py", "installer",
         "--donnees", (trousseau.dossier() / "donnees").string(), "--config",
         (trousseau.dossier() / "config").string(), "--dossier", m_dossier.string(), "--hote",
         hote.hote(), "--autorite", HoteLocal::autorite()},
        60s);
    if (fin.statut != 0)
      throw std::runtime_error("faux navigateur non installé : " + fin.erreur);
    m_conduite = lire(lignes_du_fichier(m_dossier / "conduite.json").at(0));
  }

  // Repart de la conduite par défaut (accepter), modifiée par `changements`, sans rien de vu.
  void conduire(const Json& changements = Json::object()) const {
    Json conduite = m_conduite;
    conduite.update(changements);
    std::ofstream(m_dossier / "conduite.json") << conduite.dump();
    for (const char* nom : {"adresses", "retours", "erreurs"})
      std::filesystem::remove(m_dossier / nom);
  }

  [[nodiscard]] std::vector<std::string> adresses() const {
    return lignes_du_fichier(m_dossier / "adresses");
  }
  [[nodiscard]] std::vector<Json> retours() const {
    std::vector<Json> lus;
    for (const auto& ligne : lignes_du_fichier(m_dossier / "retours"))
      lus.push_back(lire(ligne));
    return lus;
  }
  // Les échanges avec l'écoute, une fois qu'il y en a `nombre`.
  [[nodiscard]] std::vector<Json> attendre_les_retours(std::size_t nombre) const {
    EXPECT_TRUE(attendre_que([&] { return retours().size() >= nombre; }))
        << "le faux navigateur n'a pas rapporté " << nombre << " retour(s) ; ses erreurs : "
        << (lignes_du_fichier(m_dossier / "erreurs").empty()
                ? ""
                : lignes_du_fichier(m_dossier / "erreurs").front());
    return retours();
  }
  [[nodiscard]] const Json& discord() const { return m_conduite["discord"]; }

 private:
  std::filesystem::path m_dossier;
  Json m_conduite;
};

// Un client de l'écoute, ouvert depuis la boucle locale.
int se_connecter(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(port);
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

const std::string message_invalide =
    "Le retour de Discord est invalide (état différent) : recommencez.";
const std::string message_refuse = "La connexion a été refusée dans Discord.";
const std::string message_trop_tard =
    "La connexion n'a pas été confirmée dans le navigateur à temps (5 min) : recommencez.";
const std::string message_annule = "Connexion par Discord annulée.";
const std::string message_en_cours = "Une connexion par Discord est déjà en cours.";

class Discord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    racine_ = new std::filesystem::path(std::filesystem::path(BRISEL_DOSSIER_ESSAIS) /
                                        ("discord-hote-" + std::to_string(getpid())));
    std::filesystem::create_directories(*racine_);
    hote_ = new HoteLocal(*racine_);
    trousseau_ = new Trousseau(Trousseau::Etat::deverrouille);
    trousseau_->installer_dans_le_processus();
    navigateur_ = new FauxNavigateur(*trousseau_, *hote_);
  }
  static void TearDownTestSuite() {
    delete navigateur_;
    detacher_le_bus();
    delete trousseau_;
    delete hote_;
    std::filesystem::remove_all(*racine_);
    delete racine_;
  }
  void SetUp() override {
    hote_->effacer();
    controle("POST", "/_controle/comptes/discord", R"({"disponible":true})");
    navigateur_->conduire();
    oublier_la_session();
  }
  void TearDown() override {
    // Chaque sortie d'un flux rend les deux drapeaux à faux et libère les ports.
    EXPECT_FALSE(connexion_en_cours.load());
    EXPECT_FALSE(annulation_demandee.load());
    for (const std::uint16_t port : ports_de_retour)
      EXPECT_TRUE(plateforme::EcouteLocale::ouvrir(port).has_value()) << port;
  }

  static Configuration configuration() { return hote_->configuration(); }

  static Json controle(const char* methode, const char* chemin, const std::string& corps = "") {
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire(
        {.methode = methode, .url = hote_->url(chemin), .corps = corps}, 1 << 24);
    return lire(reponse.value().corps);
  }
  // Les requêtes reçues par le service des comptes depuis le dernier effacement.
  static Json requetes() { return controle("GET", "/_controle/requetes"); }
  static Json requetes_vers(const std::string& chemin) {
    Json vers = Json::array();
    for (const auto& r : requetes())
      if (r["chemin"] == "/comptes/v1" + chemin)
        vers.push_back(r);
    return vers;
  }

  // Un compte du service, déjà lié au compte Discord du faux navigateur.
  static void compte_lie(const std::string& identifiant) {
    (void)requete_comptes(configuration(), "POST", "/inscription",
                          Json{{"identifiant", identifiant},
                               {"courriel", identifiant + "@essai.fr"},
                               {"mot_de_passe", "Excalibur1"}},
                          std::nullopt);
    controle("POST", "/_controle/comptes/discord/lier",
             Json{{"identifiant", identifiant}, {"discord", navigateur_->discord()}}.dump());
    hote_->effacer();
  }

  static inline std::filesystem::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  static inline Trousseau* trousseau_ = nullptr;
  static inline FauxNavigateur* navigateur_ = nullptr;
};

// --- Connexion.

TEST_F(Discord, ConnexionReussieGardeLaSessionDansLeTrousseau) {
  compte_lie("perceval");
  // Une annulation demandée sans flux en cours ne touche pas le flux suivant.
  annuler_la_connexion();
  // Une icône de site demandée d'abord reçoit un 404, et l'attente continue.
  navigateur_->conduire({{"avant", {"/favicon.ico"}}});

  const int sessions = controle("GET", "/_controle/comptes/etat")["sessions"];
  auto compte = connecter_par_discord(configuration(), 60s);
  ASSERT_TRUE(compte.has_value()) << compte.error().message;
  const Compte attendu{"perceval", navigateur_->discord()["avatar"].get<std::string>(), true};
  EXPECT_EQ(*compte, attendu);

  // La session est dans le vrai trousseau, et le service la connaît.
  const auto session = charger_la_session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session.size(), 43u);
  EXPECT_EQ(compte_de_la_session(*session), attendu);
  EXPECT_EQ(trousseau_->nombre_d_elements(), 1);
  EXPECT_EQ(controle("GET", "/_controle/comptes/etat")["sessions"], sessions + 1);
  EXPECT_EQ(controle("GET", "/_controle/comptes/etat")["echanges"], 0);

  // Début : défi, port, version ; sans jeton.
  const Json debut = requetes_vers("/connexion/debut");
  ASSERT_EQ(debut.size(), 1u);
  EXPECT_TRUE(debut[0]["autorisation"].is_null());
  const Json corps_debut = lire(debut[0]["corps"]);
  EXPECT_EQ(corps_debut.size(), 3u) << corps_debut.dump();
  EXPECT_EQ(corps_debut["port"], 53682);
  EXPECT_EQ(corps_debut["version_du_launcher"], identite::version);
  // Fin : le vérificateur donne le défi envoyé au début.
  const Json fin = requetes_vers("/connexion/fin");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_TRUE(fin[0]["autorisation"].is_null());
  const Json corps_fin = lire(fin[0]["corps"]);
  EXPECT_EQ(corps_fin.size(), 5u) << corps_fin.dump();
  const std::string verificateur = corps_fin["verificateur"];
  EXPECT_EQ(verificateur.size(), 43u);
  EXPECT_EQ(defi_du_verificateur(verificateur), corps_debut["defi"]);
  EXPECT_EQ(corps_fin["redirect_uri"], "http://127.0.0.1:53682/brisel/rappel");
  EXPECT_EQ(corps_fin["version_du_launcher"], identite::version);
  EXPECT_FALSE(corps_fin["code"].get<std::string>().empty());

  // Le navigateur a ouvert l'adresse de Discord et reçu la page de réussite.
  const auto adresses = navigateur_->adresses();
  ASSERT_EQ(adresses.size(), 1u);
  EXPECT_TRUE(adresses[0].starts_with(prefixe_d_autorisation)) << adresses[0];
  EXPECT_NE(adresses[0].find("state=" + corps_fin["etat"].get<std::string>()), std::string::npos);
  const auto retours = navigateur_->attendre_les_retours(2);
  ASSERT_EQ(retours.size(), 2u);
  EXPECT_EQ(retours[0]["cible"], "/favicon.ico");
  EXPECT_EQ(retours[0]["statut"], 404);
  EXPECT_EQ(retours[0]["corps"], "");
  EXPECT_EQ(retours[1]["statut"], 200);
  EXPECT_EQ(retours[1]["corps"], std::string(page_connexion_recue));
  const Json entetes = retours[1]["entetes"];
  EXPECT_EQ(entetes, lire(R"([["Content-Type","text/html; charset=utf-8"],)"
                          R"(["Content-Length","398"],["Cache-Control","no-store"],)"
                          R"(["Referrer-Policy","no-referrer"],)"
                          R"(["Content-Security-Policy","default-src 'none'; )"
                          R"(style-src 'unsafe-inline'"],["Connection","close"]])"));
}

TEST_F(Discord, LesPortsPrisSontSautesDansLOrdre) {
  compte_lie("bohort");
  {
    auto premier = plateforme::EcouteLocale::ouvrir(53682);
    auto deuxieme = plateforme::EcouteLocale::ouvrir(53683);
    ASSERT_TRUE(premier && deuxieme);
    auto compte = connecter_par_discord(configuration(), 60s);
    ASSERT_TRUE(compte.has_value()) << compte.error().message;
    EXPECT_EQ(lire(requetes_vers("/connexion/debut").at(0)["corps"])["port"], 53684);
    EXPECT_EQ(lire(requetes_vers("/connexion/fin").at(0)["corps"])["redirect_uri"],
              "http://127.0.0.1:53684/brisel/rappel");
  }

  // Les trois pris : échec avant toute requête, la session d'avant intacte.
  const auto avant = charger_la_session();
  ASSERT_TRUE(avant.has_value());
  hote_->effacer();
  navigateur_->conduire();
  {
    std::vector<plateforme::EcouteLocale> prises;
    for (const std::uint16_t port : ports_de_retour)
      prises.push_back(plateforme::EcouteLocale::ouvrir(port).value());
    for (const bool liaison : {false, true}) {
      SCOPED_TRACE(liaison);
      auto refus = liaison ? lier_discord(configuration(), "Excalibur1", 60s)
                           : connecter_par_discord(configuration(), 60s);
      ASSERT_FALSE(refus.has_value());
      EXPECT_EQ(refus.error(), erreur_compte("discord_indisponible",
                                             "les ports de retour 53682 à 53684 sont tous "
                                             "occupés : fermez l'autre launcher ou réessayez"));
      EXPECT_EQ(refus.error().message,
                "Les ports de retour 53682 à 53684 sont tous occupés : fermez l'autre launcher "
                "ou réessayez.");
    }
  }
  EXPECT_TRUE(requetes().empty());
  EXPECT_EQ(charger_la_session(), avant);
}

// Les retours que le navigateur rapporte et que le launcher ne prend pas : la page
// « interrompue », aucune demande de fin, la session d'avant intacte.
TEST_F(Discord, RetoursRefusesOuInvalides) {
  const SessionGardee avant{std::string(43, 'A'), 7, "avant", "", false};
  ASSERT_TRUE(garder_la_session(avant));
  const struct {
    const char* nom;
    Json conduite;
    std::string message;
  } cas[] = {
      {.nom = "accès refusé",
       .conduite = {{"autoriser", false},
                    {"cible", "?error=access_denied&error_description=non&state={etat}"}},
       .message = message_refuse},
      {.nom = "refus avec un autre état",
       .conduite = {{"autoriser", false}, {"cible", "?error=access_denied&state={etat_faux}"}},
       .message = message_invalide},
      {.nom = "état à un caractère près",
       .conduite = {{"cible", "?code={code}&state={etat_faux}"}},
       .message = message_invalide},
      {.nom = "sans état", .conduite = {{"cible", "?code={code}"}}, .message = message_invalide},
      {.nom = "POST sur le chemin de retour",
       .conduite = {{"methode", "POST"}},
       .message = message_invalide},
      {.nom = "code avec un plus",
       .conduite = {{"cible", "?code={code}%2B&state={etat}"}},
       .message = message_invalide},
      {.nom = "code en double",
       .conduite = {{"cible", "?code={code}&code={code}&state={etat}"}},
       .message = message_invalide},
      {.nom = "pourcentage mal suivi",
       .conduite = {{"cible", "?code={code}&state={etat}&x=%G1"}},
       .message = message_invalide},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    navigateur_->conduire(c.conduite);
    auto refus = connecter_par_discord(configuration(), 60s);
    ASSERT_FALSE(refus.has_value());
    EXPECT_EQ(refus.error().code, "discord_indisponible");
    EXPECT_EQ(refus.error().message, c.message);
    const auto retours = navigateur_->attendre_les_retours(1);
    ASSERT_EQ(retours.size(), 1u);
    EXPECT_EQ(retours[0]["statut"], 200);
    EXPECT_EQ(retours[0]["corps"], std::string(page_connexion_interrompue));
    EXPECT_TRUE(requetes_vers("/connexion/fin").empty());
    EXPECT_EQ(charger_la_session(), avant);
  }
}

// Le service rend une adresse qui n'est pas celle de Discord, ou une réponse illisible : rien
// ne s'ouvre. Puis un flux normal : le navigateur n'a vu que lui.
TEST_F(Discord, ReponsesDuDebutRefusees) {
  const std::string illisible = "Réponse illisible du service des comptes.";
  const std::string pas_discord =
      "Le service des comptes a rendu une adresse qui n'est pas celle de Discord : refusée.";
  const struct {
    const char* nom;
    Json regle;
    std::string code;
    std::string message;
  } cas[] = {
      {.nom = "sans url",
       .regle = {{"corps", R"({"etat":"e"})"}},
       .code = "interne",
       .message = illisible},
      {.nom = "état numérique",
       .regle = {{"corps", R"({"etat":1,"url":"https://discord.com/oauth2/authorize?a=b"})"}},
       .code = "interne",
       .message = illisible},
      {.nom = "pas un objet",
       .regle = {{"corps", R"(["https://discord.com/oauth2/authorize?"])"}},
       .code = "interne",
       .message = illisible},
      {.nom = "http",
       .regle = {{"corps", R"({"etat":"e","url":"http://discord.com/oauth2/authorize?a"})"}},
       .code = "interne",
       .message = pas_discord},
      {.nom = "autre hôte",
       .regle = {{"corps",
                  R"({"etat":"e","url":"https://discord.com.exemple.fr/oauth2/authorize?a"})"}},
       .code = "interne",
       .message = pas_discord},
      {.nom = "sans point d'interrogation",
       .regle = {{"corps", R"({"etat":"e","url":"https://discord.com/oauth2/authorize"})"}},
       .code = "interne",
       .message = pas_discord},
      {.nom = "Discord non configuré",
       .regle = {{"statut", 503},
                 {"corps", R"({"erreur":"discord_non_configure","message":"Pas de Discord."})"}},
       .code = "discord_indisponible",
       .message = "Pas de Discord."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Json regle = c.regle;
    regle["chemin"] = "/comptes/v1/connexion/debut";
    regle["fois"] = 1;
    hote_->regle(regle);
    auto refus = connecter_par_discord(configuration(), 60s);
    ASSERT_FALSE(refus.has_value());
    EXPECT_EQ(refus.error().code, c.code);
    EXPECT_EQ(refus.error().message, c.message);
  }
  // Le service fermé à Discord répond de lui-même « discord_non_configure ».
  controle("POST", "/_controle/comptes/discord", R"({"disponible":false})");
  auto ferme = connecter_par_discord(configuration(), 60s);
  ASSERT_FALSE(ferme.has_value());
  EXPECT_EQ(ferme.error().code, "discord_indisponible");

  controle("POST", "/_controle/comptes/discord", R"({"disponible":true})");
  compte_lie("lionel");
  ASSERT_TRUE(connecter_par_discord(configuration(), 60s).has_value());
  EXPECT_EQ(navigateur_->adresses().size(), 1u);
}

TEST_F(Discord, UnCompteDiscordNonLieEstRefuseParLeService) {
  auto refus = connecter_par_discord(configuration(), 60s);
  ASSERT_FALSE(refus.has_value());
  EXPECT_EQ(refus.error().code, "discord_non_lie");
  EXPECT_EQ(charger_la_session(), std::nullopt);
  // Le retour lui-même était bon : le navigateur a vu la page de réussite.
  EXPECT_EQ(navigateur_->attendre_les_retours(1).at(0)["corps"], std::string(page_connexion_recue));
}

// --- Attendre, ne jamais voir venir, annuler.

TEST_F(Discord, SansRetourLaLimitePasse) {
  navigateur_->conduire({{"jamais", true}});
  auto refus = connecter_par_discord(configuration(), 1500ms);
  ASSERT_FALSE(refus.has_value());
  EXPECT_EQ(refus.error(), (ErreurCompte{"discord_indisponible", std::nullopt, message_trop_tard}));
  // Le navigateur a bien été lancé (il peut noter l'adresse après la fin de la limite).
  EXPECT_TRUE(attendre_que([] { return navigateur_->adresses().size() == 1; }));
  EXPECT_TRUE(requetes_vers("/connexion/fin").empty());
  // Un retour tardif ne trouve plus personne.
  EXPECT_EQ(se_connecter(53682), -1);
}

// Annule l'attente d'un flux lancé en arrière-plan quand l'essai s'arrête avant d'en avoir
// la fin : l'attente finit alors vite, et l'essai ne reste pas bloqué sur elle.
template <typename Resultat>
struct AnnulerEnSortant {
  std::future<Resultat>& attente;
  ~AnnulerEnSortant() {
    if (attente.valid() && attente.wait_for(0s) != std::future_status::ready) {
      annuler_la_connexion();
      attente.wait();
    }
  }
};

TEST_F(Discord, AnnulationPendantLAttenteEtFluxUnique) {
  navigateur_->conduire({{"jamais", true}});
  auto attente =
      std::async(std::launch::async, [] { return connecter_par_discord(configuration(), 120s); });
  const AnnulerEnSortant garde{attente};
  ASSERT_TRUE(attendre_que([] { return navigateur_->adresses().size() == 1; }));

  // Un deuxième flux, connexion ou liaison, échoue tout de suite sans toucher au premier.
  for (const bool liaison : {false, true}) {
    SCOPED_TRACE(liaison);
    auto second = liaison ? lier_discord(configuration(), "Excalibur1", 120s)
                          : connecter_par_discord(configuration(), 120s);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(),
              (ErreurCompte{"discord_indisponible", std::nullopt, message_en_cours}));
  }
  EXPECT_EQ(attente.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(connexion_en_cours.load());
  EXPECT_EQ(requetes_vers("/connexion/debut").size(), 1u);

  annuler_la_connexion();
  ASSERT_EQ(attente.wait_for(30s), std::future_status::ready);
  const auto fin = attente.get();
  ASSERT_FALSE(fin.has_value());
  EXPECT_EQ(fin.error(), (ErreurCompte{"annule", std::nullopt, message_annule}));
  EXPECT_TRUE(requetes_vers("/connexion/fin").empty());
  // Un retour tardif ne trouve plus d'écoute.
  EXPECT_EQ(se_connecter(53682), -1);
}

// N'importe quel programme local peut se connecter à l'écoute. Des clients qui livrent un
// octet par seconde et se reconnectent dès qu'on les ferme ne retiennent ni l'annulation ni
// la limite : chaque connexion a un temps borné, et la limite est regardée à chaque tour.
TEST_F(Discord, DesClientsLentsNeRetiennentNiLAnnulationNiLaLimite) {
  navigateur_->conduire({{"jamais", true}});
  std::atomic<bool> arret{false};
  const auto goutte_a_goutte = [&arret] {
    while (!arret) {
      const int fd = se_connecter(53682);
      if (fd < 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      while (!arret && send(fd, "G", 1, MSG_NOSIGNAL) == 1) {
        for (int i = 0; i < 20 && !arret; ++i)
          std::this_thread::sleep_for(50ms);
      }
      close(fd);
    }
  };
  std::vector<std::thread> clients;
  struct Arreter {
    std::atomic<bool>& arret;
    std::vector<std::thread>& clients;
    ~Arreter() {
      arret = true;
      for (auto& c : clients)
        c.join();
    }
  } arreter{arret, clients};
  for (int i = 0; i < 3; ++i)
    clients.emplace_back(goutte_a_goutte);

  // L'annulation, pendant que l'écoute lit un client lent.
  {
    auto attente =
        std::async(std::launch::async, [] { return connecter_par_discord(configuration(), 300s); });
    const AnnulerEnSortant garde{attente};
    ASSERT_TRUE(attendre_que([] { return navigateur_->adresses().size() == 1; }));
    std::this_thread::sleep_for(500ms);
    annuler_la_connexion();
    ASSERT_EQ(attente.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(attente.get().error().code, "annule");
  }
  // La limite, alors qu'une connexion attend toujours d'être prise.
  {
    auto attente =
        std::async(std::launch::async, [] { return connecter_par_discord(configuration(), 2s); });
    const AnnulerEnSortant garde{attente};
    ASSERT_EQ(attente.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(attente.get().error().message, message_trop_tard);
  }
}

// --- Liaison.

TEST_F(Discord, LiaisonEnDirect) {
  // Sans session gardée : « non_connecte », aucune requête, rien d'ouvert.
  auto sans = lier_discord(configuration(), "Excalibur1", 60s);
  ASSERT_FALSE(sans.has_value());
  EXPECT_EQ(sans.error().code, "non_connecte");
  EXPECT_TRUE(requetes().empty());

  ASSERT_TRUE(inscrire(configuration(), "yvain", "yvain@essai.fr", "Excalibur1"));
  const SessionGardee avant = *charger_la_session();
  hote_->effacer();

  // Mauvais mot de passe, ou aucun : le service refuse au début, sous le champ du mot de passe.
  const struct {
    std::optional<std::string> mot_de_passe;
    const char* code;
  } refus[] = {{.mot_de_passe = "faux", .code = "identifiants_incorrects"},
               {.mot_de_passe = std::nullopt, .code = "mot_de_passe_requis"}};
  for (const auto& r : refus) {
    SCOPED_TRACE(r.code);
    auto refuse = lier_discord(configuration(), r.mot_de_passe, 60s);
    ASSERT_FALSE(refuse.has_value());
    EXPECT_EQ(refuse.error().code, r.code);
    EXPECT_EQ(refuse.error().champ, "mot_de_passe");
    EXPECT_EQ(charger_la_session(), avant);
  }
  const Json debuts = requetes_vers("/discord/lier/debut");
  ASSERT_EQ(debuts.size(), 2u);
  EXPECT_EQ(lire(debuts[0]["corps"])["mot_de_passe"], "faux");
  EXPECT_FALSE(lire(debuts[1]["corps"]).contains("mot_de_passe"));
  for (const auto& d : debuts)
    EXPECT_EQ(d["autorisation"], "Bearer " + avant.session);
  EXPECT_TRUE(navigateur_->adresses().empty());

  // Le bon mot de passe : lié ; le jeton ne change pas, le compte gardé est rafraîchi.
  hote_->effacer();
  auto lie = lier_discord(configuration(), "Excalibur1", 60s);
  ASSERT_TRUE(lie.has_value()) << lie.error().message;
  const std::string avatar = navigateur_->discord()["avatar"];
  EXPECT_EQ(*lie, (Compte{"yvain", avatar, true}));
  EXPECT_EQ(charger_la_session(),
            (SessionGardee{avant.session, avant.expire_le, "yvain", avatar, true}));
  EXPECT_EQ(lire(requetes_vers("/discord/lier/debut").at(0)["corps"]).size(), 4u);
  EXPECT_EQ(requetes_vers("/connexion/fin").at(0)["autorisation"], "Bearer " + avant.session);
  EXPECT_EQ(controle("GET", "/_controle/comptes/etat")["discord"],
            (Json{{"yvain", navigateur_->discord()["id"]}}));

  // Le même compte Discord ne se lie pas à un second compte ; la session reste celle d'avant.
  ASSERT_TRUE(inscrire(configuration(), "keu", "keu@essai.fr", "Excalibur1"));
  const SessionGardee de_keu = *charger_la_session();
  auto deja = lier_discord(configuration(), "Excalibur1", 60s);
  ASSERT_FALSE(deja.has_value());
  EXPECT_EQ(deja.error().code, "discord_deja_lie");
  EXPECT_EQ(charger_la_session(), de_keu);

  // La session n'est plus acceptée : oubliée, « non_connecte ».
  controle("POST", "/_controle/comptes/expirer");
  auto expiree = lier_discord(configuration(), "Excalibur1", 60s);
  ASSERT_FALSE(expiree.has_value());
  EXPECT_EQ(expiree.error().code, "non_connecte");
  EXPECT_EQ(charger_la_session(), std::nullopt);
}

// --- Le service local lui-même : le vérificateur doit donner le défi, un échange sert une fois.

TEST_F(Discord, LeServiceRefuseUnVerificateurQuiNeDonnePasLeDefi) {
  compte_lie("sagremor");
  const std::string bon = nouveau_verificateur().value();
  const auto commencer = [&bon] {
    auto debut = requete_comptes(
        configuration(), "POST", "/connexion/debut",
        Json{
            {"defi", defi_du_verificateur(bon)}, {"port", 53682}, {"version_du_launcher", "essai"}},
        std::nullopt);
    const std::string etat = debut.value()["etat"];
    const std::string code =
        controle("POST", "/_controle/comptes/discord/autoriser",
                 Json{{"etat", etat}, {"discord", navigateur_->discord()}}.dump())["code"];
    return std::pair{etat, code};
  };
  const auto finir = [](const std::string& etat, const std::string& code,
                        const std::string& verificateur, const std::string& retour) {
    return requete_comptes(configuration(), "POST", "/connexion/fin",
                           Json{{"etat", etat},
                                {"code", code},
                                {"verificateur", verificateur},
                                {"redirect_uri", retour},
                                {"version_du_launcher", "essai"}},
                           std::nullopt);
  };
  const struct {
    const char* nom;
    std::string verificateur;
    std::string retour;
    const char* code;
  } cas[] = {
      {.nom = "autre vérificateur",
       .verificateur = nouveau_verificateur().value(),
       .retour = adresse_de_retour(53682),
       .code = "verificateur_invalide"},
      {.nom = "le défi au lieu du vérificateur",
       .verificateur = defi_du_verificateur(bon),
       .retour = adresse_de_retour(53682),
       .code = "verificateur_invalide"},
      {.nom = "autre adresse de retour",
       .verificateur = bon,
       .retour = adresse_de_retour(53683),
       .code = "code_invalide"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto [etat, code] = commencer();
    auto refus = finir(etat, code, c.verificateur, c.retour);
    ASSERT_FALSE(refus.has_value());
    EXPECT_EQ(refus.error().refus.code, c.code);
    // L'échange est consommé : même le bon vérificateur n'y sert plus.
    auto encore = finir(etat, code, bon, adresse_de_retour(53682));
    ASSERT_FALSE(encore.has_value());
    EXPECT_EQ(encore.error().refus.code, "echange_invalide");
  }
  const auto [etat, code] = commencer();
  auto accepte = finir(etat, code, bon, adresse_de_retour(53682));
  ASSERT_TRUE(accepte.has_value());
  EXPECT_TRUE(jeton_bien_forme((*accepte)["session"]));
}

// --- De bout en bout par le vrai brisel-commande, dans un trousseau à lui.

TEST_F(Discord, ParLaCommandeUneLiaisonPuisUneConnexion) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  FauxNavigateur navigateur(trousseau, *hote_);
  navigateur.conduire();
  const auto commande = [&trousseau](const std::string& nom,
                                     const Json& arguments = Json::object()) {
    return trousseau.executer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                               HoteLocal::autorite(), nom, json::ecrire_compact(arguments)},
                              120s);
  };
  const auto derniere = [](const essai::Execution& fin) {
    return fin.lignes.empty() ? Json() : fin.lignes.back();
  };
  (void)requete_comptes(configuration(), "POST", "/inscription",
                        Json{{"identifiant", "galaad"},
                             {"courriel", "galaad@essai.fr"},
                             {"mot_de_passe", "Excalibur1"}},
                        std::nullopt);
  auto fin = commande("connecter_par_mot_de_passe",
                      {{"identifiant", "galaad"}, {"mot_de_passe", "Excalibur1"}});
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;

  // Un mauvais mot de passe : refusé par le service, sous son champ ; rien ne s'ouvre.
  fin = commande("lier_discord", {{"mot_de_passe", "faux"}});
  EXPECT_EQ(fin.statut, 1);
  EXPECT_EQ(derniere(fin), lire(R"({"erreur":{"code":"identifiants_incorrects",)"
                                R"("champ":"mot_de_passe","message":"Mot de passe incorrect."}})"));
  // Un mot de passe null vaut absent ; un nombre est refusé par le pont.
  fin = commande("lier_discord", {{"mot_de_passe", nullptr}});
  EXPECT_EQ(derniere(fin)["erreur"]["code"], "mot_de_passe_requis");
  fin = commande("lier_discord", {{"mot_de_passe", 5}});
  EXPECT_EQ(fin.statut, 2);
  EXPECT_TRUE(navigateur.adresses().empty());

  // Lier.
  Json compte = {
      {"pseudo", "galaad"}, {"avatar", navigateur.discord()["avatar"]}, {"discord_lie", true}};
  fin = commande("lier_discord", {{"mot_de_passe", "Excalibur1"}});
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_EQ(derniere(fin), (Json{{"resultat", compte}}));
  EXPECT_EQ(navigateur.attendre_les_retours(1).at(0)["corps"], std::string(page_connexion_recue));
  fin = commande("etat_des_comptes");
  EXPECT_EQ(derniere(fin), (Json{{"resultat",
                                  {{"connecte", true},
                                   {"compte", compte},
                                   {"discord_disponible", true},
                                   {"session_passagere", false}}}}));

  // Se déconnecter, puis revenir par Discord : une session neuve dans le trousseau.
  ASSERT_EQ(commande("deconnecter").statut, 0);
  EXPECT_EQ(trousseau.nombre_d_elements(), 0);
  navigateur.conduire();
  fin = commande("connecter_par_discord");
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_EQ(derniere(fin), (Json{{"resultat", compte}}));
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);
  EXPECT_EQ(navigateur.adresses().size(), 1u);

  fin = commande("annuler_la_connexion");
  EXPECT_EQ(fin.statut, 0);
  EXPECT_EQ(derniere(fin), lire(R"({"resultat":null})"));
}

}  // namespace
}  // namespace brisel
