// La reprise des blocs d'un fichier changé, contre l'hôte local : une version où un gros fichier
// change en quelques endroits ne fait demander que ses plages changées ; une liste de blocs
// fausse, hostile ou absente, un hôte sans plages, ne changent que les octets demandés (le
// fichier s'installe toujours exactement) ; la progression ne recule jamais ; une course tuée
// en plein assemblage laisse l'ancienne version ou la nouvelle, et la suivante finit.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/verification.hpp"
#include "publication.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

constexpr std::size_t taille_v1 = 6 * 1024 * 1024;

// Des octets qui ne se répètent pas : chaque bloc est unique.
std::string contenu_varie(std::size_t taille, std::uint32_t graine) {
  std::string octets(taille, '\0');
  std::uint32_t x = graine;
  for (char& c : octets) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return octets;
}

// La version 2 du gros fichier : 10 Kio insérés vers le début et trois endroits de 2 Kio
// réécrits ; tout le reste se retrouve dans la version 1, décalé ou non.
std::string gros_v2(const std::string& v1) {
  std::string v2 = v1.substr(0, 512 * 1024) + contenu_varie(10 * 1024, 99) + v1.substr(512 * 1024);
  for (const std::size_t ou : {1u << 20, 3u << 20, 5u << 20})
    v2.replace(ou, 2048, contenu_varie(2048, static_cast<std::uint32_t>(ou)));
  return v2;
}

class Assemblage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-assemblage");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "hote" / "jeu");
    hote_ = new HoteLocal(*racine_ / "hote");
    gros_1_ = new std::string(contenu_varie(taille_v1, 1));
    gros_2_ = new std::string(gros_v2(*gros_1_));
    m1_ = new Manifeste(publier("v1", *gros_1_));
    garder("v1");
    m2_ = new Manifeste(publier("v2", *gros_2_));
    garder("v2");
    liste_v2_ = new std::string(essai::lire_tout(liste_v2()));
  }
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
    delete gros_1_;
    delete gros_2_;
    delete m1_;
    delete m2_;
    delete liste_v2_;
  }
  void SetUp() override {
    hote_->effacer();
    utilisateur_ = *racine_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(utilisateur_);
    essai::diriger_les_dossiers_utilisateur(utilisateur_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }

  static Manifeste publier(const std::string& nom, const std::string& gros) {
    return essai::publier(*racine_ / "hote", hote_->url(""), nom,
                          {{"Brisel.exe", "#!/bin/sh\necho " + nom + "\n"}, {"gros.pak", gros}});
  }
  static fs::path manifeste_publie() { return *racine_ / "hote" / "jeu" / "manifeste.json"; }
  static fs::path garde(const std::string& nom) {
    return *racine_ / "hote" / "jeu" / ("manifeste-" + nom + ".json");
  }
  static void garder(const std::string& nom) {
    fs::copy_file(manifeste_publie(), garde(nom), fs::copy_options::overwrite_existing);
  }
  static fs::path liste_v2() {
    return *racine_ / "hote" / "jeu" / "v2" / ".blocs" / "gros.pak.json";
  }
  // Publie la version gardée sous ce nom, l'entrée du gros fichier changée par `changer`.
  static void afficher(const std::string& nom,
                       const std::function<void(Json& entree)>& changer = nullptr) {
    Json manifeste = json::lire(essai::lire_tout(garde(nom))).value();
    if (changer) {
      for (Json& entree : manifeste["fichiers"]) {
        if (entree["chemin"] == "gros.pak")
          changer(entree);
      }
    }
    essai::ecrire_tout(manifeste_publie(), json::ecrire_indente(manifeste));
  }

  // Une exécution dans le processus ; rend ses événements de téléchargement.
  std::vector<Progression> lancer() {
    std::vector<Progression> evenements;
    auto rapport = mettre_a_jour_le_jeu(hote_->configuration(), [&](const Progression& p) {
      if (p.etape == "telechargement")
        evenements.push_back(p);
    });
    EXPECT_TRUE(rapport) << std::get<std::string>(rapport.error());
    return evenements;
  }

  // La version 1 installée, par une mise à jour d'où qu'on parte.
  void installer_v1() {
    afficher("v1");
    (void)lancer();
    const auto ecart = essai::ecart_avec(jeu_, *m1_);
    ASSERT_FALSE(ecart) << *ecart;
  }

  static void verifier_la_progression(const std::vector<Progression>& evenements) {
    ASSERT_FALSE(evenements.empty());
    std::uint64_t avant = 0;
    for (const Progression& p : evenements) {
      EXPECT_GE(p.octets_faits, avant);
      EXPECT_LE(p.octets_faits, p.octets_total);
      avant = p.octets_faits;
    }
    EXPECT_EQ(evenements.back().octets_faits, evenements.back().octets_total);
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  static inline std::string* gros_1_ = nullptr;
  static inline std::string* gros_2_ = nullptr;
  static inline Manifeste* m1_ = nullptr;
  static inline Manifeste* m2_ = nullptr;
  static inline std::string* liste_v2_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
};

// L'entrée nomme exactement ce texte comme liste.
void nommer(Json& entree, const std::string& texte) {
  entree["blocs"]["taille"] = texte.size();
  entree["blocs"]["empreinte"] = essai::sha256_hex(texte);
}

// Chaque liste, bonne ou hostile, et chaque hôte : la version 2 s'installe exactement, la
// progression ne recule pas, et seuls les octets demandés changent : les plages changées
// quand les blocs servent, le fichier entier (en plus de ce qui a été tenté) sinon.
TEST_F(Assemblage, ChaqueListeEtChaqueHoteInstallentExactement) {
  enum class Attendu { reprise, entier };
  struct Cas {
    const char* nom;
    std::function<void(Json& liste)> changer_la_liste;  // la liste servie, réécrite
    bool nommer_la_liste = true;  // l'entrée nomme la liste réécrite (taille et empreinte)
    std::function<void(Json& entree)> changer_l_entree;
    Json regle;  // posée sur le gros fichier, ou sur la liste si elle porte "chemin"
    std::function<std::string(const fs::path& installe)> preparer;  // vide, ou pourquoi sauter
    Attendu attendu = Attendu::entier;
    bool liste_demandee = true;
  };
  const auto sur_les_blocs = [](const std::function<void(Json & blocs)>& f) {
    return [f](Json& liste) { f(liste["blocs"]); };
  };
  const Cas cas[] = {
      {.nom = "liste juste", .attendu = Attendu::reprise},
      {.nom = "empreintes de blocs fausses", .changer_la_liste = sur_les_blocs([](Json& blocs) {
                                               for (Json& b : blocs) {
                                                 std::string e = b[1];
                                                 e[0] = e[0] == '0' ? '1' : '0';
                                                 b[1] = e;
                                               }
                                             })},
      {.nom = "blocs permutés : chacun se retrouve, l'assemblage est faux",
       .changer_la_liste = sur_les_blocs([](Json& blocs) { std::swap(blocs[2], blocs[3]); })},
      {.nom = "un bloc de plus, qui dépasse la fin",
       .changer_la_liste = sur_les_blocs([](Json& blocs) { blocs.push_back(blocs[0]); })},
      {.nom = "blocs qui se chevauchent : un bloc allongé, son voisin gardé",
       .changer_la_liste = sur_les_blocs(
           [](Json& blocs) { blocs[1][0] = blocs[1][0].get<std::uint64_t>() + 100; })},
      {.nom = "longueurs qui ne font pas la taille",
       .changer_la_liste = sur_les_blocs([](Json& blocs) { blocs.erase(blocs.size() - 1); })},
      {.nom = "liste qui décrit un autre fichier",
       .changer_la_liste = [](Json& liste) { liste["empreinte"] = std::string(64, 'a'); }},
      {.nom = "liste dont l'empreinte n'est pas celle de l'entrée",
       .changer_la_liste = sur_les_blocs([](Json& blocs) { std::swap(blocs[2], blocs[3]); }),
       .nommer_la_liste = false},
      {.nom = "des centaines de milliers de petites entrées",
       .changer_la_liste =
           [](Json& liste) {
             Json blocs = Json::array();
             for (int i = 0; i < 300000; ++i)
               blocs.push_back(Json::array({1, "0"}));
             liste["blocs"] = std::move(blocs);
           }},
      {.nom = "liste annoncée de plus de 64 Mio : écartée sans être demandée",
       .changer_l_entree = [](Json& entree) { entree["blocs"]["taille"] = (64 << 20) + 1; },
       .liste_demandee = false},
      {.nom = "hôte qui sert une liste plus longue que l'entrée",
       .regle = {{"chemin", "/jeu/v2/.blocs/gros.pak.json"}, {"trop_gros", 1 << 20}}},
      {.nom = "liste absente de l'hôte",
       .changer_l_entree = [](Json& entree) { entree["blocs"]["chemin"] = ".blocs/absente.json"; },
       .liste_demandee = false},
      {.nom = "hôte qui ignore les plages", .regle = {{"ignorer_plages", true}}},
      {.nom = "hôte qui rend une autre plage", .regle = {{"plage_fausse", true}}},
      {.nom = "hôte qui altère les octets de la première plage",
       .regle = {{"alterer", true}, {"fois", 1}}},
      {.nom = "fichier installé remplacé par un lien vers son contenu",
       .preparer =
           [this](const fs::path& installe) {
             const fs::path dehors = utilisateur_ / "dehors.pak";
             fs::copy_file(installe, dehors);
             fs::remove(installe);
             return essai::poser_un_lien_symbolique(dehors, installe);
           },
       .liste_demandee = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    installer_v1();
    if (c.preparer) {
      if (const std::string saute = c.preparer(jeu_ / "gros.pak"); !saute.empty()) {
        std::cout << "cas sauté (" << c.nom << ") : " << saute << "\n";
        continue;
      }
    }
    std::string texte = *liste_v2_;
    if (c.changer_la_liste) {
      Json liste = json::lire(texte).value();
      c.changer_la_liste(liste);
      texte = json::ecrire_compact(liste);
    }
    essai::ecrire_tout(liste_v2(), texte);
    afficher("v2", [&](Json& entree) {
      if (c.nommer_la_liste)
        nommer(entree, texte);
      if (c.changer_l_entree)
        c.changer_l_entree(entree);
    });
    hote_->effacer();
    if (!c.regle.empty()) {
      Json regle = c.regle;
      if (!regle.contains("chemin"))
        regle["chemin"] = "/jeu/v2/gros.pak";
      hote_->regle(regle);
    }
    const std::vector<Progression> evenements = lancer();
    const auto ecart = essai::ecart_avec(jeu_, *m2_);
    EXPECT_FALSE(ecart) << *ecart;
    verifier_la_progression(evenements);
    const std::uint64_t envoyes = hote_->octets_envoyes("/jeu/v2/gros.pak");
    const std::uint64_t taille = gros_2_->size();
    if (c.attendu == Attendu::reprise) {
      std::cout << "blocs repris : " << envoyes << " octets envoyés sur " << taille << "\n";
      EXPECT_GT(envoyes, 0u);
      EXPECT_LT(envoyes, taille / 4);
    } else {
      EXPECT_GE(envoyes, taille);
      EXPECT_LE(envoyes, 2 * taille);
    }
    const auto journal = hote_->journal();
    EXPECT_EQ(std::ranges::count(journal, "/jeu/v2/.blocs/gros.pak.json"),
              c.liste_demandee ? 1 : 0);
    essai::ecrire_tout(liste_v2(), *liste_v2_);
  }
}

// La vérification dit la taille entière, et qu'elle n'est qu'un plafond quand une version
// installée peut prêter ses blocs ; sans installation, c'est la taille exacte.
TEST_F(Assemblage, LaVerificationDitAuPlusQuandDesBlocsPeuventServir) {
  afficher("v2");
  auto sans_installation = verifier_la_mise_a_jour(hote_->configuration());
  ASSERT_TRUE(sans_installation);
  EXPECT_EQ((*sans_installation)["telechargement_au_plus"], false);
  installer_v1();
  afficher("v2");
  auto verification = verifier_la_mise_a_jour(hote_->configuration());
  ASSERT_TRUE(verification);
  EXPECT_EQ((*verification)["telechargement_au_plus"], true);
  EXPECT_EQ((*verification)["octets_a_telecharger"],
            m2_->fichiers[0].taille + m2_->fichiers[1].taille);
}

// Un long endroit réécrit (2,5 Mio d'un tenant) se demande par morceaux, plusieurs à la fois :
// chaque requête n'a qu'une plage, et rien d'autre que cet endroit (et les blocs qu'il touche)
// n'est envoyé.
TEST_F(Assemblage, UnLongEndroitChangeSeDemandeParMorceaux) {
  std::string v3 = *gros_1_;
  constexpr std::size_t debut = 2 << 20, longueur = 5 << 19;
  v3.replace(debut, longueur, contenu_varie(longueur, 33));
  const Manifeste m3 = publier("v3", v3);
  garder("v3");
  installer_v1();
  afficher("v3");
  hote_->effacer();
  verifier_la_progression(lancer());
  const auto ecart = essai::ecart_avec(jeu_, m3);
  EXPECT_FALSE(ecart) << *ecart;
  const std::uint64_t envoyes = hote_->octets_envoyes("/jeu/v3/gros.pak");
  EXPECT_GE(envoyes, longueur);
  EXPECT_LE(envoyes, longueur + 2 * 262144);
  // Au moins trois morceaux d'au plus 1 Mio.
  EXPECT_GE(std::ranges::count(hote_->journal(), "/jeu/v3/gros.pak"), 3);
}

// Les plages demandées à un hôte muet ne retiennent pas la pause du joueur jusqu'au délai de
// silence de 30 s : la course s'arrête aussitôt, la version installée intacte.
TEST_F(Assemblage, UnHoteMuetNeRetientPasLaPause) {
  installer_v1();
  afficher("v2");
  hote_->effacer();
  hote_->regle({{"chemin", "/jeu/v2/gros.pak"}, {"attente_ms", 60000}});
  std::atomic<bool> fini{false};
  std::chrono::steady_clock::time_point demande;
  std::thread joueur([&] {
    while (!fini.load() &&
           std::ranges::count(hote_->journal(), std::string("/jeu/v2/gros.pak")) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    demande = std::chrono::steady_clock::now();
    interrompre_la_mise_a_jour();
  });
  auto rapport = mettre_a_jour_le_jeu(hote_->configuration(), [](const Progression&) {});
  const auto fin = std::chrono::steady_clock::now();
  fini.store(true);
  joueur.join();
  ASSERT_FALSE(rapport);
  EXPECT_TRUE(std::holds_alternative<MiseAJourInterrompue>(rapport.error()));
  // Une borne de comportement, loin des 30 s de silence admis, pas une mesure de vitesse.
  EXPECT_LT(fin - demande, std::chrono::seconds(10));
  const auto ecart = essai::ecart_avec(jeu_, *m1_);
  EXPECT_FALSE(ecart) << *ecart;
}

// Le plafond de débit du joueur vaut pour les plages, même demandées de front par d'autres
// clients : près de 320 ko sous 100 ko/s prennent au moins 3 s (borne basse large : 2 s).
TEST_F(Assemblage, LePlafondDeDebitVautPourLesPlages) {
  installer_v1();
  afficher("v2");
  Reglages reglages = lire_reglages(hote_->configuration());
  reglages.debit_max_ko_s = 100;
  ASSERT_TRUE(enregistrer_reglages(reglages));
  hote_->effacer();
  const auto debut = std::chrono::steady_clock::now();
  verifier_la_progression(lancer());
  const auto duree = std::chrono::steady_clock::now() - debut;
  reglages.debit_max_ko_s = 0;
  ASSERT_TRUE(enregistrer_reglages(reglages));
  const auto ecart = essai::ecart_avec(jeu_, *m2_);
  EXPECT_FALSE(ecart) << *ecart;
  const std::uint64_t envoyes = hote_->octets_envoyes("/jeu/v2/gros.pak");
  EXPECT_GT(envoyes, 250'000u);
  EXPECT_LT(envoyes, gros_2_->size() / 4);
  EXPECT_GE(duree, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()
                       << " ms pour " << envoyes << " octets sous 100 ko/s";
}

// Une version inchangée ne lit rien : ni liste, ni fichier.
TEST_F(Assemblage, UneVersionInchangeeNeDemandeRien) {
  installer_v1();
  hote_->effacer();
  EXPECT_TRUE(lancer().empty());
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/manifeste.json"});
}

// Le vrai brisel-commande tué (SIGKILL, ou TerminateProcess sous Windows) à des instants tirés
// au sort pendant une mise à jour par blocs, les plages servies au compte-gouttes : le dossier
// du jeu est toujours la version 1 ou la version 2 entière, et une course menée au bout
// installe la version 2.
TEST_F(Assemblage, UneCourseTueeEnPleinAssemblageSeReprend) {
#ifdef _WIN32
  constexpr int coupures = 3;
#else
  constexpr int coupures = 8;
#endif
  const std::vector<std::string> commande = {BRISEL_COMMANDE,       "--hote",
                                             hote_->hote(),         "--certificats",
                                             HoteLocal::autorite(), "mettre_a_jour_le_jeu"};
  std::mt19937 alea(20270103);
  std::uniform_real_distribution<double> partout(0.0, 1.0);
  int tuees = 0;
  int partiels = 0;  // courses tuées qui laissent un fichier en cours d'assemblage
  for (int i = 0; i < coupures; ++i) {
    SCOPED_TRACE("coupure " + std::to_string(i));
    installer_v1();
    afficher("v2");
    hote_->effacer();
    // 1 Kio toutes les 10 ms par requête : les plages changées, quatre à la fois, prennent près
    // d'une seconde.
    hote_->regle({{"chemin", "/jeu/v2/gros.pak"}, {"filet_ms", 10}});
    essai::Enfant course = essai::demarrer(commande, essai::Flux::jeter, essai::Flux::jeter);
    ASSERT_TRUE(course.demarre());
    // D'abord le moment où l'assemblage commence (la liste demandée), puis un temps au hasard.
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (std::ranges::count(hote_->journal(), "/jeu/v2/.blocs/gros.pak.json") == 0 &&
           std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(1600 * partout(alea))));
    if (course.tuer())
      ++tuees;
    if (fs::exists(fs::path(jeu_.string() + ".maj") / "gros.pak.partiel"))
      ++partiels;
    // Entre les deux renommages de la permutation, la version 1 attend, entière, dans l'ancien
    // dossier : la course suivante la remet en place.
    const fs::path ancien_dossier = jeu_.string() + ".ancien";
    const bool v1 = !essai::ecart_avec(jeu_, *m1_) ||
                    (!fs::exists(jeu_) && !essai::ecart_avec(ancien_dossier, *m1_));
    const bool v2 = !essai::ecart_avec(jeu_, *m2_);
    EXPECT_TRUE(v1 || v2);
    // La course suivante, au bout : elle reprend ce que la tuée a laissé.
    hote_->effacer();
    const essai::Execution fin = essai::executer(commande, 120s);
    EXPECT_EQ(fin.statut, 0) << fin.sortie;
    const auto ecart = essai::ecart_avec(jeu_, *m2_);
    EXPECT_FALSE(ecart) << *ecart;
    EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".maj")));
    EXPECT_LT(hote_->octets_envoyes("/jeu/v2/gros.pak"), gros_2_->size() / 4);
  }
  std::cout << "assemblage : " << tuees << " courses tuées en plein travail sur " << coupures
            << ", dont " << partiels << " en laissant un fichier en cours d'assemblage"
            << std::endl;
  EXPECT_GT(tuees, 0);
}

}  // namespace
}  // namespace brisel
