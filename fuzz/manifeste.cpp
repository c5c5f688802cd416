// Le manifeste, de son texte à sa validation, et les règles des chemins relatifs : jamais de
// faute de mémoire ni de comportement indéfini. Un manifeste admis n'a que des chemins admis,
// qui se joignent sous un dossier sans en sortir, listes de blocs gardées comprises.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commun/chemins.hpp"
#include "commun/texte.hpp"
#include "mise_a_jour/blocs.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/telechargement.hpp"

namespace {

constexpr std::string_view publications = "https://jeu.exemple/jeu/";

// Un chemin admis, joint sous /d, reste sous /d et a un composant par segment.
void verifier_la_jointure(std::string_view chemin) {
  const std::filesystem::path dossier("/d");
  const std::filesystem::path joint = brisel::joindre_chemin_relatif(dossier, chemin);
  std::size_t segments = 1;
  for (const char c : chemin)
    segments += c == '/';
  std::size_t composants = 0;
  for (const auto& composant : joint.lexically_relative(dossier)) {
    if (composant == ".." || composant == "." || composant.empty())
      __builtin_trap();
    ++composants;
  }
  if (composants != segments)
    __builtin_trap();
  (void)brisel::url_du_fichier(publications, chemin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  // Le texte entier comme chemin relatif.
  if (verifier_chemin_relatif(texte))
    verifier_la_jointure(texte);
  // Puis comme manifeste, par son seul lecteur : un texte admis est du JSON admis, et son
  // refus dit toujours pourquoi.
  const auto manifeste = manifeste_depuis_texte(texte);
  if (!manifeste) {
    if (manifeste.error().empty())
      __builtin_trap();
    return 0;
  }
  if (!json::lire(texte))
    __builtin_trap();
  if (!valider_manifeste(*manifeste, publications))
    return 0;
  for (const FichierDuManifeste& f : manifeste->fichiers) {
    if (!verifier_chemin_relatif(f.chemin))
      __builtin_trap();
    verifier_la_jointure(f.chemin);
    // Une liste de blocs gardée a un chemin admis, qui n'est celui d'aucun fichier, et une
    // taille bornée.
    if (!f.blocs)
      continue;
    if (!verifier_chemin_relatif(f.blocs->chemin) || f.blocs->taille == 0 ||
        f.blocs->taille > taille_max_de_liste_de_blocs)
      __builtin_trap();
    verifier_la_jointure(f.blocs->chemin);
    for (const FichierDuManifeste& autre : manifeste->fichiers) {
      if (texte::minuscules(autre.chemin) == texte::minuscules(f.blocs->chemin))
        __builtin_trap();
    }
  }
  return 0;
}
