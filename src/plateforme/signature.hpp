#pragma once
// Primitives de signature : Ed25519 et BLAKE2b-512. Sous Linux, libsodium. Appelables depuis
// n'importe quel fil.

#include <array>
#include <cstdint>
#include <span>

namespace brisel::plateforme {

// Vrai quand `signature` est une signature Ed25519 valide de `message` par `cle_publique`.
[[nodiscard]] bool verifier_ed25519(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t, 64> signature,
                                    std::span<const std::uint8_t, 32> cle_publique);

// L'empreinte BLAKE2b de 64 octets, sans clé.
[[nodiscard]] std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> octets);

}  // namespace brisel::plateforme
