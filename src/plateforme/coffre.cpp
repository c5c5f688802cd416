// Règles pures du Gestionnaire d'identification : elles valent sur toutes les plateformes, et
// les essais les tiennent même là où l'appel Win32 n'existe pas.

#include "plateforme/coffre.hpp"

#include <cstdint>

#include "commun/texte.hpp"

namespace brisel::plateforme::identification_windows {
namespace {

// Le prochain point de code d'un texte UTF-8 supposé valide.
char32_t point_suivant(std::string_view texte, std::size_t& i) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(texte[k]); };
  const unsigned char tete = octet(i);
  std::size_t longueur = tete < 0x80 ? 1 : tete < 0xE0 ? 2 : tete < 0xF0 ? 3 : 4;
  // A sequence cut short by the end of the text is clamped, so no byte past the end is read and
  // the callers' loops stop exactly at the size.
  if (i + longueur > texte.size())
    longueur = texte.size() - i;
  char32_t point = longueur == 1   ? tete
                   : longueur == 2 ? (tete & 0x1F)
                   : longueur == 3 ? (tete & 0x0F)
                                   : (tete & 0x07);
  // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82, then to 0x20AC.
  for (std::size_t k = 1; k < longueur; ++k)
    point = (point << 6) | (octet(i + k) & 0x3F);
  i += longueur;
  return point;
}

void ajouter_unite(std::string& sortie, std::uint16_t unite) {
  sortie += static_cast<char>(unite & 0xFF);
  sortie += static_cast<char>(unite >> 8);
}

}  // namespace

std::string nom_de_la_cible(const CleDuCoffre& cle) {
  return cle.utilisateur + "." + cle.service;
}

std::size_t unites_utf16(std::string_view texte) {
  std::size_t unites = 0;
  // Same threshold as the encoder, so the count is always half the byte length that
  // encoder_utf16le returns.
  for (std::size_t i = 0; i < texte.size();)
    unites += point_suivant(texte, i) >= 0x10000 ? 2 : 1;
  return unites;
}

std::string encoder_utf16le(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size() * 2);
  for (std::size_t i = 0; i < texte.size();) {
    const char32_t point = point_suivant(texte, i);
    if (point >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00, written as
      // 3D D8 00 DE.
      const char32_t reste = point - 0x10000;
      ajouter_unite(sortie, static_cast<std::uint16_t>(0xD800 | (reste >> 10)));
      ajouter_unite(sortie, static_cast<std::uint16_t>(0xDC00 | (reste & 0x3FF)));
    } else {
      ajouter_unite(sortie, static_cast<std::uint16_t>(point));
    }
  }
  return sortie;
}

std::optional<std::string> decoder_utf16le(std::string_view octets) {
  // An empty input has an even length and decodes to an empty text, not to nothing.
  if (octets.size() % 2 != 0)
    return std::nullopt;
  const std::size_t n = octets.size() / 2;
  const auto unite = [&](std::size_t k) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
    // would overwrite the high half of the unit.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(octets[2 * k]) |
                                      (static_cast<unsigned char>(octets[2 * k + 1]) << 8));
  };
  std::string sortie;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint16_t u = unite(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= n)
        return std::nullopt;
      const std::uint16_t bas = unite(k + 1);
      if (bas < 0xDC00 || bas > 0xDFFF)
        return std::nullopt;
      // The reverse of the encoder's split: 0xD83D and 0xDE00 give 0xF600, and adding 0x10000
      // restores U+1F600.
      texte::ajouter_en_utf8(sortie,
                             0x10000 + ((char32_t(u - 0xD800) << 10) | char32_t(bas - 0xDC00)));
      // The low half is already consumed; without this step the next turn would take it for an
      // isolated one and refuse the whole text.
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      texte::ajouter_en_utf8(sortie, u);
    }
  }
  return sortie;
}

}  // namespace brisel::plateforme::identification_windows
