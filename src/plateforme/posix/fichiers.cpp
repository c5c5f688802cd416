#include "plateforme/fichiers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace brisel::plateforme {
namespace {

std::string description(int numero) { return std::generic_category().message(numero); }

}  // namespace

std::expected<std::string, ErreurDeLecture> lire_fichier(const std::filesystem::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int numero = errno;
    return std::unexpected(ErreurDeLecture{numero == ENOENT || numero == ENOTDIR, description(numero)});
  }
  std::string contenu;
  char tampon[64 * 1024];
  for (;;) {
    const ssize_t lus = ::read(fd, tampon, sizeof tampon);
    if (lus < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return std::unexpected(ErreurDeLecture{false, description(numero)});
    }
    if (lus == 0) break;
    contenu.append(tampon, static_cast<std::size_t>(lus));
  }
  ::close(fd);
  return contenu;
}

std::expected<void, std::string> creer_dossiers(const std::filesystem::path& dossier) {
  std::error_code erreur;
  std::filesystem::create_directories(dossier, erreur);
  if (erreur) return std::unexpected(erreur.message());
  return {};
}

std::expected<void, std::string> ecrire_fichier(const std::filesystem::path& chemin,
                                                std::string_view contenu) {
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(description(errno));
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    const ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return std::unexpected(description(numero));
    }
    ecrits += static_cast<std::size_t>(n);
  }
  // Le contenu doit être sur le disque avant que le renommage le rende visible.
  if (::fsync(fd) != 0) {
    const int numero = errno;
    ::close(fd);
    return std::unexpected(description(numero));
  }
  if (::close(fd) != 0) return std::unexpected(description(errno));
  return {};
}

std::expected<void, std::string> renommer(const std::filesystem::path& de,
                                          const std::filesystem::path& vers) {
  if (std::rename(de.c_str(), vers.c_str()) != 0) return std::unexpected(description(errno));
  return {};
}

}  // namespace brisel::plateforme
