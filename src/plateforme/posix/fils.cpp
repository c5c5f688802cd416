#include "plateforme/fils.hpp"

#include <pthread.h>

namespace brisel::plateforme {

void nommer_ce_fil(std::string_view nom) {
  // Le noyau garde 16 octets, zéro final compris ; un nom plus long ferait échouer l'appel.
  const std::string court(nom.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), court.c_str());
}

}  // namespace brisel::plateforme
