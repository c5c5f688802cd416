// La racine d'un volume sous Windows : le chemin du volume que le système donne pour le
// dossier est le dossier lui-même (une lettre de lecteur, ou un volume monté dans un dossier).

#include "plateforme/racine_de_volume.hpp"

#include <windows.h>

#include <string>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::expected<bool, Erreur> est_racine_de_volume(const std::filesystem::path& dossier) {
  const std::wstring& natif = dossier.native();
  if (::GetFileAttributesW(windows::etendu(dossier).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return false;
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  const DWORD taille = ::GetFullPathNameW(natif.c_str(), 0, nullptr, nullptr);
  if (taille == 0)
    return windows::echec_du_systeme();
  std::wstring complet(taille, L'\0');
  const DWORD ecrit = ::GetFullPathNameW(natif.c_str(), taille, complet.data(), nullptr);
  if (ecrit == 0 || ecrit >= taille)
    return windows::echec_du_systeme();
  complet.resize(ecrit);
  if (complet.empty() || complet.back() != L'\\')
    complet += L'\\';
  std::wstring volume(complet.size() + 1, L'\0');
  if (!::GetVolumePathNameW(complet.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    return windows::echec_du_systeme();
  volume.resize(volume.find(L'\0'));
  return ::CompareStringOrdinal(volume.c_str(), -1, complet.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace brisel::plateforme
