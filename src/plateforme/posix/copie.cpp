#include "plateforme/copie.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "plateforme/ecriture.hpp"
#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/entrees_internes.hpp"
#include "plateforme/posix/vidage_au_fil_de_l_eau.hpp"

namespace brisel::plateforme {

using posix::echec;

namespace {

// Copie le contenu d'un descripteur dans l'autre par le noyau (sans passer par ce processus),
// en mettant sur le disque au fil de l'eau comme un téléchargement : une grosse copie n'arrive
// pas en entier en mémoire sale à la mise sur le disque finale. Un système qui ne sait pas
// copier entre ces deux fichiers (autre volume, vieux noyau) passe par un tampon, de même qu'une
// fin annoncée par le noyau avant la taille connue : seule la lecture dit où le fichier finit.
std::expected<void, Erreur> copier_le_contenu(int source, int destination, std::uint64_t taille) {
  VidageAuFilDeLEau vidage(destination);
  constexpr std::size_t pas = tranche_ecrite_au_fil_de_l_eau;
  bool par_le_noyau = true;
  std::uint64_t copies = 0;
  std::string tampon;
  for (;;) {
    ssize_t n = -1;
#ifdef __linux__
    if (par_le_noyau) {
      n = ::copy_file_range(source, nullptr, destination, nullptr, pas, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        par_le_noyau = false;
        continue;
      }
    } else
#endif
    {
      par_le_noyau = false;
      tampon.resize(256 * 1024);
      n = ::read(source, tampon.data(), tampon.size());
      if (n < 0 && errno == EINTR)
        continue;
      for (ssize_t ecrits = 0; n > 0 && ecrits < n;) {
        const ssize_t e =
            ::write(destination, tampon.data() + ecrits, static_cast<std::size_t>(n - ecrits));
        if (e < 0 && errno == EINTR)
          continue;
        if (e < 0)
          return echec(errno);
        ecrits += e;
      }
    }
    if (n < 0)
      return echec(errno);
    if (n == 0 && par_le_noyau && copies < taille) {
      par_le_noyau = false;
      continue;
    }
    if (n == 0)
      break;
    copies += static_cast<std::uint64_t>(n);
    if (auto vide = vidage.avancer(static_cast<std::uint64_t>(n)); !vide)
      return vide;
  }
  return vidage.terminer();
}

}  // namespace

std::expected<void, Erreur> copier_en_gardant_la_date(const std::filesystem::path& de,
                                                      const std::filesystem::path& vers) {
  // Sans blocage à l'ouverture : un tube nommé sans écrivain attendrait sinon pour toujours.
  const int source = ::open(de.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (source < 0)
    return echec(errno);
  const auto resultat = [&]() -> std::expected<void, Erreur> {
    struct stat s {};
    if (::fstat(source, &s) != 0)
      return echec(errno);
    if (!S_ISREG(s.st_mode))
      return echec(S_ISDIR(s.st_mode) ? EISDIR : EINVAL);
    // Rien n'est écrit au travers de ce qui occupe déjà le nom : il est retiré sans être suivi.
    const int fd = creer_sans_suivre(vers, 0600);
    if (fd < 0)
      return echec(errno);
    auto copie = copier_le_contenu(source, fd, static_cast<std::uint64_t>(s.st_size));
    const timespec dates[2] = {s.st_atim, s.st_mtim};
    if (copie && ::fchmod(fd, s.st_mode & 07777) != 0)
      copie = echec(errno);
    if (copie && ::futimens(fd, dates) != 0)
      copie = echec(errno);
    if (::close(fd) != 0 && copie)
      copie = echec(errno);
    return copie;
  }();
  ::close(source);
  return resultat;
}

}  // namespace brisel::plateforme
