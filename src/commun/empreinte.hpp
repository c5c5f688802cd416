#pragma once
// Empreintes SHA-256 sous leur forme texte : 64 chiffres hexadécimaux minuscules.

#include <span>
#include <string>
#include <string_view>

namespace brisel {

[[nodiscard]] std::string sha256_hex(std::string_view octets);

}  // namespace brisel
