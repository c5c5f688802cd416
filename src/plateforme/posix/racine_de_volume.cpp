// La racine d'un volume sous Linux : l'attribut de racine de montage que statx donne, sinon un
// numéro de périphérique autre que celui du parent.

#include "plateforme/racine_de_volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {

std::expected<bool, Erreur> est_racine_de_volume(const std::filesystem::path& dossier) {
  struct statx etat {};
  if (::statx(AT_FDCWD, dossier.c_str(), 0, STATX_BASIC_STATS, &etat) != 0) {
    if (errno == ENOENT)
      return false;
    return std::unexpected(erreur_du_systeme(errno));
  }
  if ((etat.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      (etat.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
    return true;
  }
  struct statx parent {};
  const std::filesystem::path au_dessus = dossier / "..";
  if (::statx(AT_FDCWD, au_dessus.c_str(), 0, STATX_BASIC_STATS, &parent) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  if (etat.stx_dev_major != parent.stx_dev_major || etat.stx_dev_minor != parent.stx_dev_minor)
    return true;
  // « / » est son propre parent.
  return etat.stx_ino == parent.stx_ino;
}

}  // namespace brisel::plateforme
