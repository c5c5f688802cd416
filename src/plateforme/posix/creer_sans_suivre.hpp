#pragma once
// La création d'un fichier qui ne suit jamais rien (interne à posix/).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace brisel::plateforme {

// Crée le fichier à ce nom, sans jamais ouvrir ce qui s'y trouvait : une entrée déjà là
// (fichier, lien symbolique ou en dur, tube, dossier vide) est retirée sans être suivie, puis le
// nom est pris en exclusivité. Rend le descripteur, ou -1 avec errno.
inline int creer_sans_suivre(const std::filesystem::path& chemin, mode_t mode) {
  for (int essai = 0; essai < 8; ++essai) {
    const int fd =
        ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
    if (::unlink(chemin.c_str()) != 0 && errno != ENOENT) {
      if (errno != EISDIR && errno != EPERM)
        return -1;
      if (::rmdir(chemin.c_str()) != 0)
        return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace brisel::plateforme
