#include "plateforme/texte_des_chemins.hpp"

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::filesystem::path chemin_depuis_texte(std::string_view texte) {
  // Un texte qui n'est pas de l'UTF-8 valide ne désigne aucun fichier : ses octets fautifs
  // deviennent U+FFFD plutôt que des caractères de la page de code héritée.
  if (auto large = windows::utf16_depuis_utf8(texte))
    return std::filesystem::path(std::move(*large));
  std::wstring large;
  const int unites =
      ::MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
  large.resize(static_cast<std::size_t>(unites > 0 ? unites : 0));
  if (unites > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), large.data(),
                          unites);
  return std::filesystem::path(std::move(large));
}

std::string texte_du_chemin(const std::filesystem::path& chemin) {
  return windows::utf8_depuis_utf16(chemin.native());
}

}  // namespace brisel::plateforme
