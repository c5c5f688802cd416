#include "commun/empreinte.hpp"

#include "commun/encodage.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {

std::string sha256_hex(std::string_view octets) {
  plateforme::CalculSha256 calcul;
  calcul.ajouter(std::span<const char>(octets.data(), octets.size()));
  const auto empreinte = calcul.terminer();
  return encodage::hexadecimal(empreinte);
}

}  // namespace brisel
