/*
 * Opens a regular file read-only and reads it at positions the caller gives. Opening gathers the
 * descriptor and size into one state, which the handle owns and whose destruction closes the
 * descriptor. Reads go through pread, so they move no shared offset and need no order.
 */
#include "plateforme/lecture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;

struct FichierEnLecture::Etat {
  int fd = -1;
  std::uint64_t taille = 0;
  ~Etat() {
    if (fd >= 0)
      ::close(fd);
  }
};

FichierEnLecture::FichierEnLecture(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
// Defaulted here because destroying the unique_ptr needs Etat complete.
FichierEnLecture::~FichierEnLecture() = default;
FichierEnLecture::FichierEnLecture(FichierEnLecture&&) noexcept = default;
FichierEnLecture& FichierEnLecture::operator=(FichierEnLecture&&) noexcept = default;

std::expected<FichierEnLecture, Erreur> FichierEnLecture::ouvrir_sans_suivre(
    const std::filesystem::path& chemin) {
  // Sans blocage à l'ouverture (un tube sans écrivain attendrait), sans suivre un lien au
  // dernier nom.
  auto etat = std::make_unique<Etat>();
  etat->fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (etat->fd < 0) {
    if (errno == ELOOP)
      return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, "c'est un lien"));
    return echec(errno);
  }
  struct stat s {};
  // Judges the opened file itself, whatever its name designates by now; each early return closes
  // it through Etat.
  if (::fstat(etat->fd, &s) != 0)
    return echec(errno);
  if (!S_ISREG(s.st_mode))
    return std::unexpected(
        Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier ordinaire"));
  // A snapshot: later growth or truncation doesn't change it.
  etat->taille = static_cast<std::uint64_t>(s.st_size);
  return FichierEnLecture(std::move(etat));
}

std::uint64_t FichierEnLecture::taille() const {
  return m_etat->taille;
}

std::expected<std::size_t, Erreur> FichierEnLecture::lire_a(std::uint64_t position,
                                                            std::span<char> tampon) {
  std::size_t lus = 0;
  // A short read is resumed. With 10 bytes in the file, position 6 and a buffer of 8, pread gives
  // 4, then 0 at position 10: the result is 4, not an error.
  while (lus < tampon.size()) {
    const ssize_t n = ::pread(m_etat->fd, tampon.data() + lus, tampon.size() - lus,
                              static_cast<off_t>(position + lus));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return echec(errno);
    }
    if (n == 0)
      break;
    lus += static_cast<std::size_t>(n);
  }
  return lus;
}

}  // namespace brisel::plateforme
