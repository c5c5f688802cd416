#pragma once
// Dossiers connus de l'utilisateur. Sous Windows : AppData itinérant et local ; sous Linux,
// leurs équivalents XDG.

#include <expected>
#include <filesystem>
#include <string>

namespace brisel::plateforme {

// Données d'application itinérantes (Linux : $XDG_CONFIG_HOME, sinon ~/.config).
[[nodiscard]] std::expected<std::filesystem::path, std::string> dossier_donnees_itinerantes();

// Données d'application locales (Linux : $XDG_DATA_HOME, sinon ~/.local/share).
[[nodiscard]] std::expected<std::filesystem::path, std::string> dossier_donnees_locales();

}  // namespace brisel::plateforme
