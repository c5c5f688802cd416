#include "plateforme/fichiers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "plateforme/ecriture.hpp"
#include "plateforme/memoire.hpp"
#include "plateforme/posix/creer_sans_suivre.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"
#include "plateforme/posix/vidage_au_fil_de_l_eau.hpp"

namespace brisel::plateforme {
namespace {

std::unexpected<Erreur> echec(int numero) {
  return std::unexpected(erreur_du_systeme(numero));
}

std::unexpected<Erreur> echec(const std::error_code& code) {
  return std::unexpected(Erreur(genre_du_numero(code.value()), code.message()));
}

}  // namespace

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

std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier) {
  std::error_code erreur;
  std::filesystem::create_directories(dossier, erreur);
  if (erreur)
    return echec(erreur);
  return {};
}

std::expected<void, Erreur> ecrire_fichier(const std::filesystem::path& chemin,
                                           std::string_view contenu) {
  const int fd = creer_sans_suivre(chemin, 0644);
  if (fd < 0)
    return echec(errno);
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    const ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR)
        continue;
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

std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                     const std::filesystem::path& vers) {
  if (std::rename(de.c_str(), vers.c_str()) != 0)
    return echec(errno);
  return {};
}

}  // namespace brisel::plateforme

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <cstdlib>
#include <limits>
#include <list>

namespace brisel::plateforme {

namespace {

// L'état lu par lstat ou fstatat, dans la forme de la plateforme.
std::expected<EtatDEntree, Erreur> etat_depuis(int resultat, const struct stat& s) {
  if (resultat != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return EtatDEntree{};
    return echec(errno);
  }
  EtatDEntree etat;
  if (S_ISREG(s.st_mode)) {
    etat.genre = GenreDEntree::fichier;
  } else if (S_ISDIR(s.st_mode)) {
    etat.genre = GenreDEntree::dossier;
  } else if (S_ISLNK(s.st_mode)) {
    etat.genre = GenreDEntree::lien;
  } else {
    etat.genre = GenreDEntree::autre;
  }
  etat.taille = static_cast<std::uint64_t>(s.st_size);
  etat.modifie_le_ns = nanosecondes_depuis_1970(s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
  return etat;
}

}  // namespace

std::expected<EtatDEntree, Erreur> etat_sans_suivre(const std::filesystem::path& chemin) {
  struct stat s {};
  const int resultat = ::lstat(chemin.c_str(), &s);
  return etat_depuis(resultat, s);
}

struct DossierOuvert::Etat {
  int descripteur = -1;
  // Les sous-dossiers ouverts, du plus récemment servi au plus ancien, et leur index par
  // chemin relatif.
  std::list<std::pair<std::string, int>> recents;
  std::unordered_map<std::string, std::list<std::pair<std::string, int>>::iterator> index;
  ~Etat() {
    for (const auto& [chemin, fd] : recents)
      ::close(fd);
    if (descripteur >= 0)
      ::close(descripteur);
  }

  // Le descripteur du sous-dossier, ou -1 s'il ne s'ouvre pas.
  int sous_dossier(const std::string& parent) {
    if (auto trouve = index.find(parent); trouve != index.end()) {
      recents.splice(recents.begin(), recents, trouve->second);
      return trouve->second->second;
    }
    // Ouvrir le parent suit ses liens comme lstat les suit dans les composants du milieu.
    const int fd = ::openat(descripteur, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return -1;
    if (recents.size() >= sous_dossiers_ouverts_max) {
      ::close(recents.back().second);
      index.erase(recents.back().first);
      recents.pop_back();
    }
    recents.emplace_front(parent, fd);
    index.emplace(parent, recents.begin());
    return fd;
  }
};

DossierOuvert::DossierOuvert(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
DossierOuvert::~DossierOuvert() = default;
DossierOuvert::DossierOuvert(DossierOuvert&&) noexcept = default;
DossierOuvert& DossierOuvert::operator=(DossierOuvert&&) noexcept = default;

std::expected<DossierOuvert, Erreur> DossierOuvert::ouvrir(const std::filesystem::path& dossier) {
  const int fd = ::open(dossier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return echec(errno);
  auto etat = std::make_unique<Etat>();
  etat->descripteur = fd;
  return DossierOuvert(std::move(etat));
}

std::expected<EtatDEntree, Erreur> DossierOuvert::etat_sans_suivre(std::string_view relatif) const {
  // Sous Linux, le chemin natif est déjà de l'UTF-8 séparé par des barres.
  const std::string texte(relatif);
  const std::size_t barre = texte.rfind('/');
  int dossier = m_etat->descripteur;
  const char* nom = texte.c_str();
  if (barre != std::string::npos && barre > 0) {
    // Un parent qui ne s'ouvre pas : le chemin entier dit pourquoi, comme lstat le dirait.
    if (const int fd = m_etat->sous_dossier(texte.substr(0, barre)); fd >= 0) {
      dossier = fd;
      nom = texte.c_str() + barre + 1;
    }
  }
  struct stat s {};
  const int resultat = ::fstatat(dossier, nom, &s, AT_SYMLINK_NOFOLLOW);
  return etat_depuis(resultat, s);
}

std::expected<EtatDEntree, Erreur> etat_en_suivant(const std::filesystem::path& chemin) {
  struct stat s {};
  const int resultat = ::stat(chemin.c_str(), &s);
  return etat_depuis(resultat, s);
}

std::expected<std::filesystem::path, Erreur> chemin_sans_lien(const std::filesystem::path& chemin) {
  char* reel = ::realpath(chemin.c_str(), nullptr);
  if (!reel)
    return echec(errno);
  std::filesystem::path resultat(reel);
  std::free(reel);
  return resultat;
}

std::expected<void, Erreur> chemin_designable(const std::filesystem::path& chemin,
                                              std::size_t marge) {
  // PATH_MAX compte le zéro final ; NAME_MAX ne le compte pas.
  const std::string& texte = chemin.native();
  if (texte.size() + marge >= PATH_MAX) {
    return std::unexpected(
        Erreur(GenreDErreur::trop_grand, "chemin de " + std::to_string(texte.size() + marge) +
                                             " octets, au plus " + std::to_string(PATH_MAX - 1)));
  }
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    std::size_t fin = texte.find('/', debut);
    if (fin == std::string::npos)
      fin = texte.size();
    const std::size_t longueur = fin - debut + (fin == texte.size() ? marge : 0);
    if (longueur > NAME_MAX) {
      return std::unexpected(Erreur(
          GenreDErreur::trop_grand,
          "nom de " + std::to_string(longueur) + " octets, au plus " + std::to_string(NAME_MAX)));
    }
    debut = fin + 1;
  }
  return {};
}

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

std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier) {
  DIR* flux = ::opendir(dossier.c_str());
  if (!flux)
    return echec(errno);
  std::vector<std::filesystem::path> noms;
  for (;;) {
    errno = 0;
    const dirent* entree = ::readdir(flux);
    if (!entree) {
      const int numero = errno;
      ::closedir(flux);
      if (numero != 0)
        return echec(numero);
      return noms;
    }
    const std::string_view nom = entree->d_name;
    if (nom == "." || nom == "..")
      continue;
    noms.emplace_back(nom);
  }
}

std::expected<void, Erreur> supprimer_fichier(const std::filesystem::path& chemin) {
  if (::unlink(chemin.c_str()) != 0)
    return echec(errno);
  return {};
}

std::expected<void, Erreur> supprimer_dossier_vide(const std::filesystem::path& dossier) {
  if (::rmdir(dossier.c_str()) != 0)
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

std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                        const std::filesystem::path& nouveau) {
  if (::link(existant.c_str(), nouveau.c_str()) != 0)
    return echec(errno);
  return {};
}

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

namespace {

// Les descripteurs qu'un parcours garde ouverts au plus : les niveaux les plus profonds. Un
// niveau fermé est rouvert par « .. » depuis son enfant, et reconnu à son couple
// (périphérique, inœud) : un dossier déplacé pendant le parcours l'arrête.
constexpr std::size_t niveaux_ouverts_max = 16;

struct Niveau {
  int fd = -1;
  dev_t peripherique = 0;
  ino_t inoeud = 0;
  std::string nom;                 // son nom dans le niveau parent
  std::size_t longueur_avant = 0;  // longueur du chemin relatif du parent
  std::vector<std::string> a_voir;
};

// Les noms des entrées du dossier ouvert, lus d'un coup : aucun flux ne reste ouvert pendant la
// descente.
std::expected<std::vector<std::string>, Erreur> noms_du_dossier(int fd) {
  const int copie = ::dup(fd);
  if (copie < 0)
    return echec(errno);
  DIR* flux = ::fdopendir(copie);
  if (!flux) {
    const int numero = errno;
    ::close(copie);
    return echec(numero);
  }
  std::vector<std::string> noms;
  for (;;) {
    errno = 0;
    const dirent* entree = ::readdir(flux);
    if (!entree) {
      const int numero = errno;
      ::closedir(flux);
      if (numero != 0)
        return echec(numero);
      return noms;
    }
    const std::string_view nom = entree->d_name;
    if (nom != "." && nom != "..")
      noms.emplace_back(nom);
  }
}

class Parcours {
 public:
  Parcours(const std::filesystem::path& racine, const std::function<bool(std::string_view)>& garder)
      : m_racine(racine), m_garder(garder) {}
  ~Parcours() {
    for (Niveau& n : m_niveaux)
      if (n.fd >= 0)
        ::close(n.fd);
  }
  Parcours(const Parcours&) = delete;
  Parcours& operator=(const Parcours&) = delete;

  std::expected<void, EchecDeParcours> elaguer() {
    const int fd = ::open(m_racine.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return lecture(errno);
    if (auto entre = entrer(fd, ""); !entre)
      return entre;
    while (!m_niveaux.empty()) {
      Niveau& haut = m_niveaux.back();
      if (haut.a_voir.empty()) {
        if (auto sorti = sortir(); !sorti)
          return sorti;
        continue;
      }
      const std::string nom = std::move(haut.a_voir.back());
      haut.a_voir.pop_back();
      const std::size_t longueur = m_relatif.size();
      if (!m_relatif.empty())
        m_relatif += '/';
      m_relatif += nom;
      struct stat s {};
      if (::fstatat(haut.fd, nom.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          m_relatif.resize(longueur);
          continue;
        }
        return lecture(errno);
      }
      if (S_ISDIR(s.st_mode)) {
        // O_NOFOLLOW : un lien glissé à la place du dossier depuis le fstatat n'est pas suivi.
        const int enfant =
            ::openat(haut.fd, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (enfant < 0)
          return lecture(errno);
        if (auto entre = entrer(enfant, nom, longueur); !entre)
          return entre;
        continue;
      }
      if (m_garder && m_garder(m_relatif)) {
        m_relatif.resize(longueur);
        continue;
      }
      if (::unlinkat(haut.fd, nom.c_str(), 0) != 0 && errno != ENOENT)
        return retrait(errno);
      m_relatif.resize(longueur);
    }
    return {};
  }

 private:
  std::unexpected<EchecDeParcours> lecture(int numero) const {
    return std::unexpected(EchecDeParcours{EchecDeParcours::Etape::lecture, chemin_courant(),
                                           erreur_du_systeme(numero)});
  }
  std::unexpected<EchecDeParcours> retrait(int numero) const {
    return std::unexpected(EchecDeParcours{EchecDeParcours::Etape::retrait, chemin_courant(),
                                           erreur_du_systeme(numero)});
  }
  std::filesystem::path chemin_courant() const {
    return m_relatif.empty() ? m_racine : m_racine / m_relatif;
  }

  // Empile le dossier ouvert `fd` ; au-delà du budget, le plus haut niveau encore ouvert est
  // fermé.
  std::expected<void, EchecDeParcours> entrer(int fd, std::string nom,
                                              std::size_t longueur_avant = 0) {
    struct stat s {};
    if (::fstat(fd, &s) != 0) {
      const int numero = errno;
      ::close(fd);
      return lecture(numero);
    }
    auto noms = noms_du_dossier(fd);
    if (!noms) {
      ::close(fd);
      return std::unexpected(
          EchecDeParcours{EchecDeParcours::Etape::lecture, chemin_courant(), noms.error()});
    }
    m_niveaux.push_back(
        Niveau{fd, s.st_dev, s.st_ino, std::move(nom), longueur_avant, std::move(*noms)});
    if (m_niveaux.size() - m_premier_ouvert > niveaux_ouverts_max) {
      ::close(m_niveaux[m_premier_ouvert].fd);
      m_niveaux[m_premier_ouvert].fd = -1;
      ++m_premier_ouvert;
    }
    return {};
  }

  // Quitte le niveau du haut, vu en entier : rouvre son parent s'il avait été fermé, puis le
  // retire s'il est resté vide.
  std::expected<void, EchecDeParcours> sortir() {
    Niveau haut = std::move(m_niveaux.back());
    m_niveaux.pop_back();
    struct Fermeture {
      int fd;
      ~Fermeture() { ::close(fd); }
    } fermeture{haut.fd};
    if (m_niveaux.empty())
      return {};
    Niveau& parent = m_niveaux.back();
    if (parent.fd < 0) {
      const int fd = ::openat(haut.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        return lecture(errno);
      struct stat s {};
      if (::fstat(fd, &s) != 0 || s.st_dev != parent.peripherique || s.st_ino != parent.inoeud) {
        ::close(fd);
        return std::unexpected(
            EchecDeParcours{EchecDeParcours::Etape::lecture, chemin_courant(),
                            Erreur(GenreDErreur::autre, "dossier déplacé pendant le parcours")});
      }
      parent.fd = fd;
      m_premier_ouvert = m_niveaux.size() - 1;
    }
    // Un dossier qui garde des entrées reste ; ENOTEMPTY n'est pas un échec.
    if (::unlinkat(parent.fd, haut.nom.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
        errno != EEXIST && errno != ENOENT)
      return retrait(errno);
    m_relatif.resize(haut.longueur_avant);
    return {};
  }

  const std::filesystem::path& m_racine;
  const std::function<bool(std::string_view)>& m_garder;
  std::vector<Niveau> m_niveaux;
  std::size_t m_premier_ouvert = 0;
  std::string m_relatif;
};

}  // namespace

std::expected<void, EchecDeParcours> elaguer_dossier(
    const std::filesystem::path& dossier, const std::function<bool(std::string_view)>& garder) {
  Parcours parcours(dossier, garder);
  return parcours.elaguer();
}

std::expected<void, Erreur> supprimer_sans_suivre(const std::filesystem::path& chemin) {
  struct stat s {};
  if (::lstat(chemin.c_str(), &s) != 0) {
    if (errno == ENOENT)
      return {};
    return echec(errno);
  }
  if (!S_ISDIR(s.st_mode))
    return supprimer_fichier(chemin);
  if (auto elague = elaguer_dossier(chemin, {}); !elague)
    return std::unexpected(elague.error().erreur);
  return supprimer_dossier_vide(chemin);
}

}  // namespace brisel::plateforme
