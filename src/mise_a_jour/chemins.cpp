#include "mise_a_jour/chemins.hpp"

#include <cstdint>

namespace brisel {
namespace {

std::unexpected<std::string> refus(std::string_view prefixe, std::string_view chemin) {
  return std::unexpected(std::string(prefixe) + std::string(chemin));
}

// Lit le point de code qui commence en `i` et avance `i`. Un octet qui ne commence pas une
// séquence bien formée rend lui-même : ni un contrôle ni un caractère interdit, il passe,
// comme n'importe quelle lettre (le chemin vient d'un texte JSON, donc déjà valide).
std::uint32_t point_suivant(std::string_view texte, std::size_t& i) {
  const auto octet = [&](std::size_t k) { return static_cast<std::uint8_t>(texte[k]); };
  const std::uint8_t premier = octet(i);
  std::size_t longueur = 1;
  std::uint32_t point = premier;
  if (premier >= 0xC0 && premier < 0xE0) {
    longueur = 2;
    point = premier & 0x1F;
  } else if (premier >= 0xE0 && premier < 0xF0) {
    longueur = 3;
    point = premier & 0x0F;
  } else if (premier >= 0xF0 && premier < 0xF8) {
    longueur = 4;
    point = premier & 0x07;
  }
  if (longueur == 1 || i + longueur > texte.size()) {
    ++i;
    return premier;
  }
  for (std::size_t k = 1; k < longueur; ++k) {
    if ((octet(i + k) & 0xC0) != 0x80) {
      ++i;
      return premier;
    }
    point = (point << 6) | (octet(i + k) & 0x3F);
  }
  i += longueur;
  return point;
}

bool caractere_interdit(std::uint32_t point) {
  if (point <= 0x1F || (point >= 0x7F && point <= 0x9F))
    return true;
  switch (point) {
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::expected<void, std::string> verifier_chemin_relatif(std::string_view chemin) {
  if (chemin.empty())
    return std::unexpected(std::string("chemin vide"));
  if (chemin.front() == '/')
    return refus("chemin absolu refusé : ", chemin);
  if (chemin.find('\\') != std::string_view::npos) {
    return refus("« \\ » refusé dans un chemin : ", chemin);
  }
  if (chemin.find(':') != std::string_view::npos) {
    return refus("« : » refusé dans un chemin : ", chemin);
  }
  for (std::size_t i = 0; i < chemin.size();) {
    if (caractere_interdit(point_suivant(chemin, i))) {
      return refus("caractère interdit dans un chemin : ", chemin);
    }
  }
  std::size_t debut = 0;
  while (true) {
    const std::size_t fin = chemin.find('/', debut);
    const std::string_view segment =
        chemin.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    if (segment.empty() || segment == "." || segment == "..") {
      return refus("segment vide, « . » ou « .. » refusé : ", chemin);
    }
    // Windows retire en silence le point ou l'espace final : deux noms deviendraient un seul.
    if (segment.back() == '.' || segment.back() == ' ') {
      return refus("segment finissant par un point ou une espace : ", chemin);
    }
    if (fin == std::string_view::npos)
      break;
    debut = fin + 1;
  }
  return {};
}

std::filesystem::path joindre_chemin_relatif(const std::filesystem::path& dossier,
                                             std::string_view chemin) {
  std::filesystem::path joint = dossier;
  std::size_t debut = 0;
  while (true) {
    const std::size_t fin = chemin.find('/', debut);
    const std::string_view segment =
        chemin.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    // Les chemins du coeur sont de l'UTF-8 ; u8path les traduit pour le système.
    joint /= std::filesystem::path(std::u8string(segment.begin(), segment.end()));
    if (fin == std::string_view::npos)
      break;
    debut = fin + 1;
  }
  return joint;
}

}  // namespace brisel
