/*
 * Sorts errno values into the platform's error kinds, so callers can branch on a kind while the
 * system's text keeps the detail.
 */
#pragma once
// Un numéro d'erreur du système devenu une erreur de la plateforme (interne à posix/).

#include <cerrno>
#include <system_error>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

inline GenreDErreur genre_du_numero(int numero) {
  switch (numero) {
    case ENOENT:
      return GenreDErreur::absent;
    case EACCES:
    case EPERM:
    case EROFS:
      return GenreDErreur::acces_refuse;
    case EBUSY:
    case ETXTBSY:
      return GenreDErreur::en_usage;
    case EEXIST:
      return GenreDErreur::existe_deja;
    case ENOTDIR:
      return GenreDErreur::pas_un_dossier;
    case EISDIR:
    // Opening a symbolic link with O_NOFOLLOW gives ELOOP, so it joins directories here.
    case ELOOP:
      return GenreDErreur::pas_un_fichier;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return GenreDErreur::espace_insuffisant;
    case EXDEV:
      return GenreDErreur::autre_volume;
    default:
      return GenreDErreur::autre;
  }
}

// Unlisted numbers such as EMFILE become autre, but their message still tells them apart.
inline Erreur erreur_du_systeme(int numero) {
  return Erreur(genre_du_numero(numero), std::generic_category().message(numero));
}

}  // namespace brisel::plateforme
