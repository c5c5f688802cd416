#pragma once
// Le gestionnaire de fichiers de l'utilisateur : sous Linux l'application que le bureau associe
// aux dossiers (le type inode/directory des associations XDG, par GIO), sous Windows celle du
// shell. Appelable depuis n'importe quel fil ; rend la main dès qu'elle est lancée, sans
// l'attendre, et elle ne reçoit ni les entrées ni les sorties du launcher.

#include <expected>
#include <filesystem>
#include <string>

namespace brisel::plateforme {

// Ouvre un dossier existant. L'échec rend la description du système.
[[nodiscard]] std::expected<void, std::string> ouvrir_le_dossier(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
