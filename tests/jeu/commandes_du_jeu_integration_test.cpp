// Les commandes `etat_de_l_installation`, `le_jeu_est_installe` et `ouvrir_le_dossier_du_jeu`
// par le vrai outil brisel-commande, les dossiers XDG pointés sur un dossier temporaire.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// Le dossier du jeu s'ouvre dans le gestionnaire de fichiers du bureau ; un dossier qui manque
// est dit en français, sans rien lancer.
TEST_F(CommandesDuJeu, OuvrirLeDossierDuJeu) {
  const fs::path dossier = racine_ / plateforme::chemin_depuis_texte("Jeux à moi");
  poser_le_reglage(plateforme::texte_du_chemin(dossier));
  const Sortie absent = lancer("ouvrir_le_dossier_du_jeu");
  EXPECT_EQ(absent.statut, 1);
  EXPECT_EQ(absent.ligne,
            (Json{{"erreur", "Le dossier du jeu " + plateforme::texte_du_chemin(dossier) +
                                 " n'existe pas : installez le jeu ou choisissez un autre "
                                 "dossier."}}));
#ifdef _WIN32
  // Sous Wine, l'explorateur ouvrirait une fenêtre que rien ne referme : seul le refus s'éprouve.
  GTEST_SKIP() << "gestionnaire de fichiers non éprouvé sous Wine";
#else
  // Un faux gestionnaire, déclaré pour les dossiers dans les associations XDG de l'essai
  // seulement : il note ce qu'il reçoit.
  const fs::path recus = racine_ / "recus";
  const fs::path script = racine_ / "faux-gestionnaire.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recus.string() << "'\n";
  ::chmod(script.c_str(), 0700);
  fs::create_directories(racine_ / "donnees" / "applications");
  std::ofstream(racine_ / "donnees" / "applications" / "faux-gestionnaire.desktop")
      << "[Desktop Entry]\nType=Application\nName=Faux gestionnaire\nExec=\"" << script.string()
      << "\" %f\nMimeType=inode/directory;\n";
  std::ofstream(racine_ / "config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=faux-gestionnaire.desktop\n";
  fs::create_directories(dossier);
  const Sortie ouvert = lancer("ouvrir_le_dossier_du_jeu");
  EXPECT_EQ(ouvert.statut, 0);
  EXPECT_EQ(ouvert.ligne, (Json{{"resultat", nullptr}}));
  // Le gestionnaire est lancé sans être attendu : sa note vient peu après.
  std::string note;
  for (int essai = 0; essai < 200 && note.empty(); ++essai) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream lu(recus);
    std::getline(lu, note);
  }
  EXPECT_EQ(note, dossier.string());
#endif
}

}  // namespace
}  // namespace brisel
