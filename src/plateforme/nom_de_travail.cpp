// Les noms de travail des remplacements de fichiers, les mêmes sous chaque système : c'est à
// leur forme exacte que la prochaine écriture reconnaît ceux qu'un écrivain tué a laissés.

#include <array>
#include <cstdint>

#include "plateforme/aleatoire.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel::plateforme {
namespace {

constexpr std::string_view separateur = ".tmp-";
constexpr std::size_t chiffres = 16;
constexpr std::string_view hexadecimal = "0123456789abcdef";

}  // namespace

std::expected<std::string, Erreur> nom_de_travail(std::string_view nom) {
  std::array<std::uint8_t, chiffres / 2> alea{};
  if (auto tire = octets_aleatoires(alea); !tire)
    return std::unexpected(Erreur(tire.error()));
  std::string resultat(nom);
  resultat += separateur;
  for (std::uint8_t octet : alea) {
    resultat += hexadecimal[octet >> 4];
    resultat += hexadecimal[octet & 0xf];
  }
  return resultat;
}

bool est_un_nom_de_travail(std::string_view candidat, std::string_view nom) {
  if (candidat.size() != nom.size() + separateur.size() + chiffres || !candidat.starts_with(nom) ||
      candidat.substr(nom.size(), separateur.size()) != separateur)
    return false;
  const std::string_view suite = candidat.substr(nom.size() + separateur.size());
  return suite.find_first_not_of(hexadecimal) == std::string_view::npos;
}

}  // namespace brisel::plateforme
