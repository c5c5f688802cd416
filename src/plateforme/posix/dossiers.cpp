/*
 * Finds the per-user configuration and data directories. Both lookups share one helper, which
 * takes the XDG variable if usable, otherwise a subfolder of the home directory, and returns an
 * error text when neither is known. Nothing is created on disk.
 */
#include "plateforme/dossiers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brisel::plateforme {
namespace {

// Une variable XDG n'est prise que si elle donne un chemin absolu, comme le veut la norme.
std::expected<std::filesystem::path, std::string> dossier_xdg(const char* variable,
                                                              const char* sous_dossier) {
  if (const char* valeur = std::getenv(variable); valeur && *valeur == '/') {
    return std::filesystem::path(valeur);
  }
  const char* maison = std::getenv("HOME");
  if (!maison || *maison != '/') {
    // getpwuid points into static storage, so pw_dir is turned into a path before returning.
    const passwd* entree = getpwuid(getuid());
    maison = entree ? entree->pw_dir : nullptr;
  }
  if (!maison || *maison != '/') {
    return std::unexpected(std::string("ni ") + variable +
                           " ni le dossier personnel ne sont connus");
  }
  return std::filesystem::path(maison) / sous_dossier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> dossier_donnees_itinerantes() {
  return dossier_xdg("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> dossier_donnees_locales() {
  return dossier_xdg("XDG_DATA_HOME", ".local/share");
}

}  // namespace brisel::plateforme
