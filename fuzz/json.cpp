// Le lecteur JSON : tout texte se lit ou se refuse, sans faute de mémoire, sans comportement
// indéfini et sans débordement de pile, même très imbriqué ; ce qui se lit se copie, s'écrit
// et se relit à l'identique, dans les deux modes de doublons.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  for (const json::Doublons doublons : {json::Doublons::refuses, json::Doublons::dernier_gagne}) {
    auto lu = json::lire(texte, doublons);
    if (!lu) {
      if (lu.error().empty())
        __builtin_trap();
      continue;
    }
    const Json copie = *lu;
    const auto relu = json::lire(json::ecrire_compact(copie), json::Doublons::refuses);
    if (!relu || *relu != *lu)
      __builtin_trap();
    if (json::lire(json::ecrire_indente(copie)).value_or(Json()) != *lu)
      __builtin_trap();
  }
  return 0;
}
