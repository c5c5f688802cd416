// La reprise d'un fichier coupé contre l'hôte local : le fichier de travail garde ce qu'il a
// reçu, la course suivante ne demande que la suite ; un hôte qui refuse la plage, une plage qui
// ne colle pas ou un préfixe faux font repartir le fichier de zéro, une fois ; un fichier de
// travail hostile n'est jamais suivi ni repris. La place d'un fichier est réservée d'emblée.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "commun/noms_reserves.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "hote_local.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/permutation.hpp"
#include "mise_a_jour/telechargement.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using essai::HoteLocal;
using essai::lire_tout;
using essai::sha256;
namespace fs = std::filesystem;

// Des octets qui ne se répètent pas : un préfixe décalé ou altéré ne peut pas passer pour bon.
std::string contenu_varie(std::size_t taille, std::uint32_t graine) {
  std::string octets(taille, '\0');
  std::uint32_t x = graine;
  for (char& c : octets) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return octets;
}

class Reprise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-reprise");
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
  static fs::path travail_de(const fs::path& destination) {
    fs::path travail = destination;
    travail += suffixe_de_travail;
    return travail;
  }
  std::expected<void, std::string> telecharger(const FichierDuManifeste& f,
                                               const fs::path& destination) {
    compteurs_ = {.faits = 0, .total = f.taille};
    return telecharger_vers(*client_, hote_->url("/jeu/"), f, destination, travail_de(destination),
                            plateforme::Droits::ordinaires, compteurs_, nullptr);
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path dossier_;
  std::optional<ClientDeTelechargement> client_;
  CompteursDeTelechargement compteurs_;
};

// Une course coupée au milieu d'un fichier, puis la suivante, par la pose et l'élagage du
// dossier temporaire : le préfixe survit aux deux, et l'hôte n'envoie que ce qui manquait.
TEST_F(Reprise, UnFichierCoupeNeRedemandeQueLaSuite) {
  const std::string contenu = contenu_varie(3 * 1024 * 1024, 7);
  const FichierDuManifeste f = servir("gros.pak", contenu);
  Manifeste m;
  m.format = 1;
  m.version = "v2";
  m.base = hote_->url("/jeu/");
  m.executable = "gros.pak";
  m.fichiers = {f};
  const PlanDeMiseAJour plan{{Telecharger{f.chemin}}, f.taille, false};
  const DossiersDeLaMiseAJour dossiers = dossiers_voisins(dossier_ / "Jeu").value();
  ASSERT_TRUE(preparer_le_dossier_temporaire(dossiers, m));
  const fs::path travail = dossiers.temporaire / "gros.pak.partiel";

  hote_->regle({{"chemin", "/jeu/gros.pak"}, {"coupure_apres", 1024 * 1024}, {"fois", 1}});
  compteurs_ = {.faits = 0, .total = f.taille};
  auto premiere = poser_les_fichiers(plan, m, dossiers.temporaire, *client_, compteurs_, nullptr);
  ASSERT_FALSE(premiere);
  EXPECT_EQ(premiere.error().rfind("téléchargement de gros.pak interrompu : ", 0), 0u)
      << premiere.error();
  EXPECT_FALSE(fs::exists(dossiers.temporaire / "gros.pak"));
  ASSERT_TRUE(fs::is_regular_file(travail));
  const std::uint64_t garde = fs::file_size(travail);
  ASSERT_GT(garde, 0u);
  ASSERT_LE(garde, 1024u * 1024u);
  EXPECT_EQ(lire_tout(travail), contenu.substr(0, garde));

  // La course suivante élague le dossier temporaire : le préfixe y reste, un intrus non.
  essai::ecrire_tout(dossiers.temporaire / "intrus.partiel", "x");
  ASSERT_TRUE(preparer_le_dossier_temporaire(dossiers, m));
  EXPECT_FALSE(fs::exists(dossiers.temporaire / "intrus.partiel"));
  ASSERT_EQ(fs::file_size(travail), garde);

  hote_->effacer();
  compteurs_ = {.faits = 0, .total = f.taille};
  auto seconde = poser_les_fichiers(plan, m, dossiers.temporaire, *client_, compteurs_, nullptr);
  ASSERT_TRUE(seconde) << seconde.error();
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/gros.pak"});
  EXPECT_EQ(hote_->octets_envoyes("/jeu/gros.pak"), f.taille - garde);
  EXPECT_EQ(compteurs_.faits, f.taille);
  EXPECT_EQ(lire_tout(dossiers.temporaire / "gros.pak"), contenu);
  EXPECT_FALSE(fs::exists(travail));
}

// Chaque raison de repartir de zéro, une fois : l'hôte renvoie tout, ou la suite se refuse et
// le fichier entier est redemandé sans plage. L'empreinte finale décide toujours.
TEST_F(Reprise, UnRefusDeLaRepriseRepartDeZeroUneFois) {
  const std::string contenu = contenu_varie(600 * 1024, 11);
  const FichierDuManifeste f = servir("carte.map", contenu);
  const std::uint64_t t = f.taille;
  const std::uint64_t k = 200 * 1024;
  std::string altere = contenu.substr(0, k);
  altere[1000] = static_cast<char>(altere[1000] ^ 0x01);
  struct Cas {
    const char* nom;
    Json regle;           // posée sur le chemin, vide : aucune
    std::string prefixe;  // le fichier de travail laissé par une course précédente
    std::size_t requetes;
    std::uint64_t envoyes_min, envoyes_max;
  };
  const Cas cas[] = {
      {.nom = "préfixe juste",
       .regle = Json::object(),
       .prefixe = contenu.substr(0, k),
       .requetes = 1,
       .envoyes_min = t - k,
       .envoyes_max = t - k},
      {.nom = "hôte qui ignore la plage : le 200 entier est pris de zéro",
       .regle = {{"ignorer_plages", true}},
       .prefixe = contenu.substr(0, k),
       .requetes = 1,
       .envoyes_min = t,
       .envoyes_max = t},
      {.nom = "Content-Range qui ne commence pas au préfixe",
       .regle = {{"plage_fausse", true}},
       .prefixe = contenu.substr(0, k),
       .requetes = 2,
       .envoyes_min = t,
       .envoyes_max = t + (t - k)},
      {.nom = "préfixe altéré : l'empreinte finale le dément",
       .regle = Json::object(),
       .prefixe = altere,
       .requetes = 2,
       .envoyes_min = t + (t - k),
       .envoyes_max = t + (t - k)},
      {.nom = "préfixe plus long que le fichier annoncé",
       .regle = Json::object(),
       .prefixe = contenu + "de trop",
       .requetes = 1,
       .envoyes_min = t,
       .envoyes_max = t},
      {.nom = "préfixe complet et juste : rien n'est demandé",
       .regle = Json::object(),
       .prefixe = contenu,
       .requetes = 0,
       .envoyes_min = 0,
       .envoyes_max = 0},
      {.nom = "préfixe complet mais faux",
       .regle = Json::object(),
       .prefixe = contenu_varie(t, 12),
       .requetes = 1,
       .envoyes_min = t,
       .envoyes_max = t},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    if (!c.regle.empty()) {
      Json regle = c.regle;
      regle["chemin"] = "/jeu/carte.map";
      hote_->regle(regle);
    }
    const fs::path destination = dossier_ / "carte.map";
    fs::remove(destination);
    essai::ecrire_tout(travail_de(destination), c.prefixe);
    auto resultat = telecharger(f, destination);
    ASSERT_TRUE(resultat) << resultat.error();
    EXPECT_EQ(lire_tout(destination), contenu);
    EXPECT_FALSE(fs::exists(travail_de(destination)));
    EXPECT_EQ(hote_->journal().size(), c.requetes);
    const std::uint64_t envoyes = hote_->octets_envoyes("/jeu/carte.map");
    EXPECT_GE(envoyes, c.envoyes_min);
    EXPECT_LE(envoyes, c.envoyes_max);
    EXPECT_EQ(compteurs_.faits, t);
  }
}

// Un hôte qui renvoie toujours autre chose que le fichier : la reprise repart de zéro une fois,
// puis l'empreinte refuse le fichier avec le message de toujours, qui n'est rien gardé.
TEST_F(Reprise, UnFichierToujoursFauxEchoueApresUnSeulRecommencement) {
  const std::string contenu = contenu_varie(100 * 1024, 13);
  const FichierDuManifeste f = servir("faux.pak", contenu);
  hote_->regle({{"chemin", "/jeu/faux.pak"}, {"alterer", true}});
  const fs::path destination = dossier_ / "faux.pak";
  essai::ecrire_tout(travail_de(destination), contenu.substr(0, 1000));
  auto resultat = telecharger(f, destination);
  ASSERT_FALSE(resultat);
  EXPECT_EQ(resultat.error().rfind("faux.pak est arrivé corrompu (empreinte ", 0), 0u)
      << resultat.error();
  EXPECT_EQ(hote_->journal().size(), 2u);
  EXPECT_FALSE(fs::exists(travail_de(destination)));
  EXPECT_FALSE(fs::exists(destination));
}

// Ce qui occupe le nom de travail sans être un préfixe sûr n'est ni suivi ni repris : le
// fichier part de zéro, et rien derrière un lien ou un second nom n'est touché.
TEST_F(Reprise, UnFichierDeTravailHostileRepartDeZeroSansEtreSuivi) {
  const std::string contenu = contenu_varie(300 * 1024, 17);
  const FichierDuManifeste f = servir("cible.pak", contenu);
  const fs::path dehors = dossier_ / "dehors.pak";
  struct Cas {
    const char* nom;
    std::function<std::string(const fs::path& travail)> poser;  // vide, ou pourquoi sauter
  };
  const Cas cas[] = {
      {"lien symbolique vers un fichier du joueur",
       [&](const fs::path& travail) { return essai::poser_un_lien_symbolique(dehors, travail); }},
      {"second nom (lien en dur) d'un fichier du joueur",
       [&](const fs::path& travail) {
         std::error_code refus;
         fs::create_hard_link(dehors, travail, refus);
         return refus ? refus.message() : std::string();
       }},
      {"dossier vide",
       [](const fs::path& travail) {
         fs::create_directory(travail);
         return std::string();
       }},
#ifndef _WIN32
      {"tube nommé",
       [](const fs::path& travail) {
         return ::mkfifo(travail.c_str(), 0600) == 0 ? std::string() : std::strerror(errno);
       }},
      {"fichier d'un autre utilisateur",
       [&](const fs::path& travail) {
         if (::geteuid() != 0)
           return std::string("il faut être root pour donner un fichier à un autre");
         essai::ecrire_tout(travail, contenu.substr(0, 1000));
         return ::chown(travail.c_str(), 65534, 65534) == 0 ? std::string() : std::strerror(errno);
       }},
#endif
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    // Le fichier du joueur commence comme le vrai : repris, il passerait pour un préfixe.
    essai::ecrire_tout(dehors, contenu.substr(0, 1000));
    const fs::path destination = dossier_ / "cible.pak";
    fs::remove(destination);
    if (const std::string saute = c.poser(travail_de(destination)); !saute.empty()) {
      std::cout << "cas sauté (" << c.nom << ") : " << saute << "\n";
      continue;
    }
    auto resultat = telecharger(f, destination);
    ASSERT_TRUE(resultat) << resultat.error();
    EXPECT_EQ(lire_tout(destination), contenu);
    EXPECT_EQ(lire_tout(dehors), contenu.substr(0, 1000));
    EXPECT_EQ(hote_->octets_envoyes("/jeu/cible.pak"), f.taille);
    EXPECT_FALSE(fs::exists(fs::symlink_status(travail_de(destination))));
  }
}

// Un disque trop petit pour le fichier : l'échec vient avant le corps, avec le message
// d'écriture, et l'hôte n'a rien envoyé.
TEST_F(Reprise, UnDisquePleinEchoueAvantLeCorps) {
#ifdef _WIN32
  GTEST_SKIP() << "un volume de taille choisie ne se monte ici que sous Linux (tmpfs)";
#else
  if (::geteuid() != 0)
    GTEST_SKIP() << "monter un tmpfs demande d'être root";
  const fs::path petit = dossier_ / "petit";
  fs::create_directories(petit);
  if (::mount("tmpfs", petit.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs impossible à monter : " << std::strerror(errno);
  struct Demontage {
    const fs::path& p;
    ~Demontage() { ::umount2(p.c_str(), MNT_DETACH); }
  } demontage{petit};
  const std::string contenu = contenu_varie(4 * 1024 * 1024, 19);
  const FichierDuManifeste f = servir("enorme.pak", contenu);
  const fs::path destination = petit / "enorme.pak";
  auto resultat = telecharger(f, destination);
  ASSERT_FALSE(resultat);
  const std::string attendu = "écriture de " + plateforme::texte_du_chemin(destination) + " : ";
  EXPECT_EQ(resultat.error().rfind(attendu, 0), 0u) << resultat.error();
  EXPECT_NE(resultat.error().find(std::strerror(ENOSPC)), std::string::npos) << resultat.error();
  EXPECT_TRUE(hote_->journal().empty());
  EXPECT_EQ(hote_->octets_envoyes("/jeu/enorme.pak"), 0u);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(travail_de(destination)));
#endif
}

}  // namespace
}  // namespace brisel
