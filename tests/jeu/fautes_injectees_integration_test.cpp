// Une écriture qui réussit est vraie : le vrai brisel-commande tourne sous strace, qui fait
// échouer le N-ième write (disque plein), fsync ou renommage (erreur d'entrée-sortie) de chaque
// fil, pour chaque N jusqu'au dernier appel. Jamais un succès sur des données perdues : soit une
// erreur et le fichier (ou le jeu) entier d'avant, soit un succès et le nouveau, entier, mis sur
// le disque avant et après son renommage.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "publication.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string lire(const fs::path& chemin) {
  std::ifstream entree(chemin, std::ios::binary);
  std::ostringstream tout;
  tout << entree.rdbuf();
  return tout.str();
}

struct Faute {
  const char* appels;  // les appels du système visés, comme strace les nomme
  const char* erreur;
  int numero;  // le même, pour la cause que le message doit dire
};

const Faute fautes[] = {
    {.appels = "write", .erreur = "ENOSPC", .numero = ENOSPC},
    // La mise sur le disque du volume avant le scellement (syncfs) compte aussi.
    {.appels = "fsync,fdatasync,syncfs", .erreur = "EIO", .numero = EIO},
    {.appels = "rename,renameat,renameat2", .erreur = "EIO", .numero = EIO},
};

// Une exécution sous strace : la réponse de l'outil et le journal des appels (chemins des
// descripteurs compris), et si la faute a eu lieu.
struct Essai {
  essai::Execution fin;
  std::vector<std::string> journal;
  bool injectee = false;

  [[nodiscard]] bool reussi() const {
    return fin.statut == 0 && !fin.lignes.empty() && fin.lignes.back().contains("resultat");
  }
  // Le rang du dernier renommage réussi vers `vers`, ou -1.
  [[nodiscard]] std::ptrdiff_t dernier_renommage(const std::string& vers) const {
    std::ptrdiff_t renomme = -1;
    for (std::size_t i = 0; i < journal.size(); ++i) {
      const std::string& l = journal[i];
      if (l.find("rename") != std::string::npos &&
          l.find("\"" + vers + "\"") != std::string::npos && l.ends_with("= 0"))
        renomme = static_cast<std::ptrdiff_t>(i);
    }
    return renomme;
  }
  [[nodiscard]] static bool fsync_reussi(const std::string& l, const std::string& nom) {
    return l.find("fsync(") != std::string::npos && l.find(nom + ">") != std::string::npos &&
           l.ends_with("= 0");
  }
  // Le dossier a-t-il été mis sur le disque (fsync réussi) après le dernier renommage réussi
  // vers `vers` ?
  [[nodiscard]] bool durable(const std::string& vers, const std::string& dossier) const {
    const std::ptrdiff_t renomme = dernier_renommage(vers);
    if (renomme < 0)
      return false;
    for (std::size_t i = static_cast<std::size_t>(renomme) + 1; i < journal.size(); ++i) {
      if (fsync_reussi(journal[i], "<" + dossier))
        return true;
    }
    return false;
  }
  // Le nom de travail renommé en `vers` (le premier texte entre guillemets de l'appel) a-t-il été
  // mis sur le disque avant ce renommage ?
  [[nodiscard]] bool contenu_sur_le_disque_avant(const std::string& vers) const {
    const std::ptrdiff_t renomme = dernier_renommage(vers);
    if (renomme < 0)
      return false;
    const std::string& l = journal[static_cast<std::size_t>(renomme)];
    const auto debut = l.find('"') + 1;
    const std::string travail = l.substr(debut, l.find('"', debut) - debut);
    for (std::ptrdiff_t i = 0; i < renomme; ++i) {
      if (fsync_reussi(journal[static_cast<std::size_t>(i)], "/" + travail))
        return true;
    }
    return false;
  }
};

Essai sous_strace(const fs::path& journal, const Faute& faute, int rang,
                  std::vector<std::string> commande) {
  std::vector<std::string> mots = {
      "strace",
      "-f",
      "-qq",
      "-y",
      "-o",
      journal.string(),
      "-e",
      "trace=write,fsync,fdatasync,syncfs,rename,renameat,renameat2,openat",
      "-e",
      std::string("inject=") + faute.appels + ":error=" + faute.erreur +
          ":when=" + std::to_string(rang)};
  mots.insert(mots.end(), commande.begin(), commande.end());
  Essai essai{essai::executer(mots, 120s), {}, false};
  std::istringstream lignes(lire(journal));
  for (std::string l; std::getline(lignes, l);) {
    if (l.find("(INJECTED)") != std::string::npos)
      essai.injectee = true;
    // Sans le numéro du fil en tête.
    const auto espace = l.find(' ');
    essai.journal.push_back(espace == std::string::npos ? l : l.substr(espace + 1));
  }
  return essai;
}

class FautesInjectees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace manque : outils/installer le pose";
    essai::diriger_les_dossiers_utilisateur(racine_ / "utilisateur");
  }
  essai::DossierTemporaire dossier_{"brisel-fautes"};
  const fs::path racine_ = dossier_.chemin();
};

TEST_F(FautesInjectees, EnregistrerLesReglages) {
  const Configuration configuration{"brisel.fr", ""};
  const fs::path fichier = chemin_des_reglages().value();
  Reglages ancien = reglages_par_defaut(configuration);
  ancien.volume_des_sons = 30;
  Reglages nouveau = ancien;
  nouveau.volume_des_sons = 70;
  nouveau.langue = "en";
  const std::string argument = json::ecrire_compact(Json{{"reglages", en_json(nouveau)}});
  for (const Faute& faute : fautes) {
    int injectees = 0;
    for (int rang = 1; rang < 200; ++rang) {
      SCOPED_TRACE(std::string(faute.appels) + " n° " + std::to_string(rang));
      fs::remove_all(fichier.parent_path());
      ASSERT_TRUE(ecrire_reglages(fichier, ancien));
      const std::string avant = lire(fichier);
      const Essai e = sous_strace(racine_ / "journal", faute, rang,
                                  {BRISEL_COMMANDE, "enregistrer_reglages", argument});
      const Reglages lus = lire_reglages(configuration);
      // Jamais un succès muet : un statut 0 vient avec sa réponse.
      EXPECT_TRUE(e.fin.statut != 0 || e.reussi()) << e.fin.sortie;
      if (e.reussi()) {
        EXPECT_EQ(lus, nouveau);
        EXPECT_TRUE(e.contenu_sur_le_disque_avant(fichier.filename().string())) << e.fin.sortie;
        EXPECT_TRUE(e.durable(fichier.filename().string(), fichier.parent_path().string()))
            << e.fin.sortie;
      } else {
        // Pas de succès annoncé : l'ancien fichier entier, ou le nouveau entier quand la faute
        // vient après le renommage (la mise sur le disque du dossier, la réponse elle-même).
        const std::string apres = lire(fichier);
        EXPECT_TRUE(apres == avant || lus == nouveau) << apres;
        if (!e.fin.lignes.empty() && e.fin.lignes.back().contains("erreur")) {
          EXPECT_TRUE(e.fin.lignes.back()["erreur"].get<std::string>().starts_with(
              "écriture des réglages : "))
              << e.fin.sortie;
          // La cause dite est celle de la faute, pas une autre.
          EXPECT_TRUE(e.fin.lignes.back()["erreur"].get<std::string>().ends_with(
              ": " + std::generic_category().message(faute.numero)))
              << e.fin.sortie;
        }
      }
      // Aucun nom de travail ne reste, quoi qu'il arrive.
      for (const auto& entree : fs::directory_iterator(fichier.parent_path()))
        EXPECT_EQ(entree.path().filename(), "reglages.json");
      if (!e.injectee)
        break;
      ++injectees;
    }
    // Le journal a bien vu la faute : sinon l'essai ne prouverait rien.
    EXPECT_GT(injectees, 0) << faute.appels;
  }
}

TEST_F(FautesInjectees, MettreAJourLeJeu) {
  fs::create_directories(racine_ / "hote" / "jeu");
  essai::HoteLocal hote(racine_ / "hote");
  const std::map<std::string, std::string> v1 = {{"Brisel.exe", "#!/bin/sh\necho 1\n"},
                                                 {"donnees/a.txt", std::string(20000, 'a')},
                                                 {"partira.txt", "v1 seulement"}};
  const std::map<std::string, std::string> v2 = {{"Brisel.exe", "#!/bin/sh\necho 2\n"},
                                                 {"donnees/a.txt", std::string(20000, 'a')},
                                                 {"nouveau.txt", std::string(30000, 'n')}};
  const std::vector<std::string> commande = {
      BRISEL_COMMANDE,       "--hote", hote.hote(), "--certificats", essai::HoteLocal::autorite(),
      "mettre_a_jour_le_jeu"};
  const fs::path jeu = trouver_dossier_du_jeu(hote.configuration()).value();
  const fs::path ancien = jeu.string() + ".ancien";
  const Manifeste m1 = essai::publier(racine_ / "hote", hote.url(""), "v1", v1, {"Un."});
  ASSERT_EQ(essai::executer(commande, 60s).statut, 0);
  ASSERT_FALSE(essai::ecart_avec(jeu, m1));
  const fs::path modele = racine_ / "v1-installee";
  fs::copy(jeu, modele, fs::copy_options::recursive);
  const Manifeste m2 = essai::publier(racine_ / "hote", hote.url(""), "v2", v2, {"Deux."});
  for (const Faute& faute : fautes) {
    int injectees = 0;
    for (int rang = 1; rang < 400; ++rang) {
      SCOPED_TRACE(std::string(faute.appels) + " n° " + std::to_string(rang));
      for (const fs::path& p : {jeu, ancien, fs::path(jeu.string() + ".maj")})
        fs::remove_all(p);
      fs::copy(modele, jeu, fs::copy_options::recursive);
      const Essai e = sous_strace(racine_ / "journal", faute, rang, commande);
      // Jamais un succès muet : un statut 0 vient avec sa réponse.
      EXPECT_TRUE(e.fin.statut != 0 || e.reussi()) << e.fin.sortie;
      if (e.reussi()) {
        EXPECT_FALSE(essai::ecart_avec(jeu, m2));
        EXPECT_TRUE(e.durable(jeu.string(), jeu.parent_path().string())) << e.fin.sortie;
        // L'état qui se porte garant de la nouvelle version, sur le disque avant son renommage.
        EXPECT_TRUE(e.contenu_sur_le_disque_avant(std::string(nom_du_fichier_d_etat)))
            << e.fin.sortie;
        EXPECT_EQ(lire_etat_local(jeu).value().version, m2.version);
      } else {
        // Un échec laisse le jeu entier d'avant, le nouveau entier, ou l'ancien intact à côté
        // (entre les deux renommages) : la course suivante le reprend.
        const auto etat = lire_etat_local(fs::exists(jeu) ? jeu : ancien);
        ASSERT_TRUE(etat) << e.fin.sortie;
        const Manifeste& attendu = etat->version == m2.version ? m2 : m1;
        EXPECT_FALSE(essai::ecart_avec(fs::exists(jeu) ? jeu : ancien, attendu));
      }
      // Sans faute, la course suivante aboutit à la nouvelle version, exacte.
      const essai::Execution reprise = essai::executer(commande, 60s);
      EXPECT_EQ(reprise.statut, 0) << reprise.sortie << reprise.erreur;
      EXPECT_FALSE(essai::ecart_avec(jeu, m2));
      if (!e.injectee)
        break;
      ++injectees;
    }
    // Le journal a bien vu la faute : sinon l'essai ne prouverait rien.
    EXPECT_GT(injectees, 0) << faute.appels;
  }
}

}  // namespace
}  // namespace brisel
