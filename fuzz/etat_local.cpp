// Le lecteur de l'état de l'installation : tout texte donne un état ou rien, sans faute de
// mémoire ni comportement indéfini ; un état lu s'écrit et se relit à l'identique, et son
// exécutable suit les règles des chemins.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "jeu/etat_local.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  // Un état admis par son seul lecteur est du JSON admis.
  const auto etat = etat_local_depuis_texte(texte);
  if (!etat)
    return 0;
  if (!json::lire(texte))
    __builtin_trap();
  if (!verifier_chemin_relatif(etat->executable))
    __builtin_trap();
  const auto relu = etat_local_depuis_texte(etat_local_en_texte(*etat));
  if (!relu || *relu != *etat)
    __builtin_trap();
  return 0;
}
