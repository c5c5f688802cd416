#pragma once
// Les liens symboliques que les essais plantent sur le vrai système de fichiers. Sous Windows,
// le système peut refuser d'en poser (Wine n'en pose pas, un compte sans le droit non plus) :
// la raison est rendue, et l'essai saute ce cas en le disant. Sous POSIX, un refus est une
// faute de l'essai : il lève une exception, que GoogleTest compte comme un échec.

#include <filesystem>
#include <string>
#include <system_error>

namespace brisel::essai {

// Pose `lien` vers `cible` (un lien de dossier si la cible est un dossier) ; rend vide s'il est
// posé, sinon la raison du refus.
inline std::string poser_un_lien_symbolique(const std::filesystem::path& cible,
                                            const std::filesystem::path& lien) {
  std::error_code refus;
  if (std::filesystem::is_directory(cible))
    std::filesystem::create_directory_symlink(cible, lien, refus);
  else
    std::filesystem::create_symlink(cible, lien, refus);
#ifndef _WIN32
  if (refus)
    throw std::system_error(refus, "lien symbolique " + lien.string());
#endif
  return refus ? refus.message() : std::string();
}

}  // namespace brisel::essai
