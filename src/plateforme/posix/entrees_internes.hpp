#pragma once
// Ce que les fichiers de posix/ partagent sur les entrées : un échec du système dans la forme de
// la plateforme, et l'état lu par lstat, stat ou fstatat (interne à posix/).

#include <sys/stat.h>

#include <expected>
#include <system_error>

#include "plateforme/entrees.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme::posix {

inline std::unexpected<Erreur> echec(int numero) {
  return std::unexpected(erreur_du_systeme(numero));
}

inline std::unexpected<Erreur> echec(const std::error_code& code) {
  return std::unexpected(Erreur(genre_du_numero(code.value()), code.message()));
}

// L'état lu par lstat ou fstatat, dans la forme de la plateforme.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_depuis(int resultat, const struct stat& s);

}  // namespace brisel::plateforme::posix
