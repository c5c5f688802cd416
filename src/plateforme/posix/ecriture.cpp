#include "plateforme/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {

namespace {

struct AuFilDeLEau {
  std::uint64_t ecrits = 0;
  // Le début de ce dont l'écriture vers le disque n'est pas encore lancée.
  std::uint64_t lance_jusqu_a = 0;
  bool actif = true;
};

#ifdef __linux__
// Lancer l'écriture ne suffit pas : le disque (ou la machine qui l'héberge) garde ce qu'il
// reçoit dans son cache jusqu'à un vidage, et la mise sur le disque finale attendait ce vidage de
// tout le fichier. Vidé toutes les huit tranches, il ne reste à la fin qu'un reste.
constexpr std::uint64_t tranches_par_vidage = 8;

bool non_pris_en_charge(int numero) {
  return numero == ENOSYS || numero == EINVAL || numero == ESPIPE || numero == EOPNOTSUPP;
}
#endif

// Lance l'écriture vers le disque de chaque tranche remplie. Un système qui ne le sait pas faire
// l'ignore ; une autre erreur (entrée-sortie, disque plein) est celle que la mise sur le disque
// finale aurait rendue : elle est rendue tout de suite, comme une erreur d'écriture.
std::expected<void, Erreur> lancer_l_ecriture(int descripteur, AuFilDeLEau& e) {
#ifdef __linux__
  constexpr std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;
  while (e.actif && e.ecrits - e.lance_jusqu_a >= tranche) {
    if (::sync_file_range(descripteur, static_cast<off64_t>(e.lance_jusqu_a),
                          static_cast<off64_t>(tranche), SYNC_FILE_RANGE_WRITE) != 0) {
      if (!non_pris_en_charge(errno))
        return std::unexpected(erreur_du_systeme(errno));
      e.actif = false;
      break;
    }
    e.lance_jusqu_a += tranche;
    if (e.lance_jusqu_a % (tranche * tranches_par_vidage) == 0 && ::fdatasync(descripteur) != 0)
      return std::unexpected(erreur_du_systeme(errno));
  }
#else
  (void)descripteur;
  (void)e;
#endif
  return {};
}

}  // namespace

struct FichierEnEcriture::Etat {
  int descripteur = -1;
  AuFilDeLEau au_fil_de_l_eau;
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
  m_etat->au_fil_de_l_eau.ecrits += bloc.size();
  return lancer_l_ecriture(m_etat->descripteur, m_etat->au_fil_de_l_eau);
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
