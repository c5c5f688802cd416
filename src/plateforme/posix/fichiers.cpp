#include "plateforme/fichiers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "plateforme/entrees.hpp"
#include "plateforme/memoire.hpp"
#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;

std::expected<std::string, Erreur> lire_fichier(const std::filesystem::path& chemin,
                                                std::uint64_t taille_max) {
  // Sans blocage à l'ouverture : un tube nommé sans écrivain attendrait sinon pour toujours.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Un dossier du chemin qui n'en est pas un : le fichier n'existe pas non plus.
    const int numero = errno;
    if (numero == ENOTDIR)
      return std::unexpected(Erreur(GenreDErreur::absent, erreur_du_systeme(numero).message));
    return echec(numero);
  }
  struct Fermeture {
    int fd;
    ~Fermeture() { ::close(fd); }
  } fermeture{fd};
  // Jugé sur le fichier ouvert : un lien vers un fichier ordinaire le reste, un lien vers un
  // périphérique sans fin non.
  struct stat s {};
  if (::fstat(fd, &s) != 0)
    return echec(errno);
  if (!S_ISREG(s.st_mode))
    return std::unexpected(
        Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier ordinaire"));
  auto trop_grand = [&] {
    return std::unexpected(Erreur(GenreDErreur::trop_grand,
                                  "fichier de plus de " + std::to_string(taille_max) + " octets"));
  };
  if (static_cast<std::uint64_t>(s.st_size) > taille_max)
    return trop_grand();
  std::string contenu;
  contenu.reserve(static_cast<std::size_t>(s.st_size));
  preparer_les_pages(contenu.data(), contenu.capacity());
  char tampon[64 * 1024];
  for (;;) {
    const ssize_t lus = ::read(fd, tampon, sizeof tampon);
    if (lus < 0) {
      if (errno == EINTR)
        continue;
      return echec(errno);
    }
    if (lus == 0)
      break;
    // Un fichier qui grandit pendant la lecture reste borné.
    if (static_cast<std::uint64_t>(lus) > taille_max - contenu.size())
      return trop_grand();
    contenu.append(tampon, static_cast<std::size_t>(lus));
  }
  return contenu;
}

// Writes to a fresh file: whatever had this name is unlinked first, so other hard links to the old
// file keep their content. A temporary left by an interrupted run is replaced the same way.
// Success means that both the sync and the close reported no error.
std::expected<void, Erreur> ecrire_fichier(const std::filesystem::path& chemin,
                                           std::string_view contenu) {
  const int fd = creer_sans_suivre(chemin, 0644);
  if (fd < 0)
    return echec(errno);
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    // write may accept only part of the data, so the loop resumes at the first byte not yet taken;
    // EINTR retries from the same offset.
    const ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // close may overwrite errno, so the number is saved first.
      const int numero = errno;
      ::close(fd);
      return echec(numero);
    }
    ecrits += static_cast<std::size_t>(n);
  }
  // Le contenu doit être sur le disque avant que le renommage le rende visible.
  if (::fsync(fd) != 0) {
    const int numero = errno;
    ::close(fd);
    return echec(numero);
  }
  if (::close(fd) != 0)
    return echec(errno);
  return {};
}

std::expected<void, Erreur> lire_par_blocs(
    const std::filesystem::path& chemin, std::size_t taille_de_bloc,
    const std::function<bool(std::span<const char>)>& recevoir) {
  // Sans blocage à l'ouverture, et seulement un fichier ordinaire : un tube nommé ou un
  // périphérique posé là depuis le dernier regard ferait attendre ou lire sans fin.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return echec(errno);
  struct stat s {};
  const int numero = ::fstat(fd, &s) != 0 ? errno
                     : S_ISREG(s.st_mode) ? 0
                     : S_ISDIR(s.st_mode) ? EISDIR
                                          : EINVAL;
  if (numero != 0) {
    ::close(fd);
    return echec(numero);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string tampon(taille_de_bloc, '\0');
  for (;;) {
    const ssize_t lus = ::read(fd, tampon.data(), tampon.size());
    if (lus < 0) {
      if (errno == EINTR)
        continue;
      const int numero = errno;
      ::close(fd);
      return echec(numero);
    }
    if (lus == 0 || !recevoir({tampon.data(), static_cast<std::size_t>(lus)}))
      break;
  }
  ::close(fd);
  return {};
}

}  // namespace brisel::plateforme
