// La commande `verifier_la_mise_a_jour` par le vrai outil brisel-commande, contre l'hôte
// local, les dossiers XDG pointés sur un dossier temporaire.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "hote_local.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/manifeste.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using essai::HoteLocal;
using essai::sha256_hex;

constexpr const char* version = "0.4.2-1077.gf9f19a053";

// Les fichiers de la version publiée : chemin et contenu.
const std::vector<std::pair<std::string, std::string>> publies = {
    {"Brisel.exe", "MZ le jeu"},
    {"data/carte.pak", std::string(5000, 'c')},
    {"Données/île.pak", "une île"},
};

struct Sortie {
  int statut = -1;
  Json ligne;
  std::string erreur;  // la sortie d'erreur de l'outil
};

class VerifierLaMiseAJour : public ::testing::Test {
 protected:
  void SetUp() override {
    essai::diriger_les_dossiers_utilisateur(racine_);
    dossier_du_jeu_ = racine_ / "donnees" / "Brisel" / "Jeu";
    fs::create_directories(racine_ / "web" / "jeu");
    hote_ = std::make_unique<HoteLocal>(racine_ / "web");

    Json fichiers = Json::array();
    for (const auto& [chemin, contenu] : publies) {
      fichiers.push_back(
          {{"chemin", chemin}, {"taille", contenu.size()}, {"empreinte", sha256_hex(contenu)}});
      octets_ += contenu.size();
    }
    const Json manifeste{{"format", 1},
                         {"version", version},
                         {"base", url_des_publications(hote_->configuration()) + "0.4.2/"},
                         {"executable", "Brisel.exe"},
                         {"commit", "0123456789abcdef0123456789abcdef01234567"},
                         {"fichiers", fichiers}};
    std::ofstream(racine_ / "web" / "jeu" / "manifeste.json") << json::ecrire_indente(manifeste);
  }
  void TearDown() override { hote_.reset(); }

  // Installe exactement la version publiée, comme le ferait une mise à jour.
  void installer_exactement() {
    EtatLocal etat{1, version, "Brisel.exe", {}};
    for (const auto& [chemin, contenu] : publies) {
      const fs::path p = dossier_du_jeu_ / fs::path(std::u8string(chemin.begin(), chemin.end()));
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << contenu;
      etat.fichiers.push_back({chemin, contenu.size(), essai::sha256(contenu),
                               modifie_le(plateforme::etat_sans_suivre(p).value())});
    }
    ASSERT_TRUE(ecrire_etat_local(dossier_du_jeu_, etat));
  }

  // Lance l'outil contre l'hôte local, attend sa fin (30 s au plus) et lit sa ligne.
  Sortie lancer() {
    const essai::Execution fin =
        essai::executer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                         HoteLocal::autorite(), "verifier_la_mise_a_jour"},
                        std::chrono::seconds(30));
    Sortie resultat;
    resultat.statut = fin.statut;
    resultat.erreur = fin.erreur;
    auto lu = json::lire(fin.sortie);
    EXPECT_TRUE(lu) << fin.sortie;
    if (lu)
      resultat.ligne = *lu;
    return resultat;
  }

  static Json attendu(bool disponible, const Json& installee, std::uint64_t octets) {
    return Json{{"resultat",
                 {{"disponible", disponible},
                  {"version_installee", installee},
                  {"version_disponible", version},
                  {"octets_a_telecharger", octets}}}};
  }

  essai::DossierTemporaire dossier_essai_{"brisel-verifier"};
  fs::path racine_ = dossier_essai_.chemin();
  fs::path dossier_du_jeu_;
  std::unique_ptr<HoteLocal> hote_;
  std::uint64_t octets_ = 0;
};

TEST_F(VerifierLaMiseAJour, DossierVideToutATelecharger) {
  fs::create_directories(dossier_du_jeu_);
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  // Les clés dans leur ordre : la ligne entière est comparée en texte.
  EXPECT_EQ(json::ecrire_compact(s.ligne), json::ecrire_compact(attendu(true, nullptr, octets_)));
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/manifeste.json"});
}

TEST_F(VerifierLaMiseAJour, DossierAbsentToutATelecharger) {
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(s.ligne, attendu(true, nullptr, octets_));
  EXPECT_FALSE(fs::exists(dossier_du_jeu_));  // la vérification n'écrit rien
}

TEST_F(VerifierLaMiseAJour, InstallationExacteRienDisponible) {
  installer_exactement();
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(json::ecrire_compact(s.ligne), json::ecrire_compact(attendu(false, version, 0)));
}

TEST_F(VerifierLaMiseAJour, UnFichierAbimeEstATelecharger) {
  installer_exactement();
  std::ofstream(dossier_du_jeu_ / "data" / "carte.pak", std::ios::app) << "x";
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(s.ligne, attendu(true, version, 5000));
}

TEST_F(VerifierLaMiseAJour, ManifesteInjoignableDonneLeCode) {
  installer_exactement();
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"statut", 404}});
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 1);
  EXPECT_EQ(s.ligne, (Json{{"erreur", "MANIFESTE_INJOIGNABLE"}}));
  EXPECT_EQ(s.erreur, "mise à jour : manifeste injoignable : le serveur a répondu 404\n");
}

TEST_F(VerifierLaMiseAJour, DossierMalRegleDonneLeMessageSansRequete) {
  const fs::path reglages = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
  fs::create_directories(reglages.parent_path());
  std::ofstream(reglages) << R"({"dossier_du_jeu": "Jeux"})";
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 1);
  EXPECT_EQ(s.ligne,
            (Json{{"erreur", "Le dossier d'installation doit être un chemin complet : Jeux"}}));
  EXPECT_TRUE(hote_->journal().empty());
}

}  // namespace
}  // namespace brisel
