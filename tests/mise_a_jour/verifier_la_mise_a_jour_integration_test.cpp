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

  // La place libre du volume change d'un instant à l'autre : on reprend celle que la ligne
  // donne, après avoir vu que c'est un nombre.
  static Json attendu(const Sortie& s, bool disponible, const Json& installee, std::uint64_t octets,
                      std::uint64_t necessaires) {
    Json libres = nullptr;
    if (s.ligne.contains("resultat") && s.ligne["resultat"].is_object() &&
        s.ligne["resultat"].contains("octets_libres_sur_le_disque")) {
      libres = s.ligne["resultat"]["octets_libres_sur_le_disque"];
    }
    EXPECT_TRUE(libres.is_number_unsigned()) << json::ecrire_compact(s.ligne);
    return Json{{"resultat",
                 {{"disponible", disponible},
                  {"version_installee", installee},
                  {"version_disponible", version},
                  {"octets_a_telecharger", octets},
                  {"telechargement_au_plus", false},
                  {"octets_necessaires_sur_le_disque", necessaires},
                  {"octets_libres_sur_le_disque", libres}}}};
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
  EXPECT_EQ(json::ecrire_compact(s.ligne),
            json::ecrire_compact(attendu(s, true, nullptr, octets_, octets_)));
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/manifeste.json"});
}

TEST_F(VerifierLaMiseAJour, DossierAbsentToutATelecharger) {
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(s.ligne, attendu(s, true, nullptr, octets_, octets_));
  EXPECT_FALSE(fs::exists(dossier_du_jeu_));  // la vérification n'écrit rien
}

TEST_F(VerifierLaMiseAJour, InstallationExacteRienDisponible) {
  installer_exactement();
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(json::ecrire_compact(s.ligne), json::ecrire_compact(attendu(s, false, version, 0, 0)));
}

TEST_F(VerifierLaMiseAJour, UnFichierAbimeEstATelecharger) {
  installer_exactement();
  std::ofstream(dossier_du_jeu_ / "data" / "carte.pak", std::ios::app) << "x";
  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  EXPECT_EQ(s.ligne, attendu(s, true, version, 5000, 5000));
}

// Une version qui reprend des fichiers en place ou déplacés (liés en dur, ils ne coûtent rien),
// en apporte un nouveau, et dont une course interrompue a laissé un fichier complet et un
// partiel dans le dossier temporaire : seuls le partiel et ce qui n'y est pas encore comptent.
TEST_F(VerifierLaMiseAJour, LaPlaceNecessaireCompteCeQuiResteAPoser) {
  installer_exactement();
  const std::string neuf(700, 'n');
  const std::string deplace = publies[2].second;  // même contenu, nouveau chemin
  const std::string long_(3000, 'l');
  Json fichiers = Json::array();
  for (const auto& [chemin, contenu] : publies) {
    if (chemin != "Données/île.pak")
      fichiers.push_back(
          {{"chemin", chemin}, {"taille", contenu.size()}, {"empreinte", sha256_hex(contenu)}});
  }
  for (const auto& [chemin, contenu] : std::vector<std::pair<std::string, std::string>>{
           {"Données/déplacée.pak", deplace}, {"neuf.pak", neuf}, {"long.pak", long_}}) {
    fichiers.push_back(
        {{"chemin", chemin}, {"taille", contenu.size()}, {"empreinte", sha256_hex(contenu)}});
  }
  const Json manifeste{{"format", 1},
                       {"version", "0.4.3-1100.gabcdef0"},
                       {"base", url_des_publications(hote_->configuration()) + "0.4.3/"},
                       {"executable", "Brisel.exe"},
                       {"commit", "0123456789abcdef0123456789abcdef01234567"},
                       {"fichiers", fichiers}};
  std::ofstream(racine_ / "web" / "jeu" / "manifeste.json") << json::ecrire_indente(manifeste);
  const fs::path temporaire = dossier_du_jeu_.parent_path() / "Jeu.maj";
  fs::create_directories(temporaire);
  std::ofstream(temporaire / "neuf.pak", std::ios::binary) << neuf;             // complet
  std::ofstream(temporaire / "long.pak", std::ios::binary) << long_.substr(9);  // partiel

  const Sortie s = lancer();
  EXPECT_EQ(s.statut, 0) << s.erreur;
  ASSERT_TRUE(s.ligne.contains("resultat")) << json::ecrire_compact(s.ligne);
  const Json& r = s.ligne["resultat"];
  EXPECT_EQ(r["octets_a_telecharger"], 700u + 3000u);
  EXPECT_EQ(r["octets_necessaires_sur_le_disque"], 3000u);
  EXPECT_TRUE(r["octets_libres_sur_le_disque"].is_number_unsigned());
  EXPECT_GT(r["octets_libres_sur_le_disque"].get<std::uint64_t>(), 0u);
  // Les deux nouvelles clés ferment l'enregistrement, dans cet ordre.
  const std::string texte = json::ecrire_compact(s.ligne);
  EXPECT_LT(texte.find("\"octets_a_telecharger\""),
            texte.find("\"octets_necessaires_sur_le_disque\""));
  EXPECT_LT(texte.find("\"octets_necessaires_sur_le_disque\""),
            texte.find("\"octets_libres_sur_le_disque\""));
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
