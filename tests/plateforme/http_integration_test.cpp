// La couche HTTP contre l'hôte local : délais, redirections, limite de taille, statuts et
// autorités reconnues.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "commandes/identite.hpp"
#include "dossier_temporaire.hpp"
#include "hote_local.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;

// Exercises the HTTP client over https against a real server on the loopback, started once for the
// whole suite and serving a temporary folder that holds a single small document. A test usually
// sets a rule on the host (a wait, redirections, an oversized body), sends a request through a
// fresh client, then checks the status, body or exact error text. Where the point is that
// something was not sent, it also reads the host's log of requests. Host and folder are shared, so
// rules and log are wiped before each test, and again inside loops that go through several cases.
class CoucheHttp : public ::testing::Test {
 protected:
  // Runs once, before the first test. The order matters: the host is built from the folder's path,
  // and racine_ points into the folder object, so it is valid only as long as dossier_essai_
  // lives.
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-http");
    racine_ = &dossier_essai_->chemin();
    // The unnamed stream is destroyed at the end of this statement, so the document is flushed and
    // closed before the host starts. It is exactly 19 bytes, with no final newline; a test below
    // checks that length.
    std::ofstream(*racine_ / "doc.json") << R"({"bonjour":"monde"})";
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https, {"--en-clair"});
  }
  // Reverse order of creation: the host goes first, while the folder it was given still exists.
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  // The host outlives each test, so a rule left behind, such as the 3000 ms wait, would otherwise
  // act on the next one.
  void SetUp() override { hote_->effacer(); }

  // Builds a new client on each call, with the settings matching the host. If creation fails,
  // value() throws and the running test fails there.
  static plateforme::ClientHttp client() {
    return plateforme::ClientHttp::creer(hote_->configuration().reglages_http()).value();
  }
  // Keeps only the text of an error and drops its kind, so a test that needs the kind calls
  // envoyer_et_lire itself. The default limit, 1 << 20, is 1,048,576 bytes, far above the 19 of
  // the document.
  static std::expected<plateforme::ReponseHttp, std::string> obtenir(
      const std::string& chemin, plateforme::DelaisHttp delais = {},
      std::uint64_t limite = 1 << 20) {
    auto reponse = client().envoyer_et_lire({.url = hote_->url(chemin), .delais = delais}, limite);
    if (!reponse)
      return std::unexpected(std::move(reponse.error().message));
    return std::move(*reponse);
  }

  // Static because GoogleTest creates a new fixture object for each test. Pointers let the folder
  // and the host be built and destroyed with the suite rather than with the program.
  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const std::filesystem::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
};

TEST_F(CoucheHttp, LitUnDocumentEtPorteLAgentUtilisateur) {
  auto reponse = obtenir("/doc.json?t=12");
  ASSERT_TRUE(reponse) << reponse.error();
  EXPECT_EQ(reponse->statut, 200);
  EXPECT_EQ(reponse->corps, R"({"bonjour":"monde"})");
  // The log holds the path without its query: "/doc.json?t=12" is noted as "/doc.json". Comparing
  // the whole list also proves that one call makes one request.
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/doc.json"});
}

// An HTTP status of failure is still a successful exchange: the error side is kept for requests
// that could not be completed. Callers must therefore look at statut themselves.
TEST_F(CoucheHttp, RendLeStatutSansEnFaireUneErreur) {
  auto reponse = obtenir("/absent.json");
  ASSERT_TRUE(reponse) << reponse.error();
  EXPECT_EQ(reponse->statut, 404);
}

TEST_F(CoucheHttp, DelaiTotalDepasse) {
  // The answer is held back for 3000 ms while the whole request is allowed 500 ms, so the client
  // has to give up first, with a wide margin on a slow machine.
  hote_->regle({{"chemin", "/doc.json"}, {"attente_ms", 3000}});
  auto reponse = obtenir("/doc.json", {.total = 500ms});
  ASSERT_FALSE(reponse);
  EXPECT_NE(reponse.error().find("délai"), std::string::npos) << reponse.error();
}

TEST_F(CoucheHttp, DelaiDeLectureDepasseQuandLeCorpsSArrete) {
  // 64 Kio annoncés de plus que ce qui est envoyé, connexion laissée ouverte un moment :
  // le filet de 1 Kio toutes les 3 s dépasse un silence admis d'une seconde.
  hote_->regle({{"chemin", "/doc.json"}, {"trop_gros", 8192}, {"filet_ms", 3000}});
  // Only the read delay is shortened, so the failure has to come from the silence between two
  // pieces of data; the text checked below is the one for that cause.
  auto reponse = obtenir("/doc.json", {.lecture = 1000ms});
  ASSERT_FALSE(reponse);
  EXPECT_NE(reponse.error().find("aucune donnée reçue"), std::string::npos) << reponse.error();
}

// Tests both sides of the limit. Five hops still deliver the document; with six the whole request
// fails, rather than handing back the last redirection as an answer.
TEST_F(CoucheHttp, CinqRedirectionsSuiviesMaisPasSix) {
  hote_->regle({{"chemin", "/doc.json"}, {"redirections", 5}, {"fois", 1}});
  auto cinq = obtenir("/doc.json");
  ASSERT_TRUE(cinq) << cinq.error();
  EXPECT_EQ(cinq->corps, R"({"bonjour":"monde"})");

  hote_->regle({{"chemin", "/doc.json"}, {"redirections", 6}, {"fois", 1}});
  auto six = obtenir("/doc.json");
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().find("redirections"), std::string::npos) << six.error();
}

TEST_F(CoucheHttp, LimiteDeTaille) {
  hote_->regle({{"chemin", "/doc.json"}, {"trop_gros", 1000}});
  // The limit is inclusive: the 1000-byte body passes with a limit of 1000 and is refused with
  // 999.
  EXPECT_TRUE(obtenir("/doc.json", {}, 1000));
  auto trop = obtenir("/doc.json", {}, 999);
  ASSERT_FALSE(trop);
  EXPECT_NE(trop.error().find("trop volumineuse"), std::string::npos) << trop.error();
  // Le genre suffit à l'appelant pour reconnaître ce refus, sans lire le texte ; les autres
  // échecs ne le portent pas.
  auto genre = client().envoyer_et_lire({.url = hote_->url("/doc.json")}, 999);
  ASSERT_FALSE(genre);
  EXPECT_EQ(genre.error().genre, plateforme::GenreDErreur::trop_grand);
  // Nothing is expected to listen on port 1, so this fails while connecting, before any body could
  // exceed the limit, and must carry the other kind.
  auto absent = client().envoyer_et_lire({.url = "https://127.0.0.1:1/"}, 999);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().genre, plateforme::GenreDErreur::autre);
}

TEST_F(CoucheHttp, RefuseUnServeurDontLAutoriteNEstPasReconnue) {
  auto sans_autorite = plateforme::ClientHttp::creer({identite::agent_utilisateur, ""}).value();
  EXPECT_FALSE(sans_autorite.envoyer_et_lire({.url = hote_->url("/doc.json")}, 1 << 20));
}

// Les autorités du système peuvent venir d'un paquet ou être cherchées à la demande dans leur
// dossier : la vérification reste entière. L'hôte n'est accepté qu'avec l'autorité de test donnée
// en plus, et sous un nom que porte son certificat.
TEST_F(CoucheHttp, SeulUnCertificatValableEstAccepte) {
#ifdef _WIN32
  GTEST_SKIP() << "les causes comparées sont celles de libcurl ; WinHTTP vérifie par ses propres "
                  "règles, essayées dans tests_plateforme_windows";
#endif
  essai::DossierTemporaire dossier("brisel-autre-autorite");
  const auto autre = dossier.chemin() / "autorite.pem";
  // The certificate made here is a genuine authority (CA:TRUE, keyCertSign), so when the host is
  // refused the reason is that this authority did not sign its certificate, not that the file is
  // unusable. The single quotes let the shell accept paths containing spaces.
  const std::string creation =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Autre autorite' -addext "
      "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" +
      (dossier.chemin() / "autorite.key").string() + "' -out '" + autre.string() +
      "' >/dev/null 2>&1";
  // The command's output is discarded, so its exit status is the only sign of failure, for
  // instance when openssl is not installed.
  ASSERT_EQ(std::system(creation.c_str()), 0);
  // Every address in the table uses this same port, so the cases reach the same server and differ
  // only by the name asked for or the authorities given.
  const std::string port = std::to_string(hote_->port());
  struct Cas {
    const char* nom;
    std::string autorites;
    std::string url;
    bool accepte;
  };
  // libcurl résout localhost et ses sous-noms vers la boucle locale sans demander à personne.
  const Cas cas[] = {
      {.nom = "autorité de test en plus",
       .autorites = HoteLocal::autorite(),
       .url = hote_->url("/doc.json"),
       .accepte = true},
      {.nom = "nom porté par le certificat",
       .autorites = HoteLocal::autorite(),
       .url = "https://localhost:" + port + "/doc.json",
       .accepte = true},
      {.nom = "magasin du système seul",
       .autorites = "",
       .url = hote_->url("/doc.json"),
       .accepte = false},
      {.nom = "une autre autorité en plus",
       .autorites = autre.string(),
       .url = hote_->url("/doc.json"),
       .accepte = false},
      {.nom = "nom absent du certificat",
       .autorites = HoteLocal::autorite(),
       .url = "https://brisel.localhost:" + port + "/doc.json",
       .accepte = false},
      {.nom = "adresse absente du certificat",
       .autorites = HoteLocal::autorite(),
       .url = "https://[::ffff:127.0.0.1]:" + port + "/doc.json",
       .accepte = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Authorities are fixed when a client is created, so each case needs its own. This local
    // variable hides the fixture's client() function.
    auto client = plateforme::ClientHttp::creer({identite::agent_utilisateur, c.autorites});
    ASSERT_TRUE(client);
    auto reponse = client->envoyer_et_lire({.url = c.url}, 1 << 20);
    if (c.accepte) {
      ASSERT_TRUE(reponse) << reponse.error().message;
      EXPECT_EQ(reponse->statut, 200);
      EXPECT_EQ(reponse->corps, R"({"bonjour":"monde"})");
    } else {
      ASSERT_FALSE(reponse);
      // Refusé par la vérification, pas faute d'avoir joint l'hôte.
      EXPECT_NE(reponse.error().message.find("certificate"), std::string::npos)
          << reponse.error().message;
    }
  }
}

// Le puits reçoit le corps par blocs, et une erreur du puits devient celle de la requête.
TEST_F(CoucheHttp, UnPuitsQuiRefuseArreteLeTransfert) {
  // Accepts the opening but refuses the first block. Its word "assez" must come back from envoyer
  // unchanged, with no prefix.
  struct Refus final : plateforme::PuitsHttp {
    std::expected<void, std::string> ouvrir(long, std::optional<std::uint64_t> n) override {
      annoncee = n;
      return {};
    }
    std::expected<void, std::string> ecrire(std::span<const char>) override {
      return std::unexpected("assez");
    }
    std::optional<std::uint64_t> annoncee;
  } puits;
  auto c = client();
  auto statut = c.envoyer({.url = hote_->url("/doc.json")}, puits);
  ASSERT_FALSE(statut);
  EXPECT_EQ(statut.error(), "assez");
  // The sink learns the announced length on opening, before any block: 19 bytes, the size of
  // doc.json.
  EXPECT_EQ(puits.annoncee, std::optional<std::uint64_t>(19));
}

// Un serveur muet, avant la tête ou au milieu du corps, ne retient pas un arrêt demandé par le
// puits jusqu'au délai de silence : l'envoi finit sur « arrêt demandé » dès qu'il le voit.
TEST_F(CoucheHttp, UnArretDemandeNAttendPasUnServeurMuet) {
  // Accepts everything and counts the bytes. The stop flag is atomic because another thread sets
  // it while the transfer consults it; ouvert and recus can stay plain, being read by the test
  // only after envoyer has returned.
  struct Muet final : plateforme::PuitsHttp {
    std::expected<void, std::string> ouvrir(long, std::optional<std::uint64_t>) override {
      ouvert = true;
      return {};
    }
    std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
      recus += bloc.size();
      return {};
    }
    bool arret_demande() const override { return arret.load(); }
    std::atomic<bool> arret{false};
    bool ouvert = false;
    std::size_t recus = 0;
  };
  struct Cas {
    const char* nom;
    Json regle;
    bool ouvert;
    std::size_t recus;
  };
  // The host stays silent for 60 s, longer than the 30 s read delay, so nothing but the requested
  // stop can end the transfer early. In the second case 5 of the 19 bytes arrive first, hence an
  // opened sink and recus at 5.
  const Cas cas[] = {
      {.nom = "tête muette",
       .regle = {{"chemin", "/doc.json"}, {"attente_ms", 60000}},
       .ouvert = false,
       .recus = 0},
      {.nom = "corps muet",
       .regle = {{"chemin", "/doc.json"}, {"silence_apres", 5}, {"silence_ms", 60000}},
       .ouvert = true,
       .recus = 5},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    hote_->regle(c.regle);
    Muet puits;
    auto client_http = client();
    std::chrono::steady_clock::time_point demande;
    std::thread demandeur([&] {
      // Leaves time for the request to settle into the silence, and in the second case for the 5
      // bytes to arrive, before the stop is asked for.
      std::this_thread::sleep_for(700ms);
      demande = std::chrono::steady_clock::now();
      puits.arret.store(true);
    });
    auto statut =
        client_http.envoyer({.url = hote_->url("/doc.json"), .delais = {.lecture = 30s}}, puits);
    const auto fin = std::chrono::steady_clock::now();
    // Must come before the assertions: a failed ASSERT returns at once, and destroying a thread
    // that is still joinable ends the program. The join also makes demande safe to read here. The
    // end time is taken beforehand so that it does not include this wait.
    demandeur.join();
    ASSERT_FALSE(statut);
    EXPECT_EQ(statut.error(), "arrêt demandé");
    EXPECT_EQ(puits.ouvert, c.ouvert);
    EXPECT_EQ(puits.recus, c.recus);
    // Une borne de comportement, loin des 30 s de silence admis, pas une mesure de vitesse.
    EXPECT_LT(fin - demande, 10s);
  }
}

// Le verbe qui part est celui demandé, corps ou pas : l'hôte note la méthode et le corps de
// chaque requête reçue.
TEST_F(CoucheHttp, LeVerbeEnvoyeEstCeluiDemande) {
  struct Cas {
    std::string methode;
    std::string corps;
  };
  const Cas cas[] = {
      {.methode = "GET", .corps = ""},    {.methode = "GET", .corps = R"({"a":1})"},
      {.methode = "POST", .corps = ""},   {.methode = "POST", .corps = R"({"a":2})"},
      {.methode = "DELETE", .corps = ""}, {.methode = "DELETE", .corps = R"({"a":3})"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.methode + " " + c.corps);
    hote_->effacer();
    auto reponse = client().envoyer_et_lire(
        {.methode = c.methode, .url = hote_->url("/comptes/v1/verbe"), .corps = c.corps}, 1 << 20);
    ASSERT_TRUE(reponse) << reponse.error().message;
    // Nothing is served at this path for any of the verbs. The 404 only shows that the request
    // arrived; what counts is what the host noted.
    EXPECT_EQ(reponse->statut, 404);
    auto notees = client().envoyer_et_lire({.url = hote_->url("/_controle/requetes")}, 1 << 20);
    ASSERT_TRUE(notees) << notees.error().message;
    const Json requetes = json::lire(notees->corps).value();
    // Exactly one entry: the log was cleared at the start of the case, and the request that reads
    // the log does not appear in it.
    ASSERT_EQ(requetes.size(), 1u) << notees->corps;
    EXPECT_EQ(requetes[0]["methode"], c.methode);
    // The host notes an absent body as JSON null, not as an empty string.
    EXPECT_EQ(requetes[0]["corps"], c.corps.empty() ? Json() : Json(c.corps));
  }
}

// Un caractère nul coupe une chaîne C : l'adresse ou l'en-tête coupé en serait un autre. Un saut
// de ligne dans un en-tête en glisserait un second. Refusés avant tout envoi.
TEST_F(CoucheHttp, RefuseCeQuiSeraitCoupeOuGlisse) {
  // The length is given explicitly: built from "\0" alone, the string would stop at the null
  // character and be empty, and the cases below would test nothing.
  const std::string nul("\0", 1);
  struct Cas {
    const char* quoi;
    plateforme::RequeteHttp requete;
    std::string message;
  };
  const std::string entete_refuse =
      "en-tête refusé : son nom ou sa valeur contient un caractère nul, un saut de ligne ou un "
      "deux-points mal placé";
  // A colon is refused in a name but not in a value: "A:B" with the value "c" would go out as
  // "A:B: c", which a server reads as header A with the value "B: c".
  const Cas cas[] = {
      {.quoi = "nul dans l'adresse",
       .requete = {.url = hote_->url("/doc.json") + nul + "/ailleurs"},
       .message = "adresse refusée : elle contient un caractère nul"},
      {.quoi = "nul dans une valeur",
       .requete = {.url = hote_->url("/doc.json"),
                   .entetes = {{"Authorization", "Bearer a" + nul + "b"}}},
       .message = entete_refuse},
      {.quoi = "saut de ligne dans une valeur",
       .requete = {.url = hote_->url("/doc.json"), .entetes = {{"X-Essai", "a\r\nX-Glisse: 1"}}},
       .message = entete_refuse},
      {.quoi = "deux-points dans un nom",
       .requete = {.url = hote_->url("/doc.json"), .entetes = {{"A:B", "c"}}},
       .message = entete_refuse},
      {.quoi = "méthode vide",
       .requete = {.methode = "", .url = hote_->url("/doc.json")},
       .message = "méthode HTTP refusée : «  »"},
      {.quoi = "méthode avec espace",
       .requete = {.methode = "GET /x", .url = hote_->url("/doc.json")},
       .message = "méthode HTTP refusée : « GET /x »"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    hote_->effacer();
    auto reponse = client().envoyer_et_lire(c.requete, 1 << 20);
    ASSERT_FALSE(reponse);
    EXPECT_EQ(reponse.error().message, c.message);
    // The message alone would not prove that the refusal came before sending; the empty log does.
    EXPECT_TRUE(hote_->journal().empty());
  }
}

// Rien ne part en clair : ni une adresse http, sans schéma ou d'un autre protocole, ni une
// redirection vers le port en clair de l'hôte (qui sert le même contenu et note ce qu'il reçoit).
TEST_F(CoucheHttp, NiAdresseNiRedirectionEnClair) {
  const std::string en_clair = hote_->url_en_clair("/doc.json");
  // The refusal quotes the address. The redirection cases expect this same text behind the prefix
  // "redirection refusée : ", so both paths must apply the same check.
  const std::string refus = "adresse refusée : seul https est admis (" + en_clair + ")";
  struct Cas {
    const char* quoi;
    plateforme::RequeteHttp requete;
    Json regle;
    std::string message;
  };
  const Cas cas[] = {
      {.quoi = "adresse http", .requete = {.url = en_clair}, .regle = Json(), .message = refus},
      {.quoi = "adresse sans schéma",
       .requete = {.url = hote_->hote() + "/doc.json"},
       .regle = Json(),
       .message = "adresse mal formée : " + hote_->hote() + "/doc.json"},
      {.quoi = "relative au réseau",
       .requete = {.url = "//" + hote_->hote() + "/doc.json"},
       .regle = Json(),
       .message = "adresse mal formée : //" + hote_->hote() + "/doc.json"},
      {.quoi = "autre protocole",
       .requete = {.url = "ftp://127.0.0.1/doc.json"},
       .regle = Json(),
       .message = "adresse refusée : seul https est admis (ftp://127.0.0.1/doc.json)"},
      {.quoi = "302 vers http",
       .requete = {.url = hote_->url("/doc.json")},
       .regle = {{"vers", en_clair}},
       .message = "redirection refusée : " + refus},
      {.quoi = "307 d'un POST vers http",
       .requete = {.methode = "POST", .url = hote_->url("/comptes/v1/verbe"), .corps = "secret"},
       .regle = {{"chemin", "/comptes/v1/verbe"}, {"vers", en_clair}, {"statut", 307}},
       .message = "redirection refusée : " + refus},
      {.quoi = "vers une adresse mal formée",
       .requete = {.url = hote_->url("/doc.json")},
       .regle = {{"vers", "https://[::1/x"}},
       .message = "redirection refusée : adresse mal formée : https://[::1/x"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    hote_->effacer();
    // A null rule means the address itself is at fault and the host needs no instruction.
    // Otherwise the rule is copied, the table being const, and applies to /doc.json unless the
    // case names another path.
    if (!c.regle.is_null()) {
      Json regle = c.regle;
      if (!regle.contains("chemin"))
        regle["chemin"] = "/doc.json";
      hote_->regle(regle);
    }
    auto reponse = client().envoyer_et_lire(c.requete, 1 << 20);
    ASSERT_FALSE(reponse);
    EXPECT_EQ(reponse.error().message, c.message);
    // The plain port would answer with the same content, so its own log is checked to show that no
    // request reached it, not even one whose answer was then dropped.
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
  }
}

// Vers une autre origine (ici un autre nom du même hôte), l'authentification reste en arrière et
// un corps ne suit pas ; la politique « même origine » n'en suit aucune.
TEST_F(CoucheHttp, CeQuiSuitUneRedirectionVersUneAutreOrigine) {
  // Another host name makes another origin, yet it leads to the same server, so one log shows both
  // hops. The certificate carries this name, so verification does not get in the way.
  const std::string ailleurs =
      "https://localhost:" + std::to_string(hote_->port()) + "/comptes/v1/verbe";
  struct Cas {
    const char* quoi;
    plateforme::RequeteHttp requete;
    int statut;
    bool suivie;
  };
  const std::vector<std::pair<std::string, std::string>> jeton = {{"Authorization", "Bearer jeton"},
                                                                  {"Cookie", "a=b"}};
  // What decides is whether a body would travel. A 302 turns the POST into a GET without a body,
  // so it is followed; a 307 keeps the method and the body "x", so it is refused. The last case
  // has no body and is refused by its policy alone.
  const Cas cas[] = {
      {.quoi = "302 d'un GET",
       .requete = {.url = hote_->url("/comptes/v1/verbe"), .entetes = jeton},
       .statut = 302,
       .suivie = true},
      {.quoi = "307 d'un GET",
       .requete = {.url = hote_->url("/comptes/v1/verbe"), .entetes = jeton},
       .statut = 307,
       .suivie = true},
      {.quoi = "302 d'un POST devenu GET",
       .requete = {.methode = "POST",
                   .url = hote_->url("/comptes/v1/verbe"),
                   .entetes = jeton,
                   .corps = "x"},
       .statut = 302,
       .suivie = true},
      {.quoi = "307 d'un POST",
       .requete = {.methode = "POST",
                   .url = hote_->url("/comptes/v1/verbe"),
                   .entetes = jeton,
                   .corps = "x"},
       .statut = 307,
       .suivie = false},
      {.quoi = "même origine exigée",
       .requete = {.url = hote_->url("/comptes/v1/verbe"),
                   .entetes = jeton,
                   .redirections = plateforme::RedirectionsHttp::meme_origine},
       .statut = 302,
       .suivie = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    hote_->effacer();
    // The target has the same path as the rule and reaches the same host, so the rule must serve
    // only once; otherwise the second hop would be redirected again.
    hote_->regle(
        {{"chemin", "/comptes/v1/verbe"}, {"vers", ailleurs}, {"statut", c.statut}, {"fois", 1}});
    auto reponse = client().envoyer_et_lire(c.requete, 1 << 20);
    auto notees = client().envoyer_et_lire({.url = hote_->url("/_controle/requetes")}, 1 << 20);
    ASSERT_TRUE(notees) << notees.error().message;
    const Json requetes = json::lire(notees->corps).value();
    ASSERT_FALSE(requetes.empty());
    // Shows that the token did leave with the first request, so that its absence from the second
    // can only be due to the redirection.
    EXPECT_EQ(requetes[0]["autorisation"], "Bearer jeton");
    if (!c.suivie) {
      ASSERT_FALSE(reponse);
      EXPECT_TRUE(reponse.error().message.starts_with("redirection refusée : "))
          << reponse.error().message;
      EXPECT_EQ(requetes.size(), 1u) << requetes.dump();
      continue;
    }
    ASSERT_TRUE(reponse) << reponse.error().message;
    // Also guards the reads of requetes[1] below; cases that are not followed have left through
    // continue, with a single request noted.
    ASSERT_EQ(requetes.size(), 2u) << requetes.dump();
    EXPECT_TRUE(requetes[1]["autorisation"].is_null()) << requetes.dump();
    EXPECT_TRUE(requetes[1]["corps"].is_null()) << requetes.dump();
  }
}

// Un nom d'utilisateur ou une barre inverse avant le chemin : libcurl, WinHTTP et notre lecture
// pourraient y voir des hôtes différents (et l'un y enverrait des identifiants). Refusés au
// premier saut comme à une redirection, avant que rien ne parte.
TEST_F(CoucheHttp, UneAutoriteAmbigueEstRefusee) {
  const std::string hote = hote_->hote();
  struct Cas {
    const char* quoi;
    std::string adresse;
    bool redirection;
  };
  const Cas cas[] = {
      {"nom d'utilisateur", "https://joueur@" + hote + "/doc.json", false},
      {"nom et mot de passe", "https://joueur:secret@" + hote + "/doc.json", false},
      {"barre inverse avant l'arobase", "https://localhost\\@" + hote + "/doc.json", false},
      {"barre inverse dans le nom", "https://localhost\\." + hote + "/doc.json", false},
      {"302 vers un nom d'utilisateur", "https://joueur@" + hote + "/doc.json", true},
      {"302 vers une barre inverse", "https://localhost\\@" + hote + "/doc.json", true},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    hote_->effacer();
    plateforme::RequeteHttp requete{.url = c.adresse};
    std::string message =
        "adresse refusée : nom d'utilisateur ou barre inverse avant le chemin (" + c.adresse + ")";
    // For a redirection the ambiguous address becomes the target and the request starts from a
    // valid one; the expected text is the same, behind the redirection prefix.
    if (c.redirection) {
      hote_->regle({{"chemin", "/doc.json"}, {"vers", c.adresse}, {"fois", 1}});
      requete.url = hote_->url("/doc.json");
      message = "redirection refusée : " + message;
    }
    auto reponse = client().envoyer_et_lire(requete, 1 << 20);
    ASSERT_FALSE(reponse);
    EXPECT_EQ(reponse.error().message, message);
    // With a redirection the first, valid hop is noted and nothing after it: 1. Given directly,
    // the address is refused before anything is sent: 0.
    EXPECT_EQ(hote_->journal().size(), c.redirection ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brisel
