/*
 * Converts between text and native paths by copying the bytes unchanged, without checking their
 * encoding.
 */
#include "plateforme/texte_des_chemins.hpp"

namespace brisel::plateforme {

std::filesystem::path chemin_depuis_texte(std::string_view texte) {
  return std::filesystem::path(std::string(texte));
}

std::string texte_du_chemin(const std::filesystem::path& chemin) {
  return chemin.native();
}

}  // namespace brisel::plateforme
