#include "plateforme/parcours.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/entrees.hpp"
#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;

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
