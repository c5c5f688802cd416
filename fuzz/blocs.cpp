// La liste de blocs, de son texte à ses blocs, et le découpeur : jamais de faute de mémoire ni
// de comportement indéfini. Une liste admise a des blocs dans la découpe qui font sa taille ;
// le découpeur coupe pareil quels que soient les morceaux qu'on lui donne.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mise_a_jour/blocs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  if (const auto liste = lire_la_liste_de_blocs(texte)) {
    std::uint64_t somme = 0;
    for (std::size_t i = 0; i < liste->blocs.size(); ++i) {
      const auto longueur = liste->blocs[i].longueur;
      if (longueur == 0 || longueur > decoupe_des_blocs.maximum ||
          (i + 1 < liste->blocs.size() && longueur < decoupe_des_blocs.minimum))
        __builtin_trap();
      somme += longueur;
    }
    if (somme != liste->taille)
      __builtin_trap();
  }
  // Le texte comme contenu d'un fichier, donné d'un coup puis en deux morceaux.
  DecoupeurDeBlocs entier;
  entier.ajouter(std::span<const char>(texte));
  const auto attendus = entier.terminer();
  DecoupeurDeBlocs en_deux;
  const std::size_t coupure = taille == 0 ? 0 : donnees[0] * taille / 256;
  en_deux.ajouter(std::span<const char>(texte.substr(0, coupure)));
  en_deux.ajouter(std::span<const char>(texte.substr(coupure)));
  if (en_deux.terminer() != attendus)
    __builtin_trap();
  std::uint64_t somme = 0;
  for (const Bloc& bloc : attendus)
    somme += bloc.longueur;
  if (somme != taille)
    __builtin_trap();
  return 0;
}
