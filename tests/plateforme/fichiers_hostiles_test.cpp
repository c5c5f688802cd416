// La plateforme face à un système de fichiers hostile : des liens, des tubes et des fichiers
// sans fin là où l'on attend des fichiers, des dates au-delà de 2262, beaucoup de dossiers
// sous une petite limite de descripteurs. Sous Windows, les mêmes pièges à la façon du système :
// jonctions, liens en dur, dates lointaines.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "commun/chemin_etendu.hpp"
#include "commun/chemins.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/temps_windows.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "jeu/etat_local.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/permutation.hpp"
#include "mise_a_jour/plan.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/parcours.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using essai::sha256;
using plateforme::GenreDEntree;
using plateforme::GenreDErreur;

std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

#ifndef _WIN32
// Borne l'espace d'adresses à ce qui est déjà réservé plus `marge` : une borne absolue
// tomberait sous la réserve d'AddressSanitizer (des téraoctets d'ombre), et la première
// allocation échouerait quelle que soit la lecture.
void borner_la_croissance_de_la_memoire(rlim_t marge) {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  const rlim_t borne = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + marge;
  const rlimit memoire{borne, borne};
  setrlimit(RLIMIT_AS, &memoire);
}

// Lance `corps` dans un processus enfant (limites propres, blocage sans suite pour l'essai) et
// rend son code de sortie, ou -1 s'il n'a pas fini avant l'échéance ou s'est arrêté sur un
// signal.
int dans_un_enfant(const std::function<int()>& corps, std::chrono::seconds echeance) {
  const pid_t enfant = fork();
  if (enfant == 0) {
    _exit(corps());
  }
  const auto fin = std::chrono::steady_clock::now() + echeance;
  int statut = 0;
  while (waitpid(enfant, &statut, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > fin) {
      kill(enfant, SIGKILL);
      waitpid(enfant, &statut, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}
#endif

// Dirige le dossier de configuration de l'utilisateur vers « racine/config ».
void diriger_la_configuration(const fs::path& racine) {
#ifdef _WIN32
  essai::diriger_les_dossiers_utilisateur(racine);
#else
  setenv("XDG_CONFIG_HOME", (racine / "config").c_str(), 1);
#endif
}

class FichiersHostiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ailleurs_ = racine_ / "ailleurs.txt";
    std::ofstream(ailleurs_) << "intact";
  }

  essai::DossierTemporaire dossier_{"brisel-hostile"};
  const fs::path racine_ = dossier_.chemin();
  fs::path ailleurs_;  // un fichier hors de portée, que rien ne doit écrire
};

// Chaque fichier que le launcher crée ou remplace : un lien symbolique (sous Windows, une
// jonction), un lien en dur, un tube, un dossier vide ou un fichier en lecture seule posé à son
// nom est retiré sans être suivi, puis le fichier est créé.
TEST_F(FichiersHostiles, AucuneEcritureATraversUnLien) {
  const fs::path dossier = racine_ / "Jeu.maj";
  struct Proprietaire {
    const char* nom;
    fs::path chemin;  // le nom où l'écriture a lieu
    std::function<bool()> ecrire;
    std::string attendu;  // le contenu final à ce nom, vide : le nom est renommé ensuite
  };
  Manifeste manifeste;
  manifeste.version = "v1";
  manifeste.executable = "a";
  const DossiersDeLaMiseAJour dossiers{racine_ / "Jeu", dossier, racine_ / "Jeu.ancien"};
  diriger_la_configuration(racine_);
  const fs::path reglages = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
  const Proprietaire proprietaires[] = {
      {.nom = "marqueur",
       .chemin = dossier / std::string(nom_du_marqueur),
       .ecrire = [&] { return preparer_le_dossier_temporaire(dossiers, manifeste).has_value(); },
       .attendu = std::string(contenu_du_marqueur)},
      // Un nom de travail laissé par un écrivain tué : l'écriture suivante le retire.
      {.nom = "nom de travail de l'état",
       .chemin = dossier / (std::string(nom_du_fichier_d_etat) + ".tmp-0123456789abcdef"),
       .ecrire =
           [&] {
             return ecrire_etat_local(dossier, EtatLocal{1, "v1", "a", {}}).has_value();
           },
       .attendu = ""},
      {.nom = "nom de travail des réglages",
       .chemin = fs::path(reglages) += ".tmp-0123456789abcdef",
       .ecrire = [&] { return enregistrer_reglages(Reglages{}).has_value(); },
       .attendu = ""},
      {.nom = "écriture simple",
       .chemin = racine_ / "simple.txt",
       .ecrire =
           [&] { return plateforme::ecrire_fichier(racine_ / "simple.txt", "neuf").has_value(); },
       .attendu = "neuf"},
      {.nom = "fichier de téléchargement",
       .chemin = racine_ / "a.partiel",
       .ecrire =
           [&] {
             auto f = plateforme::FichierEnEcriture::creer(racine_ / "a.partiel");
             return f && f->ecrire(std::span<const char>("neuf", 4)) && f->fermer();
           },
       .attendu = "neuf"},
  };
  const std::pair<const char*, std::function<void(const fs::path&)>> pieges[] = {
      {"lien symbolique",
       [&](const fs::path& p) { ASSERT_EQ(essai::poser_un_lien(ailleurs_, p), ""); }},
      {"lien en dur", [&](const fs::path& p) { fs::create_hard_link(ailleurs_, p); }},
#ifndef _WIN32
      {"tube", [&](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
#endif
      {"dossier vide", [&](const fs::path& p) { fs::create_directory(p); }},
      // Sous Windows, l'attribut de lecture seule empêche de l'effacer tant qu'il est là.
      {"fichier en lecture seule",
       [&](const fs::path& p) {
         std::ofstream(p) << "ancien";
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
  };
  const std::string sans_lien = essai::raison_sans_lien(racine_);
  for (const auto& proprietaire : proprietaires) {
    for (const auto& [piege, poser] : pieges) {
      if (!sans_lien.empty() && std::string(piege) == "lien symbolique")
        continue;
      SCOPED_TRACE(std::string(proprietaire.nom) + " / " + piege);
      essai::retirer(dossier);
      fs::create_directories(dossier);
      // Le dossier temporaire d'une course précédente, déjà scellé : il est au launcher.
      std::ofstream(dossier / std::string(nom_du_fichier_d_etat)) << "{}";
      fs::create_directories(reglages.parent_path());
      essai::retirer(proprietaire.chemin);
      poser(proprietaire.chemin);
#ifdef _WIN32
      // Rien ici ne bloque sous Windows : l'écriture a lieu dans l'essai même.
      const int code = proprietaire.ecrire() ? 0 : 1;
#else
      // Un tube ouvert en écriture bloquerait : l'enfant a une échéance.
      const int code =
          dans_un_enfant([&] { return proprietaire.ecrire() ? 0 : 1; }, std::chrono::seconds(20));
#endif
      EXPECT_EQ(lire(ailleurs_), "intact");
      // Le fichier de téléchargement refuse un lien symbolique au lieu de le retirer.
      if (std::string(proprietaire.nom) == "fichier de téléchargement" &&
          std::string(piege) == "lien symbolique") {
        EXPECT_EQ(code, 1);
        continue;
      }
      EXPECT_EQ(code, 0);
      if (!proprietaire.attendu.empty()) {
#ifdef _WIN32
        EXPECT_EQ(plateforme::etat_sans_suivre(proprietaire.chemin)->genre, GenreDEntree::fichier);
#else
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(proprietaire.chemin)));
#endif
        EXPECT_EQ(lire(proprietaire.chemin), proprietaire.attendu);
        EXPECT_EQ(essai::nombre_de_liens(proprietaire.chemin), 1u);
      } else {
        EXPECT_FALSE(essai::existe_sans_suivre(proprietaire.chemin));
      }
      EXPECT_EQ(essai::nombre_de_liens(ailleurs_), 1u);
    }
  }
#ifdef _WIN32
  GTEST_SKIP() << "cas « tube » sauté pour chaque fichier : Windows n'a pas de mkfifo (ses tubes "
                  "nommés ne se posent pas dans un dossier) ; les autres pièges ont tourné"
               << (sans_lien.empty()
                       ? ""
                       : " sauf la jonction, que le système ne pose pas (" + sans_lien + ")");
#endif
}

// Les lecteurs de l'état et des réglages ne lisent que des fichiers ordinaires, sans bloquer,
// dans une limite de taille ; un lien vers un fichier ordinaire reste lisible.
TEST_F(FichiersHostiles, LecturesBorneesEtSansBlocage) {
  const fs::path jeu = racine_ / "Jeu";
  fs::create_directories(jeu);
  const fs::path etat = jeu / std::string(nom_du_fichier_d_etat);
  diriger_la_configuration(racine_);
  const fs::path reglages = racine_ / "config" / "fr.brisel.launcher" / "reglages.json";
  fs::create_directories(reglages.parent_path());
  const Configuration configuration{"brisel.fr", ""};
  const std::string texte_des_reglages =
      R"({"version_des_reglages":1,"dossier_du_jeu":"/jeux/brisel"})";
  std::ofstream(racine_ / "vrais-reglages.json") << texte_des_reglages;
  std::ofstream(racine_ / "vrai-etat.json")
      << etat_local_en_texte(EtatLocal{1, "v1", "Brisel.exe", {}});

  struct Cas {
    const char* nom;
    std::function<void()> poser;
    bool reglages_lus;  // sinon les défauts
    bool etat_lu;
  };
  const Cas cas[] = {
#ifdef _WIN32
      // Une jonction ne s'ouvre jamais comme un fichier, même quand elle désigne un fichier
      // ordinaire : ni les réglages ni l'état ne se lisent au travers.
      {"jonctions vers des fichiers ordinaires (si le système en pose)",
       [&] {
         ASSERT_EQ(essai::poser_une_jonction(racine_ / "vrais-reglages.json", reglages), "");
         ASSERT_EQ(essai::poser_une_jonction(racine_ / "vrai-etat.json", etat), "");
       },
       false, false},
      {.nom = "jonctions vers un dossier",
       .poser =
           [&] {
             ASSERT_EQ(essai::poser_une_jonction(racine_, reglages), "");
             ASSERT_EQ(essai::poser_une_jonction(racine_, etat), "");
           },
       .reglages_lus = false,
       .etat_lu = false},
      {.nom = "fichiers ordinaires",
       .poser =
           [&] {
             fs::copy_file(racine_ / "vrais-reglages.json", reglages);
             fs::copy_file(racine_ / "vrai-etat.json", etat);
           },
       .reglages_lus = true,
       .etat_lu = true},
#else
      {"tubes nommés",
       [&] {
         ASSERT_EQ(mkfifo(reglages.c_str(), 0644), 0);
         ASSERT_EQ(mkfifo(etat.c_str(), 0644), 0);
       },
       false, false},
      {.nom = "liens vers un périphérique sans fin",
       .poser =
           [&] {
             fs::create_symlink("/dev/zero", reglages);
             fs::create_symlink("/dev/zero", etat);
           },
       .reglages_lus = false,
       .etat_lu = false},
      {.nom = "liens vers des fichiers ordinaires",
       .poser =
           [&] {
             fs::create_symlink(racine_ / "vrais-reglages.json", reglages);
             fs::create_symlink(racine_ / "vrai-etat.json", etat);
           },
       .reglages_lus = true,
       .etat_lu = true},
#endif
  };
  const std::string sans_lien = essai::raison_sans_lien(racine_);
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    if (!sans_lien.empty() && std::string(c.nom).starts_with("jonctions"))
      continue;
    essai::retirer(reglages);
    essai::retirer(etat);
    c.poser();
#ifdef _WIN32
    // Ni tube ni périphérique sans fin à poser sous Windows : rien ne peut bloquer le lecteur.
    const bool reglages_lus = lire_reglages(configuration).dossier_du_jeu == "/jeux/brisel";
    const bool etat_lu = lire_etat_local(jeu).has_value();
    const int code = (reglages_lus ? 1 : 0) | (etat_lu ? 2 : 0);
#else
    // Un lecteur bloqué ou une mémoire qui grandit sans fin : l'enfant dépasse son échéance.
    const int code = dans_un_enfant(
        [&] {
          borner_la_croissance_de_la_memoire(512u << 20);
          const bool reglages_lus = lire_reglages(configuration).dossier_du_jeu == "/jeux/brisel";
          const bool etat_lu = lire_etat_local(jeu).has_value();
          return (reglages_lus ? 1 : 0) | (etat_lu ? 2 : 0);
        },
        std::chrono::seconds(20));
#endif
    EXPECT_EQ(code, (c.reglages_lus ? 1 : 0) | (c.etat_lu ? 2 : 0));
  }

  // La limite de taille, juste atteinte puis dépassée d'un octet (fichier creux : rien n'est
  // écrit sur le disque).
  const fs::path gros = racine_ / "gros";
  std::ofstream(gros).close();
  fs::resize_file(gros, 1000);
  auto juste = plateforme::lire_fichier(gros, 1000);
  ASSERT_TRUE(juste) << juste.error().message;
  EXPECT_EQ(juste->size(), 1000u);
  auto trop = plateforme::lire_fichier(gros, 999);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error().genre, GenreDErreur::trop_grand);
  auto absent = plateforme::lire_fichier(racine_ / "absent", 10);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().genre, GenreDErreur::absent);
  auto dossier = plateforme::lire_fichier(racine_, 10);
  ASSERT_FALSE(dossier);
  EXPECT_EQ(dossier.error().genre, GenreDErreur::pas_un_fichier);
#ifdef _WIN32
  GTEST_SKIP() << "cas sautés : tubes nommés (pas de mkfifo sous Windows) et liens vers un "
                  "périphérique sans fin (pas de /dev/zero ni de setrlimit) ; les fichiers "
                  "ordinaires et la limite de taille ont tourné"
               << (sans_lien.empty()
                       ? ", les jonctions aussi"
                       : " ; pas les jonctions, que le système ne pose pas (" + sans_lien + ")");
#endif
}

#ifndef _WIN32
// Entre le regard du plan et la lecture, le nom d'un fichier peut devenir un tube nommé ou un
// lien vers un périphérique sans fin : l'empreinte et la reprise d'un fichier par copie
// échouent alors sans attendre ni lire sans fin, et rien n'est écrit à la place.
TEST_F(FichiersHostiles, UnTubeOuUnPeripheriqueNeBloqueNiLEmpreinteNiLaCopie) {
  const std::pair<const char*, std::function<void(const fs::path&)>> pieges[] = {
      {"tube nommé", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"lien vers /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"dossier", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& [nom, poser] : pieges) {
    SCOPED_TRACE(nom);
    const fs::path source = racine_ / "source.pak";
    const fs::path copie = racine_ / "copie.pak";
    essai::retirer(source);
    essai::retirer(copie);
    poser(source);
    const int code = dans_un_enfant(
        [&] {
          borner_la_croissance_de_la_memoire(512u << 20);
          const bool empreinte = empreinte_du_fichier(source).has_value();
          const bool copiee = plateforme::copier_en_gardant_la_date(source, copie).has_value();
          return (empreinte ? 1 : 0) | (copiee ? 2 : 0);
        },
        std::chrono::seconds(20));
    EXPECT_EQ(code, 0) << "-1 : bloqué ; 1 : empreinte rendue ; 2 : copie faite";
    EXPECT_FALSE(essai::existe_sans_suivre(copie));
  }
  // Le fichier ordinaire, lui, se lit et se copie.
  const fs::path source = racine_ / "ordinaire.pak";
  std::ofstream(source) << "contenu";
  EXPECT_EQ(empreinte_du_fichier(source), essai::sha256("contenu"));
  ASSERT_TRUE(plateforme::copier_en_gardant_la_date(source, racine_ / "copie-ordinaire.pak"));
  EXPECT_EQ(lire(racine_ / "copie-ordinaire.pak"), "contenu");
}
#endif

TEST(TempsLointains, ConversionBorneeSansDebordement) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Cas {
    std::int64_t secondes, nanosecondes, attendu;
  };
  const Cas cas[] = {
      {.secondes = 0, .nanosecondes = 0, .attendu = 0},
      {.secondes = 1'704'067'200,
       .nanosecondes = 123'456'789,
       .attendu = 1'704'067'200'123'456'789},
      {.secondes = -1, .nanosecondes = 500'000'000, .attendu = -500'000'000},
      {.secondes = max / 1'000'000'000, .nanosecondes = 854'775'807, .attendu = max},
      {.secondes = max / 1'000'000'000, .nanosecondes = 854'775'808, .attendu = max},
      {.secondes = max / 1'000'000'000, .nanosecondes = 999'999'999, .attendu = max},
      {.secondes = max / 1'000'000'000 + 1, .nanosecondes = 0, .attendu = max},
      {.secondes = 10'413'792'000, .nanosecondes = 0, .attendu = max},  // 2300
      {.secondes = max, .nanosecondes = 999'999'999, .attendu = max},
      {.secondes = min / 1'000'000'000, .nanosecondes = -854'775'808, .attendu = min},
      {.secondes = min / 1'000'000'000, .nanosecondes = -999'999'999, .attendu = min},
      {.secondes = min, .nanosecondes = 0, .attendu = min},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::to_string(c.secondes) + " s " + std::to_string(c.nanosecondes) + " ns");
    EXPECT_EQ(plateforme::nanosecondes_depuis_1970(c.secondes, c.nanosecondes), c.attendu);
  }
  constexpr auto max_u = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(modifie_le_depuis_temps_windows(max_u), max_u);
  // La dernière tranche qui tient encore, et la suivante.
  const std::uint64_t limite = 116'444'736'000'000'000ULL + max_u / 100;
  EXPECT_EQ(modifie_le_depuis_temps_windows(limite), max_u / 100 * 100);
  EXPECT_EQ(modifie_le_depuis_temps_windows(limite + 1), max_u);
}

TEST_F(FichiersHostiles, UnFichierDateDApres2262) {
  const fs::path fichier = racine_ / "lointain.txt";
  std::ofstream(fichier) << "x";
#ifdef _WIN32
  // En tranches de 100 ns depuis 1601 : l'an 2300 tient dans un FILETIME.
  const std::uint64_t tranches = (10'413'792'000ULL + 11'644'473'600ULL) * 10'000'000ULL;
  const HANDLE h = ::CreateFileW(fichier.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME temps{static_cast<DWORD>(tranches), static_cast<DWORD>(tranches >> 32)};
  const bool date_posee = ::SetFileTime(h, nullptr, nullptr, &temps);
  ::CloseHandle(h);
  if (!date_posee)
    GTEST_SKIP() << "ce système de fichiers n'admet pas cette date";
#else
  const timespec dates[2] = {{0, UTIME_OMIT}, {10'413'792'000, 5}};  // 2300
  if (utimensat(AT_FDCWD, fichier.c_str(), dates, 0) != 0)
    GTEST_SKIP() << "ce système de fichiers n'admet pas cette date";
  struct stat s {};
  ASSERT_EQ(stat(fichier.c_str(), &s), 0);
  if (s.st_mtim.tv_sec != 10'413'792'000)
    GTEST_SKIP() << "ce système de fichiers a borné la date";
#endif
  for (const auto& etat :
       {plateforme::etat_sans_suivre(fichier), plateforme::etat_en_suivant(fichier)}) {
    ASSERT_TRUE(etat);
    EXPECT_EQ(etat->modifie_le_ns, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(modifie_le(*etat), static_cast<std::uint64_t>(etat->modifie_le_ns));
  }
}

// 1 500 dossiers sous une limite de 256 descripteurs : le plan les lit tous et reprend chaque
// fichier, y compris ceux qu'il doit relire en entier.
TEST_F(FichiersHostiles, LePlanTientDansPeuDeDescripteurs) {
  const fs::path jeu = racine_ / "Jeu";
  Manifeste manifeste;
  manifeste.version = "v2";
  manifeste.executable = "d0/f";
  EtatLocal etat{1, "v1", "d0/f", {}};
  for (int i = 0; i < 1500; ++i) {
    const std::string chemin = "d" + std::to_string(i) + "/f";
    fs::create_directories(jeu / ("d" + std::to_string(i)));
    const std::string contenu = "contenu " + std::to_string(i);
    std::ofstream(jeu / chemin) << contenu;
    const EmpreinteSha256 empreinte = sha256(contenu);
    manifeste.fichiers.push_back({chemin, contenu.size(), empreinte});
    // Une date sur deux diffère : ces fichiers-là sont relus pour leur empreinte.
    const auto lu = plateforme::etat_sans_suivre(jeu / chemin).value();
    etat.fichiers.push_back({chemin, contenu.size(), empreinte, modifie_le(lu) + (i % 2)});
  }
  const auto calculer = [&] {
    CompteursDuPlan compteurs;
    const PlanDeMiseAJour plan = calculer_plan(manifeste, jeu, etat, &compteurs);
    int a_telecharger = 0;
    for (const auto& action : plan.actions)
      a_telecharger += std::holds_alternative<Telecharger>(action) ? 1 : 0;
    if (compteurs.empreintes_calculees != 750)
      return 101;
    return std::min(a_telecharger, 99);
  };
#ifdef _WIN32
  // Windows n'a pas de limite de poignées à poser (setrlimit) : le plan tourne sans elle.
  EXPECT_EQ(calculer(), 0);
#else
  const int code = dans_un_enfant(
      [&] {
        const rlimit descripteurs{256, 256};
        if (setrlimit(RLIMIT_NOFILE, &descripteurs) != 0)
          return 100;
        return calculer();
      },
      std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
#endif
}

// Un lien au nom du dossier temporaire ou de l'ancien : la course est refusée comme pour tout
// dossier que le launcher n'a pas créé, et rien n'est suivi ni touché.
TEST_F(FichiersHostiles, DesLiensAuxNomsDesDossiersVoisins) {
  if (const std::string sans_lien = essai::raison_sans_lien(racine_); !sans_lien.empty())
    GTEST_SKIP() << "le système ne pose ni lien symbolique ni jonction (" << sans_lien << ")";
  const DossiersDeLaMiseAJour d{racine_ / "Jeu", racine_ / "Jeu.maj", racine_ / "Jeu.ancien"};
  const fs::path cible = racine_ / "cible";
  Manifeste manifeste;
  manifeste.version = "v1";
  manifeste.executable = "a";
  auto refus = [](const fs::path& p) {
    return "Le dossier " + p.string() +
           " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
  };
  struct Cas {
    const char* nom;
    fs::path lien;
    std::function<std::expected<void, std::string>()> etape;
  };
  const Cas cas[] = {
      {.nom = "ancien", .lien = d.ancien, .etape = [&] { return recuperer_l_ancien(d); }},
      {.nom = "temporaire",
       .lien = d.temporaire,
       .etape = [&] { return preparer_le_dossier_temporaire(d, manifeste); }},
  };
  for (const Cas& c : cas) {
    for (const bool jeu_present : {false, true}) {
      SCOPED_TRACE(std::string(c.nom) + (jeu_present ? ", jeu présent" : ", jeu absent"));
      fs::remove_all(cible);
      fs::remove_all(d.jeu);
      essai::retirer(c.lien);
      // La cible a tout d'un dossier du launcher : l'état et le marqueur.
      fs::create_directories(cible);
      std::ofstream(cible / std::string(nom_du_fichier_d_etat)) << "{}";
      std::ofstream(cible / std::string(nom_du_marqueur)) << contenu_du_marqueur;
      std::ofstream(cible / "precieux.txt") << "précieux";
      if (jeu_present) {
        fs::create_directories(d.jeu);
        std::ofstream(d.jeu / std::string(nom_du_fichier_d_etat)) << "{}";
      }
      ASSERT_EQ(essai::poser_un_lien(cible, c.lien), "");
      auto resultat = c.etape();
      ASSERT_FALSE(resultat);
      EXPECT_EQ(resultat.error(), refus(c.lien));
      EXPECT_TRUE(essai::est_un_lien(c.lien));
      EXPECT_EQ(lire(cible / "precieux.txt"), "précieux");
      EXPECT_TRUE(fs::exists(cible / std::string(nom_du_fichier_d_etat)));
      EXPECT_EQ(fs::exists(d.jeu), jeu_present);
    }
  }
  // Un marqueur qui est un lien ne fait pas d'un dossier plein le travail du launcher.
  essai::retirer(d.temporaire);
  fs::create_directories(d.temporaire);
  std::ofstream(d.temporaire / "a") << "à quelqu'un";
  ASSERT_EQ(essai::poser_un_lien(cible / std::string(nom_du_marqueur),
                                 d.temporaire / std::string(nom_du_marqueur)),
            "");
  auto marque_par_un_lien = preparer_le_dossier_temporaire(d, manifeste);
  ASSERT_FALSE(marque_par_un_lien);
  EXPECT_EQ(marque_par_un_lien.error(), refus(d.temporaire));
  EXPECT_EQ(lire(d.temporaire / "a"), "à quelqu'un");

  // L'effacement de l'ancien ne passe jamais au travers d'un lien.
  essai::retirer(d.temporaire);
  effacer_l_ancien(d.ancien);
  EXPECT_EQ(lire(cible / "precieux.txt"), "précieux");
  EXPECT_TRUE(essai::est_un_lien(d.ancien));
}

#ifndef _WIN32
// Un arbre de `profondeur` dossiers « a » emboîtés sous `dossier`, fait par mkdirat et openat
// (un chemin complet y dépasserait vite la limite du système), avec un fichier au fond et, à
// mi-hauteur, un lien vers `dehors` que rien ne doit suivre.
void planter_un_arbre_profond(const fs::path& dossier, int profondeur, const fs::path& dehors) {
  int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < profondeur; ++i) {
    if (i == profondeur / 2) {
      ASSERT_EQ(::symlinkat(dehors.c_str(), fd, "lien"), 0);
    }
    ASSERT_EQ(::mkdirat(fd, "a", 0755), 0) << "niveau " << i;
    const int enfant = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(enfant, 0) << "niveau " << i;
    fd = enfant;
  }
  const int f = ::openat(fd, "fond.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(fd);
}
#endif

// Cinq mille niveaux plantés (dix mille octets de chemin, bien au-delà de la limite du système)
// dans le dossier temporaire ou dans l'ancien : l'élagage et l'effacement les retirent sans faire
// déborder la pile, sous une limite de 64 descripteurs, sans rien suivre ni toucher hors du
// dossier.
TEST_F(FichiersHostiles, UnArbreTresProfondSElagueEtSEfface) {
#ifdef _WIN32
  GTEST_SKIP() << "l'arbre se plante par mkdirat et openat et s'efface sous setrlimit, propres à "
                  "POSIX ; sous Windows, l'arbre profond a son propre essai "
                  "(PlateformeWindows.UnArbreProfondSEfface)";
#else
  const DossiersDeLaMiseAJour d{racine_ / "Jeu", racine_ / "Jeu.maj", racine_ / "Jeu.ancien"};
  const fs::path dehors = racine_ / "dehors";
  fs::create_directories(dehors);
  std::ofstream(dehors / "precieux.txt") << "précieux";
  Manifeste manifeste;
  manifeste.version = "v1";
  manifeste.executable = "garde.txt";
  manifeste.fichiers = {{"garde.txt", 5, essai::empreinte_repetee('a')}};
  struct Cas {
    const char* nom;
    fs::path dossier;
    std::function<bool()> etape;  // vrai si l'étape dit avoir réussi
    bool reste;                   // le dossier demeure, avec ce qu'il garde
  };
  const Cas cas[] = {
      {.nom = "élagage du temporaire",
       .dossier = d.temporaire,
       .etape = [&] { return preparer_le_dossier_temporaire(d, manifeste).has_value(); },
       .reste = true},
      {.nom = "effacement de l'ancien",
       .dossier = d.ancien,
       .etape =
           [&] {
             effacer_l_ancien(d.ancien);
             return true;
           },
       .reste = false},
      {.nom = "suppression sans suivre",
       .dossier = racine_ / "arbre",
       .etape = [&] { return plateforme::supprimer_sans_suivre(racine_ / "arbre").has_value(); },
       .reste = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::create_directories(c.dossier);
    std::ofstream(c.dossier / std::string(nom_du_fichier_d_etat)) << "{}";
    std::ofstream(c.dossier / std::string(nom_du_marqueur)) << contenu_du_marqueur;
    std::ofstream(c.dossier / "garde.txt") << "garde";
    planter_un_arbre_profond(c.dossier, 5000, dehors);
    const int code = dans_un_enfant(
        [&] {
          const rlimit descripteurs{64, 64};
          if (setrlimit(RLIMIT_NOFILE, &descripteurs) != 0)
            return 100;
          return c.etape() ? 0 : 1;
        },
        std::chrono::seconds(120));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(c.dossier / "a"));
    EXPECT_EQ(fs::exists(c.dossier), c.reste);
    if (c.reste) {
      EXPECT_EQ(lire(c.dossier / "garde.txt"), "garde");
      EXPECT_EQ(lire(c.dossier / std::string(nom_du_marqueur)), contenu_du_marqueur);
    }
    EXPECT_EQ(lire(dehors / "precieux.txt"), "précieux");
    // Un échec laisserait l'arbre, que remove_all ne saurait pas retirer.
    (void)plateforme::supprimer_sans_suivre(c.dossier);
  }
#endif
}

// Les limites du système pour un chemin complet (zéro final compris) et pour un nom, en unités
// du chemin natif.
#ifdef _WIN32
// Sous la forme étendue que prennent les appels de fichiers.
constexpr std::size_t limite_du_chemin = chemin_etendu::longueur_max;
constexpr std::size_t limite_du_nom = 255;
#else
constexpr std::size_t limite_du_chemin = PATH_MAX;
constexpr std::size_t limite_du_nom = NAME_MAX;
#endif

// Les unités que la forme étendue ajoute au chemin natif (« \\?\ » devant un lecteur).
std::size_t surcout_de_la_forme(const fs::path& dossier) {
#ifdef _WIN32
  return chemin_etendu::forme_etendue(dossier.native()).size() - dossier.native().size();
#else
  (void)dossier;
  return 0;
#endif
}

#ifdef _WIN32
// Wine traduit chaque chemin en un chemin Linux, borné par le PATH_MAX de Linux (4 096 octets) :
// un chemin admis plus long que cela ne s'y crée pas, alors qu'il se crée sous Windows.
bool sous_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
constexpr std::size_t longueur_creee_sous_wine = 3'500;
#endif

// Un chemin relatif dont le chemin dans `dossier` fait `longueur` octets : des noms de 200
// octets, le dernier de `dernier` octets.
std::string chemin_relatif_de_longueur(const fs::path& dossier, std::size_t longueur,
                                       std::size_t dernier) {
  std::size_t reste = longueur - (dossier.native().size() + 1 + dernier);
  std::string relatif;
  while (reste > 0) {
    const std::size_t nom = std::min<std::size_t>(200, reste - 1);
    if (nom == 0) {
      ++dernier;  // un seul octet à placer : le dernier nom le prend
      break;
    }
    relatif += std::string(nom, 'd') + "/";
    reste -= nom + 1;
  }
  relatif += std::string(dernier, 'f');
  EXPECT_EQ(joindre_chemin_relatif(dossier, relatif).native().size(), longueur);
  return relatif;
}

// La course refuse d'avance un chemin que le système ne saurait pas désigner, et tout chemin
// qu'elle admet se crée, nom de travail le plus long compris.
TEST_F(FichiersHostiles, LaLongueurAdmiseEstCelleQuiSeCree) {
  const fs::path m = racine_ / "Jeu.maj";
  const std::string suffixe_le_plus_long =
      std::string(suffixe_de_travail) + "-" + std::string(20, '9');
  const std::size_t marge = suffixe_le_plus_long.size();
  const std::size_t limite = limite_du_chemin - surcout_de_la_forme(m);
  std::string tres_long;
  for (int i = 0; i < 64000; ++i)
    tres_long += i ? "/a" : "a";
  struct Cas {
    const char* quoi;
    std::string chemin;
    bool admis;
  };
  const Cas cas[] = {
      {.quoi = "juste sous la limite",
       .chemin = chemin_relatif_de_longueur(m, limite - 1 - marge, 10),
       .admis = true},
      {.quoi = "un octet de trop",
       .chemin = chemin_relatif_de_longueur(m, limite - marge, 10),
       .admis = false},
      {.quoi = "64 000 noms", .chemin = tres_long, .admis = false},
      {.quoi = "nom le plus long",
       .chemin = "x/" + std::string(limite_du_nom - marge, 'n'),
       .admis = true},
      {.quoi = "nom d'un octet de trop",
       .chemin = "x/" + std::string(limite_du_nom - marge + 1, 'n'),
       .admis = false},
      {.quoi = "dossier au nom trop long",
       .chemin = std::string(limite_du_nom + 1, 'n') + "/x",
       .admis = false},
      // Au-delà de MAX_PATH (260 unités) sous Windows.
      {.quoi = "plus de 260 unités",
       .chemin = chemin_relatif_de_longueur(m, 1'000, 10),
       .admis = true},
  };
  std::string sautes;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    ASSERT_TRUE(verifier_chemin_relatif(c.chemin)) << "le chemin doit passer les règles";
    Manifeste manifeste;
    manifeste.fichiers = {{"petit", 1, essai::empreinte_repetee('a')},
                          {c.chemin, 1, essai::empreinte_repetee('b')}};
    auto verifie = verifier_les_longueurs(manifeste, m);
    EXPECT_EQ(verifie.has_value(), c.admis);
    if (!verifie) {
      EXPECT_TRUE(verifie.error().starts_with(
          "chemin trop long pour ce dossier d'installation : " + c.chemin + " ("))
          << verifie.error().substr(0, 200);
      continue;
    }
    // Admis : le dossier, le fichier et son nom de travail le plus long se créent.
    const fs::path fichier = joindre_chemin_relatif(m, c.chemin);
#ifdef _WIN32
    if (sous_wine() && fichier.native().size() > longueur_creee_sous_wine) {
      sautes += std::string(c.quoi) + " ";
      continue;
    }
#endif
    ASSERT_TRUE(plateforme::creer_dossiers(fichier.parent_path()));
    fs::path travail = fichier;
    travail += suffixe_le_plus_long;
    auto ecrit = plateforme::ecrire_fichier(travail, "x");
    EXPECT_TRUE(ecrit) << ecrit.error().message;
    EXPECT_TRUE(plateforme::ecrire_fichier(fichier, "x"));
    ASSERT_TRUE(plateforme::supprimer_sans_suivre(m));
  }
  if (!sautes.empty())
    GTEST_SKIP() << "créations sautées sous Wine, dont chaque chemin devient un chemin Linux borné "
                    "à 4 096 octets : "
                 << sautes;
}

// Un dossier d'installation profond et un chemin du manifeste qui, ensemble, passent 260 unités :
// la course les admet, et chaque opération de fichier s'y fait (création, écriture, lecture,
// état, renommage du fichier puis des dossiers, élagage, suppression).
TEST_F(FichiersHostiles, UnCheminDePlusDe260UnitesSertDeBoutEnBout) {
  const fs::path jeu = racine_ / std::string(120, 'J') / "Brisel" / "Jeu";
  const auto voisins = dossiers_voisins(jeu);
  ASSERT_TRUE(voisins) << voisins.error();
  const DossiersDeLaMiseAJour& d = *voisins;
  const std::string relatif = "data/" + std::string(100, 'd') + "/" + std::string(80, 'f') + ".pak";
  const fs::path fichier = joindre_chemin_relatif(d.temporaire, relatif);
  ASSERT_GT(fichier.native().size(), 260u);
  Manifeste manifeste;
  manifeste.version = "v1";
  manifeste.executable = relatif;
  manifeste.fichiers = {{relatif, 7, sha256("contenu")}};
  ASSERT_TRUE(verifier_les_longueurs(manifeste, d.temporaire));
  ASSERT_TRUE(recuperer_l_ancien(d));
  ASSERT_TRUE(verifier_le_dossier_du_jeu(d));
  auto prepare = preparer_le_dossier_temporaire(d, manifeste);
  ASSERT_TRUE(prepare) << prepare.error();

  ASSERT_TRUE(plateforme::creer_dossiers(fichier.parent_path()));
  fs::path travail = fichier;
  travail += std::string(suffixe_de_travail) + "-1";
  auto ecrit = plateforme::ecrire_fichier(travail, "contenu");
  ASSERT_TRUE(ecrit) << ecrit.error().message;
  auto renomme = plateforme::renommer(travail, fichier);
  ASSERT_TRUE(renomme) << renomme.error().message;
  auto lu = plateforme::lire_fichier(fichier, 100);
  ASSERT_TRUE(lu) << lu.error().message;
  EXPECT_EQ(*lu, "contenu");
  EXPECT_EQ(empreinte_du_fichier(fichier), sha256("contenu"));
  const auto etat = plateforme::etat_sans_suivre(fichier);
  ASSERT_TRUE(etat);
  EXPECT_EQ(etat->genre, GenreDEntree::fichier);
  EXPECT_EQ(etat->taille, 7u);
  EXPECT_EQ(plateforme::etat_sans_suivre(travail)->genre, GenreDEntree::absente);
  auto liste = plateforme::lister_dossier(fichier.parent_path());
  ASSERT_TRUE(liste);
  EXPECT_EQ(*liste, std::vector<fs::path>{fichier.filename()});
  ASSERT_TRUE(plateforme::lier_en_dur(fichier, fs::path(fichier) += ".lien"));
  ASSERT_TRUE(plateforme::copier_en_gardant_la_date(fichier, fs::path(fichier) += ".copie"));

  // Une course reprise élague ce qui est en trop ; puis le dossier temporaire devient le jeu,
  // par le renommage des dossiers, et le plan y lit l'état.
  prepare = preparer_le_dossier_temporaire(d, manifeste);
  ASSERT_TRUE(prepare) << prepare.error();
  EXPECT_EQ(plateforme::lire_fichier(fichier, 100).value_or(""), "contenu");
  for (const char* en_trop : {".lien", ".copie"}) {
    SCOPED_TRACE(en_trop);
    EXPECT_EQ(plateforme::etat_sans_suivre(fs::path(fichier) += en_trop)->genre,
              GenreDEntree::absente);
  }
  auto scelle = sceller_le_dossier_temporaire(d, manifeste);
  ASSERT_TRUE(scelle) << scelle.error();
  auto permute = permuter(d);
  ASSERT_TRUE(permute) << permute.error();
  const fs::path installe = joindre_chemin_relatif(d.jeu, relatif);
  EXPECT_EQ(plateforme::etat_sans_suivre(installe)->genre, GenreDEntree::fichier);
  auto etat_local = lire_etat_local(d.jeu);
  ASSERT_TRUE(etat_local);
  const PlanDeMiseAJour plan = calculer_plan(manifeste, d.jeu, *etat_local, nullptr);
  EXPECT_TRUE(plan.deja_a_jour);

  ASSERT_TRUE(plateforme::supprimer_sans_suivre(racine_ / std::string(120, 'J')));
  EXPECT_EQ(plateforme::etat_sans_suivre(installe)->genre, GenreDEntree::absente);
}

// Une reprise ne compte pas deux fois ce qu'une course interrompue a déjà laissé complet.
TEST_F(FichiersHostiles, LEspaceRequisNeCompteQueCeQuiResteAEcrire) {
  if (const std::string sans_lien = essai::raison_sans_lien(racine_); !sans_lien.empty())
    GTEST_SKIP() << "le système ne pose ni lien symbolique ni jonction (" << sans_lien << ")";
  const fs::path m = racine_ / "Jeu.maj";
  fs::create_directories(m / "d");
  Manifeste manifeste;
  manifeste.fichiers = {{"a", 5, essai::empreinte_repetee('a')},
                        {"d/b", 7, essai::empreinte_repetee('b')},
                        {"c", 11, essai::empreinte_repetee('c')},
                        {"e", 13, essai::empreinte_repetee('e')}};
  PlanDeMiseAJour plan;
  plan.actions = {Telecharger{"a"}, Telecharger{"d/b"}, Reprendre{"c", racine_ / "c"},
                  Telecharger{"e"}};
  EXPECT_EQ(octets_encore_a_ecrire(plan, manifeste, m), 5u + 7u + 13u);
  std::ofstream(m / "a") << "12345";                      // complet
  std::ofstream(m / "d" / "b") << "123";                  // partiel
  ASSERT_EQ(essai::poser_un_lien(m / "a", m / "e"), "");  // un lien ne compte pas
  EXPECT_EQ(octets_encore_a_ecrire(plan, manifeste, m), 7u + 13u);
  // Le préfixe gardé d'un transfert coupé ne compte pas non plus ; plus long que le fichier, il
  // sera jeté : tout reste à écrire.
  std::ofstream(m / "d" / "b.partiel") << "1234";
  EXPECT_EQ(octets_encore_a_ecrire(plan, manifeste, m), 3u + 13u);
  std::ofstream(m / "d" / "b.partiel") << "12345678";
  EXPECT_EQ(octets_encore_a_ecrire(plan, manifeste, m), 7u + 13u);
  fs::remove(m / "d" / "b.partiel");
  EXPECT_TRUE(verifier_l_espace_libre(plan, manifeste, m));
  manifeste.fichiers[1].taille = std::numeric_limits<std::uint64_t>::max() / 2;
  auto trop = verifier_l_espace_libre(plan, manifeste, m);
  ASSERT_FALSE(trop);
  EXPECT_TRUE(trop.error().starts_with("espace disque insuffisant : il manque ")) << trop.error();
  EXPECT_TRUE(trop.error().ends_with(" octets dans " + m.string())) << trop.error();
}

// Ce que le dossier temporaire prendra : un fichier repris ne coûte rien lié en dur, sa taille
// copié ; un fichier déjà posé complet par une course interrompue ne coûte plus rien.
TEST_F(FichiersHostiles, LaPlaceNecessaireCompteLesCopiesEtLesTelechargements) {
  const fs::path m = racine_ / "Jeu.maj";
  fs::create_directories(m);
  Manifeste manifeste;
  manifeste.fichiers = {{"neuf", 5, essai::empreinte_repetee('a')},
                        {"repris", 7, essai::empreinte_repetee('b')},
                        {"pose", 11, essai::empreinte_repetee('c')},
                        {"copie_posee", 13, essai::empreinte_repetee('e')}};
  PlanDeMiseAJour plan;
  plan.actions = {Telecharger{"neuf"}, Reprendre{"repris", racine_ / "r"}, Telecharger{"pose"},
                  Reprendre{"copie_posee", racine_ / "c"}};
  std::ofstream(m / "pose") << "12345678901";
  std::ofstream(m / "copie_posee") << "1234567890123";
  BilanDuPlan bilan{.octets_a_telecharger = 16,
                    .deja_a_jour = false,
                    .a_telecharger = {true, false, true, false}};
  struct Cas {
    bool liens;
    std::uint64_t attendu;
  };
  const Cas cas[] = {{.liens = true, .attendu = 5}, {.liens = false, .attendu = 5 + 7}};
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.liens ? "liens en dur" : "copies");
    EXPECT_EQ(octets_necessaires_sur_le_disque(plan, manifeste, m, c.liens), c.attendu);
    EXPECT_EQ(octets_necessaires_sur_le_disque(bilan, manifeste, m, c.liens), c.attendu);
  }
  fs::remove(m / "pose");
  EXPECT_EQ(octets_necessaires_sur_le_disque(plan, manifeste, m), 5u + 11u);
  // La place libre se lit sur le plus proche parent existant du dossier à venir.
  const auto libres = octets_libres_pour(racine_ / "pas_encore" / "Jeu.maj");
  ASSERT_TRUE(libres.has_value());
  EXPECT_GT(*libres, 0u);
}

}  // namespace
}  // namespace brisel
