#include "plateforme/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {

struct FichierEnEcriture::Etat {
  int descripteur = -1;
  ~Etat() {
    if (descripteur >= 0)
      ::close(descripteur);
  }
};

FichierEnEcriture::FichierEnEcriture(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
FichierEnEcriture::~FichierEnEcriture() = default;
FichierEnEcriture::FichierEnEcriture(FichierEnEcriture&&) noexcept = default;
FichierEnEcriture& FichierEnEcriture::operator=(FichierEnEcriture&&) noexcept = default;

std::expected<FichierEnEcriture, Erreur> FichierEnEcriture::creer(
    const std::filesystem::path& chemin, Droits droits) {
  const mode_t mode = droits == Droits::executable ? 0755 : 0644;
  // Un lien symbolique à ce nom fait échouer la création, comme O_NOFOLLOW le veut : ce nom
  // de travail ne devrait jamais en porter un. Tout le reste est retiré sans être suivi.
  struct stat s {};
  if (::lstat(chemin.c_str(), &s) == 0 && S_ISLNK(s.st_mode))
    return std::unexpected(erreur_du_systeme(ELOOP));
  const int fd = creer_sans_suivre(chemin, mode);
  if (fd < 0)
    return std::unexpected(erreur_du_systeme(errno));
  auto etat = std::make_unique<Etat>();
  etat->descripteur = fd;
  // Le masque de création ne doit pas retirer le droit d'exécution.
  if (::fchmod(fd, mode) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return FichierEnEcriture(std::move(etat));
}

std::expected<void, Erreur> FichierEnEcriture::ecrire(std::span<const char> bloc) {
  if (!m_etat || m_etat->descripteur < 0)
    return std::unexpected(erreur_du_systeme(EBADF));
  std::size_t ecrits = 0;
  while (ecrits < bloc.size()) {
    const ssize_t n = ::write(m_etat->descripteur, bloc.data() + ecrits, bloc.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(erreur_du_systeme(errno));
    }
    ecrits += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Erreur> FichierEnEcriture::fermer() {
  if (!m_etat || m_etat->descripteur < 0)
    return {};
  const int fd = std::exchange(m_etat->descripteur, -1);
  if (::close(fd) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return {};
}

}  // namespace brisel::plateforme
