#include "plateforme/fichiers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {
namespace {

std::unexpected<Erreur> echec(int numero) {
  return std::unexpected(erreur_du_systeme(numero));
}

std::unexpected<Erreur> echec(const std::error_code& code) {
  return std::unexpected(Erreur(genre_du_numero(code.value()), code.message()));
}

}  // namespace

std::expected<std::string, Erreur> lire_fichier(const std::filesystem::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Un dossier du chemin qui n'en est pas un : le fichier n'existe pas non plus.
    const int numero = errno;
    if (numero == ENOTDIR)
      return std::unexpected(Erreur(GenreDErreur::absent, erreur_du_systeme(numero).message));
    return echec(numero);
  }
  std::string contenu;
  char tampon[64 * 1024];
  for (;;) {
    const ssize_t lus = ::read(fd, tampon, sizeof tampon);
    if (lus < 0) {
      if (errno == EINTR)
        continue;
      const int numero = errno;
      ::close(fd);
      return echec(numero);
    }
    if (lus == 0)
      break;
    contenu.append(tampon, static_cast<std::size_t>(lus));
  }
  ::close(fd);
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
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

std::expected<void, Erreur> ecrire_par_renommage(const std::filesystem::path& chemin,
                                                 const std::filesystem::path& temporaire,
                                                 std::string_view contenu) {
  if (auto ecrit = ecrire_fichier(temporaire, contenu); !ecrit)
    return ecrit;
  return renommer(temporaire, chemin);
}

}  // namespace brisel::plateforme

#include <sys/stat.h>
#include <sys/time.h>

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
  etat.modifie_le_ns =
      static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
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
  std::unordered_map<std::string, int> sous_dossiers;  // par chemin relatif
  ~Etat() {
    for (const auto& [chemin, fd] : sous_dossiers)
      ::close(fd);
    if (descripteur >= 0)
      ::close(descripteur);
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
    const std::string parent = texte.substr(0, barre);
    auto& sous_dossiers = m_etat->sous_dossiers;
    auto trouve = sous_dossiers.find(parent);
    if (trouve == sous_dossiers.end()) {
      // Ouvrir le parent suit ses liens comme lstat les suit dans les composants du milieu.
      const int fd = ::openat(dossier, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0)
        trouve = sous_dossiers.emplace(parent, fd).first;
    }
    // Un parent qui ne s'ouvre pas : le chemin entier dit pourquoi, comme lstat le dirait.
    if (trouve != sous_dossiers.end()) {
      dossier = trouve->second;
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
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return echec(errno);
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

std::expected<void, Erreur> copier_en_gardant_la_date(const std::filesystem::path& de,
                                                      const std::filesystem::path& vers) {
  std::error_code erreur;
  std::filesystem::copy_file(de, vers, std::filesystem::copy_options::overwrite_existing, erreur);
  if (erreur)
    return echec(erreur);
  struct stat s {};
  if (::stat(de.c_str(), &s) != 0)
    return echec(errno);
  const timespec dates[2] = {s.st_atim, s.st_mtim};
  if (::utimensat(AT_FDCWD, vers.c_str(), dates, 0) != 0)
    return echec(errno);
  return {};
}

std::expected<void, Erreur> supprimer_sans_suivre(const std::filesystem::path& chemin) {
  // remove_all ne suit pas les liens symboliques : il supprime le lien lui-même.
  std::error_code erreur;
  std::filesystem::remove_all(chemin, erreur);
  if (erreur)
    return echec(erreur);
  return {};
}

}  // namespace brisel::plateforme
