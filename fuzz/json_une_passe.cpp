// Le lecteur JSON en une passe, face à json::lire : il admet exactement les mêmes textes (à
// racine objet ou liste) et en rend le même fil de clés et de valeurs que la marche de l'arbre.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evenements_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto une_passe = essais::fil_en_une_passe(texte);
  const auto arbre = essais::fil_de_l_arbre(texte);
  if (une_passe.has_value() != arbre.has_value() || (une_passe && *une_passe != *arbre))
    __builtin_trap();
  return 0;
}
