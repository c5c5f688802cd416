#include "plateforme/memoire.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace brisel::plateforme {

void preparer_les_pages(void* debut, std::size_t taille) {
#ifdef MADV_POPULATE_WRITE
  // Seules les pages entières de la zone : les bords partagent les leurs avec d'autres blocs.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto adresse = reinterpret_cast<std::uintptr_t>(debut);
  const std::uintptr_t premier = (adresse + page - 1) & ~(page - 1);
  const std::uintptr_t fin = (adresse + taille) & ~(page - 1);
  // Un noyau d'avant Linux 5.14 refuse (EINVAL) : les pages viendront une à une, comme avant.
  if (fin > premier)
    ::madvise(reinterpret_cast<void*>(premier), fin - premier, MADV_POPULATE_WRITE);
#else
  (void)debut;
  (void)taille;
#endif
}

}  // namespace brisel::plateforme
