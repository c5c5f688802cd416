#include "plateforme/memoire.hpp"

namespace brisel::plateforme {

// Windows n'a pas de quoi fournir d'avance des pages encore jamais touchées : elles viennent
// une à une.
void preparer_les_pages(void*, std::size_t) {}

}  // namespace brisel::plateforme
