#include "plateforme/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace brisel::plateforme {
namespace {

std::string description(int numero) {
  return std::generic_category().message(numero);
}

}  // namespace

std::expected<FichierEnEcriture, std::string> FichierEnEcriture::creer(
    const std::filesystem::path& chemin, Droits droits) {
  const mode_t mode = droits == Droits::executable ? 0755 : 0644;
  const int fd =
      ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    return std::unexpected(description(errno));
  // Un fichier de travail laissé par une course précédente garde ses anciens droits.
  if (::fchmod(fd, mode) != 0) {
    const int numero = errno;
    ::close(fd);
    return std::unexpected(description(numero));
  }
  return FichierEnEcriture(fd);
}

FichierEnEcriture::~FichierEnEcriture() {
  if (m_descripteur >= 0)
    ::close(m_descripteur);
}

FichierEnEcriture::FichierEnEcriture(FichierEnEcriture&& autre) noexcept
    : m_descripteur(std::exchange(autre.m_descripteur, -1)) {}

FichierEnEcriture& FichierEnEcriture::operator=(FichierEnEcriture&& autre) noexcept {
  if (this != &autre) {
    if (m_descripteur >= 0)
      ::close(m_descripteur);
    m_descripteur = std::exchange(autre.m_descripteur, -1);
  }
  return *this;
}

std::expected<void, std::string> FichierEnEcriture::ecrire(std::span<const char> bloc) {
  if (m_descripteur < 0)
    return std::unexpected(description(EBADF));
  std::size_t ecrits = 0;
  while (ecrits < bloc.size()) {
    const ssize_t n = ::write(m_descripteur, bloc.data() + ecrits, bloc.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(description(errno));
    }
    ecrits += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> FichierEnEcriture::fermer() {
  if (m_descripteur < 0)
    return {};
  const int fd = std::exchange(m_descripteur, -1);
  if (::close(fd) != 0)
    return std::unexpected(description(errno));
  return {};
}

}  // namespace brisel::plateforme
