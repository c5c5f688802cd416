// La session gardée dans le vrai Gestionnaire d'identification (sous Wine), contre le service
// des comptes de l'hôte local : elle n'est remplacée ou oubliée que pour le jeton de la
// requête, une nouvelle qui ne peut être gardée est révoquée, la déconnexion révoque puis
// oublie. Sous Linux, ces cas tournent contre un vrai Service des secrets dans tests_comptes
// (comptes_trousseau_test.cpp), qui démarre son propre bus et son trousseau.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "comptes/commandes_des_comptes.hpp"
#include "comptes/session.hpp"
#include "hote_local.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;

const std::string jeton_a = std::string(43, 'A');
const std::string jeton_b = std::string(42, 'B') + "-";

class SessionDuCoffre : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "sous Linux, ces cas tournent dans tests_comptes, contre un vrai Service des "
                    "secrets";
#endif
    racine_ =
        std::filesystem::path(BRISEL_DOSSIER_ESSAIS) /
        (std::string("session-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(racine_);
    std::filesystem::create_directories(racine_);
    hote_.emplace(racine_);
    oublier_la_session();
  }
  void TearDown() override {
    oublier_la_session();
    hote_.reset();
    std::error_code ignore;
    std::filesystem::remove_all(racine_, ignore);
  }

  // Les requêtes reçues par le service des comptes depuis le dernier effacement.
  [[nodiscard]] Json requetes() const {
    auto client = plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()}).value();
    auto reponse = client.envoyer_et_lire({.url = hote_->url("/_controle/requetes")}, 1 << 24);
    return json::lire(reponse.value().corps).value();
  }

  std::filesystem::path racine_;
  std::optional<HoteLocal> hote_;
};

TEST_F(SessionDuCoffre, UnNonConnecteNOublieQueLaSessionDuJetonDeLaRequete) {
  ASSERT_TRUE(garder_la_session({jeton_b, 1, "b", "", false}));
  const ErreurRequete non_connecte{ErreurRequete::Cas::non_connecte,
                                   erreur_compte("non_connecte", "session expirée")};
  // Un autre jeton, ou aucun : la session gardée reste.
  for (const std::optional<std::string>& jeton :
       {std::optional<std::string>(jeton_a), std::optional<std::string>()}) {
    SCOPED_TRACE(jeton.value_or("sans jeton"));
    EXPECT_EQ(vers_erreur_compte_en_oubliant(non_connecte, jeton).code, "non_connecte");
    ASSERT_TRUE(charger_la_session().has_value());
    EXPECT_EQ(charger_la_session()->session, jeton_b);
  }
  // Son jeton : elle est oubliée.
  (void)vers_erreur_compte_en_oubliant(non_connecte, jeton_b);
  EXPECT_EQ(charger_la_session(), std::nullopt);
}

TEST_F(SessionDuCoffre, UnNonConnecteEnRetardNEffacePasLaSessionGardeeEntreTemps) {
  ASSERT_TRUE(garder_la_session({jeton_a, 1, "a", "", false}));
  hote_->regle({{"chemin", "/comptes/v1/moi"},
                {"attente_ms", 1500},
                {"statut", 401},
                {"corps", R"({"erreur":"session_invalide"})"},
                {"fois", 1}});
  const Configuration configuration = hote_->configuration();
  auto lente = std::async(std::launch::async, [&] { return etat_des_comptes(configuration); });
  std::this_thread::sleep_for(400ms);
  const SessionGardee suivante{jeton_b, 2, "b", "", false};
  ASSERT_TRUE(garder_la_session(suivante));
  ASSERT_EQ(lente.wait_for(60s), std::future_status::ready);
  (void)lente.get();
  EXPECT_EQ(charger_la_session(), suivante);
}

TEST_F(SessionDuCoffre, UneNouvelleSessionNonGardeeEstRevoqueeEtLAncienneReste) {
  const SessionGardee avant{jeton_a, 1, "avant", "", false};
  ASSERT_TRUE(garder_la_session(avant));
  // Un avatar si long que le Gestionnaire d'identification ne peut garder l'enregistrement.
  const Json reponse = {
      {"session", jeton_b},
      {"compte",
       {{"pseudo", "bohort"}, {"avatar", "https://cdn.discordapp.com/" + std::string(1300, 'a')}}}};
  hote_->effacer();
  const auto refus = ouvrir_la_session(reponse, hote_->configuration());
  ASSERT_FALSE(refus.has_value());
  EXPECT_TRUE(refus.error().message.starts_with("La session n'a pas pu être gardée : "));
  EXPECT_EQ(charger_la_session(), avant);
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 1u) << recues.dump();
  EXPECT_EQ(recues[0]["chemin"], "/comptes/v1/deconnexion");
  EXPECT_EQ(recues[0]["autorisation"], "Bearer " + jeton_b);
}

TEST_F(SessionDuCoffre, LaDeconnexionRevoqueAvecLeJetonGardePuisLOublie) {
  ASSERT_TRUE(garder_la_session({jeton_a, 1, "a", "", false}));
  hote_->effacer();
  ASSERT_TRUE(deconnecter(hote_->configuration()).has_value());
  EXPECT_EQ(charger_la_session(), std::nullopt);
  const Json recues = requetes();
  ASSERT_EQ(recues.size(), 1u) << recues.dump();
  EXPECT_EQ(recues[0]["chemin"], "/comptes/v1/deconnexion");
  EXPECT_EQ(recues[0]["autorisation"], "Bearer " + jeton_a);
  // Plus rien de gardé : rien à envoyer, rien n'échoue.
  ASSERT_TRUE(deconnecter(hote_->configuration()).has_value());
  EXPECT_EQ(requetes().size(), 1u);
}

}  // namespace
}  // namespace brisel
