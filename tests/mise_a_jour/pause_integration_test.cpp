// La pause du joueur contre l'hôte local, par les commandes de la page dans le processus : une
// mise à jour arrêtée en plein téléchargement garde le jeu installé intact et le préfixe reçu,
// la course suivante ne demande que la suite ; arrêtée avant tout téléchargement, elle ne
// demande rien ; sans course, la pause ne fait rien et ne retient rien pour la suivante.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/index_des_commandes.hpp"
#include "commandes/taches.hpp"
#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

// Des octets qui ne se répètent pas : un préfixe décalé ne peut pas passer pour bon.
std::string contenu_varie(std::size_t taille, std::uint32_t graine) {
  std::string octets(taille, '\0');
  std::uint32_t x = graine;
  for (char& c : octets) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return octets;
}

const Commande& commande(std::string_view nom) {
  const auto& index = index_des_commandes();
  const auto trouvee = std::ranges::find(index, nom, &Commande::nom);
  if (trouvee == index.end())
    throw std::runtime_error("commande absente : " + std::string(nom));
  return *trouvee;
}

// Le canal des événements d'une commande : chaque charge est gardée ; `reagir`, s'il est donné,
// la voit passer sur le fil de la course, comme la page la verrait.
class Canal final : public CanalEvenements {
 public:
  std::function<void(const Json&)> reagir;
  void emettre(std::string_view nom, const Json& charge) override {
    ASSERT_EQ(nom, nom_de_l_evenement_de_progression);
    {
      const std::lock_guard garde(m_verrou);
      m_charges.push_back(charge);
    }
    if (reagir)
      reagir(charge);
  }
  std::vector<Json> charges() {
    const std::lock_guard garde(m_verrou);
    return m_charges;
  }
  void oublier() {
    const std::lock_guard garde(m_verrou);
    m_charges.clear();
  }

 private:
  std::mutex m_verrou;
  std::vector<Json> m_charges;
};

class Pause : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-pause");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "hote" / "jeu");
    hote_ = new HoteLocal(*racine_ / "hote");
  }
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override {
    hote_->effacer();
    utilisateur_ = *racine_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(utilisateur_);
    essai::diriger_les_dossiers_utilisateur(utilisateur_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }

  static Manifeste publier(const std::string& nom,
                           const std::map<std::string, std::string>& fichiers) {
    return essai::publier(*racine_ / "hote", hote_->url(""), nom, fichiers);
  }

  // Une commande de la page, telle que la surface la lance sur son fil de travail.
  ResultatCommande appeler(std::string_view nom) {
    const Contexte contexte{hote_->configuration(), &canal_, executeur_en_ligne()};
    auto appel = commande(nom).executer(Json::object(), contexte);
    if (!appel)
      throw std::runtime_error("refus du pont : " + appel.error());
    return std::move(*appel);
  }

  // v1 installée, exacte ; le jeu que la pause ne doit jamais abîmer.
  Manifeste installer_v1() {
    const Manifeste m1 = publier("v1", {{"Brisel.exe", "#!/bin/sh\necho 1\n"}, {"a.txt", "a"}});
    const auto installe = appeler("mettre_a_jour_le_jeu");
    EXPECT_TRUE(installe) << installe.error();
    EXPECT_FALSE(essai::ecart_avec(jeu_, m1));
    hote_->effacer();
    return m1;
  }

  static std::vector<std::string> fichiers_demandes() {
    std::vector<std::string> demandes;
    for (const auto& chemin : hote_->journal()) {
      if (chemin != "/jeu/manifeste.json")
        demandes.push_back(chemin);
    }
    std::ranges::sort(demandes);
    return demandes;
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
  Canal canal_;
};

// En plein téléchargement, à plus d'un tiers du gros fichier : le code de la pause, v1 intacte,
// le préfixe gardé dans le dossier temporaire ; puis la même commande finit la version en ne
// demandant que la suite, si bien que l'hôte n'envoie en tout qu'à peine plus que le fichier.
TEST_F(Pause, EnPleinTelechargementPuisReprendSansRecommencer) {
  const Manifeste m1 = installer_v1();
  const std::size_t taille = 3u << 20;
  const Manifeste m2 = publier("v2", {{"Brisel.exe", "#!/bin/sh\necho 2\n"},
                                      {"a.txt", "a"},
                                      {"gros.pak", contenu_varie(taille, 11)}});
  // 1 Kio par milliseconde au plus : la pause tombe bien au milieu.
  hote_->regle({{"chemin", "/jeu/v2/gros.pak"}, {"filet_ms", 1}});
  std::atomic<bool> demandee{false};
  canal_.reagir = [&](const Json& charge) {
    if (charge["etape"] == "telechargement" &&
        charge["octets_faits"].get<std::uint64_t>() >=
            charge["octets_total"].get<std::uint64_t>() / 3 &&
        !demandee.exchange(true)) {
      EXPECT_EQ(appeler("interrompre_la_mise_a_jour"), ResultatCommande(Json(nullptr)));
    }
  };
  const auto en_pause = appeler("mettre_a_jour_le_jeu");
  canal_.reagir = nullptr;
  ASSERT_TRUE(demandee);
  ASSERT_FALSE(en_pause);
  EXPECT_EQ(en_pause.error(), Json("MISE_A_JOUR_INTERROMPUE"));
  // Le jeu installé n'a pas bougé ; le préfixe attend la reprise, sans nom définitif.
  const auto ecart = essai::ecart_avec(jeu_, m1);
  EXPECT_FALSE(ecart) << *ecart;
  const fs::path temporaire = jeu_.string() + ".maj";
  EXPECT_FALSE(fs::exists(temporaire / "gros.pak"));
  ASSERT_TRUE(fs::is_regular_file(temporaire / "gros.pak.partiel"));
  const std::uint64_t garde = fs::file_size(temporaire / "gros.pak.partiel");
  EXPECT_GE(garde, taille / 3);
  EXPECT_LT(garde, taille);
  const std::uint64_t avant = hote_->octets_envoyes("/jeu/v2/gros.pak");

  hote_->effacer();
  const auto reprise = appeler("mettre_a_jour_le_jeu");
  ASSERT_TRUE(reprise) << reprise.error();
  EXPECT_EQ((*reprise)["mise_a_jour_faite"], true);
  const auto fin = essai::ecart_avec(jeu_, m2);
  EXPECT_FALSE(fin) << *fin;
  // La suite seulement ; en tout, le fichier et le peu que la course en pause a reçu sans
  // l'écrire, loin des deux fois le préfixe d'une course qui recommencerait.
  // L'exécutable, fini avant la pause, reste posé : seul le gros fichier est redemandé.
  EXPECT_EQ(fichiers_demandes(), std::vector<std::string>{"/jeu/v2/gros.pak"});
  const std::uint64_t suite = hote_->octets_envoyes("/jeu/v2/gros.pak");
  EXPECT_EQ(suite, taille - garde);
  EXPECT_GE(avant + suite, taille);
  EXPECT_LT(avant + suite, taille + taille / 6)
      << "avant la pause : " << avant << ", gardés : " << garde;
  std::cout << "pause : " << garde << " octets gardés sur " << taille << ", " << avant
            << " envoyés avant la pause, " << suite << " après, " << avant + suite << " en tout"
            << std::endl;
}

// Un hôte qui se tait au milieu du corps, puis avant la tête de la reprise : la pause finit
// chaque course bien avant le délai de silence de 30 s, le préfixe reçu reste, et la course
// suivante ne demande que la suite.
TEST_F(Pause, UnHoteMuetNeRetientPasLaPause) {
  const Manifeste m1 = installer_v1();
  const std::size_t taille = 3u << 20;
  const Manifeste m2 = publier("v2", {{"Brisel.exe", "#!/bin/sh\necho 2\n"},
                                      {"a.txt", "a"},
                                      {"gros.pak", contenu_varie(taille, 12)}});
  const fs::path partiel = jeu_.string() + ".maj/gros.pak.partiel";
  struct Cas {
    const char* nom;
    Json regle;
  };
  const Cas cas[] = {
      {.nom = "corps muet",
       .regle = {{"chemin", "/jeu/v2/gros.pak"},
                 {"silence_apres", taille / 3},
                 {"silence_ms", 60000}}},
      {.nom = "tête muette", .regle = {{"chemin", "/jeu/v2/gros.pak"}, {"attente_ms", 60000}}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    hote_->regle(c.regle);
    std::atomic<bool> fini{false};
    std::chrono::steady_clock::time_point demande;
    // La pause vient quand le gros fichier est demandé depuis un moment : l'hôte s'est tu.
    std::thread joueur([&] {
      const auto demande_le_gros = [] {
        return std::ranges::count(hote_->journal(), std::string("/jeu/v2/gros.pak")) > 0;
      };
      while (!fini.load() && !demande_le_gros())
        std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(1s);
      demande = std::chrono::steady_clock::now();
      EXPECT_EQ(appeler("interrompre_la_mise_a_jour"), ResultatCommande(Json(nullptr)));
    });
    const auto en_pause = appeler("mettre_a_jour_le_jeu");
    const auto fin = std::chrono::steady_clock::now();
    fini.store(true);
    joueur.join();
    ASSERT_FALSE(en_pause);
    EXPECT_EQ(en_pause.error(), Json("MISE_A_JOUR_INTERROMPUE"));
    // Une borne de comportement, loin des 30 s de silence admis, pas une mesure de vitesse.
    EXPECT_LT(fin - demande, 10s);
    const auto ecart = essai::ecart_avec(jeu_, m1);
    EXPECT_FALSE(ecart) << *ecart;
    // Le préfixe reçu avant le silence reste, ni perdu ni grossi par la tête muette.
    ASSERT_TRUE(fs::is_regular_file(partiel));
    EXPECT_EQ(fs::file_size(partiel), taille / 3);
  }

  hote_->effacer();
  const auto reprise = appeler("mettre_a_jour_le_jeu");
  ASSERT_TRUE(reprise) << reprise.error();
  const auto ecart = essai::ecart_avec(jeu_, m2);
  EXPECT_FALSE(ecart) << *ecart;
  EXPECT_EQ(hote_->octets_envoyes("/jeu/v2/gros.pak"), taille - taille / 3);
}

// Dès la vérification, avant le plan : la course s'arrête sans rien demander ni rien écrire.
TEST_F(Pause, AvantToutTelechargementNeDemandeRien) {
  const Manifeste m1 = installer_v1();
  publier("v2", {{"Brisel.exe", "#!/bin/sh\necho 2\n"}, {"a.txt", "a"}, {"b.txt", "b"}});
  hote_->effacer();
  canal_.oublier();
  canal_.reagir = [&](const Json& charge) {
    if (charge["etape"] == "verification")
      (void)appeler("interrompre_la_mise_a_jour");
  };
  const auto en_pause = appeler("mettre_a_jour_le_jeu");
  canal_.reagir = nullptr;
  ASSERT_FALSE(en_pause);
  EXPECT_EQ(en_pause.error(), Json("MISE_A_JOUR_INTERROMPUE"));
  EXPECT_TRUE(fichiers_demandes().empty());
  EXPECT_FALSE(fs::exists(jeu_.string() + ".maj"));
  EXPECT_EQ(canal_.charges().size(), 1u);
  for (const Json& c : canal_.charges())
    EXPECT_EQ(c["etape"], "verification") << c;
  const auto ecart = essai::ecart_avec(jeu_, m1);
  EXPECT_FALSE(ecart) << *ecart;
}

// Sans course, la pause rend null, par le pont comme par l'outil, et la course suivante n'en
// garde rien : elle va à son terme.
TEST_F(Pause, SansCourseRendNullEtNeRetientRien) {
  EXPECT_EQ(appeler("interrompre_la_mise_a_jour"), ResultatCommande(Json(nullptr)));
  EXPECT_EQ(commande("interrompre_la_mise_a_jour").execution, Execution::synchrone);
  const essai::Execution outil =
      essai::executer({BRISEL_COMMANDE, "interrompre_la_mise_a_jour"}, 30s);
  EXPECT_EQ(outil.statut, 0) << outil.sortie << outil.erreur;
  EXPECT_EQ(outil.lignes, (std::vector<Json>{Json{{"resultat", nullptr}}}));

  const Manifeste m = publier("v1", {{"Brisel.exe", "#!/bin/sh\necho 1\n"}, {"a.txt", "a"}});
  const auto installe = appeler("mettre_a_jour_le_jeu");
  ASSERT_TRUE(installe) << installe.error();
  const auto ecart = essai::ecart_avec(jeu_, m);
  EXPECT_FALSE(ecart) << *ecart;
}

}  // namespace
}  // namespace brisel
