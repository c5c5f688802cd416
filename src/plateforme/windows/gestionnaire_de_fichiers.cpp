// Le gestionnaire de fichiers sous Windows : le verbe « open » du shell sur le dossier, sans
// interface d'erreur du shell et sans attendre l'explorateur.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "plateforme/gestionnaire_de_fichiers.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::expected<void, std::string> ouvrir_le_dossier(const std::filesystem::path& dossier) {
  const std::wstring chemin = dossier.wstring();
  // Certains gestionnaires du shell exigent COM sur le fil appelant.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW execution{};
  execution.cbSize = sizeof execution;
  execution.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execution.lpVerb = L"open";
  execution.lpFile = chemin.c_str();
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
