#pragma once
// Source d'aléa sûre du système.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace brisel::plateforme {

[[nodiscard]] std::expected<void, std::string> octets_aleatoires(
    std::span<std::uint8_t> destination);

}  // namespace brisel::plateforme
