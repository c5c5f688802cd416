#pragma once
// Primitives de signature : Ed25519 et BLAKE2b-512, par libsodium sous Linux comme sous Windows
// (sa DLL). Une construction sans libsodium refuse toute signature. Appelables depuis n'importe
// quel fil.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace brisel::plateforme {

// Rien quand les primitives sont utilisables ; sinon, la raison pour laquelle aucune signature
// ne peut être vérifiée (bibliothèque absente de la construction, ou qui n'a pas démarré).
[[nodiscard]] std::expected<void, std::string> verification_possible();

// Vrai quand `signature` est une signature Ed25519 valide de `message` par `cle_publique`.
// Toujours faux quand la vérification n'est pas possible.
[[nodiscard]] bool verifier_ed25519(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t, 64> signature,
                                    std::span<const std::uint8_t, 32> cle_publique);

// L'empreinte BLAKE2b de 64 octets, sans clé.
[[nodiscard]] std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> octets);

}  // namespace brisel::plateforme
