#include "plateforme/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "plateforme/fils.hpp"
#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"
#include "plateforme/posix/vidage_au_fil_de_l_eau.hpp"

namespace brisel::plateforme {

namespace {

constexpr std::uint64_t tranche = tranche_ecrite_au_fil_de_l_eau;

#ifdef __linux__
// Lancer l'écriture ne suffit pas : le disque (ou la machine qui l'héberge) garde ce qu'il
// reçoit dans son cache jusqu'à un vidage, et la mise sur le disque finale attendait ce vidage de
// tout le fichier. Vidé toutes les huit tranches, il ne reste à la fin qu'un reste.
constexpr std::uint64_t tranches_par_vidage = 8;

bool non_pris_en_charge(int numero) {
  return numero == ENOSYS || numero == EINVAL || numero == ESPIPE || numero == EOPNOTSUPP;
}
#endif

// Lance l'écriture vers le disque de [debut, fin), puis vide le cache du disque si une frontière
// de vidage est franchie. Rend 0, -1 si le système ne sait pas lancer l'écriture de ce
// fichier, ou le numéro d'erreur du système.
int vider(int descripteur, std::uint64_t debut, std::uint64_t fin) {
#ifdef __linux__
  if (::sync_file_range(descripteur, static_cast<off64_t>(debut), static_cast<off64_t>(fin - debut),
                        SYNC_FILE_RANGE_WRITE) != 0) {
    return non_pris_en_charge(errno) ? -1 : errno;
  }
  constexpr std::uint64_t pas = tranche * tranches_par_vidage;
  if (fin / pas != debut / pas && ::fdatasync(descripteur) != 0)
    return errno;
  return 0;
#else
  (void)descripteur;
  (void)debut;
  (void)fin;
  return -1;
#endif
}

}  // namespace

struct VidageAuFilDeLEau::Fil {
  std::mutex verrou;
  std::condition_variable travail;
  std::uint64_t fait = 0;     // vidé (ou tenté) jusque-là
  std::uint64_t a_faire = 0;  // confié jusque-là
  int erreur = 0;
  bool arret = false;
  bool abandon = false;
  std::thread fil;

  void tourner(int descripteur) {
    std::unique_lock verrou_(verrou);
    for (;;) {
      travail.wait(verrou_, [&] { return arret || abandon || fait < a_faire; });
      // Le travail confié est fait jusqu'au bout, même après le dernier bloc : son erreur doit
      // pouvoir faire échouer le fichier. Seul un fichier abandonné n'attend rien.
      if (abandon || fait == a_faire)
        return;
      // Ce qui s'est accumulé pendant le vidage précédent part d'un seul appel.
      const std::uint64_t debut = fait;
      const std::uint64_t fin = a_faire;
      verrou_.unlock();
      const int resultat = vider(descripteur, debut, fin);
      verrou_.lock();
      fait = fin;
      if (resultat != 0) {
        // Pas pris en charge : plus rien à faire pour ce fichier. Une erreur attend d'être
        // rendue au fil qui écrit.
        if (resultat > 0)
          erreur = resultat;
        return;
      }
    }
  }
};

VidageAuFilDeLEau::VidageAuFilDeLEau(int descripteur, std::uint64_t deja_ecrits)
    : m_descripteur(descripteur),
      m_ecrits(deja_ecrits),
      m_annonce(deja_ecrits - deja_ecrits % tranche) {}

VidageAuFilDeLEau::~VidageAuFilDeLEau() {
  if (!m_fil)
    return;
  {
    const std::lock_guard garde(m_fil->verrou);
    m_fil->abandon = true;
  }
  m_fil->travail.notify_one();
  m_fil->fil.join();
}

std::expected<void, Erreur> VidageAuFilDeLEau::avancer(std::uint64_t octets) {
  m_ecrits += octets;
  const std::uint64_t rempli = m_ecrits - m_ecrits % tranche;
  if (!m_actif || rempli == m_annonce)
    return {};
  const std::uint64_t debut = std::exchange(m_annonce, rempli);
  if (!m_fil && !m_sur_place) {
    m_fil = std::make_unique<Fil>();
    try {
      m_fil->fil = demarrer_un_fil("brisel-vidage",
                                   [fil = m_fil.get(), fd = m_descripteur] { fil->tourner(fd); });
    } catch (const std::system_error&) {
      m_fil.reset();
      m_sur_place = true;
    }
  }
  if (m_sur_place) {
    const int resultat = vider(m_descripteur, debut, rempli);
    if (resultat < 0)
      m_actif = false;
    if (resultat > 0)
      return std::unexpected(erreur_du_systeme(resultat));
    return {};
  }
  {
    const std::lock_guard garde(m_fil->verrou);
    if (m_fil->erreur != 0)
      return std::unexpected(erreur_du_systeme(m_fil->erreur));
    m_fil->a_faire = rempli;
  }
  m_fil->travail.notify_one();
  return {};
}

std::expected<void, Erreur> VidageAuFilDeLEau::terminer() {
  if (!m_fil)
    return {};
  {
    const std::lock_guard garde(m_fil->verrou);
    m_fil->arret = true;
  }
  m_fil->travail.notify_one();
  m_fil->fil.join();
  const int erreur = m_fil->erreur;
  m_fil.reset();
  m_actif = false;
  if (erreur != 0)
    return std::unexpected(erreur_du_systeme(erreur));
  return {};
}

struct FichierEnEcriture::Etat {
  int descripteur = -1;
  std::optional<VidageAuFilDeLEau> vidage;
  ~Etat() {
    // Le fil de vidage se sert du descripteur : il s'arrête avant la fermeture.
    vidage.reset();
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

std::expected<FichierEnEcriture, Erreur> FichierEnEcriture::reprendre(
    const std::filesystem::path& chemin, std::uint64_t taille_max) {
  // O_NOFOLLOW : un lien n'est jamais ouvert ; O_NONBLOCK : un tube n'attend personne.
  const int fd = ::open(chemin.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return std::unexpected(erreur_du_systeme(errno));
  auto etat = std::make_unique<Etat>();
  etat->descripteur = fd;
  struct stat s {};
  if (::fstat(fd, &s) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  if (!S_ISREG(s.st_mode) || s.st_nlink != 1 || s.st_uid != ::geteuid() || s.st_size < 0 ||
      static_cast<std::uint64_t>(s.st_size) > taille_max) {
    return std::unexpected(erreur_du_systeme(EACCES));
  }
  const int drapeaux = ::fcntl(fd, F_GETFL);
  if (drapeaux < 0 || ::fcntl(fd, F_SETFL, drapeaux & ~O_NONBLOCK) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return FichierEnEcriture(std::move(etat));
}

std::expected<std::size_t, Erreur> FichierEnEcriture::lire(std::span<char> tampon) {
  if (!m_etat || m_etat->descripteur < 0 || m_etat->vidage)
    return std::unexpected(erreur_du_systeme(EBADF));
  for (;;) {
    const ssize_t n = ::read(m_etat->descripteur, tampon.data(), tampon.size());
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return std::unexpected(erreur_du_systeme(errno));
  }
}

std::expected<void, Erreur> FichierEnEcriture::reserver(std::uint64_t taille) {
  if (!m_etat || m_etat->descripteur < 0)
    return std::unexpected(erreur_du_systeme(EBADF));
#ifdef __linux__
  if (taille == 0)
    return {};
  // FALLOC_FL_KEEP_SIZE : la longueur reste celle de ce qui est écrit, le préfixe gardé.
  int resultat = 0;
  do {
    resultat = ::fallocate(
        m_etat->descripteur, FALLOC_FL_KEEP_SIZE, 0,
        static_cast<off_t>(std::min<std::uint64_t>(taille, static_cast<std::uint64_t>(INT64_MAX))));
  } while (resultat != 0 && errno == EINTR);
  if (resultat != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
    return std::unexpected(erreur_du_systeme(errno));
#else
  (void)taille;
#endif
  return {};
}

std::expected<void, Erreur> FichierEnEcriture::tronquer() {
  if (!m_etat || m_etat->descripteur < 0)
    return std::unexpected(erreur_du_systeme(EBADF));
  m_etat->vidage.reset();
  if (::ftruncate(m_etat->descripteur, 0) != 0 || ::lseek(m_etat->descripteur, 0, SEEK_SET) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return {};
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
  if (!m_etat->vidage) {
    // Le vidage part de la longueur à la première écriture : celle du préfixe d'un fichier
    // repris, zéro sinon.
    const off_t position = ::lseek(m_etat->descripteur, 0, SEEK_CUR);
    m_etat->vidage.emplace(m_etat->descripteur,
                           position > 0 ? static_cast<std::uint64_t>(position) - bloc.size() : 0);
  }
  return m_etat->vidage->avancer(bloc.size());
}

std::expected<void, Erreur> FichierEnEcriture::fermer() {
  if (!m_etat || m_etat->descripteur < 0)
    return {};
  // Un vidage raté, même après le dernier bloc, fait échouer le fichier comme une écriture.
  std::expected<void, Erreur> vide;
  if (m_etat->vidage)
    vide = m_etat->vidage->terminer();
  m_etat->vidage.reset();
  const int fd = std::exchange(m_etat->descripteur, -1);
  if (::close(fd) != 0 && vide)
    return std::unexpected(erreur_du_systeme(errno));
  return vide;
}

}  // namespace brisel::plateforme
