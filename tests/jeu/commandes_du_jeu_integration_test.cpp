// Les commandes `etat_de_l_installation` et `le_jeu_est_installe` par le vrai outil
// brisel-commande, les dossiers XDG pointés sur un dossier temporaire.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "commun/json.hpp"
#include "dossier_temporaire.hpp"
#include "jeu/etat_local.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "processus.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;

struct Sortie {
  int statut = -1;
  Json ligne;
};

class CommandesDuJeu : public ::testing::Test {
 protected:
  void SetUp() override { essai::diriger_les_dossiers_utilisateur(racine_); }

  void poser_le_reglage(const std::string& dossier) {
    const fs::path fichier = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
    fs::create_directories(fichier.parent_path());
    std::ofstream(fichier) << Json{{"dossier_du_jeu", dossier}}.dump();
  }

  // Lance l'outil, attend sa fin et lit sa seule ligne de sortie. Une commande synchrone rend
  // la main tout de suite : dix secondes suffisent largement.
  Sortie lancer(const std::string& commande) {
    const essai::Execution fin =
        essai::executer({BRISEL_COMMANDE, commande}, std::chrono::seconds(10));
    Sortie resultat;
    resultat.statut = fin.statut;
    auto lu = json::lire(fin.sortie);
    EXPECT_TRUE(lu) << fin.sortie;
    if (lu)
      resultat.ligne = *lu;
    return resultat;
  }

  essai::DossierTemporaire dossier_essai_{"brisel-cmd-jeu"};
  fs::path racine_ = dossier_essai_.chemin();
};

TEST_F(CommandesDuJeu, SelonLeReglageEtLEtat) {
  const fs::path par_defaut = racine_ / "donnees" / "Brisel" / "Jeu";
  const fs::path ailleurs = racine_ / "Jeux" / "Brisel";
  const EtatLocal etat{1, "0.4.2-1077.gf9f19a053", "bin/Jeu.exe", {}};
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    Json etat_attendu;  // la ligne complète de etat_de_l_installation
    int statut_attendu;
    bool installe;
  };
  const Cas cas[] = {
      {.nom = "rien de réglé ni d'installé",
       .poser = [] {},
       .etat_attendu = Json{{"resultat",
                             {{"dossier", par_defaut.string()},
                              {"dossier_par_defaut", par_defaut.string()},
                              {"version_installee", nullptr},
                              {"installe", false}}}},
       .statut_attendu = 0,
       .installe = false},
      {.nom = "installé dans un dossier choisi",
       .poser =
           [&] {
             poser_le_reglage("  \"" + ailleurs.string() + "\" ");
             fs::create_directories(ailleurs / "bin");
             ASSERT_TRUE(ecrire_etat_local(ailleurs, etat));
             std::ofstream(ailleurs / "bin" / "Jeu.exe") << "MZ";
           },
       .etat_attendu = Json{{"resultat",
                             {{"dossier", ailleurs.string()},
                              {"dossier_par_defaut", par_defaut.string()},
                              {"version_installee", "0.4.2-1077.gf9f19a053"},
                              {"installe", true}}}},
       .statut_attendu = 0,
       .installe = true},
      {.nom = "exécutable effacé",
       .poser =
           [&] {
             poser_le_reglage(ailleurs.string());
             fs::create_directories(ailleurs);
             ASSERT_TRUE(ecrire_etat_local(ailleurs, etat));
           },
       .etat_attendu = Json{{"resultat",
                             {{"dossier", ailleurs.string()},
                              {"dossier_par_defaut", par_defaut.string()},
                              {"version_installee", "0.4.2-1077.gf9f19a053"},
                              {"installe", false}}}},
       .statut_attendu = 0,
       .installe = false},
      {.nom = "chemin relatif",
       .poser = [&] { poser_le_reglage(" jeux "); },
       .etat_attendu =
           Json{{"erreur", "Le dossier d'installation doit être un chemin complet : jeux"}},
       .statut_attendu = 1,
       .installe = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(racine_ / "config");
    fs::remove_all(ailleurs);
    c.poser();
    const Sortie etat_vu = lancer("etat_de_l_installation");
    EXPECT_EQ(etat_vu.statut, c.statut_attendu);
    EXPECT_EQ(etat_vu.ligne, c.etat_attendu);
    const Sortie installe = lancer("le_jeu_est_installe");
    EXPECT_EQ(installe.statut, 0);
    EXPECT_EQ(installe.ligne, (Json{{"resultat", c.installe}}));
  }
}

// Un argument hors de l'ASCII arrive entier à l'outil : un dossier « Château » (d'autres
// écritures aussi, qu'aucune page de code de l'ancien temps n'a) s'enregistre par la ligne de
// commande et se relit à l'identique.
TEST_F(CommandesDuJeu, UnArgumentHorsAsciiArriveEntier) {
  const std::string dossier =
      plateforme::texte_du_chemin(racine_ / plateforme::chemin_depuis_texte("Château ☃ Замок"));
  const essai::Execution enregistre =
      essai::executer({BRISEL_COMMANDE, "enregistrer_reglages",
                       json::ecrire_compact(Json{{"reglages", {{"dossier_du_jeu", dossier}}}})},
                      std::chrono::seconds(10));
  ASSERT_EQ(enregistre.statut, 0) << enregistre.sortie << enregistre.erreur;
  const Sortie etat_vu = lancer("etat_de_l_installation");
  EXPECT_EQ(etat_vu.statut, 0);
  EXPECT_EQ(etat_vu.ligne["resultat"]["dossier"], dossier);
}

}  // namespace
}  // namespace brisel
