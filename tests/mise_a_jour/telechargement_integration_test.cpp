// Le téléchargement vérifié et la pose des fichiers contre l'hôte local : chaque mauvaise
// conduite du serveur a son message et ne laisse rien à la destination ; ce qui est repris
// garde contenu et date ; ce qui est déjà complet n'est pas redemandé.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>

#include "commun/noms_reserves.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "hote_local.hpp"
#include "liens_d_essai.hpp"
#include "mise_a_jour/telechargement.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using essai::HoteLocal;
using essai::lire_tout;
using essai::sha256;
using essai::sha256_hex;
namespace fs = std::filesystem;

struct Signal {
  std::string etape;
  std::uint64_t faits, total;
  bool operator==(const Signal&) const = default;
};

class Telechargement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dossier_essai_ = new essai::DossierTemporaire("brisel-telechargement");
    racine_ = &dossier_essai_->chemin();
    fs::create_directories(*racine_ / "jeu");
    hote_ = new HoteLocal(*racine_, HoteLocal::Protocole::https, {"--en-clair"});
  }
  static void TearDownTestSuite() {
    delete hote_;
    delete dossier_essai_;
  }
  void SetUp() override {
    hote_->effacer();
    destination_dossier_ =
        *racine_ /
        ("dest-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(destination_dossier_);
    fs::create_directories(destination_dossier_);
    client_.emplace(creer_client_de_telechargement(hote_->configuration()).value());
  }

  // Un fichier servi sous /jeu/ et sa description de manifeste.
  static FichierDuManifeste servir(const std::string& chemin, const std::string& contenu) {
    essai::ecrire_tout(*racine_ / "jeu" / fs::u8path(chemin), contenu);
    return {chemin, contenu.size(), sha256(contenu)};
  }
  static std::string base() { return hote_->url("/jeu/"); }

  // Le nom de travail que la pose donne au premier téléchargement d'un fichier : à côté de sa
  // destination.
  static fs::path travail_de(const fs::path& destination) {
    fs::path travail = destination;
    travail += suffixe_de_travail;
    return travail;
  }

  std::expected<void, std::string> telecharger(const FichierDuManifeste& f,
                                               const fs::path& destination) {
    return telecharger_vers(*client_, base(), f, destination, travail_de(destination),
                            plateforme::Droits::ordinaires, compteurs_,
                            [this](std::string_view e, std::uint64_t faits, std::uint64_t total) {
                              signaux_.push_back({std::string(e), faits, total});
                            });
  }

  // Aucun fichier, de travail ou définitif, dans le dossier de destination.
  void verifier_vide() const {
    std::vector<std::string> restes;
    for (const auto& e : fs::recursive_directory_iterator(destination_dossier_))
      restes.push_back(e.path().string());
    EXPECT_TRUE(restes.empty()) << restes.front();
  }

  static inline essai::DossierTemporaire* dossier_essai_ = nullptr;
  static inline const fs::path* racine_ = nullptr;
  static inline HoteLocal* hote_ = nullptr;
  fs::path destination_dossier_;
  std::optional<ClientDeTelechargement> client_;
  CompteursDeTelechargement compteurs_;
  std::vector<Signal> signaux_;
};

TEST_F(Telechargement, ChaqueMauvaiseConduiteASonMessageEtNeLaisseRien) {
  const std::string contenu(300 * 1024, 'b');  // plus d'un bloc de transfert
  const FichierDuManifeste f = servir("gros.pak", contenu);
  struct Cas {
    const char* nom;
    Json regle;
    std::string attendu;
    // Un transfert coupé ou refusé garde ce qu'il a reçu pour la course suivante ; un fichier
    // faux, ou dont rien n'est arrivé, ne laisse rien.
    bool garde = false;
  };
  const Cas cas[] = {
      {.nom = "corps court, fin propre",
       .regle = {{"corps", "trop court"}},
       .attendu = "gros.pak : 10 octets reçus sur 307200 annoncés",
       .garde = true},
      {.nom = "longueur annoncée jamais atteinte",
       .regle = {{"longueur_en_plus", 100}},
       .attendu = "téléchargement de gros.pak interrompu : ",
       .garde = true},
      {.nom = "connexion coupée",
       .regle = {{"coupure_apres", 5000}},
       .attendu = "téléchargement de gros.pak interrompu : ",
       .garde = true},
      {.nom = "un octet de trop",
       .regle = {{"ajout", "x"}},
       .attendu = "gros.pak : le serveur envoie plus que les 307200 octets annoncés",
       .garde = true},
      {.nom = "même taille, autres octets",
       .regle = {{"alterer", true}},
       .attendu = "gros.pak est arrivé corrompu (empreinte " +
                  sha256_hex(std::string(contenu.size(), 'b' ^ 0x5A)) + ", attendue " +
                  encodage::hexadecimal(f.empreinte) + ")"},
      {.nom = "statut d'erreur",
       .regle = {{"statut", 404}},
       .attendu = "téléchargement de gros.pak impossible : le serveur répond 404"},
      {.nom = "erreur du serveur",
       .regle = {{"statut", 503}},
       .attendu = "téléchargement de gros.pak impossible : le serveur répond 503"},
      {.nom = "six redirections",
       .regle = {{"redirections", 6}},
       .attendu = "téléchargement de gros.pak impossible : trop de redirections"},
      {.nom = "filet plus lent que le délai de lecture",
       .regle = {{"filet_ms", 60'000}},
       .attendu = "téléchargement de gros.pak interrompu : aucune donnée reçue pendant 3000 ms",
       .garde = true},
  };
  // Le silence se compte dès l'envoi de la requête : le premier morceau du filet doit arriver
  // avant le délai, sans quoi rien n'a été reçu et le téléchargement est « impossible ». Trois
  // secondes laissent de la marge à un hôte chargé ; le silence qui suit est vingt fois plus long.
  client_->delais.lecture = 3s;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Json regle = c.regle;
    regle["chemin"] = "/jeu/gros.pak";
    hote_->regle(regle);
    // Une destination déjà là (périmée) disparaît aussi.
    essai::ecrire_tout(destination_dossier_ / "gros.pak", "périmé");
    const std::uint64_t faits_avant = compteurs_.faits;
    auto resultat = telecharger(f, destination_dossier_ / "gros.pak");
    ASSERT_FALSE(resultat);
    EXPECT_EQ(resultat.error().substr(0, c.attendu.size()), c.attendu) << resultat.error();
    EXPECT_EQ(compteurs_.faits, faits_avant);
    const fs::path travail = travail_de(destination_dossier_ / "gros.pak");
    EXPECT_EQ(fs::exists(travail), c.garde);
    // Chaque cas part de zéro : le préfixe d'un cas ne doit pas être repris par le suivant.
    fs::remove(travail);
    verifier_vide();
    hote_->effacer();
  }
}

// Un fichier de la version ne vient que par https : une redirection vers le port en clair de
// l'hôte, qui sert le même fichier, n'est pas suivie ; rien n'est écrit ni demandé en clair.
TEST_F(Telechargement, UneRedirectionVersHttpNEstPasSuivie) {
  const FichierDuManifeste f = servir("jeu.exe", std::string(4096, 'e'));
  for (const int statut : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(statut);
    hote_->regle({{"chemin", "/jeu/jeu.exe"},
                  {"vers", hote_->url_en_clair("/jeu/jeu.exe")},
                  {"statut", statut},
                  {"fois", 1}});
    auto resultat = telecharger(f, destination_dossier_ / "jeu.exe");
    ASSERT_FALSE(resultat);
    EXPECT_EQ(resultat.error(),
              "téléchargement de jeu.exe impossible : redirection refusée : adresse refusée : seul "
              "https est admis (" +
                  hote_->url_en_clair("/jeu/jeu.exe") + ")");
    verifier_vide();
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
    hote_->effacer();
  }
}

TEST_F(Telechargement, ReussitMalgreRedirectionsEtFiletDansLesDelais) {
  const FichierDuManifeste f = servir("Cartes/Île des morts.map", std::string(8 * 1024, 'c'));
  struct Cas {
    const char* nom;
    Json regle;
  };
  const Cas cas[] = {
      {.nom = "cinq redirections", .regle = {{"redirections", 5}, {"fois", 1}}},
      {.nom = "filet lent mais continu", .regle = {{"filet_ms", 20}}},
      {.nom = "sans règle", .regle = Json::object()},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    if (!c.regle.empty()) {
      Json regle = c.regle;
      regle["chemin"] = "/jeu/Cartes/Île des morts.map";
      hote_->regle(regle);
    }
    const fs::path destination = destination_dossier_ / "carte.map";
    auto resultat = telecharger(f, destination);
    ASSERT_TRUE(resultat) << resultat.error();
    EXPECT_EQ(lire_tout(destination), std::string(8 * 1024, 'c'));
    EXPECT_FALSE(fs::exists(travail_de(destination)));
    hote_->effacer();
  }
  EXPECT_EQ(compteurs_.faits, 3u * 8 * 1024);
}

TEST_F(Telechargement, FichierVide) {
  const FichierDuManifeste f = servir("vide.txt", "");
  EXPECT_EQ(encodage::hexadecimal(f.empreinte),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto resultat = telecharger(f, destination_dossier_ / "vide.txt");
  ASSERT_TRUE(resultat) << resultat.error();
  EXPECT_TRUE(fs::is_regular_file(destination_dossier_ / "vide.txt"));
  EXPECT_EQ(fs::file_size(destination_dossier_ / "vide.txt"), 0u);
  // Une empreinte attendue autre pour un corps vide : corrompu, et rien ne reste.
  FichierDuManifeste faux = f;
  faux.empreinte.fill(0);
  auto rate = telecharger(faux, destination_dossier_ / "vide2.txt");
  ASSERT_FALSE(rate);
  EXPECT_NE(
      rate.error().find("est arrivé corrompu (empreinte " + encodage::hexadecimal(f.empreinte)),
      std::string::npos);
  EXPECT_FALSE(fs::exists(destination_dossier_ / "vide2.txt"));
}

TEST_F(Telechargement, ProgressionParBlocsJusquAuTotal) {
  const FichierDuManifeste f = servir("trois-blocs.pak", std::string(3 * 256 * 1024 - 7, 'p'));
  compteurs_ = {.faits = 1000, .total = 1000 + f.taille};
  ASSERT_TRUE(telecharger(f, destination_dossier_ / "p"));
  // Un signal par bloc reçu : croissant, jamais plus d'un bloc de transfert d'un coup, le
  // dernier au total ; les octets déjà faits avant ce fichier comptent.
  ASSERT_GE(signaux_.size(), 3u);
  std::uint64_t precedent = 1000;
  for (const Signal& s : signaux_) {
    EXPECT_EQ(s.etape, "telechargement");
    EXPECT_EQ(s.total, 1000 + f.taille);
    EXPECT_GT(s.faits, precedent);
    EXPECT_LE(s.faits - precedent, taille_du_bloc_de_transfert);
    precedent = s.faits;
  }
  EXPECT_EQ(signaux_.back().faits, 1000 + f.taille);
  EXPECT_EQ(compteurs_.faits, 1000 + f.taille);
}

// La destination périmée peut être un lien en dur vers un fichier installé, ou un lien
// symbolique : le téléchargement la remplace sans jamais écrire au travers.
TEST_F(Telechargement, NEcritJamaisAuTraversDUnLien) {
  const FichierDuManifeste f = servir("neuf.pak", "contenu neuf");
  const fs::path installe = destination_dossier_ / "installe.pak";
  essai::ecrire_tout(installe, "ancien contenu installé");
  struct Cas {
    const char* nom;
    bool symbolique;
  };
  std::string sans_lien;
  for (const Cas c : {Cas{.nom = "lien en dur", .symbolique = false},
                      Cas{.nom = "lien symbolique", .symbolique = true}}) {
    SCOPED_TRACE(c.nom);
    const fs::path destination = destination_dossier_ / "neuf.pak";
    fs::remove(destination);
    std::error_code refus;
    if (c.symbolique) {
      fs::create_symlink(installe, destination, refus);
    } else {
      fs::create_hard_link(installe, destination, refus);
    }
#ifdef _WIN32
    if (refus && c.symbolique) {
      sans_lien = refus.message();
      continue;
    }
#endif
    ASSERT_FALSE(refus) << refus.message();
    ASSERT_TRUE(telecharger(f, destination));
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(lire_tout(destination), "contenu neuf");
    EXPECT_EQ(lire_tout(installe), "ancien contenu installé");
  }
  if (!sans_lien.empty())
    GTEST_SKIP() << "lien en dur éprouvé ; le système ne pose pas de lien symbolique (" << sans_lien
                 << ")";
  // Un lien symbolique posé au nom de travail ne détourne pas l'écriture non plus : il est
  // retiré sans être suivi, et le fichier part de zéro.
  const fs::path destination = destination_dossier_ / "autre.pak";
  fs::create_symlink(installe, travail_de(destination));
  auto resultat = telecharger(f, destination);
  ASSERT_TRUE(resultat) << resultat.error();
  EXPECT_FALSE(fs::is_symlink(destination));
  EXPECT_EQ(lire_tout(destination), "contenu neuf");
  EXPECT_FALSE(fs::exists(fs::symlink_status(travail_de(destination))));
  EXPECT_EQ(lire_tout(installe), "ancien contenu installé");
}

class PoseDesFichiers : public Telechargement {
 protected:
  std::expected<void, std::string> poser(const PlanDeMiseAJour& plan, const Manifeste& manifeste,
                                         const fs::path& temporaire) {
    compteurs_ = {.faits = 0, .total = plan.octets_a_telecharger};
    return poser_les_fichiers(plan, manifeste, temporaire, *client_, compteurs_,
                              [this](std::string_view e, std::uint64_t faits, std::uint64_t total) {
                                signaux_.push_back({std::string(e), faits, total});
                              });
  }
  static Manifeste manifeste_de(std::vector<FichierDuManifeste> fichiers) {
    Manifeste m;
    m.format = 1;
    m.base = base();
    m.executable = "Brisel.exe";
    m.fichiers = std::move(fichiers);
    return m;
  }
};

#ifdef _WIN32
// Windows date les fichiers par pas de 100 ns, depuis 1601.
constexpr std::int64_t ancienne_date = 1'600'000'000'123'456'700;
constexpr std::int64_t de_1601_a_1970 = 116'444'736'000'000'000;

std::int64_t date_de(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA donnees{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &donnees))
    return -1;
  const std::int64_t pas = (std::int64_t{donnees.ftLastWriteTime.dwHighDateTime} << 32) |
                           donnees.ftLastWriteTime.dwLowDateTime;
  return (pas - de_1601_a_1970) * 100;
}

bool dater(const fs::path& p, std::int64_t date) {
  const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  const std::int64_t pas = date / 100 + de_1601_a_1970;
  const FILETIME temps{static_cast<DWORD>(pas), static_cast<DWORD>(pas >> 32)};
  const bool fait = SetFileTime(h, nullptr, nullptr, &temps);
  CloseHandle(h);
  return fait;
}

// Le nombre de noms d'un fichier : la bibliothèque C de Windows le dit toujours 1.
std::uint64_t nombre_de_liens(const fs::path& p) {
  const HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool lu = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return lu ? info.nNumberOfLinks : 0;
}

// Un autre volume que le dossier temporaire : le tmpfs de Linux, que Wine voit sous Z:.
fs::path sur_un_autre_volume(const std::string& nom) {
  return fs::path("Z:\\dev\\shm") / (nom + std::to_string(GetCurrentProcessId()) + ".pak");
}
#else
constexpr std::int64_t ancienne_date = 1'600'000'000'123'456'789;

std::int64_t date_de(const fs::path& p) {
  struct stat s {};
  stat(p.c_str(), &s);
  return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
}

bool dater(const fs::path& p, std::int64_t date) {
  const timespec temps[2] = {{date / 1'000'000'000, date % 1'000'000'000},
                             {date / 1'000'000'000, date % 1'000'000'000}};
  return utimensat(AT_FDCWD, p.c_str(), temps, 0) == 0;
}

std::uint64_t nombre_de_liens(const fs::path& p) {
  return fs::hard_link_count(p);
}

fs::path sur_un_autre_volume(const std::string& nom) {
  return fs::path("/dev/shm") / (nom + std::to_string(getpid()) + ".pak");
}
#endif

TEST_F(PoseDesFichiers, RepritLieOuCopieGardeContenuEtDate) {
  // Une source sur le même volume (lien en dur) et une sur un autre (/dev/shm : copie).
  const fs::path meme_volume = destination_dossier_ / "Jeu" / "repris.pak";
  const fs::path autre_volume = sur_un_autre_volume("brisel-essai-");
  essai::ecrire_tout(meme_volume, "contenu repris");
  essai::ecrire_tout(autre_volume, "contenu copié");
  ASSERT_TRUE(dater(meme_volume, ancienne_date));
  ASSERT_TRUE(dater(autre_volume, ancienne_date));
  const fs::path temporaire = destination_dossier_ / "Jeu.maj";
  fs::create_directories(temporaire);
  // Une entrée périmée à la place du fichier repris est retirée d'abord.
  essai::ecrire_tout(temporaire / "a" / "lie.pak", "périmé");
  const Manifeste m = manifeste_de({{"a/lie.pak", 14, sha256("contenu repris")},
                                    {"b/c/copie.pak", 14, sha256("contenu copié")}});
  const PlanDeMiseAJour plan{
      {Reprendre{"a/lie.pak", meme_volume}, Reprendre{"b/c/copie.pak", autre_volume}}, 0, false};
  auto pose = poser(plan, m, temporaire);
  fs::remove(autre_volume);
  ASSERT_TRUE(pose) << pose.error();
  EXPECT_EQ(nombre_de_liens(temporaire / "a" / "lie.pak"), 2u);
  EXPECT_EQ(nombre_de_liens(temporaire / "b" / "c" / "copie.pak"), 1u);
  EXPECT_EQ(lire_tout(temporaire / "a" / "lie.pak"), "contenu repris");
  EXPECT_EQ(lire_tout(temporaire / "b" / "c" / "copie.pak"), "contenu copié");
  EXPECT_EQ(date_de(temporaire / "a" / "lie.pak"), ancienne_date);
  EXPECT_EQ(date_de(temporaire / "b" / "c" / "copie.pak"), ancienne_date);
  // Rien n'est téléchargé, rien ne se compte : un seul signal, 0 sur 0.
  EXPECT_TRUE(hote_->journal().empty());
  EXPECT_EQ(signaux_, (std::vector<Signal>{{"telechargement", 0, 0}}));
}

// Un fichier repris est revu quand il est posé : le plan l'a jugé sur sa taille et sa date, et
// il a pu changer depuis (un autre programme, le joueur). Changé, il est relu ; s'il n'a plus le
// bon contenu, il est téléchargé, et la source n'est jamais écrite au travers du lien.
TEST_F(PoseDesFichiers, UnFichierReprisChangeDepuisLePlanEstReluOuTelecharge) {
  const std::string contenu = "contenu installé";
  struct Cas {
    const char* nom;
    std::function<void(const fs::path& source)> changer;
    bool telecharge;
    std::string source_apres;
  };
  const Cas cas[] = {
      {.nom = "inchangé",
       .changer = [](const fs::path&) {},
       .telecharge = false,
       .source_apres = contenu},
      {.nom = "daté autrement, même contenu",
       .changer =
           [](const fs::path& source) {
             ASSERT_TRUE(dater(source, ancienne_date + 2'000'000'000));
           },
       .telecharge = false,
       .source_apres = contenu},
      {.nom = "autre contenu de même taille",
       .changer =
           [&](const fs::path& source) {
             essai::ecrire_tout(source, std::string(contenu.size(), 'x'));
             ASSERT_TRUE(dater(source, ancienne_date + 3'000'000'000));
           },
       .telecharge = true,
       .source_apres = std::string(contenu.size(), 'x')},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const fs::path jeu = destination_dossier_ / c.nom / "Jeu";
    const fs::path temporaire = destination_dossier_ / c.nom / "Jeu.maj";
    const fs::path source = jeu / "repris.pak";
    essai::ecrire_tout(source, contenu);
    ASSERT_TRUE(dater(source, ancienne_date));
    fs::create_directories(temporaire);
    const FichierDuManifeste f = servir("repris.pak", contenu);
    const Manifeste m = manifeste_de({f});
    const EtatLocal etat{
        1,
        "1.0.0",
        "Brisel.exe",
        {{"repris.pak", f.taille, f.empreinte, static_cast<std::uint64_t>(date_de(source))}}};
    const PlanDeMiseAJour plan = calculer_plan(m, jeu, etat);
    ASSERT_TRUE(std::holds_alternative<Reprendre>(plan.actions.at(0)));
    c.changer(source);
    hote_->effacer();
    std::vector<FichierVerifie> verifies;
    compteurs_ = {.faits = 0, .total = plan.octets_a_telecharger};
    auto pose = poser_les_fichiers(plan, m, temporaire, *client_, compteurs_, {}, &verifies);
    ASSERT_TRUE(pose) << pose.error();
    EXPECT_EQ(lire_tout(temporaire / "repris.pak"), contenu);
    EXPECT_EQ(lire_tout(source), c.source_apres);
    EXPECT_EQ(hote_->journal(), c.telecharge ? std::vector<std::string>{"/jeu/repris.pak"}
                                             : std::vector<std::string>{});
    EXPECT_EQ(nombre_de_liens(temporaire / "repris.pak"), c.telecharge ? 1u : 2u);
    // Ce qui a été vérifié est ce qui est posé : le scellement l'inscrira tel quel.
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(verifies[0].taille, f.taille);
    EXPECT_EQ(static_cast<std::int64_t>(verifies[0].modifie_le),
              date_de(temporaire / "repris.pak"));
  }
}

TEST_F(PoseDesFichiers, UneSecondeCourseNeRedemandeRienDeComplet) {
  const FichierDuManifeste a = servir("a.pak", std::string(5000, 'a'));
  const FichierDuManifeste b = servir("b.pak", std::string(7000, 'b'));
  const Manifeste m = manifeste_de({a, b});
  const PlanDeMiseAJour plan{{Telecharger{"a.pak"}, Telecharger{"b.pak"}}, 12000, false};
  const fs::path temporaire = destination_dossier_ / "Jeu.maj";
  fs::create_directories(temporaire);

  // Première course : b coupé en route ; a reste, b ne garde que son fichier de travail.
  hote_->regle({{"chemin", "/jeu/b.pak"}, {"coupure_apres", 3000}});
  auto premiere = poser(plan, m, temporaire);
  ASSERT_FALSE(premiere);
  EXPECT_NE(premiere.error().find("b.pak interrompu"), std::string::npos) << premiere.error();
  EXPECT_TRUE(fs::exists(temporaire / "a.pak"));
  EXPECT_FALSE(fs::exists(temporaire / "b.pak"));
  ASSERT_TRUE(fs::exists(temporaire / "b.pak.partiel"));
  EXPECT_LE(fs::file_size(temporaire / "b.pak.partiel"), 3000u);

  hote_->effacer();
  signaux_.clear();
  auto seconde = poser(plan, m, temporaire);
  ASSERT_TRUE(seconde) << seconde.error();
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/b.pak"});
  // a compte fait d'emblée, avant tout octet de b.
  ASSERT_GE(signaux_.size(), 3u);
  EXPECT_EQ(signaux_[0], (Signal{.etape = "telechargement", .faits = 0, .total = 12000}));
  EXPECT_EQ(signaux_[1], (Signal{.etape = "telechargement", .faits = 5000, .total = 12000}));
  EXPECT_EQ(signaux_.back(), (Signal{.etape = "telechargement", .faits = 12000, .total = 12000}));
  EXPECT_EQ(lire_tout(temporaire / "b.pak"), std::string(7000, 'b'));

  // Un fichier de la bonne taille mais d'un autre contenu est redemandé.
  essai::ecrire_tout(temporaire / "a.pak", std::string(5000, 'z'));
  hote_->effacer();
  ASSERT_TRUE(poser(plan, m, temporaire));
  EXPECT_EQ(hote_->journal(), std::vector<std::string>{"/jeu/a.pak"});
  EXPECT_EQ(lire_tout(temporaire / "a.pak"), std::string(5000, 'a'));
}

TEST_F(PoseDesFichiers, NomDeTravailQuiNEcraseAucunFichierDuManifeste) {
  // Le manifeste nomme aussi ce qui serait le nom de travail de x.pak, à la casse près.
  const FichierDuManifeste travail = servir("x.pak.PARTIEL", "je suis un vrai fichier");
  const FichierDuManifeste x = servir("x.pak", "contenu de x");
  const Manifeste m = manifeste_de({travail, x});
  const PlanDeMiseAJour plan{
      {Telecharger{travail.chemin}, Telecharger{x.chemin}}, travail.taille + x.taille, false};
  const fs::path temporaire = destination_dossier_ / "Jeu.maj";
  ASSERT_TRUE(poser(plan, m, temporaire));
  EXPECT_EQ(lire_tout(temporaire / "x.pak.PARTIEL"), "je suis un vrai fichier");
  EXPECT_EQ(lire_tout(temporaire / "x.pak"), "contenu de x");
}

// Le premier nom de travail d'un fichier est son voisin « .partiel » : un lien symbolique posé
// là ne détourne pas l'écriture ; il est retiré sans que rien derrière lui soit touché.
TEST_F(PoseDesFichiers, LeNomDeTravailEstVoisinDeLaDestination) {
  const FichierDuManifeste a = servir("a.pak", "contenu de a");
  const Manifeste m = manifeste_de({a});
  const PlanDeMiseAJour plan{{Telecharger{a.chemin}}, a.taille, false};
  const fs::path temporaire = destination_dossier_ / "Jeu.maj";
  fs::create_directories(temporaire);
  const fs::path dehors = destination_dossier_ / "dehors.pak";
  essai::ecrire_tout(dehors, "hors du dossier temporaire");
  if (const std::string refus =
          essai::poser_un_lien_symbolique(dehors, temporaire / "a.pak.partiel");
      !refus.empty()) {
    GTEST_SKIP() << "le système ne pose pas de lien symbolique (" << refus << ")";
  }
  auto pose = poser(plan, m, temporaire);
  ASSERT_TRUE(pose) << pose.error();
  EXPECT_EQ(lire_tout(dehors), "hors du dossier temporaire");
  EXPECT_EQ(lire_tout(temporaire / "a.pak"), "contenu de a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporaire / "a.pak.partiel")));
}

TEST_F(PoseDesFichiers, LExecutableEstExecutable) {
  const FichierDuManifeste exe = servir("Brisel.exe", "#!/bin/sh\n");
  const FichierDuManifeste donnee = servir("donnee.txt", "d");
  const Manifeste m = manifeste_de({exe, donnee});
  const PlanDeMiseAJour plan{
      {Telecharger{exe.chemin}, Telecharger{donnee.chemin}}, exe.taille + 1, false};
  const fs::path temporaire = destination_dossier_ / "Jeu.maj";
  ASSERT_TRUE(poser(plan, m, temporaire));
  EXPECT_NE(fs::status(temporaire / "Brisel.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(fs::status(temporaire / "donnee.txt").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

}  // namespace
}  // namespace brisel
