// Les dossiers connus de Windows : AppData itinérant et local, demandés au shell.

#include "plateforme/dossiers.hpp"

#include <windows.h>
// Après windows.h, dont ils prennent les types.
#include <knownfolders.h>
#include <shlobj.h>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

std::expected<std::filesystem::path, std::string> dossier_connu(REFKNOWNFOLDERID dossier,
                                                                const char* nom) {
  wchar_t* chemin = nullptr;
  // Sans KF_FLAG_CREATE : un dossier absent est créé plus tard par qui en a besoin.
  const HRESULT resultat = ::SHGetKnownFolderPath(dossier, KF_FLAG_DONT_VERIFY, nullptr, &chemin);
  if (FAILED(resultat)) {
    ::CoTaskMemFree(chemin);
    return std::unexpected(std::string("le dossier ") + nom + " est inconnu : " +
                           windows::message_du_systeme(static_cast<DWORD>(resultat)));
  }
  std::filesystem::path trouve(chemin);
  ::CoTaskMemFree(chemin);
  if (!trouve.is_absolute())
    return std::unexpected(std::string("le dossier ") + nom + " n'est pas un chemin absolu");
  return trouve;
}

}  // namespace

std::expected<std::filesystem::path, std::string> dossier_donnees_itinerantes() {
  return dossier_connu(FOLDERID_RoamingAppData, "AppData itinérant");
}

std::expected<std::filesystem::path, std::string> dossier_donnees_locales() {
  return dossier_connu(FOLDERID_LocalAppData, "AppData local");
}

}  // namespace brisel::plateforme
