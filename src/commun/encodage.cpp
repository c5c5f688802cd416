#include "commun/encodage.hpp"

namespace brisel::encodage {

std::string hexadecimal(std::span<const std::uint8_t> octets) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string texte;
  texte.reserve(octets.size() * 2);
  for (const std::uint8_t o : octets) {
    texte.push_back(chiffres[o >> 4]);
    texte.push_back(chiffres[o & 0x0F]);
  }
  return texte;
}

bool est_hexadecimal_minuscule(std::string_view texte) {
  for (const char c : texte) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

std::optional<EmpreinteSha256> empreinte_depuis_hexadecimal(std::string_view texte) {
  const auto chiffre = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  EmpreinteSha256 octets{};
  if (texte.size() != 2 * octets.size())
    return std::nullopt;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const int fort = chiffre(texte[2 * i]);
    const int faible = chiffre(texte[2 * i + 1]);
    if (fort < 0 || faible < 0)
      return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(fort << 4 | faible);
  }
  return octets;
}

std::string base64url(std::span<const std::uint8_t> octets) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string texte;
  texte.reserve((octets.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= octets.size(); i += 3) {
    const std::uint32_t bloc = (octets[i] << 16) | (octets[i + 1] << 8) | octets[i + 2];
    for (int decalage = 18; decalage >= 0; decalage -= 6)
      texte.push_back(alphabet[(bloc >> decalage) & 63]);
  }
  const std::size_t reste = octets.size() - i;
  if (reste == 1) {
    const std::uint32_t bloc = octets[i] << 16;
    texte.push_back(alphabet[(bloc >> 18) & 63]);
    texte.push_back(alphabet[(bloc >> 12) & 63]);
  } else if (reste == 2) {
    const std::uint32_t bloc = (octets[i] << 16) | (octets[i + 1] << 8);
    texte.push_back(alphabet[(bloc >> 18) & 63]);
    texte.push_back(alphabet[(bloc >> 12) & 63]);
    texte.push_back(alphabet[(bloc >> 6) & 63]);
  }
  return texte;
}

}  // namespace brisel::encodage
