// La lecture du manifeste contre l'hôte local : requête anti-cache, limite de 10 Mio,
// UTF-8 invalide remplacé, et la ligne de la sortie d'erreur de chaque genre d'échec.

#include <gtest/gtest.h>

#include <fstream>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "mise_a_jour/manifeste.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;

// Has the 64-character shape of a file hash. The manifest cases here never fetch Brisel.exe, so it
// doesn't have to match real content.
const std::string empreinte_a(64, 'a');

// Builds a manifest with a single file. The caller picks the host through `publications`, which
// must end in a slash because the version folder is appended to it directly. The same builder thus
// gives an accepted manifest for the local host and a refused one for a foreign base.
Json manifeste_json(const std::string& publications) {
  Json m = Json::object();
  m["format"] = 1;
  m["version"] = "0.4.2-1077.gf9f19a053";
  m["base"] = publications + "0.4.2/";
  m["executable"] = "Brisel.exe";
  m["commit"] = "0123456789abcdef0123456789abcdef01234567";
  m["nouveautes"] = Json::array({"Nouvelle carte"});
  m["fichiers"] =
      Json::array({Json{{"chemin", "Brisel.exe"}, {"taille", 3}, {"empreinte", empreinte_a}}});
  return m;
}

// The host and the documents it serves are created once for the suite, and what a test sets on the
// host is cleared before the next one. The tests must therefore leave the files on disk as they
// found them.
class LectureDuManifeste : public ::testing::Test {
 protected:
  // The order matters: the folder exists before the host that serves it, and the host before the
  // manifest, whose base is taken from the host's configuration.
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-manifeste-essai");
    racine_ = &dossier_essai_->chemin();
    std::filesystem::create_directories(*racine_ / "jeu");
    // The extra option opens the second port, in clear, that RienNArriveEnClair redirects to.
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https, {"--en-clair"});
    const Json m = manifeste_json(url_des_publications(hote_->configuration()));
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a test can request it.
    std::ofstream(*racine_ / "jeu" / "manifeste.json") << json::ecrire_indente(m);
    // Un octet 0xFF au milieu d'une ligne de nouveautés : remplacé, pas refusé.
    std::string avec_ff = json::ecrire_compact(m);
    // The byte goes into the serialised text, not into the Json value, so the JSON writer never
    // has to handle it. Eight bytes replace eight: "Nouv", 0xFF, "lle".
    avec_ff.replace(avec_ff.find("Nouvelle"), 8,
                    "Nouv\xFF"
                    "lle");
    std::ofstream(*racine_ / "jeu" / "invalide.json", std::ios::binary) << avec_ff;
    Json format_2 = m;
    // Only this field differs from the accepted manifest, so a refusal can come from nothing else.
    format_2["format"] = 2;
    std::ofstream(*racine_ / "jeu" / "format2.json") << json::ecrire_compact(format_2);
    // Une liste de blocs au nom de l'exécutable, casse changée : écartée, manifeste admis.
    Json blocs_refuses = m;
    // The path differs from Brisel.exe only by case, so an exact comparison of names would let it
    // through.
    blocs_refuses["fichiers"][0]["blocs"] =
        Json{{"chemin", "brisel.EXE"}, {"taille", 5}, {"empreinte", empreinte_a}};
    std::ofstream(*racine_ / "jeu" / "blocs_refuses.json") << json::ecrire_compact(blocs_refuses);
  }
  // Reverse order of creation: the host goes before the folder it serves. `racine_` points inside
  // `dossier_essai_` and is not deleted separately.
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  // The host is shared, so rules or recorded requests from an earlier test would otherwise carry
  // over. The check for exactly one recorded target depends on this.
  void SetUp() override { hote_->effacer(); }

  // Lit le manifeste en capturant la sortie d'erreur.
  struct Lecture {
    std::expected<Manifeste, ManifesteInjoignable> resultat;
    std::string erreur;
  };
  // Capture starts before the read and ends after it, so `erreur` holds just what that read wrote.
  // GoogleTest allows one stderr capture at a time, so a test must not call this while its own
  // capture is open.
  static Lecture lire(const std::string& chemin = "/jeu/manifeste.json",
                      plateforme::DelaisHttp delais = delais_du_manifeste) {
    ::testing::internal::CaptureStderr();
    auto resultat = lire_manifeste_depuis(hote_->configuration(), hote_->url(chemin), delais);
    return {std::move(resultat), ::testing::internal::GetCapturedStderr()};
  }
  // Asks the host which targets it has recorded, over a separate client and with a 1 MiB limit on
  // the answer. A failure at any step throws from value() and fails the test.
  static std::vector<std::string> cibles() {
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire({.url = hote_->url("/_controle/cibles")}, 1 << 20);
    return json::lire(reponse.value().corps).value().get<std::vector<std::string>>();
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const std::filesystem::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
};

// Calls lire_manifeste, which builds the address itself, instead of the fixture's `lire`, which
// supplies one. The clock is read before and after, in whole seconds, to bracket the value sent in
// `t`.
TEST_F(LectureDuManifeste, LitLeManifesteAvecUneRequeteAntiCache) {
  const auto avant = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ::testing::internal::CaptureStderr();
  auto m = lire_manifeste(hote_->configuration());
  const std::string erreur = ::testing::internal::GetCapturedStderr();
  const auto apres = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(m) << erreur;
  EXPECT_EQ(erreur, "");
  EXPECT_EQ(m->version, "0.4.2-1077.gf9f19a053");
  EXPECT_EQ(m->nouveautes, std::vector<std::string>{"Nouvelle carte"});

  const auto demandees = cibles();
  ASSERT_EQ(demandees.size(), 1u);
  const std::string prefixe = "/jeu/manifeste.json?t=";
  ASSERT_TRUE(demandees[0].starts_with(prefixe)) << demandees[0];
  const std::string secondes = demandees[0].substr(prefixe.size());
  // Checked separately because an empty string also passes the digits test below, and std::stoll
  // would then throw.
  ASSERT_FALSE(secondes.empty());
  // std::stoll stops at the first non-digit, so "12ab" would be read as 12 without this check.
  ASSERT_EQ(secondes.find_first_not_of("0123456789"), std::string::npos) << secondes;
  // Both bounds are inclusive: the whole read often fits within one second, and then avant, t and
  // apres are equal.
  EXPECT_GE(std::stoll(secondes), avant);
  EXPECT_LE(std::stoll(secondes), apres);
}

// A refused block list costs only the list: the manifest is accepted, its file stays listed with
// `blocs` empty, and one line names the file and the offending path.
TEST_F(LectureDuManifeste, UneListeDeBlocsRefuseeNeLaisseQuUneLigne) {
  const auto lu = lire("/jeu/blocs_refuses.json");
  ASSERT_TRUE(lu.resultat) << lu.erreur;
  ASSERT_EQ(lu.resultat->fichiers.size(), 1u);
  EXPECT_FALSE(lu.resultat->fichiers[0].blocs);
  EXPECT_EQ(lu.erreur,
            "mise à jour : liste de blocs de Brisel.exe écartée : chemin d'un fichier de la "
            "version : brisel.EXE\n");
}

TEST_F(LectureDuManifeste, SuitLesRedirections) {
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"redirections", 3}, {"fois", 1}});
  auto lecture = lire();
  EXPECT_TRUE(lecture.resultat) << lecture.erreur;
}

// Le manifeste ne vient que par https : ni une adresse en clair ou sans schéma, ni une
// redirection (302 ou 307) vers le second port de l'hôte, en clair, qui sert le même manifeste.
TEST_F(LectureDuManifeste, RienNArriveEnClair) {
  const std::string en_clair = hote_->url_en_clair("/jeu/manifeste.json");
  // A null `regle` means the address itself must be refused. The other cases start from a valid
  // https address and are refused at the redirection. `ligne` is only a prefix, since details may
  // follow it.
  const struct {
    const char* nom;
    std::string url;
    Json regle;
    std::string ligne;
  } cas[] = {
      {.nom = "adresse en http",
       .url = en_clair,
       .regle = Json(),
       .ligne = "mise à jour : manifeste injoignable : adresse refusée : seul https est admis"},
      {.nom = "adresse sans schéma",
       .url = hote_->hote() + "/jeu/manifeste.json",
       .regle = Json(),
       .ligne = "mise à jour : manifeste injoignable : adresse mal formée : "},
      {.nom = "302 vers http",
       .url = hote_->url("/jeu/manifeste.json"),
       .regle = {{"vers", en_clair}, {"statut", 302}, {"fois", 1}},
       .ligne = "mise à jour : manifeste injoignable : redirection refusée : adresse refusée : "
                "seul https "
                "est admis"},
      {.nom = "307 vers http",
       .url = hote_->url("/jeu/manifeste.json"),
       .regle = {{"vers", en_clair}, {"statut", 307}, {"fois", 1}},
       .ligne = "mise à jour : manifeste injoignable : redirection refusée : adresse refusée : "
                "seul https "
                "est admis"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // SetUp runs once for the whole test, so each case has to clear the previous one's rule and
    // recorded requests itself.
    hote_->effacer();
    if (!c.regle.is_null()) {
      Json regle = c.regle;
      regle["chemin"] = "/jeu/manifeste.json";
      hote_->regle(regle);
    }
    ::testing::internal::CaptureStderr();
    // `lire` only takes a path on the https host, so these full addresses are passed directly.
    auto resultat = lire_manifeste_depuis(hote_->configuration(), c.url, delais_du_manifeste);
    const std::string erreur = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(resultat);
    EXPECT_TRUE(erreur.starts_with(c.ligne)) << erreur;
    // An error alone would not prove the point: the clear port could have been contacted before
    // the refusal. It must have received no request at all.
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
  }
}

TEST_F(LectureDuManifeste, RemplaceLUtf8Invalide) {
  auto lecture = lire("/jeu/invalide.json");
  ASSERT_TRUE(lecture.resultat) << lecture.erreur;
  // The single invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is
  // kept.
  EXPECT_EQ(lecture.resultat->nouveautes, std::vector<std::string>{"Nouv\xEF\xBF\xBDlle carte"});
}

// Le corps est complété d'espaces jusqu'à la taille voulue : du blanc après la valeur JSON.
TEST_F(LectureDuManifeste, DixMioPileSontLusUnOctetDePlusNon) {
  // 10 × 1024 × 1024 = 10,485,760 bytes: the limit itself is still accepted.
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"trop_gros", 10'485'760}});
  auto pile = lire();
  EXPECT_TRUE(pile.resultat) << pile.erreur;
  EXPECT_EQ(pile.erreur, "");

  // Nothing is cleared in between, so the test relies on this later rule for the same path taking
  // over from the first.
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"trop_gros", 10'485'761}});
  auto trop = lire();
  ASSERT_FALSE(trop.resultat);
  EXPECT_EQ(
      trop.erreur,
      "mise à jour : manifeste illisible : corps de plus de 10485760 octets (limite de 10 Mio)\n");
}

struct CasDEchec {
  std::string nom;
  Json regle;  // posée sur /jeu/manifeste.json quand elle n'est pas nulle
  // Rules are always set on /jeu/manifeste.json, so a case naming another path gets the host's
  // ordinary answer for it.
  std::string chemin;
  // The slow case allows 500 ms in total against a 3000 ms wait. Its 5 s connection limit is
  // longer, so the total limit is the one that expires.
  plateforme::DelaisHttp delais;
  std::string ligne;  // début attendu de la ligne d'erreur
};

// The caller gets the same ManifesteInjoignable value whatever went wrong. Only the stderr line
// tells an unreachable manifest from an unreadable or refused one.
TEST_F(LectureDuManifeste, ChaqueEchecDonneLeCodeEtSaLigne) {
  const std::vector<CasDEchec> cas = {
      {.nom = "404",
       .regle = nullptr,
       .chemin = "/jeu/absent.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste injoignable : le serveur a répondu 404\n"},
      {.nom = "500",
       .regle = Json{{"statut", 500}},
       .chemin = "/jeu/manifeste.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste injoignable : le serveur a répondu 500\n"},
      {.nom = "réponse lente",
       .regle = Json{{"attente_ms", 3000}},
       .chemin = "/jeu/manifeste.json",
       .delais = {.connexion = 5s, .total = 500ms},
       .ligne = "mise à jour : manifeste injoignable : délai dépassé : "},
      {.nom = "corps coupé",
       .regle = Json{{"coupure_apres", 10}},
       .chemin = "/jeu/manifeste.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste injoignable : "},
      {.nom = "JSON mal formé",
       .regle = Json{{"corps", "{\"format\": 1,"}},
       .chemin = "/jeu/manifeste.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste illisible : "},
      {.nom = "format fractionnaire",
       .regle = Json{{"corps", "{\"format\": 1.5}"}},
       .chemin = "/jeu/manifeste.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste illisible : "},
      {.nom = "format 2",
       .regle = nullptr,
       .chemin = "/jeu/format2.json",
       .delais = delais_du_manifeste,
       .ligne = "mise à jour : manifeste refusé : format de manifeste inconnu : 2\n"},
  };
  for (const CasDEchec& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    if (!c.regle.is_null()) {
      Json regle = c.regle;
      regle["chemin"] = "/jeu/manifeste.json";
      hote_->regle(regle);
    }
    auto lecture = lire(c.chemin, c.delais);
    ASSERT_FALSE(lecture.resultat);
    EXPECT_EQ(lecture.resultat.error(), ManifesteInjoignable{});
    // Where the expected line ends in a newline, this prefix check and the count of one newline
    // below together amount to full equality.
    EXPECT_TRUE(lecture.erreur.starts_with(c.ligne)) << lecture.erreur;
    // Une seule ligne, entière.
    EXPECT_EQ(std::count(lecture.erreur.begin(), lecture.erreur.end(), '\n'), 1) << lecture.erreur;
    EXPECT_TRUE(lecture.erreur.ends_with("\n"));
  }
}

TEST_F(LectureDuManifeste, BaseDUnAutreHoteRefusee) {
  Json m = manifeste_json("https://ailleurs.exemple/jeu/");
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"corps", json::ecrire_compact(m)}});
  auto lecture = lire();
  ASSERT_FALSE(lecture.resultat);
  EXPECT_EQ(
      lecture.erreur,
      "mise à jour : manifeste refusé : base étrangère : https://ailleurs.exemple/jeu/0.4.2/\n");
}

TEST_F(LectureDuManifeste, ServeurArreteInjoignable) {
  // A separate host, so that stopping it leaves the shared one running for the other tests.
  HoteLocal eteint(*racine_);
  // Taken while the host is still running, so the read targets the address it really had.
  const Configuration configuration = eteint.configuration();
  eteint.arreter();
  ::testing::internal::CaptureStderr();
  auto m = lire_manifeste(configuration);
  const std::string erreur = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(m);
  EXPECT_TRUE(erreur.starts_with("mise à jour : manifeste injoignable : ")) << erreur;
}

// Le délai total réel de 15 s : une réponse qui en demande 20 n'est pas attendue.
TEST_F(LectureDuManifeste, LeDelaiTotalReelCoupeUneReponseTropLente) {
  // lire_manifeste takes no delays, so the real ones apply and this test lasts about 15 seconds.
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"attente_ms", 20000}});
  ::testing::internal::CaptureStderr();
  auto m = lire_manifeste(hote_->configuration());
  const std::string erreur = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(m);
  EXPECT_TRUE(erreur.starts_with("mise à jour : manifeste injoignable : délai dépassé : "))
      << erreur;
}

}  // namespace
}  // namespace brisel
