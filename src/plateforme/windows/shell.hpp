#pragma once
// Le verbe « open » du shell de Windows, commun au navigateur et au gestionnaire de fichiers :
// sans interface d'erreur du shell et sans attendre le programme ouvert.

#include <expected>
#include <string>

namespace brisel::plateforme::windows {

// Ouvre la cible (une adresse ou un dossier) par son programme associé ; l'erreur est le texte
// du système.
[[nodiscard]] std::expected<void, std::string> ouvrir_par_le_shell(const std::wstring& cible);

}  // namespace brisel::plateforme::windows
