// Le navigateur par défaut sous Windows : le verbe « open » du shell sur l'adresse, sans
// interface d'erreur du shell et sans attendre le navigateur.
//
// L'interface naît sur la branche de la connexion par Discord : tant qu'elle n'est pas là,
// ce fichier ne compile rien.
#if __has_include("plateforme/navigateur.hpp")

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string_view>

#include "plateforme/navigateur.hpp"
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
  // Certains gestionnaires du shell exigent COM sur le fil appelant.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW execution{};
  execution.cbSize = sizeof execution;
  execution.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execution.lpVerb = L"open";
  execution.lpFile = large->c_str();
  execution.nShow = SW_SHOWNORMAL;
  const bool ouvert = ShellExecuteExW(&execution);
  const DWORD code = ouvert ? 0 : GetLastError();
  if (SUCCEEDED(com))
    CoUninitialize();
  if (!ouvert)
    return std::unexpected(windows::message_du_systeme(code));
  return {};
}

}  // namespace brisel::plateforme

#endif
