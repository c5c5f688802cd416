#pragma once
// Écritures textuelles d'octets : hexadécimal minuscule et base64url sans remplissage.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisel::encodage {

[[nodiscard]] std::string hexadecimal(std::span<const std::uint8_t> octets);
// Vrai si le texte n'a que des chiffres hexadécimaux minuscules (vrai pour un texte vide).
[[nodiscard]] bool est_hexadecimal_minuscule(std::string_view texte);
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> octets);

}  // namespace brisel::encodage
