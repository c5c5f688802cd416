// Les comptes contre de vrais composants : le service des comptes de l'hôte local (HTTPS sur
// 127.0.0.1, avec ses mauvaises conduites) et un vrai Service des secrets (gnome-keyring sur
// un bus de session à lui, voir trousseau.hpp), en direct et par le vrai brisel-commande.
//
// libsecret garde sa connexion au bus pour toute la vie du processus : chaque essai tourne
// dans son propre processus (ctest les lance un par un), et ceux qui visent un autre bus que
// celui du processus passent par brisel-commande.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "commandes/identite.hpp"
#include "comptes/client.hpp"
#include "comptes/commandes_des_comptes.hpp"
#include "comptes/discord.hpp"
#include "comptes/session.hpp"
#include "hote_local.hpp"
#include "plateforme/coffre.hpp"
#include "trousseau.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using Cas = ErreurRequete::Cas;
using essai::HoteLocal;
using essai::Trousseau;

bool g_libsecret_employee = false;

// La connexion de libsecret au bus de session met fin au processus quand le bus se ferme ;
// avant d'arrêter le bus d'un essai, on la détache.
void detacher_le_bus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

Trousseau* g_trousseau_du_processus = nullptr;

// Le trousseau du processus, ouvert au premier usage et posé dans l'environnement avant
// tout appel de libsecret ; arrêté à la sortie du processus.
Trousseau& trousseau_du_processus() {
  if (g_trousseau_du_processus == nullptr) {
    g_trousseau_du_processus = new Trousseau(Trousseau::Etat::deverrouille);
    g_trousseau_du_processus->installer_dans_le_processus();
    g_libsecret_employee = true;
    std::atexit([] {
      detacher_le_bus();
      delete g_trousseau_du_processus;
    });
  }
  return *g_trousseau_du_processus;
}

Json lire(const std::string& texte) {
  return json::lire(texte).value();
}

const std::string jeton_a = std::string(43, 'A');
const std::string jeton_b = std::string(42, 'B') + "-";

class Comptes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    racine_ = new std::filesystem::path(std::filesystem::path(BRISEL_DOSSIER_ESSAIS) /
                                        ("comptes-hote-" + std::to_string(getpid())));
    std::filesystem::create_directories(*racine_);
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https, {"--en-clair"});
  }
  static void TearDownTestSuite() {
    delete hote_;
    std::filesystem::remove_all(*racine_);
    delete racine_;
  }
  void SetUp() override { hote_->effacer(); }

  static Configuration configuration() { return hote_->configuration(); }

  static std::expected<Json, ErreurRequete> requete(const char* methode, const char* chemin,
                                                    std::optional<Json> corps = std::nullopt,
                                                    std::optional<std::string> jeton = {}) {
    return requete_comptes(configuration(), methode, chemin, corps, jeton);
  }

  // Les requêtes reçues par le service depuis le dernier effacement.
  static Json requetes() {
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire({.url = hote_->url("/_controle/requetes")}, 1 << 24);
    return lire(reponse.value().corps);
  }
  static Json controle(const char* methode, const char* chemin, const std::string& corps = "") {
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire(
        {.methode = methode, .url = hote_->url(chemin), .corps = corps}, 1 << 24);
    return lire(reponse.value().corps);
  }

  // Un compte neuf du service, et son jeton.
  static std::string inscrire_au_service(const std::string& identifiant,
                                         const std::string& mot_de_passe = "Excalibur1") {
    auto reponse = requete("POST", "/inscription",
                           Json{{"identifiant", identifiant},
                                {"courriel", identifiant + "@essai.fr"},
                                {"mot_de_passe", mot_de_passe}});
    return reponse.value()["session"].get<std::string>();
  }

  // brisel-commande contre l'hôte, dans l'environnement d'un trousseau.
  static essai::Execution commande(const Trousseau& trousseau, const std::string& nom,
                                   const Json& arguments = Json::object()) {
    return trousseau.executer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                               HoteLocal::autorite(), nom, json::ecrire_compact(arguments)},
                              90s);
  }
  static Json derniere_ligne(const essai::Execution& fin) {
    return fin.lignes.empty() ? Json() : fin.lignes.back();
  }

  static inline std::filesystem::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
};

// --- Le client : chaque statut et chaque forme de corps, contre l'hôte local.

TEST_F(Comptes, ChaqueReponseDuServiceDevientSonErreur) {
  const std::string illisible = "Réponse illisible du service des comptes.";
  const struct {
    const char* nom;
    Json regle;
    std::optional<Json> valeur;
    Cas cas;
    const char* code;
    std::string message;
  } cas[] = {
      {.nom = "200 JSON",
       .regle = {{"corps", R"( {"ok":true} )"}},
       .valeur = lire(R"({"ok":true})"),
       .cas = Cas::refus,
       .code = "",
       .message = ""},
      {.nom = "200 session_invalide",
       .regle = {{"corps", R"({"erreur":"session_invalide"})"}},
       .valeur = lire(R"({"erreur":"session_invalide"})"),
       .cas = Cas::refus,
       .code = "",
       .message = ""},
      {.nom = "200 vide",
       .regle = {{"corps", ""}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.nom = "200 HTML",
       .regle = {{"corps", "<html><body>Bonjour</body></html>"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.nom = "200 trop gros",
       .regle = {{"corps", "{}"}, {"trop_gros", 3 << 20}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.nom = "401 HTML",
       .regle = {{"statut", 401}, {"corps", "<html>Non</html>"}},
       .valeur = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .message = ""},
      {.nom = "401 JSON",
       .regle = {{"statut", 401},
                 {"corps", R"({"erreur":"identifiants_incorrects","message":"Non"})"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "identifiants_incorrects",
       .message = "Non"},
      {.nom = "400 session_invalide",
       .regle = {{"statut", 400}, {"corps", R"({"erreur":"session_invalide"})"}},
       .valeur = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .message = ""},
      {.nom = "429",
       .regle = {{"statut", 429},
                 {"corps", R"({"erreur":"trop_de_demandes","message":"Attendez"})"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "trop_de_tentatives",
       .message = "Attendez"},
      {.nom = "503 texte",
       .regle = {{"statut", 503}, {"corps", "indisponible"}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.nom = "502 vide",
       .regle = {{"statut", 502}, {"corps", ""}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.nom = "504 HTML",
       .regle = {{"statut", 504}, {"corps", "<html/>"}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.nom = "503 JSON",
       .regle = {{"statut", 503}, {"corps", R"({"erreur":"maintenance","message":"Plus tard"})"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "maintenance",
       .message = "Plus tard"},
      {.nom = "418 texte",
       .regle = {{"statut", 418}, {"corps", "théière"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 418."},
      {.nom = "500 sans corps",
       .regle = {{"statut", 500}, {"corps", ""}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 500."},
      {.nom = "500 HTML",
       .regle = {{"statut", 500}, {"corps", "<h1>Erreur</h1>"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 500."},
      {.nom = "500 JSON",
       .regle = {{"statut", 500}, {"corps", R"({"erreur":"panne","message":"Panne"})"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "panne",
       .message = "Panne"},
      {.nom = "500 JSON tableau",
       .regle = {{"statut", 500}, {"corps", R"([1])"}},
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a refusé la demande."},
      {.nom = "coupure",
       .regle = {{"corps", R"({"ok":true,"long":"xxxxxxxxxxxxxxxx"})"}, {"coupure_apres", 5}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.nom = "corps court",
       .regle = {{"corps", R"({"ok":true})"}, {"longueur_en_plus", 10}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.nom = "redirections sans fin",
       .regle = {{"redirections", 7}},
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Json regle = c.regle;
    regle["chemin"] = "/comptes/v1/sante";
    hote_->regle(regle);
    const auto lue = requete("GET", "/sante");
    hote_->effacer();
    if (c.valeur) {
      ASSERT_TRUE(lue.has_value()) << en_json(vers_erreur_compte(lue.error())).dump();
      EXPECT_EQ(*lue, *c.valeur);
      continue;
    }
    ASSERT_FALSE(lue.has_value()) << lue->dump();
    ASSERT_EQ(lue.error().cas, c.cas);
    if (c.cas == Cas::refus) {
      EXPECT_EQ(lue.error().refus.code, c.code);
      EXPECT_EQ(lue.error().refus.message, c.message);
    }
  }
}

TEST_F(Comptes, UneReponseTropLenteOuUnHoteFermeSontLeReseau) {
  hote_->regle({{"chemin", "/comptes/v1/sante"}, {"attente_ms", 12000}});
  const auto lente = requete("GET", "/sante");
  ASSERT_FALSE(lente.has_value());
  EXPECT_EQ(lente.error().cas, Cas::reseau);

  // Un port où personne n'écoute : on le prend puis on le rend.
  HoteLocal eteint(*racine_);
  const Configuration ailleurs = eteint.configuration();
  eteint.arreter();
  const auto fermee = requete_comptes(ailleurs, "GET", "/sante", std::nullopt, std::nullopt);
  ASSERT_FALSE(fermee.has_value());
  EXPECT_EQ(fermee.error().cas, Cas::reseau);
  EXPECT_EQ(vers_erreur_compte(fermee.error()).code, "reseau");
}

TEST_F(Comptes, FormeDesRequetes) {
  ASSERT_TRUE(requete("GET", "/sante"));
  (void)requete("POST", "/deconnexion", std::nullopt, jeton_a);
  (void)requete("POST", "/mot-de-passe", Json{{"ancien", "a"}, {"nouveau", "b"}}, jeton_b);
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 3u) << recues.dump();
  // Un GET sans corps n'envoie rien ; un POST sans corps envoie {} en JSON.
  EXPECT_EQ(recues[0]["methode"], "GET");
  EXPECT_TRUE(recues[0]["corps"].is_null());
  EXPECT_TRUE(recues[0]["type"].is_null());
  EXPECT_TRUE(recues[0]["autorisation"].is_null());
  EXPECT_EQ(recues[1]["corps"], "{}");
  EXPECT_EQ(recues[1]["type"], "application/json");
  EXPECT_EQ(recues[1]["autorisation"], "Bearer " + jeton_a);
  EXPECT_EQ(recues[2]["corps"], R"({"ancien":"a","nouveau":"b"})");
  EXPECT_EQ(recues[2]["autorisation"], "Bearer " + jeton_b);
  for (const auto& r : recues)
    EXPECT_TRUE(r["chemin"].get<std::string>().starts_with("/comptes/v1/"));
}

// Le mot de passe et le jeton ne suivent aucune redirection qui change d'origine : ni vers le
// port en clair de l'hôte, ni vers un autre nom du même hôte en https. La demande échoue comme
// un service injoignable, et seule la première requête a été reçue.
TEST_F(Comptes, AucuneRedirectionNeChangeDOrigine) {
  const std::string chemin = "/comptes/v1/connexion/mot-de-passe";
  const std::string ailleurs = "https://localhost:" + std::to_string(hote_->port()) + chemin;
  const struct {
    const char* nom;
    std::string vers;
    int statut;
  } cas[] = {
      {.nom = "307 vers http", .vers = hote_->url_en_clair(chemin), .statut = 307},
      {.nom = "308 vers http", .vers = hote_->url_en_clair(chemin), .statut = 308},
      {.nom = "302 vers http", .vers = hote_->url_en_clair(chemin), .statut = 302},
      {.nom = "307 vers un autre hôte", .vers = ailleurs, .statut = 307},
      {.nom = "302 vers un autre hôte", .vers = ailleurs, .statut = 302},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    hote_->regle({{"chemin", chemin}, {"vers", c.vers}, {"statut", c.statut}, {"fois", 1}});
    const auto lue =
        requete("POST", "/connexion/mot-de-passe",
                Json{{"identifiant", "perceval"}, {"mot_de_passe", "Graal-1234"}}, jeton_a);
    ASSERT_FALSE(lue.has_value()) << lue->dump();
    EXPECT_EQ(lue.error().cas, Cas::reseau);
    EXPECT_EQ(requetes().size(), 1u) << requetes().dump();
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
  }
}

TEST_F(Comptes, UnJetonAvecUnSautDeLigneNEstJamaisEnvoye) {
  const auto lue = requete("GET", "/moi", std::nullopt, jeton_a + "\r\nX-Injecte: 1");
  ASSERT_FALSE(lue.has_value());
  EXPECT_EQ(lue.error().cas, Cas::non_connecte);
  EXPECT_TRUE(requetes().empty());
}

TEST_F(Comptes, LesRefusDuService) {
  const std::string jeton = inscrire_au_service("perceval");
  const struct {
    const char* nom;
    const char* methode;
    const char* chemin;
    Json corps;
    std::optional<std::string> jeton;
    Cas cas;
    const char* code;
    std::optional<std::string> champ;
  } cas[] = {
      {.nom = "identifiant inconnu",
       .methode = "POST",
       .chemin = "/connexion/mot-de-passe",
       .corps = Json{{"identifiant", "inconnu"}, {"mot_de_passe", "Excalibur1"}},
       .jeton = std::nullopt,
       .cas = Cas::refus,
       .code = "identifiants_incorrects",
       .champ = "mot_de_passe"},
      {.nom = "mauvais mot de passe",
       .methode = "POST",
       .chemin = "/connexion/mot-de-passe",
       .corps = Json{{"identifiant", "perceval"}, {"mot_de_passe", "faux"}},
       .jeton = std::nullopt,
       .cas = Cas::refus,
       .code = "identifiants_incorrects",
       .champ = "mot_de_passe"},
      {.nom = "identifiant pris",
       .methode = "POST",
       .chemin = "/inscription",
       .corps = Json{{"identifiant", "Perceval"},
                     {"courriel", "autre@essai.fr"},
                     {"mot_de_passe", "Excalibur1"}},
       .jeton = std::nullopt,
       .cas = Cas::refus,
       .code = "identifiant_pris",
       .champ = "identifiant"},
      {.nom = "courriel pris",
       .methode = "POST",
       .chemin = "/inscription",
       .corps = Json{{"identifiant", "autre"},
                     {"courriel", "perceval@essai.fr"},
                     {"mot_de_passe", "Excalibur1"}},
       .jeton = std::nullopt,
       .cas = Cas::refus,
       .code = "courriel_pris",
       .champ = "courriel"},
      {.nom = "mot de passe court",
       .methode = "POST",
       .chemin = "/inscription",
       .corps =
           Json{
               {"identifiant", "autre"}, {"courriel", "autre@essai.fr"}, {"mot_de_passe", "court"}},
       .jeton = std::nullopt,
       .cas = Cas::refus,
       .code = "mot_de_passe_trop_court",
       .champ = "mot_de_passe"},
      {.nom = "session inconnue",
       .methode = "GET",
       .chemin = "/moi",
       .corps = Json(),
       .jeton = jeton_a,
       .cas = Cas::non_connecte,
       .code = "",
       .champ = std::nullopt},
      {.nom = "sans session",
       .methode = "POST",
       .chemin = "/ticket",
       .corps = Json(),
       .jeton = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .champ = std::nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto lue =
        requete(c.methode, c.chemin,
                c.corps.is_null() ? std::nullopt : std::optional<Json>(c.corps), c.jeton);
    ASSERT_FALSE(lue.has_value()) << lue->dump();
    ASSERT_EQ(lue.error().cas, c.cas);
    EXPECT_EQ(lue.error().refus.code, c.code);
    EXPECT_EQ(lue.error().refus.champ, c.champ);
  }

  // La session valide donne un ticket de 55 caractères ; expirée, elle n'est plus acceptée.
  const auto ticket = requete("POST", "/ticket", std::nullopt, jeton);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ((*ticket)["ticket"].get<std::string>().size(), 55u);
  controle("POST", "/_controle/comptes/expirer");
  const auto expiree = requete("GET", "/moi", std::nullopt, jeton);
  ASSERT_FALSE(expiree.has_value());
  EXPECT_EQ(expiree.error().cas, Cas::non_connecte);

  // Cinq échecs, puis la limite des tentatives, même avec le bon mot de passe.
  for (int i = 0; i < 5; ++i)
    (void)requete("POST", "/connexion/mot-de-passe",
                  Json{{"identifiant", "perceval"}, {"mot_de_passe", "faux"}});
  const auto limite = requete("POST", "/connexion/mot-de-passe",
                              Json{{"identifiant", "perceval"}, {"mot_de_passe", "Excalibur1"}});
  ASSERT_FALSE(limite.has_value());
  EXPECT_EQ(limite.error().refus.code, "trop_de_tentatives");
}

// --- La session gardée, dans le vrai trousseau du processus.

TEST_F(Comptes, GarderChargerOublier) {
  Trousseau& trousseau = trousseau_du_processus();
  EXPECT_EQ(charger_la_session(), std::nullopt);
  oublier_la_session();  // rien à oublier : silence
  const SessionGardee session{jeton_a, 1799999999, "Lancelot", "https://cdn.discordapp.com/l.png",
                              true};
  ASSERT_TRUE(garder_la_session(session).has_value());
  EXPECT_EQ(charger_la_session(), session);
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);
  // Le secret est le texte compact, sous les attributs et le libellé attendus.
  const auto fin = trousseau.executer(
      {"secret-tool", "lookup", "service", "fr.brisel.launcher", "user", "session"}, 20s);
  EXPECT_EQ(fin.sortie, texte_de_la_session(session));
  SessionGardee autre = session;
  autre.session = jeton_b;
  ASSERT_TRUE(garder_la_session(autre).has_value());
  EXPECT_EQ(charger_la_session(), autre);
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);
  oublier_la_session();
  oublier_la_session();
  EXPECT_EQ(charger_la_session(), std::nullopt);
  EXPECT_EQ(trousseau.nombre_d_elements(), 0);
}

TEST_F(Comptes, UnSecretIllisibleSeLitCommeAucuneSessionEtResteEnPlace) {
  trousseau_du_processus();
  const char* secrets[] = {
      "pas du json",
      "",
      R"({"session":"j","expire_le":1.5,"pseudo":"p","avatar":""})",
      R"({"session":"j","expire_le":1,"avatar":""})",
      R"(["session"])",
      "\xC3\x28",
  };
  const std::string inscrit = "gauvain";
  (void)inscrire_au_service(inscrit);
  for (const char* secret : secrets) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(plateforme::ecrire_le_secret(cle_de_la_session(), "essai", secret, 20s));
    EXPECT_EQ(charger_la_session(), std::nullopt);
    auto encore = plateforme::lire_le_secret(cle_de_la_session(), 20s);
    ASSERT_TRUE(encore.has_value());
    EXPECT_EQ(encore->value_or("<absent>"), secret);
  }
  // La connexion suivante le remplace, sans révoquer quoi que ce soit.
  hote_->effacer();
  auto compte = connecter_par_mot_de_passe(configuration(), inscrit, "Excalibur1");
  ASSERT_TRUE(compte.has_value()) << compte.error().message;
  ASSERT_TRUE(charger_la_session().has_value());
  for (const auto& r : requetes())
    EXPECT_NE(r["chemin"], "/comptes/v1/deconnexion");
  oublier_la_session();
}

// Le secret passe avec sa longueur : un caractère nul y reste, octet pour octet. Une clé ou un
// libellé qui en porte un désignerait, coupé, un autre élément : refusé, rien n'est touché.
TEST_F(Comptes, LeCoffreNeCoupeRienAuCaractereNul) {
  trousseau_du_processus();
  const std::string nul("\0", 1);
  const std::string secret = "avant" + nul + "apres";
  ASSERT_TRUE(plateforme::ecrire_le_secret(cle_de_la_session(), "essai", secret, 20s));
  auto relu = plateforme::lire_le_secret(cle_de_la_session(), 20s);
  ASSERT_TRUE(relu.has_value());
  EXPECT_EQ(relu->value_or("<absent>"), secret);

  const std::string refus = "clé du coffre refusée : elle contient un caractère nul";
  const plateforme::CleDuCoffre coupee{"session" + nul + "autre", cle_de_la_session().service};
  struct Cas {
    const char* quoi;
    std::function<std::optional<std::string>()> appel;  // l'erreur rendue, s'il y en a une
  };
  auto erreur = [](const auto& r) -> std::optional<std::string> {
    if (r)
      return std::nullopt;
    return r.error().description;
  };
  const Cas cas[] = {
      {.quoi = "écriture sous une clé coupée",
       .appel =
           [&] { return erreur(plateforme::ecrire_le_secret(coupee, "essai", "autre", 20s)); }},
      {.quoi = "libellé coupé",
       .appel =
           [&] {
             return erreur(
                 plateforme::ecrire_le_secret(cle_de_la_session(), "essai" + nul, "autre", 20s));
           }},
      {.quoi = "lecture sous une clé coupée",
       .appel = [&] { return erreur(plateforme::lire_le_secret(coupee, 20s)); }},
      {.quoi = "effacement sous une clé coupée",
       .appel = [&] { return erreur(plateforme::effacer_le_secret(coupee, 20s)); }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    EXPECT_EQ(c.appel(), refus);
    auto encore = plateforme::lire_le_secret(cle_de_la_session(), 20s);
    ASSERT_TRUE(encore.has_value());
    EXPECT_EQ(encore->value_or("<absent>"), secret);
  }
  oublier_la_session();
}

TEST_F(Comptes, OuvrirLaSession) {
  trousseau_du_processus();
  const auto reponse = [](const Json& jeton) {
    return Json{{"session", jeton},
                {"expire_le", 77},
                {"compte", {{"pseudo", std::string(40, 'p')}, {"avatar", "http://x"}}}};
  };
  // Première session : rien à révoquer.
  auto compte = ouvrir_la_session(reponse(jeton_a), configuration());
  ASSERT_TRUE(compte.has_value());
  EXPECT_EQ(*compte, (Compte{std::string(32, 'p'), std::nullopt, false}));
  EXPECT_EQ(charger_la_session(), (SessionGardee{jeton_a, 77, std::string(32, 'p'), "", false}));
  EXPECT_TRUE(requetes().empty());

  // Même jeton : rien n'est envoyé.
  ASSERT_TRUE(ouvrir_la_session(reponse(jeton_a), configuration()).has_value());
  EXPECT_TRUE(requetes().empty());

  // Jetons mal formés : « illisible », l'ancienne session intacte, rien d'envoyé.
  const Json mauvais[] = {Json(std::string(42, 'c')),
                          Json(std::string(44, 'c')),
                          Json(std::string(42, 'c') + "+"),
                          Json(std::string(42, 'c') + "="),
                          Json(43),
                          Json()};
  for (const auto& jeton : mauvais) {
    SCOPED_TRACE(jeton.dump());
    const auto refuse = ouvrir_la_session(reponse(jeton), configuration());
    ASSERT_FALSE(refuse.has_value());
    EXPECT_EQ(refuse.error(), erreur_compte("interne", "réponse illisible du service des comptes"));
    EXPECT_EQ(charger_la_session()->session, jeton_a);
  }
  EXPECT_TRUE(requetes().empty());

  // Autre jeton, sans expiration ni compte : le nouveau est gardé, puis l'ancien révoqué, même
  // si le service refuse la révocation (jeton inconnu de lui).
  auto suivant = ouvrir_la_session(Json{{"session", jeton_b}}, configuration());
  ASSERT_TRUE(suivant.has_value());
  EXPECT_EQ(charger_la_session(), (SessionGardee{jeton_b, 0, "", "", false}));
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0]["chemin"], "/comptes/v1/deconnexion");
  EXPECT_EQ(recues[0]["autorisation"], "Bearer " + jeton_a);
  EXPECT_EQ(recues[0]["corps"], "{}");
  oublier_la_session();
}

TEST_F(Comptes, UneSessionTropLongueNEstPasGardee) {
  trousseau_du_processus();
  const SessionGardee courte{jeton_a, 1, "p", "", false};
  ASSERT_TRUE(garder_la_session(courte).has_value());
  const SessionGardee longue{jeton_a, 1, "p",
                             "https://cdn.discordapp.com/" + std::string(1300, 'a'), false};
  const auto refus = garder_la_session(longue);
  ASSERT_FALSE(refus.has_value());
  EXPECT_EQ(refus.error().code, "interne");
  EXPECT_TRUE(refus.error().message.starts_with("La session n'a pas pu être gardée : "));
  EXPECT_TRUE(refus.error().message.ends_with("."));
  EXPECT_EQ(charger_la_session(), courte);
  oublier_la_session();
}

// --- Les commandes, en direct.

TEST_F(Comptes, EtatDesComptes) {
  trousseau_du_processus();
  // Sans session : /sante seul est demandé.
  controle("POST", "/_controle/comptes/discord", R"({"disponible":true})");
  EtatDesComptes etat = etat_des_comptes(configuration());
  EXPECT_EQ(etat.compte, std::nullopt);
  EXPECT_TRUE(etat.discord_disponible);
  ASSERT_EQ(requetes().size(), 1u);

  // "discord" vrai seulement en booléen.
  for (const char* sante : {R"({"discord":"true"})", R"({"discord":1})", "<html>"}) {
    SCOPED_TRACE(sante);
    hote_->regle({{"chemin", "/comptes/v1/sante"}, {"corps", sante}});
    EXPECT_FALSE(etat_des_comptes(configuration()).discord_disponible);
  }
  hote_->effacer();

  // Avec une session : le compte est rafraîchi et gardé.
  const std::string jeton = inscrire_au_service("bohort");
  ASSERT_TRUE(garder_la_session({jeton, 5, "Ancien", "https://cdn.discordapp.com/a", true}));
  etat = etat_des_comptes(configuration());
  ASSERT_TRUE(etat.compte.has_value());
  EXPECT_EQ(*etat.compte, (Compte{"bohort", std::nullopt, false}));
  EXPECT_GT(charger_la_session()->expire_le, 5);
  EXPECT_EQ(charger_la_session()->pseudo, "bohort");

  // /moi sans "compte" ni expiration entière : pseudo et lien gardés, avatar effacé.
  ASSERT_TRUE(garder_la_session({jeton, 5, "Ancien", "https://cdn.discordapp.com/a", true}));
  hote_->regle({{"chemin", "/comptes/v1/moi"}, {"corps", R"({"expire_le":1.5})"}});
  etat = etat_des_comptes(configuration());
  EXPECT_EQ(etat.compte, (Compte{"Ancien", std::nullopt, true}));
  EXPECT_EQ(charger_la_session(), (SessionGardee{jeton, 5, "Ancien", "", true}));

  // Service injoignable ou refus : toujours connecté avec ce qui est gardé.
  ASSERT_TRUE(garder_la_session({jeton, 5, "Ancien", "https://cdn.discordapp.com/a", true}));
  for (const Json& regle : {Json{{"statut", 503}, {"corps", "indisponible"}},
                            Json{{"statut", 500}, {"corps", R"({"erreur":"panne"})"}}}) {
    SCOPED_TRACE(regle.dump());
    hote_->effacer();
    Json r = regle;
    r["chemin"] = "/comptes/v1/sante";
    hote_->regle(r);
    r["chemin"] = "/comptes/v1/moi";
    hote_->regle(r);
    etat = etat_des_comptes(configuration());
    EXPECT_EQ(etat.compte, (Compte{"Ancien", "https://cdn.discordapp.com/a", true}));
    EXPECT_FALSE(etat.discord_disponible);
  }
  hote_->effacer();

  // Session expirée chez le service : oubliée.
  controle("POST", "/_controle/comptes/expirer");
  etat = etat_des_comptes(configuration());
  EXPECT_EQ(etat.compte, std::nullopt);
  EXPECT_EQ(charger_la_session(), std::nullopt);
}

TEST_F(Comptes, ChangerLeMotDePasse) {
  trousseau_du_processus();
  // Sans session : « non_connecte », rien d'envoyé.
  auto sans = changer_le_mot_de_passe(configuration(), "a", "b");
  ASSERT_FALSE(sans.has_value());
  EXPECT_EQ(sans.error().code, "non_connecte");
  EXPECT_TRUE(requetes().empty());

  ASSERT_TRUE(inscrire(configuration(), "yvain", "yvain@essai.fr", "Excalibur1"));
  const SessionGardee avant = *charger_la_session();

  // Réponse sans "session" : « illisible », session intacte.
  hote_->regle({{"chemin", "/comptes/v1/mot-de-passe"}, {"corps", R"({"ok":true})"}, {"fois", 1}});
  auto illisible = changer_le_mot_de_passe(configuration(), "Excalibur1", "Excalibur2");
  ASSERT_FALSE(illisible.has_value());
  EXPECT_EQ(illisible.error(),
            erreur_compte("interne", "réponse illisible du service des comptes"));
  EXPECT_EQ(charger_la_session(), avant);

  // Refus du service : son erreur, session intacte.
  auto refuse = changer_le_mot_de_passe(configuration(), "faux", "Excalibur2");
  ASSERT_FALSE(refuse.has_value());
  EXPECT_EQ(refuse.error().code, "identifiants_incorrects");
  EXPECT_EQ(charger_la_session(), avant);

  // Accepté : nouveau jeton gardé, nouvelle expiration.
  ASSERT_TRUE(changer_le_mot_de_passe(configuration(), "Excalibur1", "Excalibur2"));
  const SessionGardee apres = *charger_la_session();
  EXPECT_NE(apres.session, avant.session);
  EXPECT_EQ(apres.pseudo, avant.pseudo);

  // « session_invalide » : session oubliée, « non_connecte ».
  hote_->regle({{"chemin", "/comptes/v1/mot-de-passe"},
                {"statut", 400},
                {"corps", R"({"erreur":"session_invalide"})"}});
  auto perdue = changer_le_mot_de_passe(configuration(), "Excalibur2", "Excalibur3");
  ASSERT_FALSE(perdue.has_value());
  EXPECT_EQ(perdue.error().code, "non_connecte");
  EXPECT_EQ(charger_la_session(), std::nullopt);
}

TEST_F(Comptes, ConnexionEtDeconnexion) {
  trousseau_du_processus();
  (void)inscrire_au_service("lionel");
  // Une réponse 200 sans jeton : « illisible », la session d'avant reste.
  const SessionGardee avant{jeton_a, 1, "avant", "", false};
  ASSERT_TRUE(garder_la_session(avant));
  hote_->regle({{"chemin", "/comptes/v1/connexion/mot-de-passe"},
                {"corps", R"({"expire_le":3})"},
                {"fois", 1}});
  auto sans_jeton = connecter_par_mot_de_passe(configuration(), "lionel", "Excalibur1");
  ASSERT_FALSE(sans_jeton.has_value());
  EXPECT_EQ(sans_jeton.error().code, "interne");
  EXPECT_EQ(charger_la_session(), avant);

  // Un « non connecté » pendant une connexion ne touche pas la session gardée.
  hote_->regle({{"chemin", "/comptes/v1/connexion/mot-de-passe"},
                {"statut", 401},
                {"corps", "<html/>"},
                {"fois", 1}});
  auto non = connecter_par_mot_de_passe(configuration(), "lionel", "Excalibur1");
  ASSERT_FALSE(non.has_value());
  EXPECT_EQ(non.error().code, "non_connecte");
  EXPECT_EQ(charger_la_session(), avant);

  // Le corps envoyé : les textes tels quels, et la version du launcher.
  hote_->effacer();
  auto compte = connecter_par_mot_de_passe(configuration(), "lionel", "Excalibur1");
  ASSERT_TRUE(compte.has_value());
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 2u);
  EXPECT_EQ(recues[0]["chemin"], "/comptes/v1/connexion/mot-de-passe");
  EXPECT_EQ(lire(recues[0]["corps"]), (Json{{"identifiant", "lionel"},
                                            {"mot_de_passe", "Excalibur1"},
                                            {"version_du_launcher", identite::version}}));
  EXPECT_EQ(recues[1]["chemin"], "/comptes/v1/deconnexion");  // l'ancienne session
  EXPECT_EQ(recues[1]["autorisation"], "Bearer " + jeton_a);

  // Déconnexion, service injoignable : la session est oubliée quand même.
  hote_->regle({{"chemin", "/comptes/v1/deconnexion"}, {"statut", 503}, {"corps", "x"}});
  EXPECT_TRUE(deconnecter(configuration()).has_value());
  EXPECT_EQ(charger_la_session(), std::nullopt);
  // Sans session : rien à envoyer, rien n'échoue.
  EXPECT_TRUE(deconnecter(configuration()).has_value());
}

// --- La session gardée n'est jamais perdue ni feinte.

TEST_F(Comptes, UnNonConnecteEnRetardNOubliePasLaSessionGardeeEntreTemps) {
  trousseau_du_processus();
  // La requête lente porte le premier jeton ; pendant qu'elle attend, une autre commande
  // garde une nouvelle session. Le « non connecté » qui arrive ensuite ne vaut que pour le
  // premier jeton.
  const struct {
    const char* nom;
    const char* chemin_lent;
    std::function<void()> lente;
    std::function<void()> pendant;
  } cas[] = {
      {.nom = "état des comptes, puis changement du mot de passe",
       .chemin_lent = "/comptes/v1/moi",
       .lente = [] { (void)etat_des_comptes(configuration()); },
       .pendant =
           [] {
             ASSERT_TRUE(changer_le_mot_de_passe(configuration(), "Excalibur1", "Excalibur2"));
           }},
      {.nom = "changement du mot de passe, puis nouvelle connexion",
       .chemin_lent = "/comptes/v1/mot-de-passe",
       .lente =
           [] {
             const auto change =
                 changer_le_mot_de_passe(configuration(), "Excalibur1", "Excalibur2");
             ASSERT_FALSE(change.has_value());
             EXPECT_EQ(change.error().code, "non_connecte");
           },
       .pendant =
           [] {
             ASSERT_TRUE(connecter_par_mot_de_passe(configuration(), "perceval", "Excalibur1"));
           }},
  };
  (void)inscrire_au_service("perceval");
  int n = 0;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string identifiant = "perceval" + std::to_string(n++);
    hote_->effacer();
    oublier_la_session();
    (void)inscrire_au_service(identifiant);
    ASSERT_TRUE(connecter_par_mot_de_passe(configuration(), identifiant, "Excalibur1"));
    const std::string premier = charger_la_session().value().session;
    hote_->regle({{"chemin", c.chemin_lent},
                  {"attente_ms", 1500},
                  {"statut", 401},
                  {"corps", R"({"erreur":"session_invalide"})"},
                  {"fois", 1}});
    auto lente = std::async(std::launch::async, c.lente);
    std::this_thread::sleep_for(400ms);
    c.pendant();
    const auto suivante = charger_la_session();
    ASSERT_TRUE(suivante.has_value());
    ASSERT_NE(suivante->session, premier);
    ASSERT_EQ(lente.wait_for(60s), std::future_status::ready);
    lente.get();
    EXPECT_EQ(charger_la_session(), suivante);
  }
  oublier_la_session();
}

TEST_F(Comptes, UneNouvelleSessionQuiNePeutEtreGardeeEstRevoqueeEtLAncienneReste) {
  trousseau_du_processus();
  const SessionGardee avant{jeton_a, 1, "avant", "", false};
  ASSERT_TRUE(garder_la_session(avant));
  // Un avatar si long que le coffre refuse l'enregistrement.
  const Json reponse = {
      {"session", jeton_b},
      {"compte",
       {{"pseudo", "bohort"}, {"avatar", "https://cdn.discordapp.com/" + std::string(1300, 'a')}}}};
  hote_->regle(
      {{"chemin", "/comptes/v1/connexion/mot-de-passe"}, {"corps", reponse.dump()}, {"fois", 1}});
  const auto refus = connecter_par_mot_de_passe(configuration(), "bohort", "Excalibur1");
  ASSERT_FALSE(refus.has_value());
  EXPECT_TRUE(refus.error().message.starts_with("La session n'a pas pu être gardée : "))
      << refus.error().message;
  // L'ancienne reste gardée et vivante ; la nouvelle, que personne ne garde, est révoquée.
  EXPECT_EQ(charger_la_session(), avant);
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 2u) << recues.dump();
  EXPECT_EQ(recues[0]["chemin"], "/comptes/v1/connexion/mot-de-passe");
  EXPECT_EQ(recues[1]["chemin"], "/comptes/v1/deconnexion");
  EXPECT_EQ(recues[1]["autorisation"], "Bearer " + jeton_b);
  oublier_la_session();
}

TEST_F(Comptes, UneRequeteSansJetonNOubliePasLaSession) {
  trousseau_du_processus();
  const SessionGardee avant{jeton_a, 1, "avant", "", false};
  ASSERT_TRUE(garder_la_session(avant));
  // La connexion par Discord ne porte aucun jeton : son « non connecté » ne dit rien de la
  // session gardée.
  hote_->regle({{"chemin", "/comptes/v1/connexion/debut"},
                {"statut", 401},
                {"corps", R"({"erreur":"session_invalide"})"}});
  const auto refus = connecter_par_discord(configuration(), 2s);
  ASSERT_FALSE(refus.has_value());
  if (refus.error().code == "indisponible")
    GTEST_SKIP() << "ports de retour occupés : " << refus.error().message;
  EXPECT_EQ(refus.error().code, "non_connecte");
  EXPECT_EQ(charger_la_session(), avant);
  oublier_la_session();
}

// --- Le coffre muet, injoignable ou verrouillé : jamais d'attente sans fin.

// Un propriétaire du nom du Service des secrets qui ne répond à rien.
class ServiceMuet {
 public:
  explicit ServiceMuet(const std::string& adresse) {
    GError* erreur = nullptr;
    m_connexion = g_dbus_connection_new_for_address_sync(
        adresse.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erreur);
    if (m_connexion == nullptr)
      throw std::runtime_error(erreur->message);
    // Tout appel entrant est avalé avant que GDBus ne puisse répondre « méthode inconnue ».
    g_dbus_connection_add_filter(
        m_connexion,
        [](GDBusConnection*, GDBusMessage* message, gboolean entrant, gpointer) -> GDBusMessage* {
          if (entrant &&
              g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reponse = g_dbus_connection_call_sync(
        m_connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &erreur);
    if (reponse == nullptr)
      throw std::runtime_error(erreur->message);
    g_variant_unref(reponse);
  }
  ~ServiceMuet() { g_object_unref(m_connexion); }

 private:
  GDBusConnection* m_connexion = nullptr;
};

TEST_F(Comptes, UnServiceMuetNeBloquePasAuDelaDuDelai) {
  if (g_libsecret_employee)
    GTEST_SKIP() << "ce processus a déjà lié libsecret à un autre bus";
  Trousseau bus_seul(Trousseau::Etat::sans_service);
  const std::string adresse =
      bus_seul.environnement()[0].substr(std::strlen("DBUS_SESSION_BUS_ADDRESS="));
  ServiceMuet muet(adresse);
  bus_seul.installer_dans_le_processus();
  g_libsecret_employee = true;
  // Chaque appel rend la main ; l'échéance de l'essai prend une attente sans fin en faute.
  auto lecture = std::async(std::launch::async,
                            [] { return plateforme::lire_le_secret(cle_de_la_session(), 500ms); });
  ASSERT_EQ(lecture.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(lecture.get().has_value());
  auto ecriture = std::async(std::launch::async, [] {
    return plateforme::ecrire_le_secret(cle_de_la_session(), "essai", "{}", 500ms);
  });
  ASSERT_EQ(ecriture.wait_for(60s), std::future_status::ready);
  // Le service n'a pas répondu : le secret reste dans la mémoire du processus.
  EXPECT_TRUE(ecriture.get().has_value());
  EXPECT_TRUE(plateforme::secret_passager(cle_de_la_session()));
  auto effacement = std::async(
      std::launch::async, [] { return plateforme::effacer_le_secret(cle_de_la_session(), 500ms); });
  ASSERT_EQ(effacement.wait_for(60s), std::future_status::ready);
  const auto effacee = effacement.get();
  ASSERT_FALSE(effacee.has_value());
  EXPECT_NE(effacee.error().description.find("pas de réponse"), std::string::npos)
      << effacee.error().description;
  EXPECT_FALSE(plateforme::secret_passager(cle_de_la_session()));
  EXPECT_EQ(charger_la_session(500ms), std::nullopt);
  EXPECT_TRUE(garder_la_session({jeton_a, 1, "", "", false}, 500ms).has_value());
  EXPECT_EQ(charger_la_session(500ms)->session, jeton_a);
  detacher_le_bus();
}

TEST_F(Comptes, SansServiceDesSecretsParLaCommande) {
  Trousseau sans(Trousseau::Etat::sans_service);
  (void)inscrire_au_service("dagonet");
  const auto etat = commande(sans, "etat_des_comptes");
  EXPECT_EQ(derniere_ligne(etat),
            lire(R"({"resultat":{"connecte":false,"compte":null,"discord_disponible":false,)"
                 R"("session_passagere":false}})"));
  // Connecté pour la vie du processus seulement : le suivant ne trouve aucune session.
  const auto connexion = commande(sans, "connecter_par_mot_de_passe",
                                  {{"identifiant", "dagonet"}, {"mot_de_passe", "Excalibur1"}});
  EXPECT_EQ(connexion.statut, 0) << connexion.sortie << connexion.erreur;
  EXPECT_EQ(derniere_ligne(connexion)["resultat"]["pseudo"], "dagonet");
  EXPECT_EQ(derniere_ligne(commande(sans, "etat_des_comptes"))["resultat"]["connecte"], false);
  // Un autre processus ne voit ni la mémoire du premier ni un coffre : rien ne dit qu'aucune
  // session n'est restée dans un trousseau arrêté, la déconnexion le dit.
  const auto deconnexion = commande(sans, "deconnecter");
  EXPECT_EQ(deconnexion.statut, 1);
  EXPECT_TRUE(derniere_ligne(deconnexion)["erreur"]["message"].get<std::string>().starts_with(
      "La session n'a pas pu être oubliée : Service des secrets : "))
      << deconnexion.sortie;
}

TEST_F(Comptes, ArgumentsDesCommandes) {
  Trousseau sans(Trousseau::Etat::sans_service);
  const struct {
    const char* nom;
    Json arguments;
  } refus[] = {
      {.nom = "inscrire", .arguments = {{"identifiant", "a"}, {"mot_de_passe", "Excalibur1"}}},
      {.nom = "inscrire",
       .arguments = {{"identifiant", "a"}, {"courriel", nullptr}, {"mot_de_passe", "Excalibur1"}}},
      {.nom = "connecter_par_mot_de_passe",
       .arguments = {{"identifiant", "a"}, {"mot_de_passe", 12345678}}},
      {.nom = "connecter_par_mot_de_passe", .arguments = {{"identifiant", "a"}}},
      {.nom = "changer_le_mot_de_passe", .arguments = {{"ancien", "a"}}},
      {.nom = "changer_le_mot_de_passe",
       .arguments = {{"ancien", "a"}, {"nouveau", Json::array()}}},
  };
  for (const auto& c : refus) {
    SCOPED_TRACE(std::string(c.nom) + " " + c.arguments.dump());
    const auto fin = commande(sans, c.nom, c.arguments);
    EXPECT_EQ(fin.statut, 2) << fin.sortie;
    EXPECT_TRUE(derniere_ligne(fin)["refus"].is_string());
  }
  EXPECT_TRUE(requetes().empty());

  // Une clé en trop est ignorée ; les textes partent tels quels, sans être rognés.
  const auto fin =
      commande(sans, "connecter_par_mot_de_passe",
               {{"identifiant", " inconnu "}, {"mot_de_passe", " x "}, {"courriel", 1}});
  EXPECT_EQ(derniere_ligne(fin)["erreur"]["code"], "identifiants_incorrects");
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(lire(recues[0]["corps"]), (Json{{"identifiant", " inconnu "},
                                            {"mot_de_passe", " x "},
                                            {"version_du_launcher", identite::version}}));
}

TEST_F(Comptes, TrousseauVerrouilleParLaCommande) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  (void)inscrire_au_service("sagremor");
  const Json arguments = {{"identifiant", "sagremor"}, {"mot_de_passe", "Excalibur1"}};
  ASSERT_EQ(commande(trousseau, "connecter_par_mot_de_passe", arguments).statut, 0);
  trousseau.verrouiller();
  // Lire : personne n'est connecté ; se connecter réussit, la session restant en mémoire.
  EXPECT_EQ(derniere_ligne(commande(trousseau, "etat_des_comptes"))["resultat"]["connecte"], false);
  const auto connexion = commande(trousseau, "connecter_par_mot_de_passe", arguments);
  EXPECT_EQ(connexion.statut, 0) << connexion.sortie << connexion.erreur;
  EXPECT_EQ(derniere_ligne(connexion)["resultat"]["pseudo"], "sagremor");
  // L'élément verrouillé n'a pas été touché.
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);

  // Se déconnecter : la session ne peut être oubliée, la commande le dit au lieu de feindre.
  const auto deconnexion = commande(trousseau, "deconnecter");
  EXPECT_EQ(deconnexion.statut, 1) << deconnexion.sortie;
  const Json refus = derniere_ligne(deconnexion)["erreur"];
  EXPECT_EQ(refus["code"], "interne");
  EXPECT_EQ(refus["champ"], nullptr);
  EXPECT_TRUE(
      refus["message"].get<std::string>().starts_with("La session n'a pas pu être oubliée : "))
      << refus.dump();
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);
}

TEST_F(Comptes, DemonDuTrousseauArreteLaDeconnexionLeDitEtLaSessionReste) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  (void)inscrire_au_service("lamorak");
  ASSERT_EQ(commande(trousseau, "connecter_par_mot_de_passe",
                     {{"identifiant", "lamorak"}, {"mot_de_passe", "Excalibur1"}})
                .statut,
            0);
  trousseau.arreter_le_demon();
  const auto deconnexion = commande(trousseau, "deconnecter");
  EXPECT_EQ(deconnexion.statut, 1) << deconnexion.sortie;
  EXPECT_TRUE(derniere_ligne(deconnexion)["erreur"]["message"].get<std::string>().starts_with(
      "La session n'a pas pu être oubliée : Service des secrets : "))
      << deconnexion.sortie;
  // Le jeton était bien encore gardé : le démon revenu, le joueur est toujours connecté.
  trousseau.redemarrer();
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);
  EXPECT_EQ(derniere_ligne(commande(trousseau, "etat_des_comptes"))["resultat"]["connecte"], true);
}

// --- Le cycle de vie entier par le vrai brisel-commande.

// Les fichiers ordinaires sous `dossier` qui contiennent `texte` (liens non suivis).
std::vector<std::string> fichiers_contenant(const std::filesystem::path& dossier,
                                            const std::string& texte) {
  std::vector<std::string> trouves;
  std::error_code erreur;
  auto it = std::filesystem::recursive_directory_iterator(
      dossier, std::filesystem::directory_options::skip_permission_denied, erreur);
  for (; !erreur && it != std::filesystem::recursive_directory_iterator(); it.increment(erreur)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e) || it->file_size(e) > (64u << 20))
      continue;
    std::ifstream f(it->path(), std::ios::binary);
    const std::string contenu((std::istreambuf_iterator<char>(f)), {});
    if (contenu.find(texte) != std::string::npos)
      trouves.push_back(it->path().string());
  }
  return trouves;
}

TEST_F(Comptes, CycleDeVieParLaCommande) {
  Trousseau trousseau(Trousseau::Etat::deverrouille);
  const std::string mot_de_passe = "Mot-De-Passe-Tres-Secret-1";
  const std::string nouveau = "Autre-Mot-De-Passe-Secret-2";
  std::string sorties;  // tout ce que les commandes ont écrit
  const auto appeler = [&](const std::string& nom, const Json& arguments = Json::object()) {
    auto fin = commande(trousseau, nom, arguments);
    sorties += fin.sortie + fin.erreur;
    return fin;
  };

  // S'inscrire.
  auto fin = appeler(
      "inscrire",
      {{"identifiant", "galaad"}, {"courriel", "galaad@essai.fr"}, {"mot_de_passe", mot_de_passe}});
  ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_EQ(derniere_ligne(fin),
            lire(R"({"resultat":{"pseudo":"galaad","avatar":null,"discord_lie":false}})"));
  EXPECT_EQ(trousseau.nombre_d_elements(), 1);

  // Se connecter (l'inscription est révoquée) ; l'état montre le compte.
  fin = appeler("connecter_par_mot_de_passe",
                {{"identifiant", "galaad@essai.fr"}, {"mot_de_passe", mot_de_passe}});
  ASSERT_EQ(fin.statut, 0) << fin.sortie;
  EXPECT_EQ(controle("GET", "/_controle/comptes/etat")["sessions"], 1);
  fin = appeler("etat_des_comptes");
  EXPECT_EQ(derniere_ligne(fin),
            lire(R"({"resultat":{"connecte":true,"compte":{"pseudo":"galaad","avatar":null,)"
                 R"("discord_lie":false},"discord_disponible":false,"session_passagere":false}})"));

  // Le jeton n'est dans aucun fichier : ni sous les dossiers XDG de l'essai, ni sous /tmp.
  const std::string secret =
      trousseau
          .executer({"secret-tool", "lookup", "service", "fr.brisel.launcher", "user", "session"},
                    20s)
          .sortie;
  const auto session = lire_le_texte_de_la_session(secret);
  ASSERT_TRUE(session.has_value()) << secret;
  EXPECT_EQ(secret.find(mot_de_passe), std::string::npos);
  for (const auto& dossier : {trousseau.dossier(), std::filesystem::path("/tmp")}) {
    SCOPED_TRACE(dossier.string());
    EXPECT_EQ(fichiers_contenant(dossier, session->session), std::vector<std::string>{});
  }

  // Un nouveau processus est toujours connecté, et change le mot de passe.
  fin = appeler("changer_le_mot_de_passe", {{"ancien", mot_de_passe}, {"nouveau", nouveau}});
  ASSERT_EQ(derniere_ligne(fin), lire(R"({"resultat":{"ok":true}})")) << fin.sortie;
  fin = appeler("etat_des_comptes");
  EXPECT_EQ(derniere_ligne(fin)["resultat"]["connecte"], true);
  fin = appeler("connecter_par_mot_de_passe",
                {{"identifiant", "galaad"}, {"mot_de_passe", mot_de_passe}});
  EXPECT_EQ(derniere_ligne(fin)["erreur"]["code"], "identifiants_incorrects");

  // Se déconnecter : révoqué chez le service, et plus rien dans le trousseau.
  fin = appeler("deconnecter");
  EXPECT_EQ(derniere_ligne(fin), lire(R"({"resultat":{"ok":true}})"));
  EXPECT_EQ(trousseau.nombre_d_elements(), 0);
  EXPECT_EQ(controle("GET", "/_controle/comptes/etat")["sessions"], 0);
  fin = appeler("etat_des_comptes");
  EXPECT_EQ(derniere_ligne(fin)["resultat"]["connecte"], false);

  // Aucun mot de passe n'a été écrit par les commandes, pas même dans une erreur.
  EXPECT_EQ(sorties.find(mot_de_passe), std::string::npos);
  EXPECT_EQ(sorties.find(nouveau), std::string::npos);
  // Ni un jeton de session.
  EXPECT_EQ(sorties.find(session->session), std::string::npos);
}

// --- Chaque bureau : un trousseau ouvert, verrouillé, absent, ou pas de service du tout. Dans
// le processus même, puisque la session passagère ne vit que dans sa mémoire.

struct CasDuTrousseau {
  const char* nom;
  Trousseau::Etat etat;
  bool passagere;
  int elements;  // éléments du service vus par secret-tool après la connexion
};

void PrintTo(const CasDuTrousseau& cas, std::ostream* flux) {
  *flux << cas.nom;
}

class ChaqueTrousseau : public Comptes, public testing::WithParamInterface<CasDuTrousseau> {};

TEST_P(ChaqueTrousseau, LaConnexionReussitEtDitSiLaSessionSurvivra) {
  const CasDuTrousseau& cas = GetParam();
  if (g_libsecret_employee)
    GTEST_SKIP() << "ce processus a déjà lié libsecret à un autre bus";
  Trousseau trousseau(cas.etat);
  trousseau.installer_dans_le_processus();
  g_libsecret_employee = true;
  const std::string identifiant = std::string("yvain-") + cas.nom;
  (void)inscrire_au_service(identifiant);

  // Chaque appel a son échéance : une invite de déverrouillage sans réponse ne bloque pas.
  auto connexion = std::async(std::launch::async, [&] {
    return connecter_par_mot_de_passe(configuration(), identifiant, "Excalibur1");
  });
  ASSERT_EQ(connexion.wait_for(120s), std::future_status::ready);
  const auto compte = connexion.get();
  ASSERT_TRUE(compte.has_value()) << compte.error().message;
  EXPECT_EQ(compte->pseudo, identifiant);

  const Json etat = en_json(etat_des_comptes(configuration()));
  EXPECT_EQ(etat["connecte"], true);
  EXPECT_EQ(etat["session_passagere"], cas.passagere);
  EXPECT_EQ(std::prev(etat.end()).key(), "session_passagere");
  EXPECT_EQ(trousseau.nombre_d_elements(), cas.elements);

  // Le jeton n'est écrit dans aucun fichier, ni sous les dossiers de l'essai ni sous /tmp ;
  // lu à nouveau, il est le même.
  const auto session = charger_la_session();
  ASSERT_TRUE(session.has_value());
  if (cas.passagere) {
    for (const auto& dossier : {trousseau.dossier(), std::filesystem::path("/tmp")}) {
      SCOPED_TRACE(dossier.string());
      EXPECT_EQ(fichiers_contenant(dossier, session->session), std::vector<std::string>{});
    }
  }

  EXPECT_TRUE(deconnecter(configuration()).has_value());
  const Json apres = en_json(etat_des_comptes(configuration()));
  EXPECT_EQ(apres["connecte"], false);
  EXPECT_EQ(apres["session_passagere"], false);
  EXPECT_EQ(trousseau.nombre_d_elements(), 0);

  // Les causes rendues par le coffre sont françaises, jamais le texte du système.
  const auto lu = plateforme::lire_le_secret(cle_de_la_session(), 5s);
  if (!lu) {
    EXPECT_EQ(lu.error().description, "aucun service de secrets sur le bus de session");
  } else {
    EXPECT_EQ(*lu, std::nullopt);
  }
  detacher_le_bus();
}

INSTANTIATE_TEST_SUITE_P(Bureaux, ChaqueTrousseau,
                         testing::Values(CasDuTrousseau{.nom = "ouvert",
                                                        .etat = Trousseau::Etat::deverrouille,
                                                        .passagere = false,
                                                        .elements = 1},
                                         CasDuTrousseau{.nom = "verrouille",
                                                        .etat = Trousseau::Etat::verrouille,
                                                        .passagere = true,
                                                        .elements = 0},
                                         CasDuTrousseau{.nom = "sans_collection",
                                                        .etat = Trousseau::Etat::sans_collection,
                                                        .passagere = true,
                                                        .elements = 0},
                                         CasDuTrousseau{.nom = "sans_service",
                                                        .etat = Trousseau::Etat::sans_service,
                                                        .passagere = true,
                                                        .elements = 0}),
                         [](const testing::TestParamInfo<CasDuTrousseau>& info) {
                           return std::string(info.param.nom);
                         });

}  // namespace
}  // namespace brisel
