#pragma once
// Opérations de fichiers dont le coeur a besoin. Les descriptions d'échec sont celles du
// système ; le coeur les place après ses propres préfixes français.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisel::plateforme {

struct ErreurDeLecture {
  bool absent = false;  // le fichier n'existe pas
  std::string description;
};

// Lit tout le fichier.
[[nodiscard]] std::expected<std::string, ErreurDeLecture> lire_fichier(
    const std::filesystem::path& chemin);

// Crée le dossier et tous ceux qui manquent au-dessus.
[[nodiscard]] std::expected<void, std::string> creer_dossiers(const std::filesystem::path& dossier);

// Crée le fichier ou le tronque, puis y écrit tout le contenu.
[[nodiscard]] std::expected<void, std::string> ecrire_fichier(const std::filesystem::path& chemin,
                                                              std::string_view contenu);

// Renomme en remplaçant la destination si elle existe.
[[nodiscard]] std::expected<void, std::string> renommer(const std::filesystem::path& de,
                                                        const std::filesystem::path& vers);

}  // namespace brisel::plateforme
