#pragma once
// Le navigateur par défaut de l'utilisateur, sans fenêtre : sous Linux l'application que le
// bureau associe aux adresses http et https (les associations XDG, par GIO), sous Windows
// celle du shell. Le launcher s'en sert pour la page d'autorisation de Discord, et la
// coquille pour les liens de la page.
//
// Appelable depuis n'importe quel fil. Rend la main dès que le navigateur est lancé, sans
// l'attendre ; il ne reçoit ni les entrées ni les sorties du launcher.

#include <expected>
#include <string>

namespace brisel::plateforme {

// Seules les adresses http et https s'ouvrent. L'échec rend la description du système.
[[nodiscard]] std::expected<void, std::string> ouvrir_dans_le_navigateur(
    const std::string& adresse);

}  // namespace brisel::plateforme
