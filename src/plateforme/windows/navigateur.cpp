// Le navigateur par défaut sous Windows : le verbe « open » du shell sur l'adresse, sans
// interface d'erreur du shell et sans attendre le navigateur.
//
// L'interface naît sur la branche de la connexion par Discord : tant qu'elle n'est pas là,
// ce fichier ne compile rien.
#if __has_include("plateforme/navigateur.hpp")

#include <string_view>

#include "plateforme/navigateur.hpp"
#include "plateforme/windows/shell.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

// Une adresse http ou https sans blanc ni caractère de commande, comme sous Linux : le shell
// ouvrirait n'importe quoi d'autre (un fichier, un programme).
bool adresse_web(std::string_view adresse) {
  for (const char c : adresse) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= 0x20 || octet == 0x7F)
      return false;
  }
  for (std::string_view schema : {"https://", "http://"}) {
    if (adresse.size() > schema.size() && adresse.starts_with(schema))
      return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> ouvrir_dans_le_navigateur(const std::string& adresse) {
  if (!adresse_web(adresse))
    return std::unexpected("seules les adresses http et https s'ouvrent dans le navigateur");
  auto large = windows::utf16_depuis_utf8(adresse);
  if (!large)
    return std::unexpected("adresse illisible : " + large.error());
  return windows::ouvrir_par_le_shell(*large);
}

}  // namespace brisel::plateforme

#endif
