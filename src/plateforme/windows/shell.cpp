/*
 * Hands a target to the shell's open verb, with COM initialised around the call, and returns a
 * failure as the system's message.
 */
#include "plateforme/windows/shell.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme::windows {

std::expected<void, std::string> ouvrir_par_le_shell(const std::wstring& cible) {
  // Certains gestionnaires du shell exigent COM sur le fil appelant.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW execution{};
  execution.cbSize = sizeof execution;
  execution.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execution.lpVerb = L"open";
  execution.lpFile = cible.c_str();
  execution.nShow = SW_SHOWNORMAL;
  const bool ouvert = ShellExecuteExW(&execution);
  // Saved before CoUninitialize, which may overwrite the thread's last error.
  const DWORD code = ouvert ? 0 : GetLastError();
  // S_FALSE (COM already initialised here) also needs this balancing call; RPC_E_CHANGED_MODE must
  // not get one.
  if (SUCCEEDED(com))
    CoUninitialize();
  if (!ouvert)
    return std::unexpected(message_du_systeme(code));
  return {};
}

}  // namespace brisel::plateforme::windows
