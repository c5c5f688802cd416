// La vérification et la réparation du jeu par le vrai brisel-commande contre l'hôte local : un
// fichier abîmé sans que sa taille ni sa date ne changent (que seule la réparation voit), un
// fichier manquant, un jeu intact ; le garde et le verrou d'une autre course, le manifeste
// injoignable, un dossier sans jeu ; la pause en pleine réparation ; et la réparation tuée à
// des instants tirés au sort, qui laisse toujours l'ancienne version ou la version réparée.
//
// À la main, plus de coupures :
//   BRISEL_POINTS_DE_PLANTAGE=300 BRISEL_GRAINE=3 tests_integration --gtest_filter='Reparation.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "date_gardee.hpp"
#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/reparation.hpp"
#include "plateforme/verrou.hpp"
#include "processus.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

unsigned long nombre_de(const char* variable, unsigned long defaut) {
  const char* valeur = std::getenv(variable);
  return valeur && *valeur ? std::strtoul(valeur, nullptr, 10) : defaut;
}

std::map<std::string, std::string> une_version() {
  std::map<std::string, std::string> fichiers = {
      {"Brisel.exe", "#!/bin/sh\necho version 1\n"},
      {"donnees/unites.txt", "archer\nchevalier\n"},
      {"donnees/cartes/Île des morts.map", std::string(40 * 1024, 'i')},
      {"lent/filet.pak", std::string(48 * 1024, 'f')},
      {"vide.txt", ""},
  };
  for (int i = 0; i < 24; ++i) {
    fichiers["donnees/" + std::to_string(i % 3) + "/fichier-" + std::to_string(i) + ".pak"] =
        std::string(static_cast<std::size_t>(1000 + 977 * i), static_cast<char>('a' + i));
  }
  return fichiers;
}

const std::map<std::string, std::string> du_joueur = {{"sauvegardes/partie 1.sav", "ma partie"}};

// Change les octets d'un fichier sans changer sa taille ni sa date : l'état en répond encore.
void abimer_en_silence(const fs::path& fichier) {
  std::string contenu = essai::lire_tout(fichier);
  for (char& c : contenu)
    c = static_cast<char>(c ^ 0x20);
  essai::reecrire_en_gardant_la_date(fichier, contenu);
}

// Tout ce qu'un dossier porte (chemin relatif, contenu), liens jamais suivis.
std::map<std::string, std::string> contenu_de(const fs::path& dossier) {
  std::map<std::string, std::string> contenu;
  for (const auto& entree : fs::recursive_directory_iterator(dossier)) {
    if (!entree.is_directory())
      contenu[entree.path().lexically_relative(dossier).generic_string()] =
          essai::lire_tout(entree.path());
  }
  return contenu;
}

class Reparation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-reparation");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "hote" / "jeu");
    hote_ = new HoteLocal(*racine_ / "hote");
    manifeste_ =
        new Manifeste(essai::publier(*racine_ / "hote", hote_->url(""), "v1", une_version()));
  }
  static void TearDownTestSuite() {
    delete manifeste_;
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override {
    hote_->effacer();
    preparer("utilisateur");
  }

  void preparer(const std::string& nom) {
    utilisateur_ = *racine_ / ::testing::UnitTest::GetInstance()->current_test_info()->name() / nom;
    fs::remove_all(utilisateur_);
    essai::diriger_les_dossiers_utilisateur(utilisateur_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }

  static std::vector<std::string> outil(const std::string& commande) {
    return {BRISEL_COMMANDE,       "--hote", hote_->hote(), "--certificats",
            HoteLocal::autorite(), commande};
  }

  // Installe par l'outil, puis ajoute les fichiers du joueur.
  void installer() {
    const essai::Execution fin = essai::executer(outil("mettre_a_jour_le_jeu"), 60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    for (const auto& [chemin, contenu] : du_joueur)
      essai::ecrire_tout(jeu_ / fs::u8path(chemin), contenu);
    verifier_exact();
    hote_->effacer();
  }

  void verifier_exact() const {
    const auto ecart = essai::ecart_avec(jeu_, *manifeste_, du_joueur);
    EXPECT_FALSE(ecart) << *ecart;
    EXPECT_FALSE(essai::existe_sans_suivre(fs::path(jeu_.string() + ".maj")));
    EXPECT_FALSE(essai::existe_sans_suivre(fs::path(jeu_.string() + ".ancien")));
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

  static std::uint64_t taille_de(const std::string& chemin) {
    for (const auto& f : manifeste_->fichiers) {
      if (f.chemin == chemin)
        return f.taille;
    }
    throw std::runtime_error("pas dans le manifeste : " + chemin);
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  static inline Manifeste* manifeste_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
};

// Chaque dommage : ce que la mise à jour en voit (rien, pour un fichier abîmé en silence), puis
// la réparation, qui ne demande que ce qui manque ou diffère et rend le jeu exact avec les
// fichiers du joueur ; un jeu intact n'est pas touché du tout.
TEST_F(Reparation, RepareSeulementCeQuiEstAbimeOuManquant) {
  struct Cas {
    const char* nom;
    std::function<void(const fs::path&)> abimer;
    std::vector<std::string> repares;  // chemins du manifeste
    bool la_mise_a_jour_le_voit;
  };
  const Cas cas[] = {
      {.nom = "abîmé, même taille et même date",
       .abimer = [](const fs::path& d) { abimer_en_silence(d / "donnees" / "unites.txt"); },
       .repares = {"donnees/unites.txt"},
       .la_mise_a_jour_le_voit = false},
      {.nom = "manquant",
       .abimer = [](const fs::path& d) { fs::remove(d / "donnees" / "1" / "fichier-7.pak"); },
       .repares = {"donnees/1/fichier-7.pak"},
       .la_mise_a_jour_le_voit = true},
      {.nom = "les deux, et l'exécutable",
       .abimer =
           [](const fs::path& d) {
             abimer_en_silence(d / "Brisel.exe");
             // Un nom non ASCII : en UTF-8 sous Windows aussi.
             abimer_en_silence(d / fs::u8path("donnees/cartes/Île des morts.map"));
             fs::remove(d / "vide.txt");
           },
       .repares = {"Brisel.exe", "donnees/cartes/Île des morts.map", "vide.txt"},
       .la_mise_a_jour_le_voit = true},
      {.nom = "intact",
       .abimer = [](const fs::path&) {},
       .repares = {},
       .la_mise_a_jour_le_voit = false},
  };
  int rang = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    preparer("cas-" + std::to_string(rang++));
    installer();
    c.abimer(jeu_);

    // La mise à jour croit la taille et la date : un dommage silencieux lui échappe.
    if (!c.la_mise_a_jour_le_voit) {
      const essai::Execution maj = essai::executer(outil("mettre_a_jour_le_jeu"), 60s);
      EXPECT_EQ(maj.statut, 0) << maj.sortie << maj.erreur;
      ASSERT_FALSE(maj.lignes.empty());
      EXPECT_EQ(maj.lignes.back()["resultat"]["mise_a_jour_faite"], false) << maj.sortie;
      EXPECT_TRUE(fichiers_demandes().empty());
    }

    const auto date_de_l_etat = fs::last_write_time(jeu_ / ".brisel_installation.json");
    const essai::Execution fin = essai::executer(outil("reparer_le_jeu"), 60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    std::uint64_t octets = 0;
    std::vector<std::string> demandes;
    for (const std::string& chemin : c.repares) {
      octets += taille_de(chemin);
      // Le journal de l'hôte garde les chemins décodés.
      demandes.push_back("/jeu/v1/" + chemin);
    }
    std::ranges::sort(demandes);
    EXPECT_EQ(fichiers_demandes(), demandes);
    ASSERT_FALSE(fin.lignes.empty());
    EXPECT_EQ(fin.lignes.back(), (Json{{"resultat",
                                        {{"version", manifeste_->version},
                                         {"fichiers_repares", c.repares.size()},
                                         {"octets_telecharges", octets}}}}));
    // Les étapes : la vérification d'abord, puis celles d'une mise à jour quand il y a à faire.
    std::vector<std::string> etapes;
    for (const Json& ligne : fin.lignes) {
      if (ligne.contains("evenement") &&
          (etapes.empty() || etapes.back() != ligne["charge"]["etape"].get<std::string>()))
        etapes.push_back(ligne["charge"]["etape"]);
    }
    if (c.repares.empty()) {
      EXPECT_EQ(etapes, (std::vector<std::string>{"verification", "termine"}));
      // Rien n'est réécrit : l'état garde sa date.
      EXPECT_EQ(fs::last_write_time(jeu_ / ".brisel_installation.json"), date_de_l_etat);
    } else {
      EXPECT_EQ(etapes, (std::vector<std::string>{"verification", "telechargement", "installation",
                                                  "termine"}));
    }
    verifier_exact();
    hote_->effacer();
  }
}

// Une autre course tient le verrou du dossier (un autre processus) ou le garde (ce processus) :
// refus immédiat, rien n'est demandé ni touché.
TEST_F(Reparation, PendantUneAutreCourseRefuseToutDeSuite) {
  installer();
  abimer_en_silence(jeu_ / "donnees" / "unites.txt");
  const auto avant = contenu_de(jeu_);
  {
    auto verrou = plateforme::prendre_le_verrou(fs::path(jeu_.string() + ".verrou"));
    ASSERT_TRUE(verrou) << verrou.error().message;
    const essai::Execution fin = essai::executer(outil("reparer_le_jeu"), 30s);
    EXPECT_EQ(fin.statut, 1);
    EXPECT_EQ(fin.lignes,
              (std::vector<Json>{Json{{"erreur", "Une mise à jour est déjà en cours."}}}));
  }
  {
    GardeDeMiseAJour autre_course;
    ASSERT_TRUE(autre_course.pris());
    auto refus = reparer_le_jeu(hote_->configuration(), {});
    ASSERT_FALSE(refus);
    EXPECT_EQ(std::get<std::string>(refus.error()), "Une mise à jour est déjà en cours.");
  }
  EXPECT_TRUE(fichiers_demandes().empty());
  EXPECT_EQ(contenu_de(jeu_), avant);
}

// Le manifeste injoignable rend son code avant tout événement ; un dossier sans jeu est dit tel,
// sans rien télécharger.
TEST_F(Reparation, ManifesteInjoignableEtDossierSansJeu) {
  installer();
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"statut", 503}});
  const essai::Execution injoignable = essai::executer(outil("reparer_le_jeu"), 30s);
  EXPECT_EQ(injoignable.statut, 1);
  EXPECT_EQ(injoignable.lignes, (std::vector<Json>{Json{{"erreur", "MANIFESTE_INJOIGNABLE"}}}));
  hote_->effacer();

  preparer("sans-jeu");
  const essai::Execution sans_jeu = essai::executer(outil("reparer_le_jeu"), 30s);
  EXPECT_EQ(sans_jeu.statut, 1);
  ASSERT_FALSE(sans_jeu.lignes.empty());
  EXPECT_EQ(sans_jeu.lignes.back(),
            (Json{{"erreur", "Aucun jeu n'est installé dans " + jeu_.string() + "."}}));
  EXPECT_TRUE(fichiers_demandes().empty());
  EXPECT_FALSE(essai::existe_sans_suivre(jeu_));
}

// La pause arrête aussi une réparation : code de la pause, le jeu tel qu'il était ; la
// réparation suivante va à son terme.
TEST_F(Reparation, LaPauseArreteUneReparation) {
  installer();
  abimer_en_silence(jeu_ / "lent" / "filet.pak");
  const auto avant = contenu_de(jeu_);
  // 48 morceaux de 1 Kio, un toutes les 20 ms : près d'une seconde de téléchargement.
  hote_->regle({{"chemin", "/jeu/v1/lent/filet.pak"}, {"filet_ms", 20}});
  std::atomic<bool> demandee{false};
  auto en_pause = reparer_le_jeu(hote_->configuration(), [&](const Progression& p) {
    if (p.etape == "telechargement" && p.octets_faits > 0 && !demandee.exchange(true))
      interrompre_la_mise_a_jour();
  });
  ASSERT_TRUE(demandee);
  ASSERT_FALSE(en_pause);
  EXPECT_TRUE(std::holds_alternative<MiseAJourInterrompue>(en_pause.error()));
  EXPECT_EQ(contenu_de(jeu_), avant);

  hote_->effacer();
  auto reparee = reparer_le_jeu(hote_->configuration(), {});
  ASSERT_TRUE(reparee) << std::get<std::string>(reparee.error());
  EXPECT_EQ(reparee->fichiers_repares, 1u);
  EXPECT_EQ(reparee->octets_telecharges, taille_de("lent/filet.pak"));
  verifier_exact();
}

// Tuée (SIGKILL, ou TerminateProcess sous Windows) à des instants tirés au sort : le dossier du
// jeu est toujours la version abîmée d'avant, entière, ou la version réparée (ou, entre les deux
// renommages de la permutation, l'ancienne version intacte à côté) ; la réparation suivante
// rend le jeu exact, sans dossier temporaire ni ancien.
TEST_F(Reparation, UneReparationTueeNImporteQuandSeRetrouve) {
#ifdef _WIN32
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 8);
#else
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 30);
#endif
  const unsigned long graine = nombre_de("BRISEL_GRAINE", 20270103);
  std::mt19937 alea(static_cast<std::mt19937::result_type>(graine));
  installer();
  // Le compte-gouttes : 48 morceaux de 1 Kio, un toutes les 4 ms.
  hote_->regle({{"chemin", "/jeu/v1/lent/filet.pak"}, {"filet_ms", 4}});
  const auto abimer = [&] {
    abimer_en_silence(jeu_ / "lent" / "filet.pak");
    abimer_en_silence(jeu_ / "donnees" / "2" / "fichier-23.pak");
    abimer_en_silence(jeu_ / "Brisel.exe");
    fs::remove(jeu_ / "donnees" / "0" / "fichier-3.pak");
  };

  // La durée d'une réparation complète.
  abimer();
  const auto debut = std::chrono::steady_clock::now();
  const essai::Execution mesure = essai::executer(outil("reparer_le_jeu"), 60s);
  const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
  ASSERT_EQ(mesure.statut, 0) << mesure.sortie << mesure.erreur;
  verifier_exact();

  unsigned long coupures = 0, tuees = 0, tenues = 0, cycles = 0;
  std::uniform_real_distribution<double> partout(0.0, 1.1);
  std::uniform_int_distribution<unsigned long> combien(1, 3);
  const fs::path ancien = jeu_.string() + ".ancien";
  while (coupures < points) {
    abimer();
    const auto abime = contenu_de(jeu_);
    for (unsigned long n = std::min(combien(alea), points - coupures); n > 0; --n) {
      essai::Enfant course =
          essai::demarrer(outil("reparer_le_jeu"), essai::Flux::jeter, essai::Flux::jeter);
      ASSERT_TRUE(course.demarre());
      const double part = partout(alea);
      std::this_thread::sleep_for(
          std::chrono::duration_cast<std::chrono::microseconds>(duree * part));
      ++coupures;
      if (course.tuer())
        ++tuees;
      const bool d_present = essai::existe_sans_suivre(jeu_);
      const bool d_abime = d_present && contenu_de(jeu_) == abime;
      const auto ecart = d_present ? essai::ecart_avec(jeu_, *manifeste_, du_joueur)
                                   : std::optional<std::string>("absent");
      const bool entre_les_renommages =
          !d_present && essai::existe_sans_suivre(ancien) && contenu_de(ancien) == abime;
      EXPECT_TRUE(d_abime || !ecart || entre_les_renommages)
          << "coupure à " << part << " de la durée : " << ecart.value_or("");
      if (d_abime || !ecart || entre_les_renommages)
        ++tenues;
    }
    const essai::Execution fin = essai::executer(outil("reparer_le_jeu"), 60s);
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    verifier_exact();
    ++cycles;
  }
  std::cout << "réparations tuées : graine " << graine << ", réparation en " << duree.count()
            << " s, " << coupures << " coupures (" << tuees << " en pleine course), " << tenues
            << " dossiers tenus, " << cycles << " réparations complètes" << std::endl;
  EXPECT_EQ(tenues, coupures);
  // Les coupures tombent bien en pleine course.
  EXPECT_GT(tuees, coupures / 4);
}

}  // namespace
}  // namespace brisel
