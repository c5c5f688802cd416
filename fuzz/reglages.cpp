// Le lecteur des réglages : tout texte donne des réglages ou un refus, sans faute de mémoire ni
// comportement indéfini ; des réglages lus s'écrivent et se relisent à l'identique.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reglages/reglages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  static const Configuration configuration{"brisel.fr", ""};
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto lus = reglages_depuis_texte(texte, configuration);
  if (!lus)
    return 0;
  const auto relus = reglages_depuis_texte(json::ecrire_indente(en_json(*lus)), configuration);
  if (!relus || *relus != *lus)
    __builtin_trap();
  return 0;
}
