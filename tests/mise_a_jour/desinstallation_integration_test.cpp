// La désinstallation par le vrai brisel-commande, sur le vrai système de fichiers : une version
// posée depuis l'hôte local, des fichiers du joueur ajoutés, puis ce qui reste selon le choix du
// joueur ; le garde et le verrou d'une autre course ; les liens jamais suivis.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "jeu/installation.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/desinstallation.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "plateforme/verrou.hpp"
#include "processus.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

const std::map<std::string, std::string> version = {
    {"Brisel.exe", "#!/bin/sh\necho version 1\n"},
    {"donnees/unites.txt", "archer\nchevalier\n"},
    {"donnees/cartes/Île des morts.map", std::string(8 * 1024, 'i')},
    {"vide.txt", ""},
};

class Desinstallation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-desinstallation");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "hote" / "jeu");
    hote_ = new HoteLocal(*racine_ / "hote");
    manifeste_ = new Manifeste(
        essai::publier(*racine_ / "hote", hote_->url(""), "v1", version, {"Une nouveauté."}));
  }
  static void TearDownTestSuite() {
    delete manifeste_;
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override { preparer("utilisateur"); }

  // Un utilisateur neuf (ses dossiers XDG sous `nom`), sans jeu.
  void preparer(const std::string& nom) {
    utilisateur_ = *racine_ / ::testing::UnitTest::GetInstance()->current_test_info()->name() / nom;
    fs::remove_all(utilisateur_);
    essai::diriger_les_dossiers_utilisateur(utilisateur_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }

  // Installe ou met à jour par l'outil ; `exact` : D ne porte alors que la version.
  void installer(bool exact = true) {
    const essai::Execution fin =
        essai::executer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                         HoteLocal::autorite(), "mettre_a_jour_le_jeu"},
                        60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    if (!exact)
      return;
    const auto ecart = essai::ecart_avec(jeu_, *manifeste_);
    ASSERT_FALSE(ecart) << *ecart;
  }

  static essai::Execution desinstaller(bool garder) {
    return essai::executer({BRISEL_COMMANDE, "desinstaller_le_jeu",
                            json::ecrire_compact(Json{{"garder_les_fichiers_du_joueur", garder}})},
                           30s);
  }

  // Ce qui reste dans D après une désinstallation qui a gardé `gardes` : ces fichiers, et l'état
  // d'un jeu désinstallé qui laisse le dossier au launcher pour une installation suivante.
  static std::vector<std::string> gardes_et_etat(std::vector<std::string> gardes) {
    if (!gardes.empty())
      gardes.emplace_back(".brisel_installation.json");
    std::ranges::sort(gardes);
    return gardes;
  }

  fs::path voisin(std::string_view suffixe) const {
    return fs::path(jeu_.string() + std::string(suffixe));
  }

  // Les entrées non dossiers sous D, liens compris et jamais suivis, en chemins relatifs.
  std::vector<std::string> reste() const {
    std::vector<std::string> noms;
    if (!essai::existe_sans_suivre(jeu_))
      return noms;
    for (auto it = fs::recursive_directory_iterator(jeu_); it != fs::recursive_directory_iterator();
         ++it) {
      if (essai::est_un_lien(it->path())) {
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        continue;
      }
      noms.push_back(it->path().lexically_relative(jeu_).generic_string());
    }
    std::ranges::sort(noms);
    return noms;
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  static inline Manifeste* manifeste_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
};

// Les deux choix du joueur, et le dossier qui part quand il n'y reste rien ; une mise à jour
// interrompue (D.maj marqué) part avec la version.
TEST_F(Desinstallation, GardeOuRetireLesFichiersDuJoueur) {
  struct Cas {
    const char* nom;
    bool fichiers_du_joueur;
    bool garder;
    std::vector<std::string> gardes;
  };
  const std::vector<std::string> du_joueur = {"donnees/cartes/ma carte.map", "reglages.ini",
                                              "sauvegardes/partie 1.sav"};
  const Cas cas[] = {
      {.nom = "gardés", .fichiers_du_joueur = true, .garder = true, .gardes = du_joueur},
      {.nom = "tout retiré", .fichiers_du_joueur = true, .garder = false, .gardes = {}},
      {.nom = "rien du joueur", .fichiers_du_joueur = false, .garder = true, .gardes = {}},
  };
  int rang = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    preparer("cas-" + std::to_string(rang++));
    installer();
    if (c.fichiers_du_joueur) {
      for (const std::string& chemin : du_joueur) {
        fs::create_directories((jeu_ / chemin).parent_path());
        essai::ecrire_tout(jeu_ / chemin, "à moi : " + chemin);
      }
    }
    fs::create_directories(voisin(".maj"));
    essai::ecrire_tout(voisin(".maj") / ".brisel_maj_en_cours", "mise a jour de Brisel en cours\n");
    essai::ecrire_tout(voisin(".maj") / "Brisel.exe", "à moitié");

    const essai::Execution fin = desinstaller(c.garder);
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    Json gardes = Json::array();
    for (const std::string& chemin : c.gardes)
      gardes.push_back(chemin);
    EXPECT_EQ(fin.lignes, (std::vector<Json>{Json{{"resultat", {{"fichiers_gardes", gardes}}}}}));
    EXPECT_EQ(reste(), gardes_et_etat(c.gardes));
    EXPECT_EQ(essai::existe_sans_suivre(jeu_), !c.gardes.empty());
    for (const std::string& chemin : c.gardes)
      EXPECT_EQ(essai::lire_tout(jeu_ / chemin), "à moi : " + chemin) << chemin;
    for (std::string_view suffixe : {".maj", ".ancien", ".verrou"})
      EXPECT_FALSE(essai::existe_sans_suivre(voisin(suffixe))) << suffixe;
    EXPECT_FALSE(le_jeu_est_installe(hote_->configuration()));
    // Une nouvelle installation reprend le dossier et les fichiers gardés ; une nouvelle
    // désinstallation ne trouve plus rien à retirer de la version et garde de même.
    const essai::Execution encore = desinstaller(c.garder);
    EXPECT_EQ(encore.statut, c.gardes.empty() ? 1 : 0) << encore.sortie;
    EXPECT_EQ(reste(), gardes_et_etat(c.gardes));
    installer(false);
    std::map<std::string, std::string> du_joueur_restant;
    for (const std::string& chemin : c.gardes)
      du_joueur_restant[chemin] = "à moi : " + chemin;
    const auto ecart = essai::ecart_avec(jeu_, *manifeste_, du_joueur_restant);
    EXPECT_FALSE(ecart) << *ecart;
  }
}

// Un lien planté dans le dossier du jeu vers un dossier du joueur ailleurs : gardé ou retiré
// lui-même, jamais ce qu'il désigne.
TEST_F(Desinstallation, UnLienVersLExterieurNEstJamaisSuivi) {
  for (const bool garder : {true, false}) {
    SCOPED_TRACE(garder ? "gardés" : "tout retiré");
    preparer(garder ? "garder" : "retirer");
    installer();
    const fs::path dehors = utilisateur_ / "dehors";
    fs::create_directories(dehors / "sous");
    essai::ecrire_tout(dehors / "precieux.txt", "ne pas toucher");
    essai::ecrire_tout(dehors / "sous" / "Brisel.exe", "ne pas toucher non plus");
    if (const std::string raison = essai::poser_un_lien(dehors, jeu_ / "vers-dehors");
        !raison.empty()) {
      GTEST_SKIP() << "lien impossible ici : " << raison;
    }

    const essai::Execution fin = desinstaller(garder);
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    const Json gardes = garder ? Json::array({"vers-dehors"}) : Json::array();
    EXPECT_EQ(fin.lignes, (std::vector<Json>{Json{{"resultat", {{"fichiers_gardes", gardes}}}}}));
    EXPECT_EQ(reste(), garder ? gardes_et_etat({"vers-dehors"}) : std::vector<std::string>{});
    EXPECT_EQ(essai::lire_tout(dehors / "precieux.txt"), "ne pas toucher");
    EXPECT_EQ(essai::lire_tout(dehors / "sous" / "Brisel.exe"), "ne pas toucher non plus");
  }
}

// Une autre course tient le verrou du dossier (un autre processus) ou le garde (ce processus) :
// refus immédiat, le jeu installé reste exact.
TEST_F(Desinstallation, PendantUneAutreCourseRefuseToutDeSuite) {
  installer();
  {
    auto verrou = plateforme::prendre_le_verrou(voisin(".verrou"));
    ASSERT_TRUE(verrou) << verrou.error().message;
    const essai::Execution fin = desinstaller(false);
    EXPECT_EQ(fin.statut, 1);
    EXPECT_EQ(fin.lignes,
              (std::vector<Json>{Json{{"erreur", "Une mise à jour est déjà en cours."}}}));
  }
  {
    GardeDeMiseAJour autre_course;
    ASSERT_TRUE(autre_course.pris());
    auto refus = desinstaller_le_jeu(hote_->configuration(), false);
    ASSERT_FALSE(refus);
    EXPECT_EQ(refus.error(), "Une mise à jour est déjà en cours.");
  }
  const auto ecart = essai::ecart_avec(jeu_, *manifeste_);
  EXPECT_FALSE(ecart) << *ecart;
  EXPECT_TRUE(le_jeu_est_installe(hote_->configuration()));
}

// Ce qu'une désinstallation tuée laisse, à chaque moment de son ordre (D.maj retiré ; une part
// de la version retirée, l'état encore là ; toute la version ; puis l'état, après les fichiers du
// joueur quand ils partent aussi) : la mise à jour suivante rend un jeu exact, et une nouvelle
// désinstallation finit le travail en gardant les fichiers du joueur.
TEST_F(Desinstallation, CeQuUneCourseTueeLaisseSeReprend) {
  struct Cas {
    const char* nom;
    std::vector<std::string> retires;  // sous D, dans l'ordre où la course les retire
  };
  const Cas cas[] = {
      {.nom = "D.maj seul retiré", .retires = {}},
      {.nom = "une part de la version", .retires = {"Brisel.exe", "donnees/cartes"}},
      {.nom = "toute la version, l'état restant", .retires = {"Brisel.exe", "donnees", "vide.txt"}},
  };
  int rang = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    for (const bool par_la_mise_a_jour : {true, false}) {
      SCOPED_TRACE(par_la_mise_a_jour ? "mise à jour" : "désinstallation");
      preparer("cas-" + std::to_string(rang++));
      installer();
      essai::ecrire_tout(jeu_ / "reglages.ini", "à moi");
      for (const std::string& chemin : c.retires)
        fs::remove_all(jeu_ / chemin);
      if (par_la_mise_a_jour) {
        installer(false);
        EXPECT_EQ(essai::lire_tout(jeu_ / "reglages.ini"), "à moi");
        fs::remove(jeu_ / "reglages.ini");
        const auto ecart = essai::ecart_avec(jeu_, *manifeste_);
        EXPECT_FALSE(ecart) << *ecart;
      } else {
        const essai::Execution fin = desinstaller(true);
        EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
        EXPECT_EQ(reste(), gardes_et_etat({"reglages.ini"}));
      }
    }
  }
  // Tuée après l'état, sans rien garder : un dossier vide, où la mise à jour installe.
  preparer("etat-retire");
  installer();
  fs::remove_all(jeu_);
  fs::create_directories(jeu_);
  installer();
}

// Ce qui n'est pas une installation du launcher n'est pas touché ; rien d'installé le dit.
TEST_F(Desinstallation, RefusSansRienToucher) {
  const essai::Execution rien = desinstaller(false);
  EXPECT_EQ(rien.statut, 1);
  EXPECT_EQ(rien.lignes, (std::vector<Json>{Json{
                             {"erreur", "Aucun jeu n'est installé dans " + jeu_.string() + "."}}}));
  EXPECT_FALSE(essai::existe_sans_suivre(voisin(".verrou")));

  fs::create_directories(jeu_);
  essai::ecrire_tout(jeu_ / "document.txt", "à quelqu'un");
  const essai::Execution etranger = desinstaller(false);
  EXPECT_EQ(etranger.statut, 1);
  EXPECT_EQ(etranger.lignes,
            (std::vector<Json>{Json{{"erreur", "Le dossier " + jeu_.string() +
                                                   " n'a pas été installé par le launcher : il "
                                                   "ne sera pas touché."}}}));
  EXPECT_EQ(reste(), std::vector<std::string>{"document.txt"});
}

#ifndef _WIN32
// Un parent où d'autres écrivent est refusé comme par la mise à jour, avant tout retrait.
TEST_F(Desinstallation, UnParentOuvertAuxAutresEstRefuse) {
  installer();
  const fs::path parent = jeu_.parent_path();
  fs::permissions(parent, fs::perms::others_write, fs::perm_options::add);
  const essai::Execution fin = desinstaller(false);
  fs::permissions(parent, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_EQ(fin.statut, 1);
  EXPECT_EQ(fin.lignes,
            (std::vector<Json>{Json{{"erreur", "Le dossier " + parent.string() +
                                                   " appartient à un autre utilisateur ou "
                                                   "d'autres peuvent y écrire : choisissez un "
                                                   "dossier à vous."}}}));
  const auto ecart = essai::ecart_avec(jeu_, *manifeste_);
  EXPECT_FALSE(ecart) << *ecart;
}
#endif

// Une désinstallation tuée à des instants tirés au sort, un choix du joueur ou l'autre, sur une
// version de beaucoup de fichiers pour que les coupures tombent en plein travail. Juste après :
// le dossier porte encore l'état (un jeu que la mise à jour complète) ou plus rien de la
// version, et les fichiers du joueur sont là s'il a demandé à les garder. Puis la course
// suivante, tour à tour : une mise à jour rend le jeu exact (avec ce qui reste des fichiers du
// joueur), ou une nouvelle désinstallation finit le travail sans rien laisser des voisins.
//
// En intégration continue : 24 coupures. À la main :
//   BRISEL_POINTS_DE_PLANTAGE=300 tests_integration --gtest_filter='Desinstallation.UneCourse*'
TEST_F(Desinstallation, UneCourseTueeNImporteQuandSeRetrouve) {
  const char* variable = std::getenv("BRISEL_POINTS_DE_PLANTAGE");
#ifdef _WIN32
  const unsigned long points = variable && *variable ? std::strtoul(variable, nullptr, 10) : 6;
#else
  const unsigned long points = variable && *variable ? std::strtoul(variable, nullptr, 10) : 24;
#endif
  std::mt19937 alea(20270103);
  // Sa propre version, sur son propre hôte : 600 petits fichiers en douze dossiers.
  const fs::path racine = utilisateur_ / "grande";
  fs::create_directories(racine / "hote" / "jeu");
  HoteLocal hote(racine / "hote");
  std::map<std::string, std::string> fichiers{{"Brisel.exe", "#!/bin/sh\necho 1\n"}};
  for (int i = 0; i < 600; ++i)
    fichiers["donnees/" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".pak"] =
        std::string(512 + i, static_cast<char>('a' + i % 26));
  const Manifeste grande = essai::publier(racine / "hote", hote.url(""), "v1", fichiers);
  const std::map<std::string, std::string> du_joueur = {{"sauvegardes/partie 1.sav", "ma partie"},
                                                        {"reglages.ini", "volume=3"},
                                                        {"donnees/3/mon mod.pak", "mon mod"}};
  const auto installer_la_grande = [&] {
    const essai::Execution fin =
        essai::executer({BRISEL_COMMANDE, "--hote", hote.hote(), "--certificats",
                         HoteLocal::autorite(), "mettre_a_jour_le_jeu"},
                        120s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  };
  const auto poser_les_fichiers_du_joueur = [&] {
    for (const auto& [chemin, contenu] : du_joueur) {
      fs::create_directories((jeu_ / fs::u8path(chemin)).parent_path());
      essai::ecrire_tout(jeu_ / fs::u8path(chemin), contenu);
    }
  };
  // Les fichiers du joueur encore là, avec leur contenu.
  const auto restants = [&] {
    std::map<std::string, std::string> la;
    for (const auto& [chemin, contenu] : du_joueur) {
      if (essai::existe_sans_suivre(jeu_ / fs::u8path(chemin)))
        la[chemin] = essai::lire_tout(jeu_ / fs::u8path(chemin));
    }
    return la;
  };
  const auto rien_de_la_version = [&]() -> std::optional<std::string> {
    for (const auto& f : grande.fichiers) {
      if (essai::existe_sans_suivre(jeu_ / fs::u8path(f.chemin)))
        return f.chemin + " reste sans l'état";
    }
    return std::nullopt;
  };

  installer_la_grande();
  poser_les_fichiers_du_joueur();
  // La durée d'une désinstallation complète.
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_EQ(desinstaller(true).statut, 0);
  const auto duree = std::chrono::steady_clock::now() - debut;

  unsigned long tuees = 0, tenues = 0;
  std::uniform_real_distribution<double> partout(0.0, 1.1);
  for (unsigned long i = 0; i < points; ++i) {
    const bool garder = i % 2 == 0;
    SCOPED_TRACE("coupure " + std::to_string(i) + (garder ? ", gardés" : ", tout retiré"));
    installer_la_grande();
    poser_les_fichiers_du_joueur();
    essai::Enfant course =
        essai::demarrer({BRISEL_COMMANDE, "desinstaller_le_jeu",
                         json::ecrire_compact(Json{{"garder_les_fichiers_du_joueur", garder}})},
                        essai::Flux::jeter, essai::Flux::jeter);
    ASSERT_TRUE(course.demarre());
    const double part = partout(alea);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(duree * part));
    if (course.tuer())
      ++tuees;

    bool tenue = true;
    if (!lire_etat_local(jeu_)) {
      const auto reste = rien_de_la_version();
      EXPECT_FALSE(reste) << "coupure à " << part << " : " << *reste;
      tenue = !reste;
    }
    if (garder) {
      EXPECT_EQ(restants(), du_joueur) << "coupure à " << part;
      tenue = tenue && restants() == du_joueur;
    }
    if (tenue)
      ++tenues;

    if (i % 4 < 2) {
      const auto du_joueur_la = restants();
      installer_la_grande();
      const auto ecart = essai::ecart_avec(jeu_, grande, du_joueur_la);
      EXPECT_FALSE(ecart) << "coupure à " << part << " : " << *ecart;
    } else {
      const essai::Execution fin = desinstaller(garder);
      const Json rien = {{"erreur", "Aucun jeu n'est installé dans " + jeu_.string() + "."}};
      EXPECT_TRUE(fin.statut == 0 || fin.lignes.back() == rien) << fin.sortie;
      EXPECT_FALSE(rien_de_la_version());
      EXPECT_FALSE(lire_etat_local(jeu_));
      std::vector<std::string> gardes;
      if (garder) {
        for (const auto& [chemin, contenu] : du_joueur)
          gardes.push_back(chemin);
      }
      EXPECT_EQ(reste(), gardes_et_etat(gardes));
      if (garder) {
        EXPECT_EQ(restants(), du_joueur);
      }
      for (std::string_view suffixe : {".maj", ".ancien", ".verrou"})
        EXPECT_FALSE(essai::existe_sans_suivre(voisin(suffixe))) << suffixe;
    }
  }
  std::cout << "désinstallations : " << points << " coupures (" << tuees << " en pleine course), "
            << tenues << " dossiers tenus après coupure" << std::endl;
  EXPECT_EQ(tenues, points);
  EXPECT_GT(tuees, points / 4);
}

}  // namespace
}  // namespace brisel
