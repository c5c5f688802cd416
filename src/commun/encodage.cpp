/*
 * Turns bytes into lowercase hexadecimal or unpadded base64url text, and reads hexadecimal back,
 * either one digit at a time or as a whole 32-byte digest. The functions share no state and do not
 * call one another. Unacceptable input shows only in the return value: -1, false or an empty
 * optional.
 */
#include "commun/encodage.hpp"

#include <array>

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

int valeur_hexadecimale(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool est_hexadecimal_minuscule(std::string_view texte) {
  for (const char c : texte) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

std::optional<EmpreinteSha256> empreinte_depuis_hexadecimal(std::string_view texte) {
  // La valeur de chaque octet comme chiffre minuscule, 16 pour tout autre : une table plutôt
  // que des comparaisons, car l'état et le manifeste en comptent des dizaines de milliers.
  static constexpr auto valeurs = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(16);
    for (int c = 0; c < 10; ++c)
      table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c)
      table['a' + c] = static_cast<std::uint8_t>(10 + c);
    return table;
  }();
  EmpreinteSha256 octets{};
  // Checked first, because the loop reads texte[2 * i + 1] up to index 63 without any other bound.
  if (texte.size() != 2 * octets.size())
    return std::nullopt;
  unsigned refus = 0;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // The cast keeps a byte of 0x80 or more from becoming a negative index where char is signed.
    const std::uint8_t fort = valeurs[static_cast<unsigned char>(texte[2 * i])];
    const std::uint8_t faible = valeurs[static_cast<unsigned char>(texte[2 * i + 1])];
    refus |= fort | faible;
    // "a7" gives 10 << 4 | 7 = 167. A rejected digit leaves a meaningless byte here, discarded
    // with the whole array after the loop.
    octets[i] = static_cast<std::uint8_t>(fort << 4 | faible);
  }
  // Un seul test à la fin : 16 est le seul bit que n'a aucun chiffre.
  if (refus & 16)
    return std::nullopt;
  return octets;
}

std::string base64url(std::span<const std::uint8_t> octets) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string texte;
  // Rounds 4n/3 up, the exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  texte.reserve((octets.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= octets.size(); i += 3) {
    const std::uint32_t bloc = (octets[i] << 16) | (octets[i + 1] << 8) | octets[i + 2];
    for (int decalage = 18; decalage >= 0; decalage -= 6)
      texte.push_back(alphabet[(bloc >> decalage) & 63]);
  }
  const std::size_t reste = octets.size() - i;
  // Eight bits fill one character and part of a second, whose low four bits stay zero: 0xFF gives
  // indices 63 and 48, "_w".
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
