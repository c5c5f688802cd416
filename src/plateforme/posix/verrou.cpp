// Le verrou d'un dossier du jeu sous Linux : flock, propre à chaque ouverture du fichier, si
// bien que deux courses d'un même processus s'excluent aussi.

#include "plateforme/verrou.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {

VerrouDeFichier::VerrouDeFichier(VerrouDeFichier&& autre) noexcept
    : m_poignee(std::exchange(autre.m_poignee, -1)) {}

VerrouDeFichier& VerrouDeFichier::operator=(VerrouDeFichier&& autre) noexcept {
  if (this != &autre) {
    if (m_poignee >= 0)
      ::close(static_cast<int>(m_poignee));
    m_poignee = std::exchange(autre.m_poignee, -1);
  }
  return *this;
}

// Fermer le descripteur rend le verrou.
VerrouDeFichier::~VerrouDeFichier() {
  if (m_poignee >= 0)
    ::close(static_cast<int>(m_poignee));
}

std::expected<VerrouDeFichier, Erreur> prendre_le_verrou(const std::filesystem::path& fichier) {
  // Créé en exclusivité, ou ouvert sans suivre de lien ni attendre un tube.
  int fd = ::open(fichier.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST)
    fd = ::open(fichier.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int numero = errno;
    if (numero == ELOOP)
      return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, "c'est un lien"));
    return std::unexpected(erreur_du_systeme(numero));
  }
  VerrouDeFichier verrou(fd);
  // Jugé sur le fichier ouvert : rien ne peut changer entre ce regard et le verrou.
  struct stat etat {};
  if (::fstat(fd, &etat) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  if (!S_ISREG(etat.st_mode))
    return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier"));
  if (etat.st_uid != ::geteuid()) {
    return std::unexpected(
        Erreur(GenreDErreur::autre_proprietaire, "le fichier appartient à un autre utilisateur"));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return std::unexpected(Erreur(GenreDErreur::en_usage, "verrou tenu par une autre course"));
    return std::unexpected(erreur_du_systeme(errno));
  }
  return verrou;
}

}  // namespace brisel::plateforme
