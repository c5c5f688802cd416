#pragma once
// L'empreinte SHA-256 d'octets déjà en mémoire, en octets ou en texte : les essais et les
// bancs s'en servent pour écrire les empreintes qu'ils attendent. Le launcher, lui, ne hache que
// des flux (un fichier lu par blocs, un téléchargement au fil de l'eau).

#include <span>
#include <string>
#include <string_view>

#include "commun/encodage.hpp"
#include "plateforme/sha256.hpp"

namespace brisel::essai {

inline EmpreinteSha256 sha256(std::string_view octets) {
  plateforme::CalculSha256 calcul;
  calcul.ajouter(std::span<const char>(octets.data(), octets.size()));
  return calcul.terminer();
}

// L'empreinte écrite de 64 fois le même chiffre (« aaaa… ») : de quoi distinguer des fichiers
// sans rien hacher.
inline EmpreinteSha256 empreinte_repetee(char chiffre) {
  return encodage::empreinte_depuis_hexadecimal(std::string(64, chiffre)).value();
}

inline std::string sha256_hex(std::string_view octets) {
  return encodage::hexadecimal(sha256(octets));
}

}  // namespace brisel::essai
