// L'exécution d'une mise à jour contre l'hôte local, dans le processus (événements, garde) et
// par le vrai brisel-commande (installation, mise à jour qui reprend, installation exacte).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

const std::map<std::string, std::string> version_1 = {
    {"Brisel.exe", "#!/bin/sh\necho version 1\n"},
    {"donnees/unites.txt", "archer\nchevalier\n"},
    {"donnees/cartes/Île des morts.map", std::string(40 * 1024, 'i')},
    {"vide.txt", ""},
    {"partira.txt", "ce fichier disparaît en version 2"},
};
// Un fichier changé, un déplacé, un ajouté, un retiré ; le reste identique.
const std::map<std::string, std::string> version_2 = {
    {"Brisel.exe", "#!/bin/sh\necho version 2\n"},
    {"donnees/unites.txt", "archer\nchevalier\n"},
    {"cartes/Île des morts.map", std::string(40 * 1024, 'i')},
    {"vide.txt", ""},
    {"nouveau.txt", "ajouté en version 2"},
};

class MiseAJour : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-mise-a-jour");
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
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
  }

  static Manifeste publier(const std::string& nom,
                           const std::map<std::string, std::string>& fichiers,
                           const std::vector<std::string>& nouveautes = {"Une nouveauté."}) {
    return essai::publier(*racine_ / "hote", hote_->url(""), nom, fichiers, nouveautes);
  }

  // Une exécution dans le processus ; ses événements sont gardés dans `evenements_`.
  std::expected<RapportDeMiseAJour, EchecDeMiseAJour> lancer() {
    std::lock_guard verrou(verrou_);
    evenements_.clear();
    return mettre_a_jour_le_jeu(hote_->configuration(),
                                [this](const Progression& p) { recevoir(p); });
  }
  void recevoir(const Progression& p) {
    std::lock_guard verrou(verrou_evenements_);
    evenements_.push_back(p);
    reveil_.notify_all();
  }

  void verifier_exact(const Manifeste& m) const {
    const auto ecart = essai::ecart_avec(jeu_, m);
    EXPECT_FALSE(ecart) << *ecart;
    EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".maj")));
    EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".ancien")));
  }

  // Les chemins de fichiers demandés à l'hôte, sans le manifeste.
  static std::vector<std::string> fichiers_demandes() {
    std::vector<std::string> demandes;
    for (const auto& chemin : hote_->journal()) {
      if (chemin != "/jeu/manifeste.json")
        demandes.push_back(chemin);
    }
    std::sort(demandes.begin(), demandes.end());
    return demandes;
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
  std::mutex verrou_;
  std::mutex verrou_evenements_;
  std::condition_variable reveil_;
  std::vector<Progression> evenements_;
};

TEST_F(MiseAJour, InstalleMetAJourEnReprenantPuisNeFaitRien) {
  const Manifeste m1 = publier("v1", version_1, {"Première.", "Deuxième."});
  auto installe = lancer();
  ASSERT_TRUE(installe) << std::get<std::string>(installe.error());
  EXPECT_EQ(*installe, (RapportDeMiseAJour{m1.version, true, {"Première.", "Deuxième."}}));
  verifier_exact(m1);
  EXPECT_NE(fs::status(jeu_ / "Brisel.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  std::uint64_t total = 0;
  for (const auto& f : m1.fichiers)
    total += f.taille;
  ASSERT_GE(evenements_.size(), 5u);
  EXPECT_EQ(evenements_[0], (Progression{"verification", 0, 0, 100}));
  EXPECT_EQ(evenements_[1], (Progression{"telechargement", 0, total, 0}));
  EXPECT_EQ(evenements_[evenements_.size() - 3],
            (Progression{"telechargement", total, total, 100}));
  EXPECT_EQ(evenements_[evenements_.size() - 2], (Progression{"installation", total, total, 100}));
  EXPECT_EQ(evenements_.back(), (Progression{"termine", total, total, 100}));

  // Version 2 : seuls le fichier changé et le fichier ajouté sont demandés.
  const Manifeste m2 = publier("v2", version_2);
  hote_->effacer();
  auto met_a_jour = lancer();
  ASSERT_TRUE(met_a_jour) << std::get<std::string>(met_a_jour.error());
  EXPECT_EQ(*met_a_jour, (RapportDeMiseAJour{m2.version, true, {"Une nouveauté."}}));
  verifier_exact(m2);
  EXPECT_EQ(fichiers_demandes(),
            (std::vector<std::string>{"/jeu/v2/Brisel.exe", "/jeu/v2/nouveau.txt"}));

  // Exacte : deux événements, rien de fait, rien d'écrit.
  hote_->effacer();
  const auto date_de_l_etat = fs::last_write_time(jeu_ / ".brisel_installation.json");
  auto exacte = lancer();
  ASSERT_TRUE(exacte);
  EXPECT_EQ(*exacte, (RapportDeMiseAJour{m2.version, false, {}}));
  EXPECT_EQ(evenements_,
            (std::vector<Progression>{{"verification", 0, 0, 100}, {"termine", 0, 0, 100}}));
  EXPECT_TRUE(fichiers_demandes().empty());
  EXPECT_EQ(fs::last_write_time(jeu_ / ".brisel_installation.json"), date_de_l_etat);
}

TEST_F(MiseAJour, UneMiseAJourQuiNeFaitQueReprendre) {
  publier("v1", {{"Brisel.exe", "exe"}, {"a.txt", "contenu"}});
  ASSERT_TRUE(lancer());
  const Manifeste m2 =
      publier("v2-deplace", {{"Brisel.exe", "exe"}, {"b/a.txt", "contenu"}}, {"Déplacé."});
  hote_->effacer();
  auto resultat = lancer();
  ASSERT_TRUE(resultat);
  EXPECT_EQ(*resultat, (RapportDeMiseAJour{m2.version, true, {"Déplacé."}}));
  EXPECT_EQ(evenements_, (std::vector<Progression>{{"verification", 0, 0, 100},
                                                   {"telechargement", 0, 0, 100},
                                                   {"installation", 0, 0, 100},
                                                   {"termine", 0, 0, 100}}));
  EXPECT_TRUE(fichiers_demandes().empty());
  verifier_exact(m2);
}

// Des fichiers listés avant « a » occupent déjà, comme dossier ou comme fichier (à la casse
// près), les noms de travail que « a » prendrait : la version, valide, s'installe quand même.
TEST_F(MiseAJour, LesNomsDeTravailEvitentFichiersEtDossiersDuManifeste) {
  publier("noms-de-travail", {{"Brisel.exe", "#!/bin/sh\n"},
                              {"a", "contenu de a"},
                              {"a.partiel/x", "x"},
                              {"A.PARTIEL-1", "y"},
                              {"a.partiel-2/b/c", "c"}});
  // L'ordre du manifeste est celui de la pose : « a » en dernier.
  const fs::path chemin_du_manifeste = *racine_ / "hote" / "jeu" / "manifeste.json";
  Json manifeste = json::lire(essai::lire_tout(chemin_du_manifeste)).value();
  Json& fichiers = manifeste["fichiers"];
  std::stable_partition(fichiers.begin(), fichiers.end(),
                        [](const Json& f) { return f["chemin"] != "a"; });
  ASSERT_EQ(fichiers.back()["chemin"], "a");
  essai::ecrire_tout(chemin_du_manifeste, json::ecrire_indente(manifeste));
  const Manifeste m = manifeste_depuis_texte(json::ecrire_compact(manifeste)).value();

  auto installe = lancer();
  ASSERT_TRUE(installe) << std::get<std::string>(installe.error());
  verifier_exact(m);
  EXPECT_EQ(essai::lire_tout(jeu_ / "a"), "contenu de a");
}

TEST_F(MiseAJour, AuPlusDixEvenementsParSecondeEtLeDernierATotal) {
  const std::size_t taille = 48u << 20;
  publier("gros", {{"Brisel.exe", "exe"}, {"gros.pak", std::string(taille, 'g')}});
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_TRUE(lancer());
  const double secondes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  std::vector<Progression> telechargement;
  for (const auto& p : evenements_) {
    if (p.etape == "telechargement")
      telechargement.push_back(p);
  }
  // 192 blocs de 256 Kio : sans cadence, autant d'événements. Avec elle, un par 100 ms, plus
  // le premier de l'étape et celui du total.
  ASSERT_FALSE(telechargement.empty());
  EXPECT_LE(static_cast<double>(telechargement.size()), secondes * 10 + 2)
      << telechargement.size() << " en " << secondes << " s";
  EXPECT_EQ(telechargement.back(), (Progression{"telechargement", taille + 3, taille + 3, 100}));
}

TEST_F(MiseAJour, UnSecondAppelPendantUneCourseEstRefuseToutDeSuite) {
  const Manifeste m =
      publier("lent", {{"Brisel.exe", "exe"}, {"lent.pak", std::string(64 * 1024, 'l')}});
  // 64 morceaux de 1 Kio, un toutes les 20 ms : la course dure plus d'une seconde.
  hote_->regle({{"chemin", "/jeu/lent/lent.pak"}, {"filet_ms", 20}});
  std::optional<std::expected<RapportDeMiseAJour, EchecDeMiseAJour>> premiere;
  std::thread fil([&] { premiere = lancer(); });
  {
    std::unique_lock verrou(verrou_evenements_);
    ASSERT_TRUE(reveil_.wait_for(verrou, 20s, [&] { return !evenements_.empty(); }));
  }
  const auto seconde = mettre_a_jour_le_jeu(hote_->configuration(), {});
  fil.join();
  ASSERT_FALSE(seconde);
  EXPECT_EQ(std::get<std::string>(seconde.error()), "Une mise à jour est déjà en cours.");
  ASSERT_TRUE(premiere && *premiere) << std::get<std::string>(premiere->error());
  verifier_exact(m);
}

TEST_F(MiseAJour, LeGardeEstRenduApresChaqueEchec) {
  const Manifeste m = publier("v1", version_1);
  struct Cas {
    const char* nom;
    std::function<void()> preparer;
    std::function<void(const EchecDeMiseAJour&)> verifier;
  };
  const fs::path reglages = utilisateur_ / "config" / "fr.brisel.launcher" / "reglages.json";
  const Cas cas[] = {
      {.nom = "manifeste injoignable, avant tout événement",
       .preparer =
           [] {
             hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"statut", 404}});
           },
       .verifier =
           [&](const EchecDeMiseAJour& e) {
             EXPECT_TRUE(std::holds_alternative<ManifesteInjoignable>(e));
             EXPECT_TRUE(evenements_.empty());
           }},
      {.nom = "dossier du jeu relatif",
       .preparer = [&] { essai::ecrire_tout(reglages, R"({"dossier_du_jeu":"Jeux"})"); },
       .verifier =
           [&](const EchecDeMiseAJour& e) {
             EXPECT_EQ(std::get<std::string>(e),
                       "Le dossier d'installation doit être un chemin complet : Jeux");
             EXPECT_TRUE(evenements_.empty());
           }},
      {.nom = "fichier refusé par le serveur",
       .preparer =
           [] {
             hote_->regle({{"chemin", "/jeu/v1/vide.txt"}, {"statut", 500}});
           },
       .verifier =
           [&](const EchecDeMiseAJour& e) {
             EXPECT_EQ(std::get<std::string>(e),
                       "téléchargement de vide.txt impossible : le serveur répond 500");
             EXPECT_FALSE(fs::exists(jeu_));
           }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    c.preparer();
    auto rate = lancer();
    ASSERT_FALSE(rate);
    c.verifier(rate.error());
    hote_->effacer();
    fs::remove(reglages);
  }
  // Le garde est libre : la course suivante se fait, et reprend ce qui était déjà posé.
  auto reussie = lancer();
  ASSERT_TRUE(reussie) << std::get<std::string>(reussie.error());
  EXPECT_TRUE(reussie->mise_a_jour_faite);
  verifier_exact(m);
  EXPECT_EQ(fichiers_demandes(), (std::vector<std::string>{"/jeu/v1/vide.txt"}));
}

// Ce que le joueur a mis dans le dossier du jeu passe dans la nouvelle version ; un fichier à
// un chemin que la nouvelle version prend, comme fichier ou comme dossier (casse ignorée), est
// gardé à côté avec « .avant-mise-a-jour ». Un fichier de l'ancienne version que la nouvelle
// retire, lui, s'en va.
TEST_F(MiseAJour, LesFichiersDuJoueurPassentDansLaNouvelleVersion) {
  publier("v1", version_1);
  ASSERT_TRUE(lancer());
  const std::map<std::string, std::string> poses = {
      {"sauvegardes/partie 1.sav", "ma partie"},
      {"reglages.ini", "volume=3"},
      {"NOUVEAU.TXT", "mes notes"},         // la version 2 ajoute nouveau.txt
      {"Cartes", "un fichier à moi"},       // la version 2 a un dossier cartes/
      {"donnees/captures/1.png", "image"},  // dans un dossier du jeu
  };
  for (const auto& [chemin, contenu] : poses)
    essai::ecrire_tout(jeu_ / fs::u8path(chemin), contenu);
  // Un lien vers un dossier de mods hors du jeu : gardé comme lien, jamais suivi.
  const fs::path mods = utilisateur_ / "mes-mods";
  fs::create_directories(mods);
  std::error_code sans_lien;
  fs::create_directory_symlink(mods, jeu_ / "mods", sans_lien);
  const Manifeste m2 = publier("v2", version_2);
  auto faite = lancer();
  ASSERT_TRUE(faite) << std::get<std::string>(faite.error());
  const std::map<std::string, std::string> gardes = {
      {"sauvegardes/partie 1.sav", "ma partie"},
      {"reglages.ini", "volume=3"},
      {"NOUVEAU.TXT.avant-mise-a-jour", "mes notes"},
      {"Cartes.avant-mise-a-jour", "un fichier à moi"},
      {"donnees/captures/1.png", "image"},
  };
  const auto ecart = essai::ecart_avec(jeu_, m2, gardes);
  EXPECT_FALSE(ecart) << *ecart;
  EXPECT_FALSE(fs::exists(jeu_ / "partira.txt"));
  if (!sans_lien) {
    EXPECT_TRUE(fs::is_symlink(jeu_ / "mods"));
    EXPECT_EQ(fs::read_symlink(jeu_ / "mods"), mods);
  }
  EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".maj")));
  EXPECT_FALSE(fs::exists(fs::path(jeu_.string() + ".ancien")));
}

// Le dossier du jeu et ses voisins : à un autre utilisateur, ou dans un parent où d'autres
// écrivent sans le bit collant, ils sont refusés avant tout téléchargement et laissés tels
// quels. Les essais tournent en administrateur : c'est bien l'utilisateur effectif qui compte
// (ce qui est à l'administrateur passe, ce qui est à l'utilisateur 12345 non).
TEST_F(MiseAJour, UnVoisinDUnAutreUtilisateurEstRefuse) {
#ifdef _WIN32
  GTEST_SKIP() << "chown n'existe pas sous Windows";
#else
  if (geteuid() != 0)
    GTEST_SKIP() << "seul l'administrateur peut donner un fichier à un autre utilisateur";
  publier("v1", version_1);
  const fs::path parent = jeu_.parent_path();
  const fs::path maj = jeu_.string() + ".maj";
  const fs::path ancien = jeu_.string() + ".ancien";
  const fs::path verrou = jeu_.string() + ".verrou";
  constexpr uid_t autre = 12345;
  struct Cas {
    const char* nom;
    std::function<void()> poser;
    fs::path refuse;
  };
  const Cas cas[] = {
      {.nom = "Jeu.maj marqué, à un autre",
       .poser =
           [&] {
             essai::ecrire_tout(maj / ".brisel_maj_en_cours", "mise a jour de Brisel en cours\n");
             ASSERT_EQ(chown(maj.c_str(), autre, autre), 0);
           },
       .refuse = maj},
      {.nom = "Jeu.ancien avec un état forgé, à un autre",
       .poser =
           [&] {
             essai::ecrire_tout(ancien / ".brisel_installation.json", "{}");
             ASSERT_EQ(chown(ancien.c_str(), autre, autre), 0);
           },
       .refuse = ancien},
      {.nom = "Jeu.verrou à un autre",
       .poser =
           [&] {
             essai::ecrire_tout(verrou, "");
             ASSERT_EQ(chown(verrou.c_str(), autre, autre), 0);
           },
       .refuse = verrou},
      {.nom = "Jeu à un autre",
       .poser =
           [&] {
             fs::create_directories(jeu_);
             ASSERT_EQ(chown(jeu_.c_str(), autre, autre), 0);
           },
       .refuse = jeu_},
      {.nom = "Jeu à soi, ouvert à tous sans bit collant",
       .poser =
           [&] {
             fs::create_directories(jeu_);
             fs::permissions(jeu_, fs::perms::all);
           },
       .refuse = jeu_},
      {.nom = "Jeu.maj à soi, ouvert au groupe d'un autre",
       .poser =
           [&] {
             essai::ecrire_tout(maj / ".brisel_maj_en_cours", "mise a jour de Brisel en cours\n");
             ASSERT_EQ(chown(maj.c_str(), 0, autre), 0);
             fs::permissions(maj, fs::perms::owner_all | fs::perms::group_all);
           },
       .refuse = maj},
      {.nom = "parent ouvert à tous sans bit collant",
       .poser =
           [&] {
             fs::create_directories(parent);
             fs::permissions(parent, fs::perms::all);
           },
       .refuse = parent},
      {.nom = "parent ouvert au groupe d'un autre",
       .poser =
           [&] {
             fs::create_directories(parent);
             ASSERT_EQ(chown(parent.c_str(), 0, autre), 0);
             fs::permissions(parent, fs::perms::owner_all | fs::perms::group_all);
           },
       .refuse = parent},
      {.nom = "parent qui n'existe pas encore, sous un ancêtre ouvert à tous",
       .poser =
           [&] {
             fs::create_directories(parent.parent_path());
             fs::permissions(parent.parent_path(), fs::perms::all);
           },
       .refuse = parent.parent_path()},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(parent.parent_path());
    c.poser();
    hote_->effacer();
    auto rate = lancer();
    ASSERT_FALSE(rate);
    EXPECT_EQ(std::get<std::string>(rate.error()),
              "Le dossier " + c.refuse.string() +
                  " appartient à un autre utilisateur ou d'autres peuvent y écrire : choisissez "
                  "un dossier à vous.");
    EXPECT_TRUE(fichiers_demandes().empty());
    EXPECT_TRUE(fs::exists(c.refuse));
  }
  // Le bit collant rend un parent partagé sûr : chacun n'y retire que ses propres entrées.
  fs::remove_all(parent.parent_path());
  fs::create_directories(parent);
  fs::permissions(parent, fs::perms::all | fs::perms::sticky_bit);
  auto reussie = lancer();
  EXPECT_TRUE(reussie) << std::get<std::string>(reussie.error());
#endif
}

// Un dossier du jeu racine d'un volume : ses voisins seraient sur un autre volume, et la
// permutation échouait après tout le téléchargement. Il est refusé avant.
TEST_F(MiseAJour, UnDossierDuJeuRacineDUnVolumeEstRefuseAvantToutTelechargement) {
#ifdef _WIN32
  GTEST_SKIP() << "monter un volume dans un dossier demande un vrai Windows administré";
#else
  publier("v1", version_1);
  fs::create_directories(jeu_);
  if (mount("tmpfs", jeu_.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs non monté : " << std::strerror(errno);
  auto rate = lancer();
  umount(jeu_.c_str());
  ASSERT_FALSE(rate);
  EXPECT_EQ(std::get<std::string>(rate.error()),
            "Le dossier " + jeu_.string() +
                " est la racine d'un volume : choisissez un dossier à l'intérieur.");
  EXPECT_TRUE(fichiers_demandes().empty());
#endif
}

// Un dossier du jeu qui est un lien (un jeu déplacé sur un autre disque) : la course travaille
// sur la cible, avec ses dossiers voisins à côté d'elle, et le lien désigne la version posée.
TEST_F(MiseAJour, UnDossierDuJeuQuiEstUnLien) {
  const fs::path disque = utilisateur_ / "autre-disque";
  const fs::path cible = disque / "Brisel";
  fs::create_directories(cible);
  fs::create_directories(jeu_.parent_path());
  std::error_code refus;
  fs::create_directory_symlink(cible, jeu_, refus);
#ifdef _WIN32
  if (refus)
    GTEST_SKIP() << "le système ne pose pas de lien symbolique (" << refus.message() << ")";
#endif
  ASSERT_FALSE(refus) << refus.message();
  const Manifeste m1 = publier("v1", version_1);
  auto installe = lancer();
  ASSERT_TRUE(installe) << std::get<std::string>(installe.error());
  const Manifeste m2 = publier("v2", version_2);
  auto met_a_jour = lancer();
  ASSERT_TRUE(met_a_jour) << std::get<std::string>(met_a_jour.error());
  EXPECT_TRUE(met_a_jour->mise_a_jour_faite);
  ASSERT_TRUE(fs::is_symlink(jeu_));
  EXPECT_EQ(fs::read_symlink(jeu_), cible);
  const auto ecart = essai::ecart_avec(cible, m2);
  EXPECT_FALSE(ecart) << *ecart;
  for (const std::string suffixe : {".maj", ".ancien"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(cible.string() + suffixe))) << suffixe;
    EXPECT_FALSE(fs::exists(fs::symlink_status(jeu_.string() + suffixe))) << suffixe;
  }
  // La course suivante n'est pas bloquée et trouve tout en place.
  hote_->effacer();
  auto exacte = lancer();
  ASSERT_TRUE(exacte) << std::get<std::string>(exacte.error());
  EXPECT_EQ(*exacte, (RapportDeMiseAJour{m2.version, false, {}}));
  EXPECT_TRUE(fichiers_demandes().empty());
}

// Un volume trop petit : la course le dit avant de télécharger, et laisse le jeu intact.
// Une écriture qui échoue en chemin (limite de taille de fichier d'un processus enfant) garde
// son préfixe et la cause du système, et ne laisse aucun fichier partiel.
TEST_F(MiseAJour, DisquePlein) {
#ifdef _WIN32
  GTEST_SKIP() << "le disque plein se fabrique par un tmpfs monté et RLIMIT_FSIZE, que Windows "
                  "n'a pas";
#else
  const Manifeste m1 = publier("v1", version_1);
  ASSERT_TRUE(lancer());
  std::map<std::string, std::string> gros = version_1;
  gros["gros.pak"] = std::string(3 << 20, 'g');
  publier("v2", gros);

  const fs::path petit = utilisateur_ / "petit";
  fs::create_directories(petit);
  if (mount("tmpfs", petit.c_str(), "tmpfs", 0, "size=1m") == 0) {
    const fs::path dossier = petit / "Brisel";
    fs::create_directories(dossier);
    essai::ecrire_tout(utilisateur_ / "config" / "fr.brisel.launcher" / "reglages.json",
                       Json{{"dossier_du_jeu", dossier.string()}}.dump());
    hote_->effacer();
    auto rate = lancer();
    ASSERT_FALSE(rate);
    const std::string message = std::get<std::string>(rate.error());
    EXPECT_TRUE(message.starts_with("espace disque insuffisant : il manque ")) << message;
    EXPECT_TRUE(fichiers_demandes().empty());
    umount2(petit.c_str(), MNT_DETACH);
    fs::remove(utilisateur_ / "config" / "fr.brisel.launcher" / "reglages.json");
  } else {
    std::cerr << "(pas de tmpfs monté : seule l'écriture ratée en chemin est éprouvée)\n";
  }

  int tube[2];
  ASSERT_EQ(pipe(tube), 0);
  const pid_t enfant = fork();
  if (enfant == 0) {
    close(tube[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit taille{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &taille);
    auto resultat = mettre_a_jour_le_jeu(hote_->configuration(), {});
    const std::string message = resultat ? "réussie"
                                : std::get_if<std::string>(&resultat.error())
                                    ? std::get<std::string>(resultat.error())
                                    : "?";
    (void)!write(tube[1], message.data(), message.size());
    _exit(0);
  }
  close(tube[1]);
  std::string message;
  char bloc[512];
  for (ssize_t n; (n = read(tube[0], bloc, sizeof bloc)) > 0;)
    message.append(bloc, static_cast<std::size_t>(n));
  close(tube[0]);
  waitpid(enfant, nullptr, 0);
  const std::string prefixe =
      "écriture de " + (fs::path(jeu_.string() + ".maj") / "gros.pak").string() + " : ";
  EXPECT_TRUE(message.starts_with(prefixe)) << message;
  EXPECT_GT(message.size(), prefixe.size()) << message;
  // Le jeu installé est intact, et rien de partiel ne reste dans le dossier temporaire.
  const auto ecart = essai::ecart_avec(jeu_, m1);
  EXPECT_FALSE(ecart) << *ecart;
  for (const auto& entree : fs::recursive_directory_iterator(fs::path(jeu_.string() + ".maj"))) {
    EXPECT_NE(entree.path().filename(), "gros.pak") << entree.path();
    EXPECT_EQ(entree.path().string().find(".partiel"), std::string::npos) << entree.path();
  }
#endif
}

// Par le vrai outil : ce que la page verrait.
class MiseAJourParLOutil : public MiseAJour {
 protected:
  essai::Execution mettre_a_jour() {
    return essai::executer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                            HoteLocal::autorite(), "mettre_a_jour_le_jeu"},
                           60s);
  }
  std::vector<Json> commande() {
    const essai::Execution fin = mettre_a_jour();
    EXPECT_EQ(fin.statut, 0);
    return fin.lignes;
  }
};

TEST_F(MiseAJourParLOutil, InstalleMetAJourPuisRepondQueRienNEstAFaire) {
  const Manifeste m1 = publier("v1", version_1);
  auto lignes = commande();
  ASSERT_GE(lignes.size(), 3u);
  EXPECT_EQ(lignes.front(), (Json{{"evenement", "mise-a-jour-progression"},
                                  {"charge",
                                   {{"etape", "verification"},
                                    {"octets_faits", 0},
                                    {"octets_total", 0},
                                    {"pourcentage", 100},
                                    {"debit_octets_s", nullptr},
                                    {"secondes_restantes", nullptr}}}}));
  EXPECT_EQ(lignes.back(), (Json{{"resultat",
                                  {{"version", m1.version},
                                   {"mise_a_jour_faite", true},
                                   {"nouveautes", {"Une nouveauté."}}}}}));
  verifier_exact(m1);

  const Manifeste m2 = publier("v2", version_2, {"Deux."});
  hote_->effacer();
  lignes = commande();
  ASSERT_FALSE(lignes.empty());
  EXPECT_EQ(
      lignes.back(),
      (Json{{"resultat",
             {{"version", m2.version}, {"mise_a_jour_faite", true}, {"nouveautes", {"Deux."}}}}}));
  verifier_exact(m2);
  EXPECT_EQ(fichiers_demandes(),
            (std::vector<std::string>{"/jeu/v2/Brisel.exe", "/jeu/v2/nouveau.txt"}));

  hote_->effacer();
  lignes = commande();
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[1]["charge"]["etape"], "termine");
  EXPECT_EQ(lignes.back(), (Json{{"resultat",
                                  {{"version", m2.version},
                                   {"mise_a_jour_faite", false},
                                   {"nouveautes", Json::array()}}}}));
  EXPECT_TRUE(fichiers_demandes().empty());
}

// Un téléchargement lent : le débit et le temps restant sont null au début, puis, après
// quelques secondes, des nombres entiers ; hors du téléchargement, toujours null.
TEST_F(MiseAJourParLOutil, LaProgressionPorteLeDebitEtLeTempsRestant) {
  publier("lent", {{"Brisel.exe", "exe"}, {"lent.pak", std::string(160 * 1024, 'l')}});
  // 160 morceaux de 1 Kio, un toutes les 20 ms : plus de trois secondes de téléchargement.
  hote_->regle({{"chemin", "/jeu/lent/lent.pak"}, {"filet_ms", 20}});
  const auto lignes = commande();
  std::vector<Json> telechargement;
  for (const Json& l : lignes) {
    if (!l.contains("charge"))
      continue;
    const Json& c = l["charge"];
    ASSERT_TRUE(c.contains("debit_octets_s") && c.contains("secondes_restantes")) << c;
    if (c["etape"] == "telechargement")
      telechargement.push_back(c);
    else
      EXPECT_TRUE(c["debit_octets_s"].is_null() && c["secondes_restantes"].is_null()) << c;
  }
  // Le premier compte et celui du total partent toujours ; entre les deux, autant que le
  // client en livre (sous Windows, le corps peut n'arriver qu'en un bloc).
  ASSERT_GE(telechargement.size(), 2u);
  EXPECT_TRUE(telechargement.front()["debit_octets_s"].is_null()) << telechargement.front();
  EXPECT_TRUE(telechargement.front()["secondes_restantes"].is_null());
  const auto connu = std::ranges::find_if(
      telechargement, [](const Json& c) { return c["debit_octets_s"].is_number_unsigned(); });
  ASSERT_NE(connu, telechargement.end()) << "aucun débit connu";
  // Au plus 1 Kio par 20 ms, soit 50 Kio/s ; et bien plus qu'un octet par seconde.
  for (auto c = connu; c != telechargement.end(); ++c) {
    SCOPED_TRACE(json::ecrire_compact(*c));
    ASSERT_TRUE((*c)["debit_octets_s"].is_number_unsigned());
    ASSERT_TRUE((*c)["secondes_restantes"].is_number_unsigned());
    EXPECT_GT((*c)["debit_octets_s"].get<std::uint64_t>(), 1000u);
    EXPECT_LE((*c)["debit_octets_s"].get<std::uint64_t>(), 60u * 1024u);
    EXPECT_LE((*c)["secondes_restantes"].get<std::uint64_t>(), 10u);
  }
}

// Deux outils à la fois sur un même dossier du jeu : le garde de chaque processus ne voit pas
// l'autre, le verrou du dossier si. Le second répond tout de suite que la course est prise, sans
// rien télécharger ; le premier finit seul, exact.
TEST_F(MiseAJourParLOutil, DeuxOutilsSurUnMemeDossierNeCourentPasEnsemble) {
  const Manifeste m =
      publier("lent", {{"Brisel.exe", "exe"}, {"lent.pak", std::string(64 * 1024, 'l')}});
  // 64 morceaux de 1 Kio, un toutes les 20 ms : la première course dure plus d'une seconde.
  hote_->regle({{"chemin", "/jeu/lent/lent.pak"}, {"filet_ms", 20}});
  essai::Enfant premiere =
      essai::demarrer({BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                       HoteLocal::autorite(), "mettre_a_jour_le_jeu"},
                      essai::Flux::capter, essai::Flux::jeter);
  ASSERT_TRUE(premiere.demarre());
  std::string sortie;
  const auto limite = std::chrono::steady_clock::now() + 30s;
  // Le verrou est pris avant le premier événement : attendre le téléchargement suffit.
  while (sortie.find("\"telechargement\"") == std::string::npos) {
    premiere.lire_la_sortie(sortie);
    ASSERT_FALSE(premiere.fini()) << sortie;
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << sortie;
    std::this_thread::sleep_for(5ms);
  }
  const essai::Execution seconde = mettre_a_jour();
  EXPECT_EQ(seconde.statut, 1);
  EXPECT_EQ(seconde.lignes,
            (std::vector<Json>{Json{{"erreur", "Une mise à jour est déjà en cours."}}}));
  std::optional<int> fin;
  while (!(fin = premiere.fini())) {
    premiere.lire_la_sortie(sortie);
    ASSERT_LT(std::chrono::steady_clock::now(), limite + 30s) << sortie;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(*fin, 0);
  verifier_exact(m);
  EXPECT_EQ(fichiers_demandes(),
            (std::vector<std::string>{"/jeu/lent/Brisel.exe", "/jeu/lent/lent.pak"}));
}

TEST_F(MiseAJourParLOutil, ManifesteInjoignableRendSonCode) {
  publier("v1", version_1);
  hote_->regle({{"chemin", "/jeu/manifeste.json"}, {"statut", 503}});
  const essai::Execution fin = mettre_a_jour();
  EXPECT_EQ(fin.statut, 1);
  EXPECT_EQ(fin.lignes, (std::vector<Json>{Json{{"erreur", "MANIFESTE_INJOIGNABLE"}}}));
}

}  // namespace
}  // namespace brisel
