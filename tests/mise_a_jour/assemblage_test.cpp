// La recherche des blocs d'une liste dans un fichier installé, coupé en tranches sur plusieurs
// fils : chaque position rendue porte exactement son bloc, et des octets variés sont retrouvés
// en entier quel que soit le nombre de tranches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dossier_temporaire.hpp"
#include "mise_a_jour/assemblage.hpp"
#include "mise_a_jour/blocs.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {
namespace {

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

std::vector<Bloc> blocs_de(const std::string& octets) {
  DecoupeurDeBlocs decoupeur;
  decoupeur.ajouter(std::span<const char>(octets.data(), octets.size()));
  return decoupeur.terminer();
}

TEST(RetrouverLesBlocs, ChaquePositionPorteSonBlocQuellesQueSoientLesTranches) {
  constexpr std::size_t mio = 1024 * 1024;
  const std::string varie = contenu_varie(12 * mio, 5);
  struct Cas {
    const char* nom;
    std::string ancien;
    std::string nouveau;
    bool tout_retrouve;  // les octets retrouvés sont ceux d'une seule tranche
  };
  const Cas cas[] = {
      {"octets variés, insertion au début", varie,
       varie.substr(0, 100000) + contenu_varie(5000, 6) + varie.substr(100000), true},
      {"octets variés, fin coupée", varie, varie.substr(0, 7 * mio + 12345), true},
      // Une longue suite d'octets égaux à cheval sur les tranches retarde la découpe commune :
      // des blocs peuvent manquer, aucun n'est faux.
      {"suite d'octets nuls à cheval sur les tranches",
       varie.substr(0, 3 * mio) + std::string(6 * mio, '\0') + varie.substr(0, 3 * mio),
       std::string(2 * mio, '\0') + varie.substr(mio, 2 * mio), false},
      {"un seul octet répété", std::string(10 * mio, 'x'), std::string(3 * mio, 'x'), false},
  };
  essai::DossierTemporaire dossier("brisel-retrouver");
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const fs::path chemin = dossier.chemin() / "ancien.pak";
    std::ofstream(chemin, std::ios::binary | std::ios::trunc) << c.ancien;
    const std::vector<Bloc> blocs = blocs_de(c.nouveau);
    std::uint64_t d_une_tranche = 0;
    for (const std::size_t tranches : {1u, 2u, 5u, 8u}) {
      SCOPED_TRACE(std::to_string(tranches) + " tranches");
      auto retrouves = retrouver_les_blocs(chemin, c.ancien.size(), blocs, tranches);
      ASSERT_TRUE(retrouves) << retrouves.error();
      ASSERT_EQ(retrouves->sources.size(), blocs.size());
      std::uint64_t octets = 0;
      for (std::size_t i = 0; i < blocs.size(); ++i) {
        const std::uint64_t ou = retrouves->sources[i];
        if (ou == aucune_position)
          continue;
        ASSERT_LE(ou + blocs[i].longueur, c.ancien.size());
        plateforme::CalculSha256 calcul;
        calcul.ajouter(std::span<const char>(c.ancien.data() + ou, blocs[i].longueur));
        EXPECT_EQ(calcul.terminer(), blocs[i].empreinte) << "bloc " << i;
        octets += blocs[i].longueur;
      }
      EXPECT_EQ(octets, retrouves->octets);
      EXPECT_GT(octets, 0u);
      if (tranches == 1) {
        d_une_tranche = octets;
      } else if (c.tout_retrouve) {
        EXPECT_EQ(octets, d_une_tranche);
      }
    }
  }
}

// Un fichier installé plus court que la taille annoncée (il a changé depuis) : un échec, pas
// des blocs faux.
TEST(RetrouverLesBlocs, UnFichierQuiAChangeEstRefuse) {
  essai::DossierTemporaire dossier("brisel-retrouver");
  const fs::path chemin = dossier.chemin() / "ancien.pak";
  const std::string octets = contenu_varie(1 << 20, 7);
  std::ofstream(chemin, std::ios::binary) << octets;
  EXPECT_FALSE(retrouver_les_blocs(chemin, octets.size() + 1, blocs_de(octets), 2));
  EXPECT_FALSE(retrouver_les_blocs(dossier.chemin() / "absent", 10, blocs_de(octets), 1));
}

}  // namespace
}  // namespace brisel
