#pragma once
// Vérification des signatures minisign : la clé publique (Base64 du fichier de clé entier),
// le fichier de signature (algorithme « Ed » sur les octets, ou « ED » sur leur BLAKE2b-512),
// et le commentaire de confiance couvert par la signature globale. Pur, sauf les primitives de
// la plateforme.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

struct ClePubliqueMinisign {
  std::array<std::uint8_t, 8> identifiant{};
  std::array<std::uint8_t, 32> cle{};
};

// Base64 standard, avec ou sans « = » final ; rien si le texte n'en est pas.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> depuis_base64(std::string_view texte);

// La clé de la configuration : Base64 du fichier de clé publique (ligne de commentaire, puis la
// clé en Base64). Un texte qui est directement la ligne de clé est admis aussi.
[[nodiscard]] std::expected<ClePubliqueMinisign, std::string> lire_la_cle_publique(
    std::string_view base64_du_fichier);

// Vérifie `octets` contre la signature du flux (Base64 du fichier .minisig). Rend le
// commentaire de confiance, ou la raison du refus.
[[nodiscard]] std::expected<std::string, std::string> verifier_minisign(
    std::span<const std::uint8_t> octets, std::string_view base64_de_la_signature,
    const ClePubliqueMinisign& cle);

}  // namespace brisel
