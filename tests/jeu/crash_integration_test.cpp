// Fiabilité : le vrai brisel-commande mettre_a_jour_le_jeu tué (SIGKILL) à des instants tirés
// au sort, pendant une première installation puis pendant une mise à jour vers une version où
// des fichiers changent, se déplacent, arrivent et partent. Après chaque coupure, le dossier du
// jeu est absent ou une version complète, avec tous les fichiers que le joueur y a mis ; une
// course menée à son terme rend la version exacte et ne laisse ni dossier temporaire ni ancien
// dossier.
//
// En intégration continue : 40 coupures. À la main, plus long :
//   BRISEL_POINTS_DE_PLANTAGE=500 BRISEL_GRAINE=7 tests_integration --gtest_filter='Plantages.*'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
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

// Une version : un exécutable, des fichiers de tailles diverses et un fichier servi au compte-
// gouttes, pour que les coupures tombent en plein travail.
std::map<std::string, std::string> version_initiale(std::mt19937& alea) {
  std::map<std::string, std::string> fichiers{{"Brisel.exe", "#!/bin/sh\necho 1\n"},
                                              {"lent/filet.pak", std::string(48 * 1024, 'f')}};
  std::uniform_int_distribution<int> taille(0, 96 * 1024);
  std::uniform_int_distribution<int> octet('a', 'z');
  for (int i = 0; i < 40; ++i) {
    std::string contenu(static_cast<std::size_t>(taille(alea)), ' ');
    for (char& c : contenu)
      c = static_cast<char>(octet(alea));
    fichiers["donnees/" + std::to_string(i % 4) + "/fichier-" + std::to_string(i) + ".pak"] =
        std::move(contenu);
  }
  return fichiers;
}

// La suivante : dix fichiers changés, cinq déplacés, cinq retirés, cinq ajoutés.
std::map<std::string, std::string> version_suivante(
    const std::map<std::string, std::string>& avant) {
  std::map<std::string, std::string> apres = avant;
  apres["Brisel.exe"] = "#!/bin/sh\necho 2\n";
  for (int i = 0; i < 10; ++i)
    apres["donnees/" + std::to_string(i % 4) + "/fichier-" + std::to_string(i) + ".pak"] +=
        "changé";
  for (int i = 10; i < 15; ++i) {
    const std::string ancien =
        "donnees/" + std::to_string(i % 4) + "/fichier-" + std::to_string(i) + ".pak";
    apres["deplaces/fichier-" + std::to_string(i) + ".pak"] = apres[ancien];
    apres.erase(ancien);
  }
  for (int i = 15; i < 20; ++i)
    apres.erase("donnees/" + std::to_string(i % 4) + "/fichier-" + std::to_string(i) + ".pak");
  for (int i = 0; i < 5; ++i)
    apres["ajoutes/nouveau-" + std::to_string(i) + ".pak"] = std::string(20000 + i, 'n');
  return apres;
}

using FichiersDuJoueur = std::map<std::string, std::string>;

// Ce que le joueur ajoute à la version 1 : une sauvegarde, des réglages, et un mod à un chemin
// que la version 2 prend (gardé alors avec « .avant-mise-a-jour »).
const FichiersDuJoueur joueur_en_v1 = {{"sauvegardes/partie 1.sav", "ma partie"},
                                       {"reglages.ini", "volume=3"},
                                       {"ajoutes/nouveau-0.pak", "mon mod"}};
const FichiersDuJoueur joueur_en_v2 = {{"sauvegardes/partie 1.sav", "ma partie"},
                                       {"reglages.ini", "volume=3"},
                                       {"ajoutes/nouveau-0.pak.avant-mise-a-jour", "mon mod"}};
const FichiersDuJoueur aucun_fichier_du_joueur;

// Une version admise dans le dossier du jeu, avec les fichiers du joueur qui l'accompagnent.
struct Admise {
  const Manifeste* manifeste;
  const FichiersDuJoueur* du_joueur;
};

class Plantages : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(racine_ / "hote" / "jeu");
    hote_.emplace(racine_ / "hote");
    essai::diriger_les_dossiers_utilisateur(racine_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }
  void TearDown() override { hote_.reset(); }

  std::vector<std::string> mettre_a_jour() const {
    return {BRISEL_COMMANDE,       "--hote", hote_->hote(), "--certificats", HoteLocal::autorite(),
            "mettre_a_jour_le_jeu"};
  }

  // Une course menée à son terme (une minute au plus) ; rend sa durée.
  std::chrono::duration<double> course_complete(const Manifeste& attendu,
                                                const FichiersDuJoueur& du_joueur = {}) {
    const auto debut = std::chrono::steady_clock::now();
    const essai::Execution fin = essai::executer(mettre_a_jour(), 60s);
    const int statut = fin.statut;
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(statut, 0) << fin.sortie;
    const auto ecart = essai::ecart_avec(jeu_, attendu, du_joueur);
    EXPECT_FALSE(ecart) << *ecart;
    EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".maj")));
    EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".ancien")));
    if (statut == 0 && !ecart)
      ++retablies_;
    ++completes_;
    return duree;
  }

  // Rend publiée la version dont le manifeste a été gardé sous ce nom.
  void afficher(const std::string& nom) const {
    const fs::path jeu = racine_ / "hote" / "jeu";
    fs::copy_file(jeu / ("manifeste-" + nom + ".json"), jeu / "manifeste.tmp",
                  fs::copy_options::overwrite_existing);
    fs::rename(jeu / "manifeste.tmp", jeu / "manifeste.json");
  }

  // Un cycle : une à trois courses tuées à des instants tirés au sort (la première en pleine
  // course, les suivantes reprennent ce qu'elle a laissé), puis une course complète.
  void cycle(const std::vector<Admise>& admises, const Admise& cible,
             std::chrono::duration<double> duree, unsigned long coupures, std::mt19937& alea) {
    std::uniform_real_distribution<double> partout(0.0, 1.1);
    for (unsigned long i = 0; i < coupures; ++i) {
      // Sorties jetées : personne ne les lit, un tuyau plein bloquerait la course.
      essai::Enfant course =
          essai::demarrer(mettre_a_jour(), essai::Flux::jeter, essai::Flux::jeter);
      ASSERT_TRUE(course.demarre());
      const double part = partout(alea);
      std::this_thread::sleep_for(
          std::chrono::duration_cast<std::chrono::microseconds>(duree * part));
      ++coupures_;
      if (course.tuer())
        ++tuees_;

      // Le dossier du jeu : absent, ou l'une des versions admises, entière.
      bool valide = !fs::exists(jeu_);
      std::string ecarts;
      for (const Admise& m : admises) {
        if (valide)
          break;
        const auto ecart = essai::ecart_avec(jeu_, *m.manifeste, *m.du_joueur);
        if (!ecart)
          valide = true;
        else
          ecarts += *ecart + " ; ";
      }
      EXPECT_TRUE(valide) << "coupure à " << part << " de la durée : " << ecarts;
      if (valide)
        ++tenues_;
    }
    course_complete(*cible.manifeste, *cible.du_joueur);
  }

  essai::DossierTemporaire dossier_essai_{"brisel-plantages"};
  fs::path racine_ = dossier_essai_.chemin();
  std::optional<HoteLocal> hote_;
  fs::path jeu_;
  unsigned long coupures_ = 0, tuees_ = 0, tenues_ = 0, completes_ = 0, retablies_ = 0;
};

TEST_F(Plantages, UneCourseTueeNImporteQuandSeRetrouve) {
#ifdef _WIN32
  // Sous Wine, chaque course démarre un processus Windows entier : huit coupures gardent
  // l'essai court.
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 8);
#else
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 40);
#endif
  const unsigned long graine = nombre_de("BRISEL_GRAINE", 20250611);
  std::mt19937 alea(static_cast<std::mt19937::result_type>(graine));
  const auto fichiers_1 = version_initiale(alea);
  const auto fichiers_2 = version_suivante(fichiers_1);
  // Le compte-gouttes : 48 morceaux de 1 Kio, un toutes les 4 ms.
  hote_->regle({{"chemin", "/jeu/v1/lent/filet.pak"}, {"filet_ms", 4}});
  hote_->regle({{"chemin", "/jeu/v2/lent/filet.pak"}, {"filet_ms", 4}});
  const Manifeste m2 = essai::publier(racine_ / "hote", hote_->url(""), "v2", fichiers_2);

  fs::copy_file(racine_ / "hote" / "jeu" / "manifeste.json",
                racine_ / "hote" / "jeu" / "manifeste-v2.json");
  const Manifeste m1 = essai::publier(racine_ / "hote", hote_->url(""), "v1", fichiers_1);
  fs::copy_file(racine_ / "hote" / "jeu" / "manifeste.json",
                racine_ / "hote" / "jeu" / "manifeste-v1.json");

  // Les durées d'une installation et d'une mise à jour complètes, sur un autre dossier.
  essai::diriger_les_dossiers_utilisateur(racine_ / "mesure");
  const fs::path jeu = jeu_;
  jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  const auto duree_d_installation = course_complete(m1);
  afficher("v2");
  const auto duree_de_mise_a_jour = course_complete(m2);
  fs::remove_all(racine_ / "mesure");
  essai::diriger_les_dossiers_utilisateur(racine_);
  jeu_ = jeu;

  // Des cycles tour à tour : installation de v1 dans un dossier vide, mise à jour vers v2, retour
  // à v1 (une autre mise à jour, où tout change en sens inverse).
  std::uniform_int_distribution<unsigned long> combien(1, 3);
  for (int tour = 0; coupures_ < points; tour = (tour + 1) % 3) {
    const unsigned long coupures = std::min(combien(alea), points - coupures_);
    const Admise v1_seule{&m1, &aucun_fichier_du_joueur};
    const Admise v1_du_joueur{&m1, &joueur_en_v1};
    const Admise v2_du_joueur{&m2, &joueur_en_v2};
    const Admise v1_apres_v2{&m1, &joueur_en_v2};
    if (tour == 0) {
      fs::remove_all(racine_ / "donnees");
      afficher("v1");
      cycle({v1_seule}, v1_seule, duree_d_installation, coupures, alea);
    } else if (tour == 1) {
      // Le joueur a joué : ses fichiers doivent survivre à chaque coupure.
      for (const auto& [chemin, contenu] : joueur_en_v1)
        essai::ecrire_tout(jeu_ / fs::u8path(chemin), contenu);
      afficher("v2");
      cycle({v1_du_joueur, v2_du_joueur}, v2_du_joueur, duree_de_mise_a_jour, coupures, alea);
    } else {
      afficher("v1");
      cycle({v2_du_joueur, v1_apres_v2}, v1_apres_v2, duree_de_mise_a_jour, coupures, alea);
    }
  }

  std::cout << "plantages : graine " << graine << ", installation en "
            << duree_d_installation.count() << " s, mise à jour en " << duree_de_mise_a_jour.count()
            << " s, " << coupures_ << " coupures (" << tuees_ << " en pleine course), " << tenues_
            << " dossiers du jeu entiers après coupure, " << retablies_
            << " courses complètes réussies sur " << completes_ << std::endl;
  EXPECT_EQ(tenues_, coupures_);
  EXPECT_EQ(retablies_, completes_);
  // Les coupures tombent bien en pleine course. Les durées mesurées au départ varient avec la
  // charge de la machine : la borne garde de la marge pour ne pas dépendre de l'horloge.
  EXPECT_GT(tuees_, coupures_ / 4);
}

}  // namespace
}  // namespace brisel
