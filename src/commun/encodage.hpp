#pragma once
// Écritures textuelles d'octets : hexadécimal minuscule et base64url sans remplissage.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisel {

// Une empreinte SHA-256 en mémoire : ses 32 octets, tenus dans l'enregistrement qui la porte.
// Sa forme texte (fils, fichier d'état, messages) est l'hexadécimal minuscule.
using EmpreinteSha256 = std::array<std::uint8_t, 32>;

}  // namespace brisel

namespace brisel::encodage {

[[nodiscard]] std::string hexadecimal(std::span<const std::uint8_t> octets);
// Vrai si le texte n'a que des chiffres hexadécimaux minuscules (vrai pour un texte vide).
[[nodiscard]] bool est_hexadecimal_minuscule(std::string_view texte);
// La valeur d'un chiffre hexadécimal, minuscule ou majuscule ; -1 pour tout autre caractère.
[[nodiscard]] int valeur_hexadecimale(char c);
// Les octets d'une empreinte écrite en 64 chiffres hexadécimaux minuscules, sa seule forme
// admise ; rien pour tout autre texte (capitales, autre longueur, autre caractère).
[[nodiscard]] std::optional<EmpreinteSha256> empreinte_depuis_hexadecimal(std::string_view texte);
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> octets);

}  // namespace brisel::encodage
