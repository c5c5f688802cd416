// Les transferts menés d'avance contre l'hôte local : les fichiers suivants partent avant leur
// tour et finissent parfois avant, mais chacun est posé et compté dans l'ordre du manifeste ; le
// premier échec dans cet ordre est celui de la course ; plusieurs requêtes sont en vol à la
// fois, jamais plus de seize ; un arrêt demandé garde les préfixes, que la course suivante
// reprend. Sous Linux, contre un vrai serveur HTTP/2, les transferts partagent une connexion.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commun/noms_reserves.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "hote_local.hpp"
#include "mise_a_jour/telechargement.hpp"
#include "processus.hpp"
#include "publication.hpp"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brisel {
namespace {

using essai::HoteLocal;
using essai::lire_tout;
using essai::sha256;
namespace fs = std::filesystem;

std::string contenu_varie(std::size_t taille, std::uint32_t graine) {
  std::string octets(taille, '\0');
  std::uint32_t x = graine;
  for (char& c : octets) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return octets;
}

class TransfertsDAvance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-avance");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "jeu");
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https);
  }
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override {
    hote_->effacer();
    dossier_ =
        *racine_ /
        ("dest-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dossier_);
    fs::create_directories(dossier_);
    client_.emplace(creer_client_de_telechargement(hote_->configuration()).value());
  }

  static FichierDuManifeste servir(const std::string& chemin, const std::string& contenu) {
    essai::ecrire_tout(*racine_ / "jeu" / fs::u8path(chemin), contenu);
    return {chemin, contenu.size(), sha256(contenu)};
  }
  static Manifeste manifeste_de(std::vector<FichierDuManifeste> fichiers, const std::string& base) {
    Manifeste m;
    m.format = 1;
    m.base = base;
    m.executable = "Brisel.exe";
    m.fichiers = std::move(fichiers);
    return m;
  }
  static PlanDeMiseAJour tout_telecharger(const Manifeste& m) {
    PlanDeMiseAJour plan;
    for (const auto& f : m.fichiers) {
      plan.actions.emplace_back(Telecharger{f.chemin});
      plan.octets_a_telecharger += f.taille;
    }
    return plan;
  }
  static fs::path travail_de(const fs::path& destination) {
    fs::path travail = destination;
    travail += suffixe_de_travail;
    return travail;
  }

  // `observer` voit chaque progression signalée, sur le fil qui pose.
  std::expected<void, std::string> poser(
      const Manifeste& m, const std::atomic<bool>* arret = nullptr,
      std::function<void(std::uint64_t, std::uint64_t)> observer = {}) {
    const PlanDeMiseAJour plan = tout_telecharger(m);
    compteurs_ = {.faits = 0, .total = plan.octets_a_telecharger};
    signaux_.clear();
    return poser_les_fichiers(
        plan, m, dossier_, *client_, compteurs_,
        [&](std::string_view etape, std::uint64_t faits, std::uint64_t total) {
          EXPECT_EQ(etape, "telechargement");
          signaux_.emplace_back(faits, total);
          if (observer)
            observer(faits, total);
        },
        nullptr, arret);
  }

  // La progression ne recule jamais, ne dépasse jamais le total, et ne l'atteint qu'à la fin.
  void verifier_la_progression(bool jusqu_au_bout) const {
    ASSERT_FALSE(signaux_.empty());
    for (std::size_t i = 0; i < signaux_.size(); ++i) {
      SCOPED_TRACE("signal " + std::to_string(i));
      EXPECT_LE(signaux_[i].first, signaux_[i].second);
      if (i > 0) {
        EXPECT_GE(signaux_[i].first, signaux_[i - 1].first);
      }
      if (i + 1 < signaux_.size() || !jusqu_au_bout) {
        EXPECT_LT(signaux_[i].first, signaux_[i].second);
      }
    }
    if (jusqu_au_bout) {
      EXPECT_EQ(signaux_.back().first, signaux_.back().second);
    }
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path dossier_;
  std::optional<ClientDeTelechargement> client_;
  CompteursDeTelechargement compteurs_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> signaux_;
};

TEST_F(TransfertsDAvance, LesSuivantsFinissentAvantMaisSontPosesDansLOrdre) {
  // Les premiers fichiers sont retenus par l'hôte, les derniers non : ceux-ci finissent avant.
  std::vector<FichierDuManifeste> fichiers;
  for (int i = 0; i < 6; ++i) {
    const std::string nom = "ordre/f" + std::to_string(i) + ".pak";
    fichiers.push_back(servir(nom, contenu_varie(20'000 + 1000 * i, 10 + i)));
  }
  hote_->regle({{"chemin", "/jeu/ordre/f0.pak"}, {"attente_ms", 900}});
  hote_->regle({{"chemin", "/jeu/ordre/f1.pak"}, {"attente_ms", 600}});
  const Manifeste m = manifeste_de(fichiers, hote_->url("/jeu/"));

  // À chaque signal, les fichiers posés sont un début du manifeste ; et un fichier suivant a
  // été vu complet et vérifié sous son nom de travail avant que le premier ne soit posé.
  bool suivant_fini_avant = false;
  auto observer = [&](std::uint64_t, std::uint64_t) {
    bool encore_pose = true;
    for (std::size_t i = 0; i < fichiers.size(); ++i) {
      const fs::path destination = dossier_ / fichiers[i].chemin;
      const bool pose = fs::exists(destination);
      SCOPED_TRACE(fichiers[i].chemin);
      EXPECT_TRUE(encore_pose || !pose) << "posé avant un fichier qui le précède";
      encore_pose = encore_pose && pose;
      std::error_code sans_erreur;
      if (i >= 2 && !fs::exists(dossier_ / fichiers[0].chemin) &&
          fs::file_size(travail_de(destination), sans_erreur) == fichiers[i].taille) {
        suivant_fini_avant = true;
      }
    }
  };
  auto pose = poser(m, nullptr, observer);
  ASSERT_TRUE(pose) << pose.error();
  EXPECT_TRUE(suivant_fini_avant);
  for (std::size_t i = 0; i < fichiers.size(); ++i) {
    SCOPED_TRACE(fichiers[i].chemin);
    EXPECT_EQ(sha256(lire_tout(dossier_ / fichiers[i].chemin)), fichiers[i].empreinte);
    EXPECT_FALSE(fs::exists(travail_de(dossier_ / fichiers[i].chemin)));
  }
  verifier_la_progression(true);
  EXPECT_EQ(compteurs_.faits, compteurs_.total);
  // Les retenus ont été servis en même temps que d'autres.
  EXPECT_GE(hote_->simultanees().max, 2u);
}

TEST_F(TransfertsDAvance, LePremierEchecDansLOrdreEstCeluiDeLaCourse) {
  const FichierDuManifeste a = servir("echec/a.pak", contenu_varie(30'000, 1));
  const FichierDuManifeste b = servir("echec/b.pak", contenu_varie(30'000, 2));
  const FichierDuManifeste c = servir("echec/c.pak", contenu_varie(30'000, 3));
  const FichierDuManifeste d = servir("echec/d.pak", contenu_varie(30'000, 4));
  // a échoue tard, c tout de suite : c'est a qui fait échouer la course.
  hote_->regle({{"chemin", "/jeu/echec/a.pak"}, {"attente_ms", 700}, {"statut", 404}});
  hote_->regle({{"chemin", "/jeu/echec/c.pak"}, {"statut", 500}});
  const Manifeste m = manifeste_de({a, b, c, d}, hote_->url("/jeu/"));
  auto premiere = poser(m);
  ASSERT_FALSE(premiere);
  EXPECT_EQ(premiere.error(), "téléchargement de echec/a.pak impossible : le serveur répond 404");
  verifier_la_progression(false);
  // Rien n'est posé après l'échec ; b, fini d'avance, reste vérifié sous son nom de travail.
  for (const auto* f : {&a, &b, &c, &d})
    EXPECT_FALSE(fs::exists(dossier_ / f->chemin)) << f->chemin;
  EXPECT_EQ(lire_tout(travail_de(dossier_ / b.chemin)), lire_tout(*racine_ / "jeu" / b.chemin));

  // La course suivante ne redemande pas b : son fichier de travail complet suffit.
  hote_->effacer();
  auto seconde = poser(m);
  ASSERT_TRUE(seconde) << seconde.error();
  // (d a pu finir d'avance lui aussi, ou s'arrêter avec l'échec : il est demandé ou non.)
  const auto journal = hote_->journal();
  const std::set<std::string> demandes(journal.begin(), journal.end());
  EXPECT_TRUE(demandes.contains("/jeu/echec/a.pak"));
  EXPECT_FALSE(demandes.contains("/jeu/echec/b.pak"));
  EXPECT_TRUE(demandes.contains("/jeu/echec/c.pak"));
  for (const auto* f : {&a, &b, &c, &d})
    EXPECT_EQ(sha256(lire_tout(dossier_ / f->chemin)), f->empreinte) << f->chemin;
  verifier_la_progression(true);
}

// Un fichier suivant bloqué sur un hôte muet ne retient pas l'échec d'un fichier d'avant : la
// course le rend bien avant le délai de silence de 30 s, et le préfixe reçu reste.
TEST_F(TransfertsDAvance, UnTransfertMuetNeRetientPasLEchecDUnFichierDAvant) {
  const FichierDuManifeste a = servir("muet/a.pak", contenu_varie(30'000, 5));
  const FichierDuManifeste b = servir("muet/b.pak", contenu_varie(30'000, 6));
  const FichierDuManifeste c = servir("muet/c.pak", contenu_varie(30'000, 7));
  hote_->regle({{"chemin", "/jeu/muet/a.pak"}, {"attente_ms", 1000}, {"statut", 404}});
  hote_->regle({{"chemin", "/jeu/muet/b.pak"}, {"silence_apres", 10'000}, {"silence_ms", 60000}});
  hote_->regle({{"chemin", "/jeu/muet/c.pak"}, {"attente_ms", 60000}});
  const Manifeste m = manifeste_de({a, b, c}, hote_->url("/jeu/"));
  const auto debut = std::chrono::steady_clock::now();
  auto pose = poser(m);
  const auto duree = std::chrono::steady_clock::now() - debut;
  ASSERT_FALSE(pose);
  EXPECT_EQ(pose.error(), "téléchargement de muet/a.pak impossible : le serveur répond 404");
  // Une borne de comportement, loin des 30 s de silence admis, pas une mesure de vitesse.
  EXPECT_LT(duree, std::chrono::seconds(10));
  const fs::path travail = travail_de(dossier_ / b.chemin);
  ASSERT_TRUE(fs::is_regular_file(travail));
  EXPECT_EQ(lire_tout(travail), lire_tout(*racine_ / "jeu" / b.chemin).substr(0, 10'000));
  for (const auto* f : {&a, &b, &c})
    EXPECT_FALSE(fs::exists(dossier_ / f->chemin)) << f->chemin;
}

TEST_F(TransfertsDAvance, LeNombreEnVolGranditSansPasserSeize) {
  // Chaque requête est retenue : la course dure tant que les transferts se suivent un à un, et
  // bien moins quand ils se chevauchent.
  std::vector<FichierDuManifeste> fichiers;
  for (int i = 0; i < 60; ++i) {
    const std::string nom = "nombreux/" + std::to_string(i % 7) + "/f" + std::to_string(i);
    fichiers.push_back(servir(nom, contenu_varie(4000 + 37 * i, 100 + i)));
    hote_->regle({{"chemin", "/jeu/" + nom}, {"attente_ms", 150}});
  }
  const Manifeste m = manifeste_de(fichiers, hote_->url("/jeu/"));
  auto pose = poser(m);
  ASSERT_TRUE(pose) << pose.error();
  for (const auto& f : fichiers)
    EXPECT_EQ(sha256(lire_tout(dossier_ / f.chemin)), f.empreinte) << f.chemin;
  // Le débit croît avec le nombre de transferts (chacun n'attend que l'hôte) : ce nombre a
  // grandi au-delà du départ, sans passer seize.
  const auto vu = hote_->simultanees();
  EXPECT_GT(vu.max, transferts_en_vol_au_depart);
  EXPECT_LE(vu.max, transferts_en_vol_max);
  EXPECT_GE(vu.connexions, 2u);
  EXPECT_LE(vu.connexions, transferts_en_vol_max);
  verifier_la_progression(true);
}

TEST_F(TransfertsDAvance, UnArretDemandeGardeLesPrefixesQueLaCourseSuivanteReprend) {
  std::vector<FichierDuManifeste> fichiers;
  std::uint64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string nom = "arret/f" + std::to_string(i) + ".pak";
    fichiers.push_back(servir(nom, contenu_varie(300'000, 50 + i)));
    // Un kilo-octet toutes les 2 ms : une demi-seconde au moins par fichier.
    hote_->regle({{"chemin", "/jeu/" + nom}, {"filet_ms", 2}});
    total += fichiers.back().taille;
  }
  const Manifeste m = manifeste_de(fichiers, hote_->url("/jeu/"));
  std::atomic<bool> arret{false};
  std::atomic<std::uint64_t> vus{0};
  // Un autre fil demande l'arrêt une fois la course bien partie.
  std::thread demandeur([&] {
    while (vus.load() < 200'000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    arret.store(true);
  });
  auto premiere = poser(m, &arret, [&](std::uint64_t faits, std::uint64_t) { vus.store(faits); });
  demandeur.join();
  ASSERT_FALSE(premiere);
  verifier_la_progression(false);
  // Rien n'est posé une fois l'arrêt vu ; les préfixes reçus restent.
  std::uint64_t gardes = 0;
  for (const auto& f : fichiers) {
    SCOPED_TRACE(f.chemin);
    const fs::path travail = travail_de(dossier_ / f.chemin);
    if (!fs::exists(dossier_ / f.chemin) && fs::exists(travail)) {
      const std::string prefixe = lire_tout(travail);
      EXPECT_EQ(prefixe, lire_tout(*racine_ / "jeu" / f.chemin).substr(0, prefixe.size()));
      gardes += prefixe.size();
    }
  }
  EXPECT_GT(gardes, 0u);

  // Sans arrêt, la course suivante ne demande que ce qui manque, et finit exacte.
  hote_->effacer();
  for (const auto& f : fichiers)
    hote_->regle({{"chemin", "/jeu/" + f.chemin}, {"filet_ms", 0}});
  auto seconde = poser(m);
  ASSERT_TRUE(seconde) << seconde.error();
  std::uint64_t envoyes = 0;
  for (const auto& f : fichiers) {
    EXPECT_EQ(sha256(lire_tout(dossier_ / f.chemin)), f.empreinte) << f.chemin;
    envoyes += hote_->octets_envoyes("/jeu/" + f.chemin);
  }
  EXPECT_LE(envoyes, total - gardes);
  verifier_la_progression(true);
}

#ifndef _WIN32
// Un port libre de 127.0.0.1 : lié au port 0, relevé, puis rendu.
int port_libre() {
  const int prise = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t taille = sizeof adresse;
  ::bind(prise, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
  ::getsockname(prise, reinterpret_cast<sockaddr*>(&adresse), &taille);
  ::close(prise);
  return ntohs(adresse.sin_port);
}

TEST_F(TransfertsDAvance, SurUnHoteHttp2LesTransfertsPartagentUneConnexion) {
  const fs::path programme = "/usr/sbin/nghttpd";
  if (!fs::exists(programme))
    GTEST_SKIP() << "nghttpd absent (paquet nghttp2-server) : HTTP/2 non éprouvé";
  const fs::path racine = dossier_ / "h2";
  std::vector<FichierDuManifeste> fichiers;
  for (int i = 0; i < 24; ++i) {
    const std::string nom = "f" + std::to_string(i) + ".pak";
    const std::string contenu = contenu_varie(i == 0 ? 3'000'000 : 40'000 + 999 * i, 200 + i);
    essai::ecrire_tout(racine / nom, contenu);
    fichiers.push_back({nom, contenu.size(), sha256(contenu)});
  }
  const fs::path certificats = essai::dossier_des_certificats();
  const int port = port_libre();
  // -v : chaque connexion a son numéro de session, « [id=N] », sur chaque ligne de trace.
  essai::Enfant serveur = essai::demarrer(
      {programme.string(), "-v", "-a", "127.0.0.1", "-d", racine.string(), std::to_string(port),
       (certificats / "serveur.key").string(), (certificats / "serveur.pem").string()},
      essai::Flux::capter, essai::Flux::jeter);
  ASSERT_TRUE(serveur.demarre());
  std::string trace;
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
  // Le serveur écoute dès qu'une requête passe.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!plateforme::ClientHttp::creer({"essai", HoteLocal::autorite()})
              ->envoyer_et_lire({.url = base + "f1.pak"}, 1 << 20)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "nghttpd ne répond pas";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  serveur.lire_la_sortie(trace);
  const std::size_t deja = trace.size();

  auto pose = poser(manifeste_de(fichiers, base));
  ASSERT_TRUE(pose) << pose.error();
  for (const auto& f : fichiers)
    EXPECT_EQ(sha256(lire_tout(dossier_ / f.chemin)), f.empreinte) << f.chemin;
  verifier_la_progression(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  serveur.lire_la_sortie(trace);
  serveur.tuer();
  // Les sessions de la course : moins que de transferts en vol (une seule, d'ordinaire), et
  // toutes en HTTP/2 puisque nghttpd ne parle que lui.
  auto sessions_de = [&](std::size_t debut, std::size_t fin_de_zone) {
    std::set<std::string> vues;
    while ((debut = trace.find("[id=", debut)) < fin_de_zone) {
      const std::size_t fin = trace.find(']', debut);
      vues.insert(trace.substr(debut, fin - debut));
      debut = fin;
    }
    return vues;
  };
  // La connexion de la requête d'attente n'est pas de la course.
  std::set<std::string> sessions = sessions_de(deja, std::string::npos);
  for (const auto& avant : sessions_de(0, deja))
    sessions.erase(avant);
  std::size_t flux = 0;
  for (std::size_t debut = deja; (debut = trace.find(":path: /f", debut)) != std::string::npos;
       ++debut) {
    ++flux;
  }
  EXPECT_GE(flux, fichiers.size());
  ASSERT_FALSE(sessions.empty());
  EXPECT_LT(sessions.size(), transferts_en_vol_au_depart) << trace.substr(deja, 2000);
}
#endif

}  // namespace
}  // namespace brisel
