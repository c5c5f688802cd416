// L'état des serveurs et les actualités contre l'hôte local : lecture par `lire_json`, puis
// les deux commandes par le vrai outil brisel-commande (réponse, erreur ou refus du pont).

#include <gtest/gtest.h>

#include <fstream>

#include "application/index_des_commandes.hpp"
#include "commandes/identite.hpp"
#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "reseau/etat_des_serveurs.hpp"
#include "reseau/lire_json.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;

constexpr const char* hors_ligne =
    R"({"en_ligne":false,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})";
constexpr const char* document_d_etat =
    R"({"en_ligne":true,"joueurs":12,"version":"1.0.3","message":null,"version_du_jeu":"0.4.2-1077.gf9f19a053"})";

struct Sortie {
  int code = -1;
  std::string ligne;  // la dernière ligne écrite
};

// Lance brisel-commande et lit sa sortie, vingt secondes au plus.
Sortie brisel_commande(const std::vector<std::string>& mots) {
  std::vector<std::string> tous = {BRISEL_COMMANDE};
  tous.insert(tous.end(), mots.begin(), mots.end());
  const essai::Execution fin = essai::executer(tous, 20s);
  std::string sortie = fin.sortie;
  while (!sortie.empty() && sortie.back() == '\n')
    sortie.pop_back();
  Sortie s;
  s.code = fin.statut;
  s.ligne = sortie.substr(sortie.rfind('\n') == std::string::npos ? 0 : sortie.rfind('\n') + 1);
  return s;
}

class Reseau : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-reseau-essai");
    racine_ = &dossier_essai_->chemin();
    std::filesystem::create_directories(*racine_);
    std::ofstream(*racine_ / "etat.json") << document_d_etat;
    std::ofstream(*racine_ / "actualites.json")
        << R"({"a_la_une":{"titre":"Bonjour"},"journaux":[]})";
    // Servi depuis un fichier : une règle JSON ne peut pas porter d'octets invalides.
    std::ofstream(*racine_ / "utf8_invalide.json") << "{\"en_ligne\":true,\"message\":\"\xC3\"}";
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https, {"--en-clair"});
  }
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override { hote_->effacer(); }

  // Appelle une commande par l'outil, avec l'autorité de l'hôte local.
  static Sortie commande(const std::string& nom, const Json& arguments) {
    return brisel_commande(
        {"--certificats", HoteLocal::autorite(), nom, json::ecrire_compact(arguments)});
  }
  static Sortie etat(const std::string& url) {
    return commande("etat_des_serveurs", {{"url", url}});
  }
  static Sortie actualites(const std::string& url) {
    return commande("actualites_distantes", {{"url", url}});
  }
  static std::string resultat(const char* valeur) {
    return std::string(R"({"resultat":)") + valeur + "}";
  }
  // Le texte d'erreur d'une sortie {"erreur": "..."}.
  static std::string erreur(const Sortie& s) {
    auto lu = json::lire(s.ligne);
    if (!lu || !lu->contains("erreur") || !(*lu)["erreur"].is_string())
      return "";
    return (*lu)["erreur"].get<std::string>();
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const std::filesystem::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
};

TEST_F(Reseau, LitUnDocumentEnHttpsAvecLAgentUtilisateur) {
  auto lu = lire_json(hote_->url("/etat.json"), 3s, hote_->configuration());
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(json::ecrire_compact(*lu), document_d_etat);
  auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
  auto agents = client.envoyer_et_lire({.url = hote_->url("/_controle/agents")}, 1 << 20);
  ASSERT_TRUE(agents) << agents.error().message;
  EXPECT_EQ(agents->corps, std::string(R"([")") + identite::agent_utilisateur + R"("])");
}

// État et actualités ne sont lus qu'en https : une adresse en clair ou sans schéma, ou une
// redirection vers le port en clair de l'hôte (qui sert les mêmes documents), se lit comme toute
// panne : l'état hors ligne, une erreur pour les actualités (la page montre alors les siennes).
TEST_F(Reseau, RienNEstLuEnClair) {
  const struct {
    const char* nom;
    std::string etat;
    std::string actualites;
    const char* debut_de_l_erreur;
  } cas[] = {
      {.nom = "adresses en http",
       .etat = hote_->url_en_clair("/etat.json"),
       .actualites = hote_->url_en_clair("/actualites.json"),
       .debut_de_l_erreur = "adresse refusée : seul https est admis"},
      {.nom = "adresses sans schéma",
       .etat = hote_->hote() + "/etat.json",
       .actualites = hote_->hote() + "/actualites.json",
       .debut_de_l_erreur = "adresse mal formée : "},
      {.nom = "redirections vers http",
       .etat = hote_->url("/redirige/etat.json"),
       .actualites = hote_->url("/redirige/actualites.json"),
       .debut_de_l_erreur = "redirection refusée : adresse refusée : seul https est admis"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    for (const char* document : {"etat.json", "actualites.json"}) {
      hote_->regle({{"chemin", std::string("/redirige/") + document},
                    {"vers", hote_->url_en_clair(std::string("/") + document)}});
    }
    EXPECT_EQ(etat(c.etat).ligne, resultat(hors_ligne));
    const Sortie s = actualites(c.actualites);
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(erreur(s).starts_with(c.debut_de_l_erreur)) << s.ligne;
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
  }
}

TEST_F(Reseau, UneAdresseVideNeFaitAucuneRequete) {
  for (const char* vide : {"", "   ", " \t\r\n ", "\u00a0\u2003\u3000"}) {
    SCOPED_TRACE(json::ecrire_compact(Json(vide)));
    EXPECT_EQ(etat(vide).ligne, resultat(hors_ligne));
    const Sortie s = actualites(vide);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(erreur(s), "aucune adresse réglée");
  }
  EXPECT_TRUE(hote_->journal().empty());
}

TEST_F(Reseau, LesEspacesAutourDeLAdresseSontRetires) {
  const Sortie s = etat(" \t" + hote_->url("/etat.json") + "\u00a0\u3000\n");
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.ligne, resultat(document_d_etat));
  const Sortie n = actualites("  " + hote_->url("/actualites.json") + " ");
  EXPECT_EQ(n.ligne, resultat(R"({"a_la_une":{"titre":"Bonjour"},"journaux":[]})"));
  EXPECT_EQ(hote_->journal(), (std::vector<std::string>{"/etat.json", "/actualites.json"}));
}

// Chaque cas sert un document d'état par une règle de l'hôte ; toute panne donne l'état hors
// ligne, écrit avec ses cinq clés.
TEST_F(Reseau, EtatDesServeursServi) {
  struct Cas {
    Json regle;
    const char* attendu;
  };
  const std::vector<Cas> cas = {
      {.regle = {{"corps", "{}"}}, .attendu = hors_ligne},
      {.regle = {{"corps", R"(  {"en_ligne":true} )"}},
       .attendu =
           R"({"en_ligne":true,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})"},
      {.regle = {{"corps", R"({"en_ligne":true,"joueurs":-1})"}}, .attendu = hors_ligne},
      {.regle = {{"corps", R"({"en_ligne":true,"joueurs":2.5})"}}, .attendu = hors_ligne},
      {.regle = {{"corps", R"({"en_ligne":true,"joueurs":4294967296})"}}, .attendu = hors_ligne},
      {.regle = {{"corps", R"({"en_ligne":null,"joueurs":3})"}}, .attendu = hors_ligne},
      {.regle = {{"corps", R"({"en_ligne":true,"carte":"Nord","joueurs":3})"}},
       .attendu =
           R"({"en_ligne":true,"joueurs":3,"version":null,"message":null,"version_du_jeu":null})"},
      {.regle = {{"corps", R"({"en_ligne":false,"joueurs":3,"en_ligne":true})"}},
       .attendu =
           R"({"en_ligne":true,"joueurs":3,"version":null,"message":null,"version_du_jeu":null})"},
      {.regle = {{"ajout", " fin"}}, .attendu = hors_ligne},
      {.regle = {{"corps", ""}}, .attendu = hors_ligne},
      {.regle = {{"corps", "\xEF\xBB\xBF{\"en_ligne\":true}"}}, .attendu = hors_ligne},
      {.regle = {{"corps", "[true]"}}, .attendu = hors_ligne},
      {.regle = {{"statut", 404}}, .attendu = hors_ligne},
      {.regle = {{"statut", 500}}, .attendu = hors_ligne},
      {.regle = {{"redirections", 5}, {"fois", 1}}, .attendu = document_d_etat},
      {.regle = {{"redirections", 6}, {"fois", 1}}, .attendu = hors_ligne},
      {.regle = {{"coupure_apres", 10}}, .attendu = hors_ligne},
  };
  for (Cas c : cas) {
    c.regle["chemin"] = "/etat.json";
    SCOPED_TRACE(json::ecrire_compact(c.regle));
    hote_->regle(c.regle);
    const Sortie s = etat(hote_->url("/etat.json"));
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.ligne, resultat(c.attendu));
  }
  EXPECT_EQ(etat(hote_->url("/absent.json")).ligne, resultat(hors_ligne));
  // Un octet qui n'est pas de l'UTF-8 rend le document illisible, même s'il dit « en ligne ».
  EXPECT_EQ(etat(hote_->url("/utf8_invalide.json")).ligne, resultat(hors_ligne));
}

TEST_F(Reseau, EtatHorsLigneQuandLeServeurEstInjoignableOuNonReconnu) {
  EXPECT_EQ(etat("https://127.0.0.1:1/etat.json").ligne, resultat(hors_ligne));
  EXPECT_EQ(etat("https://nom-qui-n-existe-pas.invalid/etat.json").ligne, resultat(hors_ligne));
  // Sans l'autorité de test, le certificat de l'hôte n'est pas reconnu.
  const Sortie sans_autorite = brisel_commande(
      {"etat_des_serveurs", json::ecrire_compact(Json{{"url", hote_->url("/etat.json")}})});
  EXPECT_EQ(sans_autorite.ligne, resultat(hors_ligne));
  EXPECT_EQ(etat("file://" + (*racine_ / "etat.json").string()).ligne, resultat(hors_ligne));
}

// Le corps complet arrive en quatre secondes environ, par morceaux d'un kilo-octet : le délai
// de trois secondes couvre la lecture du corps, pas seulement l'arrivée des en-têtes. Le même
// document servi vite est lu en ligne.
TEST_F(Reseau, UnEtatTropLentDonneLEtatHorsLigne) {
  const Json lent = {{"chemin", "/etat.json"}, {"trop_gros", 5000}, {"filet_ms", 1000}};
  hote_->regle(lent);
  EXPECT_EQ(etat(hote_->url("/etat.json")).ligne, resultat(hors_ligne));
  Json vite = lent;
  vite["filet_ms"] = 1;
  hote_->regle(vite);
  EXPECT_EQ(etat(hote_->url("/etat.json")).ligne, resultat(document_d_etat));
}

TEST_F(Reseau, LesActualitesPassentToutesValeursJson) {
  for (const char* valeur :
       {"42", "[1,\"deux\",{\"trois\":3}]", "\"texte\"", "null", "false",
        R"({"a_la_une":{"titre":12},"autre":[]})", R"({"journaux":[],"sous":{"é":"à","é":"ü"}})"}) {
    SCOPED_TRACE(valeur);
    hote_->regle({{"chemin", "/actualites.json"}, {"corps", valeur}});
    const Sortie s = actualites(hote_->url("/actualites.json"));
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(
        s.ligne,
        resultat(json::ecrire_compact(json::lire(valeur, json::Doublons::dernier_gagne).value())
                     .c_str()));
  }
}

TEST_F(Reseau, LesActualitesIllisiblesOuRefuseesDonnentUneErreur) {
  struct Cas {
    Json regle;
    bool illisible;  // "réponse illisible : " attendu en tête
  };
  const std::vector<Cas> cas = {
      {.regle = {{"ajout", " mot"}}, .illisible = true},
      {.regle = {{"corps", "{\"a\":1}{\"b\":2}"}}, .illisible = true},
      {.regle = {{"corps", ""}}, .illisible = true},
      {.regle = {{"corps", "<html>"}}, .illisible = true},
      {.regle = {{"statut", 404}}, .illisible = false},
      {.regle = {{"statut", 500}}, .illisible = false},
      {.regle = {{"redirections", 6}, {"fois", 1}}, .illisible = false},
  };
  for (Cas c : cas) {
    c.regle["chemin"] = "/actualites.json";
    SCOPED_TRACE(json::ecrire_compact(c.regle));
    hote_->regle(c.regle);
    const Sortie s = actualites(hote_->url("/actualites.json"));
    EXPECT_EQ(s.code, 1) << s.ligne;
    const std::string texte = erreur(s);
    EXPECT_FALSE(texte.empty()) << s.ligne;
    EXPECT_EQ(texte.starts_with("réponse illisible : "), c.illisible) << texte;
  }
  const Sortie refuse = actualites("https://127.0.0.1:1/actualites.json");
  EXPECT_EQ(refuse.code, 1);
  EXPECT_FALSE(erreur(refuse).empty()) << refuse.ligne;
}

TEST_F(Reseau, UnDocumentTropVolumineuxEstRefuse) {
  hote_->regle(
      {{"chemin", "/actualites.json"}, {"corps", "{}"}, {"trop_gros", taille_max_d_un_document}});
  auto juste = lire_json(hote_->url("/actualites.json"), 5s, hote_->configuration());
  ASSERT_TRUE(juste) << juste.error();
  EXPECT_EQ(*juste, Json::object());
  hote_->regle({{"chemin", "/actualites.json"},
                {"corps", "{}"},
                {"trop_gros", taille_max_d_un_document + 1}});
  auto trop = lire_json(hote_->url("/actualites.json"), 5s, hote_->configuration());
  ASSERT_FALSE(trop);
  EXPECT_NE(trop.error().find("trop volumineuse"), std::string::npos) << trop.error();
}

// Un document imbriqué bien au-delà de tout document réel est refusé à la lecture : l'état se
// lit hors ligne, les actualités sont une erreur claire, et le processus ne tombe pas (le
// recopier ou l'écrire pour la page descendrait cent mille niveaux de pile).
TEST_F(Reseau, UnDocumentTropImbriqueEstIllisible) {
  const std::string profond = std::string(100'000, '[') + std::string(100'000, ']');
  hote_->regle({{"chemin", "/etat.json"}, {"corps", R"({"en_ligne":true,"x":)" + profond + "}"}});
  const Sortie s = etat(hote_->url("/etat.json"));
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.ligne, resultat(hors_ligne));
  hote_->regle({{"chemin", "/actualites.json"}, {"corps", profond}});
  const Sortie n = actualites(hote_->url("/actualites.json"));
  EXPECT_EQ(n.code, 1) << n.ligne.substr(0, 200);
  EXPECT_EQ(erreur(n),
            "réponse illisible : document trop imbriqué : plus de 512 niveaux de listes et "
            "d'objets");
}

// Les documents de la démonstration se lisent tels que la page les attend.
TEST_F(Reseau, DocumentsDeLaDemonstration) {
  HoteLocal demo(std::filesystem::path(BRISEL_RACINE) / "outils" / "demo");
  const auto etat = lire_json(demo.url("/etat.json"), 3s, demo.configuration());
  ASSERT_TRUE(etat) << etat.error();
  const auto lu = etat_depuis_json(*etat);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_TRUE(lu->en_ligne);
  EXPECT_TRUE(lu->joueurs && lu->version_du_jeu);

  const Sortie s =
      brisel_commande({"--certificats", HoteLocal::autorite(), "actualites_distantes",
                       json::ecrire_compact(Json{{"url", demo.url("/actualites.json")}})});
  ASSERT_EQ(s.code, 0) << s.ligne;
  const Json actualites = json::lire(s.ligne).value()["resultat"];
  EXPECT_TRUE(actualites["a_la_une"]["titre"].is_string());
  ASSERT_EQ(actualites["journaux"].size(), 3u);
  for (const Json& journal : actualites["journaux"]) {
    for (const char* cle : {"titre", "texte", "lien", "image"}) {
      EXPECT_TRUE(journal[cle].is_string()) << cle;
    }
  }
}

// Le pont refuse un `url` absent ou qui n'est pas un texte, avant toute requête.
TEST_F(Reseau, LePontRefuseUneAdresseManquanteOuMalTypee) {
  for (const char* nom : {"etat_des_serveurs", "actualites_distantes"}) {
    for (const Json& arguments :
         {Json::object(), Json{{"url", nullptr}}, Json{{"url", 12}}, Json{{"url", true}},
          Json{{"url", Json::array({hote_->url("/etat.json")})}},
          Json{{"adresse", hote_->url("/etat.json")}}}) {
      SCOPED_TRACE(std::string(nom) + " " + json::ecrire_compact(arguments));
      const Sortie s = commande(nom, arguments);
      EXPECT_EQ(s.code, 2);
      EXPECT_TRUE(s.ligne.starts_with(R"({"refus":")")) << s.ligne;
    }
  }
  EXPECT_TRUE(hote_->journal().empty());
}

// Une tâche qui échoue avant de répondre : l'état rend sa valeur de repli, les actualités un
// message.
TEST(CommandesDuReseau, ReponsesDUneTacheEnEchec) {
  const Contexte contexte{Configuration{"127.0.0.1:1", ""}, nullptr, executeur_en_ligne()};
  for (const Commande& commande : index_des_commandes()) {
    if (commande.nom == "etat_des_serveurs") {
      EXPECT_EQ(commande.execution, Execution::asynchrone);
      const Reponse r = reponse_d_echec(commande, contexte, "panne");
      EXPECT_EQ(r.genre, Reponse::Genre::resultat);
      EXPECT_EQ(json::ecrire_compact(r.valeur), hors_ligne);
    } else if (commande.nom == "actualites_distantes") {
      EXPECT_EQ(commande.execution, Execution::asynchrone);
      const Reponse r = reponse_d_echec(commande, contexte, "panne");
      EXPECT_EQ(r.genre, Reponse::Genre::erreur);
      ASSERT_TRUE(r.valeur.is_string());
      EXPECT_NE(r.valeur.get<std::string>().find("panne"), std::string::npos);
    }
  }
  EXPECT_EQ(std::ranges::count_if(index_des_commandes(),
                                  [](const Commande& c) {
                                    return c.nom == "etat_des_serveurs" ||
                                           c.nom == "actualites_distantes";
                                  }),
            2);
}

}  // namespace
}  // namespace brisel
