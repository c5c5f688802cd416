// Le gestionnaire de fichiers sous Windows : le verbe « open » du shell sur le dossier, sans
// interface d'erreur du shell et sans attendre l'explorateur.

#include "plateforme/gestionnaire_de_fichiers.hpp"
#include "plateforme/windows/shell.hpp"

namespace brisel::plateforme {

std::expected<void, std::string> ouvrir_le_dossier(const std::filesystem::path& dossier) {
  const std::wstring chemin = dossier.wstring();
  return windows::ouvrir_par_le_shell(chemin);
}

}  // namespace brisel::plateforme
