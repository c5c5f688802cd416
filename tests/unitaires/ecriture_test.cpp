// Le fichier écrit au fil de l'eau : quel que soit le découpage des blocs par rapport aux tranches
// que le système met sur le disque en cours de route, le fichier a exactement le contenu écrit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dossier_temporaire.hpp"
#include "plateforme/ecriture.hpp"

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

TEST(FichierEnEcriture, LeContenuEstExactQuelQueSoitLeDecoupage) {
  const std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  struct Cas {
    const char* nom;
    std::uint64_t taille;
    std::uint64_t bloc;
  };
  const Cas cas[] = {
      {"vide", 0, 4096},
      {"moins d'une tranche", tranche / 2 + 7, 256 * 1024},
      {"exactement une tranche", tranche, 256 * 1024},
      {"blocs du client, dernière tranche partielle", 2 * tranche + 12345, 256 * 1024},
      {"blocs impairs à cheval sur les bords", 2 * tranche + 1, 4099},
      {"blocs plus grands qu'une tranche", 3 * tranche + 5, tranche + tranche / 3},
      {"un seul bloc de plusieurs tranches", 3 * tranche - 1, 3 * tranche - 1},
  };
  essai::DossierTemporaire dossier("brisel-ecriture");
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    std::string attendu(c.taille, '\0');
    for (std::uint64_t i = 0; i < c.taille; ++i)
      attendu[i] = octet_a(i);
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

}  // namespace
}  // namespace brisel
