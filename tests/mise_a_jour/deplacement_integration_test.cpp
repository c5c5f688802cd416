// Le déplacement du jeu par le vrai brisel-commande, sur le vrai système de fichiers : une
// version posée depuis l'hôte local, des fichiers du joueur ajoutés, puis le jeu déplacé par un
// renommage (même volume) ou par une copie vérifiée (un autre volume, /dev/shm, ou la copie
// forcée des essais) ; les refus qui ne touchent à rien ; le garde et les verrous ; la reprise
// d'un déplacement interrompu à chacun de ses moments, puis tué au hasard.
//
// En intégration continue : 24 coupures. À la main, plus long :
//   BRISEL_POINTS_DE_PLANTAGE=300 BRISEL_GRAINE=7 tests_integration --gtest_filter='Deplacement.*'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dossier_temporaire.hpp"
#include "hote_local.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "plateforme/verrou.hpp"
#include "processus.hpp"
#include "publication.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
namespace fs = std::filesystem;

unsigned long nombre_de(const char* variable, unsigned long defaut) {
  const char* valeur = std::getenv(variable);
  return valeur && *valeur ? std::strtoul(valeur, nullptr, 10) : defaut;
}

// Une version de taille moyenne : assez de fichiers pour que les coupures tombent en pleine copie.
std::map<std::string, std::string> version() {
  std::map<std::string, std::string> fichiers{{"Brisel.exe", "#!/bin/sh\necho version 1\n"},
                                              {"vide.txt", ""}};
  std::mt19937 alea(31);
  std::uniform_int_distribution<int> octet('a', 'z');
  for (int i = 0; i < 48; ++i) {
    std::string contenu(static_cast<std::size_t>(16 * 1024 + i * 4096), ' ');
    for (char& c : contenu)
      c = static_cast<char>(octet(alea));
    fichiers["donnees/" + std::to_string(i % 5) + "/Île " + std::to_string(i) + ".pak"] =
        std::move(contenu);
  }
  return fichiers;
}

const std::map<std::string, std::string> du_joueur = {
    {"sauvegardes/partie 1.sav", "ma partie"},
    {"reglages.ini", "volume=3"},
    {"donnees/0/mon mod.pak", "mon mod"},
};

fs::path avec_suffixe(const fs::path& dossier, std::string_view suffixe) {
  return fs::path(dossier.string() + std::string(suffixe));
}

// Les lignes d'événements d'une exécution : leurs étapes, dans l'ordre.
std::vector<std::string> etapes(const essai::Execution& fin) {
  std::vector<std::string> noms;
  for (const Json& ligne : fin.lignes) {
    if (ligne.contains("evenement"))
      noms.push_back(ligne["charge"]["etape"].get<std::string>());
  }
  return noms;
}

class Deplacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-deplacement");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "hote" / "jeu");
    hote_ = new HoteLocal(*racine_ / "hote");
    manifeste_ = new Manifeste(essai::publier(*racine_ / "hote", hote_->url(""), "v1", version()));
  }
  static void TearDownTestSuite() {
    delete manifeste_;
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override { preparer("utilisateur"); }

  // Un utilisateur neuf (ses dossiers XDG sous `nom`), sans jeu.
  void preparer(const std::string& nom) {
    utilisateur_ = *racine_ / ::testing::UnitTest::GetInstance()->current_test_info()->name() / nom;
    fs::remove_all(utilisateur_);
    essai::diriger_les_dossiers_utilisateur(utilisateur_);
    jeu_ = trouver_dossier_du_jeu(hote_->configuration()).value();
    destination_ = utilisateur_ / "ailleurs" / "Brisel";
  }

  std::vector<std::string> avec_l_hote(std::vector<std::string> mots) const {
    std::vector<std::string> tout = {BRISEL_COMMANDE, "--hote", hote_->hote(), "--certificats",
                                     HoteLocal::autorite()};
    tout.insert(tout.end(), mots.begin(), mots.end());
    return tout;
  }

  // Installe par l'outil, puis pose les fichiers du joueur.
  void installer() {
    const essai::Execution fin = essai::executer(avec_l_hote({"mettre_a_jour_le_jeu"}), 60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    for (const auto& [chemin, contenu] : du_joueur) {
      fs::create_directories((jeu_ / fs::u8path(chemin)).parent_path());
      essai::ecrire_tout(jeu_ / fs::u8path(chemin), contenu);
    }
    const auto ecart = essai::ecart_avec(jeu_, *manifeste_, du_joueur);
    ASSERT_FALSE(ecart) << *ecart;
  }

  static std::vector<std::string> deplacer(const fs::path& vers, bool par_copie) {
    std::vector<std::string> mots = {BRISEL_COMMANDE};
    if (par_copie)
      mots.emplace_back("--essai-deplacement-par-copie");
    mots.emplace_back("deplacer_le_jeu");
    mots.push_back(json::ecrire_compact(Json{{"destination", plateforme::texte_du_chemin(vers)}}));
    return mots;
  }

  static fs::path journal() { return chemin_du_journal_de_deplacement().value(); }
  std::string reglage() const { return lire_reglages(hote_->configuration()).dossier_du_jeu; }

  // Après un déplacement réussi vers `vers` : le jeu entier, les fichiers du joueur compris, rien
  // de l'ancien, ni journal ni voisin, le réglage qui y pointe, et une mise à jour qui n'a rien à
  // faire (tailles et dates gardées).
  void attendre_le_jeu_en(const fs::path& vers, const fs::path& ancien) {
    const auto ecart = essai::ecart_avec(vers, *manifeste_, du_joueur);
    EXPECT_FALSE(ecart) << *ecart;
    EXPECT_FALSE(essai::existe_sans_suivre(ancien));
    for (std::string_view suffixe : {".maj", ".ancien", ".verrou", ".deplacement"})
      EXPECT_FALSE(essai::existe_sans_suivre(avec_suffixe(ancien, suffixe))) << suffixe;
    for (std::string_view suffixe : {".maj", ".ancien", ".deplacement"})
      EXPECT_FALSE(essai::existe_sans_suivre(avec_suffixe(vers, suffixe))) << suffixe;
    EXPECT_FALSE(essai::existe_sans_suivre(journal()));
    EXPECT_EQ(trouver_dossier_du_jeu(hote_->configuration()).value(), vers);
    const essai::Execution maj = essai::executer(avec_l_hote({"mettre_a_jour_le_jeu"}), 60s);
    ASSERT_EQ(maj.statut, 0) << maj.sortie << maj.erreur;
    EXPECT_EQ(maj.lignes.back()["resultat"]["mise_a_jour_faite"], false) << maj.sortie;
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  static inline Manifeste* manifeste_ = nullptr;
  fs::path utilisateur_;
  fs::path jeu_;
  fs::path destination_;
};

// Un même volume : un renommage (une étape sans octets) ; la copie forcée des essais : chaque
// octet copié puis vérifié. La destination absente ou un dossier vide choisi par le joueur.
TEST_F(Deplacement, RenommageOuCopieEmporteLeJeuEtLesFichiersDuJoueur) {
  std::uint64_t octets = 0;
  for (const auto& f : manifeste_->fichiers)
    octets += f.taille;
  std::uint64_t du_joueur_octets = 0;
  for (const auto& [chemin, contenu] : du_joueur)
    du_joueur_octets += contenu.size();
  int rang = 0;
  for (const bool par_copie : {false, true}) {
    for (const bool destination_vide : {false, true}) {
      SCOPED_TRACE(std::string(par_copie ? "copie" : "renommage") +
                   (destination_vide ? ", dossier vide" : ", absente"));
      preparer("cas-" + std::to_string(rang++));
      installer();
      const std::uint64_t etat_octets = fs::file_size(jeu_ / ".brisel_installation.json");
      if (destination_vide)
        fs::create_directories(destination_);
      const essai::Execution fin = essai::executer(deplacer(destination_, par_copie), 60s);
      ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
      EXPECT_EQ(fin.lignes.back(), (Json{{"resultat", {{"dossier", destination_.string()}}}}));
      const auto noms = etapes(fin);
      ASSERT_GE(noms.size(), 2u) << fin.sortie;
      EXPECT_EQ(noms.front(), "deplacement");
      EXPECT_EQ(noms.back(), "termine");
      const Json& premier = fin.lignes.front()["charge"];
      const Json& avant_la_fin = fin.lignes[fin.lignes.size() - 3]["charge"];
      if (par_copie) {
        // Copier le dossier, puis relire chaque fichier de la version.
        EXPECT_EQ(premier["octets_total"], 2 * octets + du_joueur_octets + etat_octets)
            << fin.sortie;
        EXPECT_EQ(avant_la_fin["octets_faits"], avant_la_fin["octets_total"]);
      } else {
        EXPECT_EQ(noms, (std::vector<std::string>{"deplacement", "termine"}));
      }
      EXPECT_EQ(reglage(), destination_.string());
      attendre_le_jeu_en(destination_, jeu_);
    }
  }
}

// Un autre volume pour de bon : /dev/shm, un tmpfs que Linux monte sans droits particuliers (sous
// Wine, le même vu par Z:). Le renommage y échoue (EXDEV, ERROR_NOT_SAME_DEVICE) et la copie
// prend la suite ; les dates restent celles de l'original.
TEST_F(Deplacement, SurUnAutreVolumeLaCopiePrendLaSuite) {
#ifdef _WIN32
  const fs::path shm = "Z:\\dev\\shm";
  std::error_code e;
  if (!fs::is_directory(shm, e))
    GTEST_SKIP() << "pas de Z:\\dev\\shm : pas sous Wine";
  const fs::path ailleurs = shm / ("brisel-deplacement-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(ailleurs);
#else
  struct stat ici {
  }, shm{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(racine_->c_str(), &ici) != 0 ||
      ici.st_dev == shm.st_dev) {
    GTEST_SKIP() << "pas de /dev/shm sur un autre volume que " << *racine_;
  }
  char modele[] = "/dev/shm/brisel-deplacement-XXXXXX";
  ASSERT_NE(::mkdtemp(modele), nullptr);
  const fs::path ailleurs = modele;
#endif
  installer();
  const fs::path vers = ailleurs / "Jeux" / "Brisel";
  const essai::Execution fin = essai::executer(deplacer(vers, false), 60s);
  EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  EXPECT_GT(etapes(fin).size(), 2u) << "la copie compte ses octets : " << fin.sortie;
  attendre_le_jeu_en(vers, jeu_);
  fs::remove_all(ailleurs);
}

// Les refus : un message, et rien n'a bougé (le jeu entier à sa place, le réglage, aucun journal,
// la destination telle quelle).
TEST_F(Deplacement, LesRefusNeTouchentARien) {
  struct Cas {
    const char* nom;
    std::function<fs::path(const fs::path& jeu, const fs::path& utilisateur)> preparer;
    std::function<std::string(const fs::path& jeu, const fs::path& vers)> message;
    bool installe = true;
    bool par_copie = false;
  };
  const std::vector<Cas> cas = {
      {.nom = "même dossier",
       .preparer = [](const fs::path& jeu, const fs::path&) { return jeu; },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le jeu est déjà dans le dossier " + v.string() + ".";
           }},
      {.nom = "dans l'ancien",
       .preparer = [](const fs::path& jeu, const fs::path&) { return jeu / "sous" / "Brisel"; },
       .message =
           [](const fs::path& jeu, const fs::path& v) {
             return "Le nouveau dossier " + v.string() +
                    " est à l'intérieur de l'ancien : choisissez un dossier en dehors de " +
                    jeu.string() + ".";
           }},
      {.nom = "contient l'ancien",
       .preparer = [](const fs::path& jeu, const fs::path&) { return jeu.parent_path(); },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le nouveau dossier " + v.string() +
                    " contient l'ancien : choisissez un dossier qui ne le contient pas.";
           }},
      {.nom = "voisin réservé",
       .preparer = [](const fs::path& jeu, const fs::path&) { return avec_suffixe(jeu, ".maj"); },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le dossier " + v.string() +
                    " est réservé au launcher : choisissez-en un autre.";
           }},
      {.nom = "pas vide",
       .preparer =
           [](const fs::path&, const fs::path& u) {
             fs::create_directories(u / "plein");
             essai::ecrire_tout(u / "plein" / "lettre.txt", "à quelqu'un");
             return u / "plein";
           },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le dossier " + v.string() +
                    " n'est pas vide : choisissez un dossier vide, ou qui n'existe pas encore, "
                    "pour y déplacer le jeu.";
           }},
      {.nom = "un fichier",
       .preparer =
           [](const fs::path&, const fs::path& u) {
             essai::ecrire_tout(u / "fichier", "x");
             return u / "fichier";
           },
       .message =
           [](const fs::path&, const fs::path& v) {
             return v.string() + " existe et n'est pas un dossier.";
           }},
      {.nom = "chemin relatif",
       .preparer = [](const fs::path&, const fs::path&) { return fs::path("Jeux/Brisel"); },
       .message =
           [](const fs::path&, const fs::path&) {
             return std::string(
                 "Le dossier d'installation doit être un chemin complet : Jeux/Brisel");
           }},
      {.nom = "rien d'installé",
       .preparer = [](const fs::path&, const fs::path& u) { return u / "ailleurs" / "Brisel"; },
       .message =
           [](const fs::path& jeu, const fs::path&) {
             return "Aucun jeu n'est installé dans " + jeu.string() + ".";
           },
       .installe = false},
      {.nom = "voisin laissé à la destination",
       .preparer =
           [](const fs::path&, const fs::path& u) {
             fs::create_directories(u / "ailleurs" / "Brisel.deplacement");
             return u / "ailleurs" / "Brisel";
           },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le dossier " + avec_suffixe(v, ".deplacement").string() +
                    " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
           }},
      // La copie relit chaque fichier de la version : un fichier abîmé depuis l'installation
      // arrête tout, le jeu reste où il est.
      {.nom = "fichier de la version abîmé",
       .preparer =
           [](const fs::path& jeu, const fs::path& u) {
             const std::string avant = essai::lire_tout(jeu / "Brisel.exe");
             essai::ecrire_tout(jeu / "Brisel.exe", std::string(avant.size(), 'x'));
             return u / "ailleurs" / "Brisel";
           },
       .message =
           [](const fs::path& jeu, const fs::path&) {
             return "Le fichier Brisel.exe du jeu installé manque ou est abîmé : le déplacement "
                    "est annulé et le jeu reste dans " +
                    jeu.string() + ". Vérifiez les fichiers du jeu, puis recommencez.";
           },
       .par_copie = true},
#ifndef _WIN32
      // Un lien ne se copie pas sans être suivi : refusé plutôt que perdu ou traversé.
      {.nom = "un lien dans le dossier, par la copie",
       .preparer =
           [](const fs::path& jeu, const fs::path& u) {
             fs::create_symlink("/etc", jeu / "vers-etc");
             return u / "ailleurs" / "Brisel";
           },
       .message =
           [](const fs::path&, const fs::path&) {
             return std::string(
                 "Le dossier du jeu contient vers-etc, un lien ou un fichier spécial qui ne se "
                 "copie pas sur un autre disque : retirez-le, puis recommencez.");
           },
       .par_copie = true},
      {.nom = "parent ouvert aux autres",
       .preparer =
           [](const fs::path&, const fs::path& u) {
             fs::create_directories(u / "partage");
             fs::permissions(u / "partage", fs::perms::others_write, fs::perm_options::add);
             return u / "partage" / "Brisel";
           },
       .message =
           [](const fs::path&, const fs::path& v) {
             return "Le dossier " + v.parent_path().string() +
                    " appartient à un autre utilisateur ou d'autres peuvent y écrire : "
                    "choisissez un dossier à vous.";
           }},
      // Un fichier creux plus grand que tout le disque : la copie ne tiendrait pas.
      {.nom = "disque trop petit",
       .preparer =
           [](const fs::path& jeu, const fs::path& u) {
             std::error_code e;
             fs::resize_file(jeu / "sauvegardes" / "partie 1.sav", std::uintmax_t{1} << 43, e);
             return u / "ailleurs" / "Brisel";
           },
       .message = {},
       .par_copie = true},
#endif
  };
  int rang = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    preparer("cas-" + std::to_string(rang++));
    if (c.installe)
      installer();
    const fs::path vers = c.preparer(jeu_, utilisateur_);
    const essai::Execution fin = essai::executer(deplacer(vers, c.par_copie), 60s);
    EXPECT_EQ(fin.statut, 1) << fin.sortie << fin.erreur;
    ASSERT_FALSE(fin.lignes.empty()) << fin.sortie << fin.erreur;
    const Json& erreur = fin.lignes.back()["erreur"];
    if (c.message) {
      EXPECT_EQ(erreur, c.message(jeu_, vers));
    } else {
      EXPECT_TRUE(erreur.get<std::string>().starts_with("espace disque insuffisant : il manque "))
          << erreur;
    }
    if (c.installe) {
      // Le jeu n'a pas bougé : son état, ses fichiers (le fichier creux compris).
      EXPECT_TRUE(lire_etat_local(jeu_).has_value());
      for (const auto& f : manifeste_->fichiers)
        EXPECT_EQ(essai::lire_tout(jeu_ / fs::u8path(f.chemin)).size(), f.taille) << f.chemin;
    }
    EXPECT_EQ(reglage(), "");
    EXPECT_FALSE(essai::existe_sans_suivre(journal()));
    if (std::string_view(c.nom) != "voisin laissé à la destination") {
      EXPECT_FALSE(essai::existe_sans_suivre(avec_suffixe(vers, ".deplacement")));
    }
    // Aucun fichier de verrou neuf : ni à côté de la destination, ni à côté d'un jeu absent.
    if (std::string_view(c.nom) != "même dossier") {
      EXPECT_FALSE(essai::existe_sans_suivre(avec_suffixe(vers, ".verrou")));
    }
    if (!c.installe) {
      EXPECT_FALSE(essai::existe_sans_suivre(avec_suffixe(jeu_, ".verrou")));
    }
  }
}

// Une autre course tient le verrou de l'un des deux dossiers (un autre processus) ou le garde (ce
// processus) : refus immédiat, rien n'a bougé.
TEST_F(Deplacement, PendantUneAutreCourseRefuseToutDeSuite) {
  installer();
  for (const fs::path& tenu :
       {avec_suffixe(jeu_, ".verrou"), avec_suffixe(destination_, ".verrou")}) {
    SCOPED_TRACE(tenu.string());
    fs::create_directories(tenu.parent_path());
    auto verrou = plateforme::prendre_le_verrou(tenu);
    ASSERT_TRUE(verrou) << verrou.error().message;
    const essai::Execution fin = essai::executer(deplacer(destination_, false), 30s);
    EXPECT_EQ(fin.statut, 1);
    EXPECT_EQ(fin.lignes,
              (std::vector<Json>{Json{{"erreur", "Une mise à jour est déjà en cours."}}}));
  }
  {
    GardeDeMiseAJour autre_course;
    ASSERT_TRUE(autre_course.pris());
    auto refus = deplacer_le_jeu(hote_->configuration(), destination_.string(), {});
    ASSERT_FALSE(refus);
    EXPECT_EQ(refus.error(), "Une mise à jour est déjà en cours.");
  }
  const auto ecart = essai::ecart_avec(jeu_, *manifeste_, du_joueur);
  EXPECT_FALSE(ecart) << *ecart;
  EXPECT_FALSE(essai::existe_sans_suivre(destination_));
  EXPECT_EQ(reglage(), "");
}

// Ce qu'un déplacement tué laisse, à chacun de ses moments, posé à la main : la course suivante
// (une mise à jour, qui prend le verrou) n'y trouve qu'un jeu entier, à l'endroit où pointe le
// réglage, sans copie ni journal restés.
TEST_F(Deplacement, ChaqueMomentDUnDeplacementInterrompuSeReprend) {
  enum class Ou { ancien, destination };
  struct Cas {
    const char* nom;
    std::function<void(const fs::path& jeu, const fs::path& vers)> laisser;
    bool reglage_change;
    Ou attendu;
  };
  const auto copier_le_jeu = [](const fs::path& de, const fs::path& vers) {
    fs::create_directories(vers.parent_path());
    fs::copy(de, vers, fs::copy_options::recursive);
  };
  const std::vector<Cas> cas = {
      {.nom = "journal écrit, rien d'autre",
       .laisser = [](const fs::path&, const fs::path&) {},
       .reglage_change = false,
       .attendu = Ou::ancien},
      {.nom = "copie entamée",
       .laisser =
           [](const fs::path& jeu, const fs::path& vers) {
             const fs::path copie = avec_suffixe(vers, ".deplacement");
             fs::create_directories(copie / "donnees");
             essai::ecrire_tout(copie / ".brisel_maj_en_cours", "mise a jour de Brisel en cours\n");
             fs::copy(jeu / "Brisel.exe", copie / "Brisel.exe");
             essai::ecrire_tout(copie / "donnees" / "Île 3.pak", "à moit");
           },
       .reglage_change = false,
       .attendu = Ou::ancien},
      {.nom = "copie vérifiée, marqueur retiré",
       .laisser =
           [&](const fs::path& jeu, const fs::path& vers) {
             copier_le_jeu(jeu, avec_suffixe(vers, ".deplacement"));
           },
       .reglage_change = false,
       .attendu = Ou::ancien},
      {.nom = "copie vérifiée, le dossier vide choisi encore là",
       .laisser =
           [&](const fs::path& jeu, const fs::path& vers) {
             copier_le_jeu(jeu, avec_suffixe(vers, ".deplacement"));
             fs::create_directories(vers);
           },
       .reglage_change = false,
       .attendu = Ou::ancien},
      {.nom = "copie posée, réglage encore ancien",
       .laisser = [&](const fs::path& jeu, const fs::path& vers) { copier_le_jeu(jeu, vers); },
       .reglage_change = false,
       .attendu = Ou::destination},
      {.nom = "réglage changé, ancienne copie entière",
       .laisser = [&](const fs::path& jeu, const fs::path& vers) { copier_le_jeu(jeu, vers); },
       .reglage_change = true,
       .attendu = Ou::destination},
      {.nom = "ancienne copie à moitié retirée",
       .laisser =
           [&](const fs::path& jeu, const fs::path& vers) {
             copier_le_jeu(jeu, vers);
             fs::remove_all(jeu / "donnees");
             fs::remove(jeu / "Brisel.exe");
           },
       .reglage_change = true,
       .attendu = Ou::destination},
      {.nom = "ancienne copie vidée, état retiré",
       .laisser =
           [&](const fs::path& jeu, const fs::path& vers) {
             copier_le_jeu(jeu, vers);
             fs::remove_all(jeu);
             fs::create_directories(jeu);
           },
       .reglage_change = true,
       .attendu = Ou::destination},
      {.nom = "renommé, réglage encore ancien",
       .laisser =
           [](const fs::path& jeu, const fs::path& vers) {
             fs::create_directories(vers.parent_path());
             fs::rename(jeu, vers);
           },
       .reglage_change = false,
       .attendu = Ou::destination},
  };
  int rang = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    preparer("cas-" + std::to_string(rang++));
    installer();
    const fs::path copie = avec_suffixe(destination_, ".deplacement");
    fs::create_directories(journal().parent_path());
    essai::ecrire_tout(journal(), json::ecrire_indente(Json{
                                      {"source", jeu_.string()},
                                      {"destination", destination_.string()},
                                      {"copie", copie.string()},
                                      {"reglage_source", ""},
                                      {"reglage_destination", destination_.string()},
                                      {"lien_source", ""},
                                  }));
    c.laisser(jeu_, destination_);
    if (c.reglage_change) {
      Reglages r = lire_reglages(hote_->configuration());
      r.dossier_du_jeu = destination_.string();
      ASSERT_TRUE(ecrire_reglages(chemin_des_reglages().value(), r));
    }

    const essai::Execution fin = essai::executer(avec_l_hote({"mettre_a_jour_le_jeu"}), 60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    const fs::path& ici = c.attendu == Ou::ancien ? jeu_ : destination_;
    const fs::path& la = c.attendu == Ou::ancien ? destination_ : jeu_;
    const auto ecart = essai::ecart_avec(ici, *manifeste_, du_joueur);
    EXPECT_FALSE(ecart) << *ecart;
    // Le dossier vide que le joueur avait choisi peut rester, vide.
    EXPECT_TRUE(!essai::existe_sans_suivre(la) || (fs::is_directory(la) && fs::is_empty(la)));
    EXPECT_FALSE(essai::existe_sans_suivre(copie));
    EXPECT_FALSE(essai::existe_sans_suivre(journal()));
    EXPECT_EQ(reglage(), c.attendu == Ou::ancien ? "" : destination_.string());
  }
}

// Un déplacement tué après avoir posé le jeu entier en T, le réglage encore sur l'ancien dossier :
// la première lecture de la page (sans mise à jour ni rien d'autre) fait pointer le réglage sur
// T et voit le jeu installé ; la course suivante retire ce qui reste (l'ancienne copie, le
// journal). Un verrou tenu par un autre processus, ou le garde par ce processus : la lecture
// répond sans rien changer, la course qui les tient fait sa propre reprise.
TEST_F(Deplacement, UneLectureDuDossierAcheveUnDeplacementInterrompu) {
  struct Cas {
    const char* nom;
    bool par_copie;  // l'ancienne copie est encore là
    const char* commande;
    std::function<void(const Json& resultat, const fs::path& vers)> verifier;
  };
  const auto installe_en = [](const Json& resultat, const fs::path& vers) {
    EXPECT_EQ(resultat["installe"], true) << resultat;
    EXPECT_EQ(resultat["dossier"], plateforme::texte_du_chemin(vers)) << resultat;
  };
  // La course suivante (une mise à jour, rien à télécharger) retire ce qui reste.
  const auto puis_la_course_suivante = [&] {
    const essai::Execution maj = essai::executer(avec_l_hote({"mettre_a_jour_le_jeu"}), 60s);
    ASSERT_EQ(maj.statut, 0) << maj.sortie << maj.erreur;
    EXPECT_EQ(maj.lignes.back()["resultat"]["mise_a_jour_faite"], false) << maj.sortie;
    attendre_le_jeu_en(destination_, jeu_);
  };
  const std::vector<Cas> cas = {
      {.nom = "renommé : état de l'installation",
       .par_copie = false,
       .commande = "etat_de_l_installation",
       .verifier = installe_en},
      {.nom = "copie posée : état de l'installation",
       .par_copie = true,
       .commande = "etat_de_l_installation",
       .verifier = installe_en},
      {.nom = "renommé : réglages",
       .par_copie = false,
       .commande = "lire_reglages",
       .verifier =
           [](const Json& resultat, const fs::path& vers) {
             EXPECT_EQ(resultat["dossier_du_jeu"], plateforme::texte_du_chemin(vers)) << resultat;
           }},
      {.nom = "renommé : le jeu est installé",
       .par_copie = false,
       .commande = "le_jeu_est_installe",
       .verifier = [](const Json& resultat,
                      const fs::path&) { EXPECT_EQ(resultat, true) << resultat; }},
  };
  int rang = 0;
  const auto laisser = [&](bool par_copie) {
    preparer("lecture-" + std::to_string(rang++));
    installer();
    fs::create_directories(journal().parent_path());
    essai::ecrire_tout(journal(),
                       json::ecrire_indente(Json{
                           {"source", jeu_.string()},
                           {"destination", destination_.string()},
                           {"copie", avec_suffixe(destination_, ".deplacement").string()},
                           {"reglage_source", ""},
                           {"reglage_destination", destination_.string()},
                           {"lien_source", ""},
                       }));
    fs::create_directories(destination_.parent_path());
    if (par_copie)
      fs::copy(jeu_, destination_, fs::copy_options::recursive);
    else
      fs::rename(jeu_, destination_);
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    laisser(c.par_copie);
    const essai::Execution lu = essai::executer(avec_l_hote({c.commande}), 30s);
    ASSERT_EQ(lu.statut, 0) << lu.sortie << lu.erreur;
    c.verifier(lu.lignes.back()["resultat"], destination_);
    EXPECT_EQ(reglage(), destination_.string());
    // La lecture ne retire rien : l'ancienne copie et le journal attendent la course suivante.
    EXPECT_EQ(essai::existe_sans_suivre(jeu_), c.par_copie);
    EXPECT_TRUE(essai::existe_sans_suivre(journal()));
    puis_la_course_suivante();
  }

  // Les verrous tenus ailleurs, puis le garde tenu ici : rien ne bouge, la lecture répond.
  laisser(false);
  for (const fs::path& tenu :
       {avec_suffixe(jeu_, ".verrou"), avec_suffixe(destination_, ".verrou")}) {
    SCOPED_TRACE(tenu.string());
    auto verrou = plateforme::prendre_le_verrou(tenu);
    ASSERT_TRUE(verrou) << verrou.error().message;
    const essai::Execution lu = essai::executer(avec_l_hote({"etat_de_l_installation"}), 30s);
    ASSERT_EQ(lu.statut, 0) << lu.sortie << lu.erreur;
    EXPECT_EQ(lu.lignes.back()["resultat"]["installe"], false) << lu.sortie;
    EXPECT_EQ(reglage(), "");
  }
  {
    GardeDeMiseAJour autre_course;
    ASSERT_TRUE(autre_course.pris());
    reprendre_un_deplacement_avant_de_lire(hote_->configuration());
    EXPECT_EQ(reglage(), "");
  }
  reprendre_un_deplacement_avant_de_lire(hote_->configuration());
  EXPECT_EQ(reglage(), destination_.string());
  puis_la_course_suivante();
}

// Un déplacement tué à des instants tirés au sort, par la copie (la plus longue) ou le renommage,
// d'un dossier à l'autre et retour ; puis la course suivante (une mise à jour, ou le même
// déplacement relancé) : un seul jeu entier, fichiers du joueur compris, là où pointe le réglage,
// et rien à l'autre endroit, ni copie ni journal.
TEST_F(Deplacement, UnDeplacementTueNImporteQuandSeRetrouve) {
#ifdef _WIN32
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 6);
#else
  const unsigned long points = nombre_de("BRISEL_POINTS_DE_PLANTAGE", 24);
#endif
  const unsigned long graine = nombre_de("BRISEL_GRAINE", 20270103);
  std::mt19937 alea(static_cast<std::mt19937::result_type>(graine));
  installer();
  const fs::path lieux[2] = {jeu_, destination_};
  int ici = 0;

  // La durée d'un déplacement complet par la copie, aller et retour.
  const auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    const essai::Execution fin = essai::executer(deplacer(lieux[1 - ici], true), 60s);
    ASSERT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    ici = 1 - ici;
  }
  const auto duree = (std::chrono::steady_clock::now() - debut) / 2;

  unsigned long tuees = 0, retrouvees = 0;
  std::uniform_real_distribution<double> partout(0.0, 1.1);
  for (unsigned long i = 0; i < points; ++i) {
    const bool par_copie = i % 4 != 3;
    const fs::path vers = lieux[1 - ici];
    essai::Enfant course =
        essai::demarrer(deplacer(vers, par_copie), essai::Flux::jeter, essai::Flux::jeter);
    ASSERT_TRUE(course.demarre());
    const double part = partout(alea);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(duree * part));
    if (course.tuer())
      ++tuees;

    // La course suivante : tour à tour une mise à jour et le même déplacement relancé (réussi, ou
    // refusé parce que le jeu y est déjà).
    const bool par_la_mise_a_jour = i % 2 == 0;
    const essai::Execution suite = essai::executer(
        par_la_mise_a_jour ? avec_l_hote({"mettre_a_jour_le_jeu"}) : deplacer(vers, par_copie),
        60s);
    if (par_la_mise_a_jour) {
      EXPECT_EQ(suite.statut, 0) << suite.sortie << suite.erreur;
    } else if (suite.statut != 0) {
      EXPECT_EQ(suite.lignes.back()["erreur"],
                "Le jeu est déjà dans le dossier " + vers.string() + ".")
          << suite.sortie;
    }
    const fs::path dossier = trouver_dossier_du_jeu(hote_->configuration()).value();
    ASSERT_TRUE(dossier == lieux[0] || dossier == lieux[1]) << dossier;
    ici = dossier == lieux[0] ? 0 : 1;
    const auto ecart = essai::ecart_avec(dossier, *manifeste_, du_joueur);
    const bool seul = !essai::existe_sans_suivre(lieux[1 - ici]) &&
                      !essai::existe_sans_suivre(avec_suffixe(lieux[1 - ici], ".deplacement")) &&
                      !essai::existe_sans_suivre(avec_suffixe(lieux[ici], ".deplacement")) &&
                      !essai::existe_sans_suivre(journal());
    EXPECT_FALSE(ecart) << "coupure à " << part << " de la durée : " << *ecart;
    EXPECT_TRUE(seul) << "coupure à " << part << " de la durée : une copie reste";
    if (!ecart && seul)
      ++retrouvees;
  }
  std::cout << "déplacements : graine " << graine << ", " << points << " coupures (" << tuees
            << " en pleine course), " << retrouvees << " jeux retrouvés entiers et seuls"
            << std::endl;
  EXPECT_EQ(retrouvees, points);
  EXPECT_GT(tuees, points / 4);
}

}  // namespace
}  // namespace brisel
