#pragma once
// Empreintes SHA-256 sous leur forme texte : 64 chiffres hexadécimaux minuscules.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace brisel {

// Taille des blocs lus pour l'empreinte d'un fichier : la mémoire reste plate quelle que soit
// sa taille.
inline constexpr std::size_t taille_de_bloc_d_empreinte = 256 * 1024;

// L'empreinte du contenu du fichier, ou l'erreur de lecture du système. Bloquant (il peut lire
// de gros fichiers) : à appeler depuis un fil de travail.
[[nodiscard]] std::expected<std::string, std::string> empreinte_du_fichier(
    const std::filesystem::path& chemin);

}  // namespace brisel
