// Le lecteur du journal d'un déplacement du jeu : tout texte donne un journal ou rien, sans faute
// de mémoire ni comportement indéfini ; un journal lu s'écrit et se relit à l'identique.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/json.hpp"
#include "mise_a_jour/deplacement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto journal = journal_de_deplacement_depuis_texte(texte);
  if (!journal)
    return 0;
  // Un journal admis par son seul lecteur est du JSON admis.
  if (!json::lire(texte))
    __builtin_trap();
  const auto relu = journal_de_deplacement_depuis_texte(journal_de_deplacement_en_texte(*journal));
  if (!relu || *relu != *journal)
    __builtin_trap();
  return 0;
}
