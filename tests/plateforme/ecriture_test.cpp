// Le fichier écrit au fil de l'eau : quel que soit le découpage des blocs par rapport aux tranches
// que le système met sur le disque en cours de route, le fichier a exactement le contenu écrit ;
// un vidage raté en cours de route fait échouer le fichier ; aucun fil de vidage ne survit au
// fichier. La copie d'un fichier repris passe par le même vidage.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dossier_temporaire.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/entrees.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::tranche_ecrite_au_fil_de_l_eau;

// Un octet qui dépend de sa position : une tranche écrite deux fois, sautée ou décalée se voit.
char octet_a(std::uint64_t position) {
  const std::uint64_t x = (position + 1) * 0x9E3779B97F4A7C15ull;
  return static_cast<char>(x >> 56);
}

std::string lire(const fs::path& chemin) {
  std::ifstream flux(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
}

std::string contenu_de(std::uint64_t taille) {
  std::string octets(taille, '\0');
  for (std::uint64_t i = 0; i < taille; ++i)
    octets[i] = octet_a(i);
  return octets;
}

#ifdef __linux__
// Les fils de ce processus : un fil de vidage resté en vie après son fichier se voit.
std::size_t fils_du_processus() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entree : fs::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}
#endif

TEST(FichierEnEcriture, LeContenuEstExactQuelQueSoitLeDecoupage) {
  const std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  struct Cas {
    const char* nom;
    std::uint64_t taille;
    std::uint64_t bloc;
  };
  const Cas cas[] = {
      {.nom = "vide", .taille = 0, .bloc = 4096},
      {.nom = "moins d'une tranche", .taille = tranche / 2 + 7, .bloc = 256 * 1024},
      {.nom = "exactement une tranche", .taille = tranche, .bloc = 256 * 1024},
      {.nom = "blocs du client, dernière tranche partielle",
       .taille = 2 * tranche + 12345,
       .bloc = 256 * 1024},
      {.nom = "blocs impairs à cheval sur les bords", .taille = 2 * tranche + 1, .bloc = 4099},
      {.nom = "blocs plus grands qu'une tranche",
       .taille = 3 * tranche + 5,
       .bloc = tranche + tranche / 3},
      {.nom = "un seul bloc de plusieurs tranches",
       .taille = 3 * tranche - 1,
       .bloc = 3 * tranche - 1},
  };
  essai::DossierTemporaire dossier("brisel-ecriture");
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string attendu = contenu_de(c.taille);
    const fs::path chemin = dossier.chemin() / "f.partiel";
    auto fichier = plateforme::FichierEnEcriture::creer(chemin);
    ASSERT_TRUE(fichier) << fichier.error().message;
    for (std::uint64_t debut = 0; debut < c.taille; debut += c.bloc) {
      const std::uint64_t n = std::min(c.bloc, c.taille - debut);
      auto ecrit = fichier->ecrire({attendu.data() + debut, static_cast<std::size_t>(n)});
      ASSERT_TRUE(ecrit) << ecrit.error().message;
    }
    auto ferme = fichier->fermer();
    ASSERT_TRUE(ferme) << ferme.error().message;
    ASSERT_EQ(fs::file_size(chemin), c.taille);
    EXPECT_TRUE(lire(chemin) == attendu);
  }
}

#ifdef __linux__
// Un fichier abandonné ou fermé, à chaque étape du vidage (aucun lancé, un en cours, plusieurs
// tranches en attente), ne laisse aucun fil derrière lui, et un fichier fermé est complet.
TEST(FichierEnEcriture, AucunFilDeVidageNeSurvitAuFichier) {
  const std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  const std::string octets = contenu_de(9 * tranche + 3);
  essai::DossierTemporaire dossier("brisel-ecriture");
  const std::size_t avant = fils_du_processus();
  for (const std::uint64_t taille : {tranche - 1, tranche, 2 * tranche + 5, 9 * tranche + 3}) {
    for (const bool fermer : {true, false}) {
      SCOPED_TRACE(std::to_string(taille) + (fermer ? " fermé" : " abandonné"));
      const fs::path chemin = dossier.chemin() / "f.partiel";
      {
        auto fichier = plateforme::FichierEnEcriture::creer(chemin);
        ASSERT_TRUE(fichier) << fichier.error().message;
        for (std::uint64_t debut = 0; debut < taille; debut += 256 * 1024) {
          const std::uint64_t n = std::min<std::uint64_t>(256 * 1024, taille - debut);
          auto ecrit = fichier->ecrire({octets.data() + debut, static_cast<std::size_t>(n)});
          ASSERT_TRUE(ecrit) << ecrit.error().message;
        }
        if (fermer) {
          auto ferme = fichier->fermer();
          ASSERT_TRUE(ferme) << ferme.error().message;
          EXPECT_EQ(fils_du_processus(), avant);
          EXPECT_TRUE(lire(chemin) == octets.substr(0, taille));
        }
      }
      EXPECT_EQ(fils_du_processus(), avant);
    }
  }
}

// Un volume dont le disque manque de place sous lui : un système de fichiers ext4 dans une image
// creuse de 256 Mio posée sur un tmpfs de 24 Mio. Les écritures dans le cache réussissent ;
// l'écriture vers le disque échoue une fois le tmpfs plein, et seul un vidage le voit. Il faut
// pouvoir monter (administrateur) : sinon l'essai est sauté.
class VolumeSansPlace {
 public:
  VolumeSansPlace() : m_dossier("brisel-volume") {
    if (::geteuid() != 0)
      return;
    const fs::path support = m_dossier.chemin() / "support";
    fs::create_directories(support);
    fs::create_directories(chemin());
    if (::mount("tmpfs", support.c_str(), "tmpfs", 0, "size=24m") != 0)
      return;
    m_support = support;
    const fs::path image = support / "image";
    const std::string commandes = "truncate -s 256M '" + image.string() + "' && mkfs.ext4 -q -F '" +
                                  image.string() + "' >/dev/null 2>&1 && mount -o loop '" +
                                  image.string() + "' '" + chemin().string() + "' >/dev/null 2>&1";
    m_monte = std::system(commandes.c_str()) == 0;
  }
  ~VolumeSansPlace() {
    if (m_monte)
      ::umount2(chemin().c_str(), MNT_DETACH);
    if (!m_support.empty())
      ::umount2(m_support.c_str(), MNT_DETACH);
  }
  VolumeSansPlace(const VolumeSansPlace&) = delete;
  VolumeSansPlace& operator=(const VolumeSansPlace&) = delete;

  [[nodiscard]] bool monte() const { return m_monte; }
  [[nodiscard]] fs::path chemin() const { return m_dossier.chemin() / "volume"; }

 private:
  essai::DossierTemporaire m_dossier;
  fs::path m_support;
  bool m_monte = false;
};

// Le vidage se fait sur un autre fil que l'écriture : son échec n'en doit pas moins faire
// échouer le fichier, par un bloc suivant ou par la fermeture. À 64 Mio, le seul vidage qui attend
// le disque est confié par le dernier bloc : si aucune écriture n'a échoué avant (le journal du
// volume peut s'arrêter plus tôt), c'est la fermeture qui doit rendre l'erreur.
TEST(FichierEnEcriture, UnVidageRateFaitEchouerLeFichier) {
  const std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  const std::string octets = contenu_de(12 * tranche);
  const std::size_t avant = fils_du_processus();
  for (const std::uint64_t taille : {8 * tranche, 12 * tranche}) {
    SCOPED_TRACE(std::to_string(taille / tranche) + " tranches");
    VolumeSansPlace volume;
    if (!volume.monte())
      GTEST_SKIP() << "pas de volume d'essai (il faut pouvoir monter un tmpfs et une image)";
    std::optional<std::string> erreur;
    {
      auto fichier = plateforme::FichierEnEcriture::creer(volume.chemin() / "f.partiel");
      ASSERT_TRUE(fichier) << fichier.error().message;
      for (std::uint64_t debut = 0; debut < taille && !erreur; debut += 256 * 1024) {
        auto ecrit = fichier->ecrire({octets.data() + debut, 256 * 1024});
        if (!ecrit)
          erreur = ecrit.error().message;
      }
      if (!erreur) {
        auto ferme = fichier->fermer();
        if (!ferme)
          erreur = ferme.error().message;
      }
    }
    ASSERT_TRUE(erreur) << "un fichier qui n'a pas pu aller sur le disque est donné pour réussi";
    EXPECT_FALSE(erreur->empty());
    EXPECT_EQ(fils_du_processus(), avant);
  }
}
#endif

// La copie d'un fichier repris : contenu exact quelle que soit sa taille par rapport aux
// tranches, date et droits de l'original, et jamais au travers de ce qui occupait le nom (un
// lien vers un fichier extérieur est remplacé, pas suivi).
TEST(CopieEnGardantLaDate, CopieExacteDateEtDroitsSansSuivreLeNom) {
  const std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  essai::DossierTemporaire dossier("brisel-copie");
  const fs::path source = dossier.chemin() / "source";
  const fs::path exterieur = dossier.chemin() / "exterieur";
  const fs::path copie = dossier.chemin() / "copie";
  // Une date ordinaire (2001) : MinGW relit de travers une date lointaine comme 2205, et
  // d'une seconde à l'autre, ce qui rendait l'essai aléatoire sous Windows.
  constexpr std::int64_t date_en_secondes = 1'000'000'000;
  const auto date = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(date_en_secondes)));
  for (const std::uint64_t taille :
       {std::uint64_t{0}, std::uint64_t{100}, tranche, 2 * tranche + 12'345}) {
    for (const bool lien : {false, true}) {
      SCOPED_TRACE(std::to_string(taille) + (lien ? " sur un lien" : ""));
      const std::string octets = contenu_de(taille);
      { std::ofstream(source, std::ios::binary | std::ios::trunc) << octets; }
      fs::last_write_time(source, date);
      fs::permissions(source, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
      { std::ofstream(exterieur, std::ios::binary | std::ios::trunc) << "à garder"; }
      fs::remove(copie);
      if (lien) {
#ifdef _WIN32
        continue;
#else
        fs::create_symlink(exterieur, copie);
#endif
      } else {
        std::ofstream(copie, std::ios::binary) << std::string(3 * 1024, 'x');
      }
      auto copie_faite = plateforme::copier_en_gardant_la_date(source, copie);
      ASSERT_TRUE(copie_faite) << copie_faite.error().message;
      EXPECT_FALSE(fs::is_symlink(copie));
      EXPECT_EQ(fs::file_size(copie), taille);
      EXPECT_TRUE(lire(copie) == octets);
      // Les dates lues comme le plan les lit, à la précision du système.
      const auto etat_de_la_source = plateforme::etat_sans_suivre(source);
      const auto etat_de_la_copie = plateforme::etat_sans_suivre(copie);
      ASSERT_TRUE(etat_de_la_source && etat_de_la_copie);
      EXPECT_EQ(etat_de_la_source->modifie_le_ns, date_en_secondes * 1'000'000'000);
      EXPECT_EQ(etat_de_la_copie->modifie_le_ns, etat_de_la_source->modifie_le_ns);
      EXPECT_EQ(lire(exterieur), "à garder");
#ifndef _WIN32
      EXPECT_EQ(fs::status(copie).permissions(), fs::status(source).permissions());
#endif
    }
  }
}

}  // namespace
}  // namespace brisel
