/*
 * Names the calling thread on a best-effort basis: if the system function is missing or the name
 * does not convert from UTF-8, the thread stays as it was and the caller is told nothing.
 */
#include "plateforme/fils.hpp"

#include <windows.h>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

void nommer_ce_fil(std::string_view nom) {
  // SetThreadDescription n'existe que depuis Windows 10 1607 : cherchée à l'exécution.
  using Description = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // GetModuleHandleW adds no reference, so there is nothing to release.
  const HMODULE noyau = ::GetModuleHandleW(L"kernel32.dll");
  if (noyau == nullptr)
    return;
  const auto decrire = reinterpret_cast<Description>(
      reinterpret_cast<void*>(::GetProcAddress(noyau, "SetThreadDescription")));
  const auto large = windows::utf16_depuis_utf8(nom);
  if (decrire != nullptr && large)
    (void)decrire(::GetCurrentThread(), large->c_str());
}

}  // namespace brisel::plateforme
