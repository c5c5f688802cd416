/*
 * Appends a newline to the text and writes it unbuffered to standard error, giving up silently on
 * failure.
 */
#include "plateforme/journal.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace brisel::plateforme {

void journal(std::string_view ligne) {
  std::string texte(ligne);
  texte += '\n';
  std::size_t ecrits = 0;
  while (ecrits < texte.size()) {
    const ssize_t n = ::write(STDERR_FILENO, texte.data() + ecrits, texte.size() - ecrits);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // un journal qui ne s'écrit pas n'arrête rien
    // After a short write, say 10 bytes of 25, the next pass resumes at byte 10.
    ecrits += static_cast<std::size_t>(n);
  }
}

}  // namespace brisel::plateforme
