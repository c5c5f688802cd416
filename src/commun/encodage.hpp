#pragma once
// Écritures textuelles d'octets : hexadécimal minuscule et base64url sans remplissage.

#include <cstdint>
#include <span>
#include <string>

namespace brisel::encodage {

[[nodiscard]] std::string hexadecimal(std::span<const std::uint8_t> octets);
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> octets);

}  // namespace brisel::encodage
