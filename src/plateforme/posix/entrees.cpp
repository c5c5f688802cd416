/*
 * Wraps the POSIX calls that inspect, create, rename, link, list and remove directory entries,
 * turning their failures into the platform's error type. Failures go through echec, which
 * classifies the errno value, so errno must be read before another call can overwrite it. The two
 * state queries differ only in following a final symbolic link, and share etat_depuis.
 */
#include "plateforme/entrees.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;
using posix::etat_depuis;

namespace posix {

// L'état lu par lstat ou fstatat, dans la forme de la plateforme.
std::expected<EtatDEntree, Erreur> etat_depuis(int resultat, const struct stat& s) {
  // Must run straight after the stat call, since it still reads errno. An absent entry is a
  // successful result holding a default state, not an error; ENOTDIR counts as absent too, as for
  // a/b when a is a regular file.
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

}  // namespace posix

std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier) {
  std::error_code erreur;
  std::filesystem::create_directories(dossier, erreur);
  if (erreur)
    return echec(erreur);
  return {};
}

// An existing target file is replaced in one step; across file systems rename fails with EXDEV,
// reported as autre_volume.
std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                     const std::filesystem::path& vers) {
  if (std::rename(de.c_str(), vers.c_str()) != 0)
    return echec(errno);
  return {};
}

std::expected<EtatDEntree, Erreur> etat_sans_suivre(const std::filesystem::path& chemin) {
  struct stat s {};
  const int resultat = ::lstat(chemin.c_str(), &s);
  return etat_depuis(resultat, s);
}

std::expected<EtatDEntree, Erreur> etat_en_suivant(const std::filesystem::path& chemin) {
  struct stat s {};
  const int resultat = ::stat(chemin.c_str(), &s);
  return etat_depuis(resultat, s);
}

std::expected<std::filesystem::path, Erreur> chemin_sans_lien(const std::filesystem::path& chemin) {
  // With a null buffer realpath allocates the result, which must be released with free once
  // copied. It fails if a component of the path does not exist.
  char* reel = ::realpath(chemin.c_str(), nullptr);
  if (!reel)
    return echec(errno);
  std::filesystem::path resultat(reel);
  std::free(reel);
  return resultat;
}

// marge reserves bytes for a suffix to be added to the last name. With PATH_MAX at 4096, 4090
// bytes plus a margin of 6 is refused, while a margin of 5 passes.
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
    // Only the last component carries the margin: for /a/bc with marge 4, the lengths checked are
    // 0, 1 and 6.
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

// Returns bare names, not joined to dossier, in whatever order readdir yields them.
std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier) {
  DIR* flux = ::opendir(dossier.c_str());
  if (!flux)
    return echec(errno);
  std::vector<std::filesystem::path> noms;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entree = ::readdir(flux);
    if (!entree) {
      // Saved first because closedir may change errno.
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

// Removes a symbolic link itself, never its target.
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

// Unlike renommer, fails with existe_deja when nouveau already exists.
std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                        const std::filesystem::path& nouveau) {
  if (::link(existant.c_str(), nouveau.c_str()) != 0)
    return echec(errno);
  return {};
}

}  // namespace brisel::plateforme
