// Le plafond de débit contre le vrai hôte local : une mise à jour plafonnée prend au moins le
// temps que son débit impose et s'installe juste ; deux clients qui partagent un limiteur se
// partagent son débit. Seules des bornes basses sont vérifiées, jamais une durée maximale.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "plateforme/debit.hpp"
#include "publication.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

// Un contenu qui ne se répète pas d'un fichier à l'autre.
std::string contenu(std::size_t taille, char graine) {
  std::string s(taille, '\0');
  std::uint32_t x = static_cast<unsigned char>(graine) * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class PlafondDeDebit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-debit");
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
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path utilisateur_;
};

TEST_F(PlafondDeDebit, UneInstallationPlafonneePrendSonTempsEtResteExacte) {
  // 3 Mo sous 1 Mo/s : au moins 3 s moins ce que le seau plein laisse passer d'emblée (50 ms
  // et un paquet) ; la borne est prise large, à 2,5 s.
  const std::map<std::string, std::string> fichiers = {
      {"Brisel.exe", "#!/bin/sh\necho plafonne\n"},
      {"donnees/gros.pak", contenu(2'000'000, 'g')},
      {"donnees/moyen.pak", contenu(1'000'000, 'm')},
  };
  const Manifeste m =
      essai::publier(*racine_ / "hote", hote_->url(""), "plafonnee", fichiers, {"Plafonnée."});
  const Configuration configuration = hote_->configuration();
  Reglages reglages = lire_reglages(configuration);
  reglages.debit_max_ko_s = 1000;
  ASSERT_TRUE(enregistrer_reglages(reglages));

  const auto debut = Horloge::now();
  auto installe = mettre_a_jour_le_jeu(configuration, [](const Progression&) {});
  const auto duree = Horloge::now() - debut;
  ASSERT_TRUE(installe) << std::get<std::string>(installe.error());
  EXPECT_GE(duree, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()
                           << " ms pour 3 Mo sous 1 Mo/s";
  const fs::path jeu = trouver_dossier_du_jeu(configuration).value();
  const auto ecart = essai::ecart_avec(jeu, m);
  EXPECT_FALSE(ecart) << *ecart;
}

TEST_F(PlafondDeDebit, UnPlafondEnregistrePendantLaCourseVautAussitot) {
  // 1 Mo, parti sous 1 Mo/s (1 s) ; dès le premier événement du téléchargement, le joueur
  // enregistre 200 ko/s : le reste, près de 900 ko, prend alors plus de 4 s. Borne large : 2,5 s.
  const std::map<std::string, std::string> fichiers = {
      {"Brisel.exe", "#!/bin/sh\n"},
      {"gros.pak", contenu(1'000'000, 'c')},
  };
  const Manifeste m =
      essai::publier(*racine_ / "hote", hote_->url(""), "changee", fichiers, {"Changée."});
  const Configuration configuration = hote_->configuration();
  Reglages reglages = lire_reglages(configuration);
  reglages.debit_max_ko_s = 1000;
  ASSERT_TRUE(enregistrer_reglages(reglages));

  bool change = false;
  std::expected<void, std::string> enregistre;
  const auto debut = Horloge::now();
  auto installe = mettre_a_jour_le_jeu(configuration, [&](const Progression& p) {
    if (p.etape == "telechargement" && !change) {
      change = true;
      reglages.debit_max_ko_s = 200;
      enregistre = enregistrer_reglages(reglages);
    }
  });
  const auto duree = Horloge::now() - debut;
  ASSERT_TRUE(installe) << std::get<std::string>(installe.error());
  ASSERT_TRUE(change);
  ASSERT_TRUE(enregistre) << enregistre.error();
  EXPECT_GE(duree, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()
                           << " ms pour 1 Mo passé de 1 Mo/s à 200 ko/s";
  const auto ecart = essai::ecart_avec(trouver_dossier_du_jeu(configuration).value(), m);
  EXPECT_FALSE(ecart) << *ecart;
}

TEST_F(PlafondDeDebit, DeuxClientsPartagentLeDebitDuMemeLimiteur) {
  // Deux transferts d'1 Mo en même temps, chacun par son client, sous un seul plafond d'1 Mo/s :
  // ensemble au moins 2 s moins le seau (borne large : 1,7 s).
  const std::string corps = contenu(1'000'000, 'p');
  std::ofstream(*racine_ / "hote" / "part.bin", std::ios::binary) << corps;
  auto limiteur = std::make_shared<plateforme::LimiteurDeDebit>(1'000'000);
  const auto telecharger = [&](std::expected<plateforme::ReponseHttp, plateforme::Erreur>& rendu) {
    auto client = plateforme::ClientHttp::creer(hote_->configuration().reglages_http()).value();
    client.limiter_le_debit(limiteur);
    rendu = client.envoyer_et_lire({.url = hote_->url("/part.bin")}, 2'000'000);
  };
  std::expected<plateforme::ReponseHttp, plateforme::Erreur> a =
      std::unexpected(plateforme::Erreur(plateforme::GenreDErreur::autre, "pas lancé"));
  auto b = a;
  const auto debut = Horloge::now();
  std::thread premier([&] { telecharger(a); });
  std::thread second([&] { telecharger(b); });
  premier.join();
  second.join();
  const auto duree = Horloge::now() - debut;
  for (const auto* r : {&a, &b}) {
    ASSERT_TRUE(*r) << r->error().message;
    EXPECT_EQ((*r)->statut, 200);
    EXPECT_TRUE((*r)->corps == corps);
  }
  EXPECT_GE(duree, 1700ms) << std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()
                           << " ms pour 2 Mo sous 1 Mo/s";
}

}  // namespace
}  // namespace brisel
