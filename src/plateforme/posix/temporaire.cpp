#include "plateforme/temporaire.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {

std::expected<std::filesystem::path, Erreur> creer_dossier_temporaire_prive(
    std::string_view prefixe) {
  std::error_code erreur;
  auto base = std::filesystem::temp_directory_path(erreur);
  if (erreur)
    base = "/tmp";
  // mkdtemp crée un nom neuf en mode 0700 : personne d'autre n'y dépose ni n'y lit rien.
  std::string modele = (base / (std::string(prefixe) + "-XXXXXX")).string();
  if (::mkdtemp(modele.data()) == nullptr)
    return std::unexpected(erreur_du_systeme(errno));
  return std::filesystem::path(modele);
}

}  // namespace brisel::plateforme
