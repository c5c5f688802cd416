#include "plateforme/volume.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;

std::expected<std::uint64_t, Erreur> espace_libre(const std::filesystem::path& dossier) {
  struct statvfs s {};
  if (::statvfs(dossier.c_str(), &s) != 0)
    return echec(errno);
  const std::uint64_t blocs = s.f_bavail;
  const std::uint64_t taille = s.f_frsize;
  if (taille != 0 && blocs > std::numeric_limits<std::uint64_t>::max() / taille)
    return std::numeric_limits<std::uint64_t>::max();
  return blocs * taille;
}

std::expected<void, Erreur> mettre_sur_le_disque(const std::filesystem::path& dossier) {
  // Un seul syncfs pour tout le volume : bien moins coûteux qu'un fsync par fichier quand il
  // y en a des dizaines de milliers.
  const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return echec(errno);
  const int resultat = ::syncfs(fd);
  const int numero = errno;
  ::close(fd);
  if (resultat != 0)
    return echec(numero);
  return {};
}

}  // namespace brisel::plateforme
