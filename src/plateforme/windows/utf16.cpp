#include "plateforme/windows/utf16.hpp"

#include <climits>

namespace brisel::plateforme::windows {

std::expected<std::wstring, std::string> utf16_depuis_utf8(std::string_view texte) {
  // The system call fails on a zero length, which would make empty text look like invalid UTF-8.
  if (texte.empty())
    return std::wstring();
  // The API counts in int: a larger size would be cut by the cast below.
  if (texte.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected("texte trop long");
  const int taille = static_cast<int>(texte.size());
  const int unites =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texte.data(), taille, nullptr, 0);
  if (unites <= 0)
    return std::unexpected("texte UTF-8 invalide");
  std::wstring sortie(static_cast<std::size_t>(unites), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texte.data(), taille, sortie.data(), unites);
  return sortie;
}

std::string utf8_depuis_utf16(std::wstring_view texte) {
  if (texte.empty() || texte.size() > static_cast<std::size_t>(INT_MAX))
    return {};
  const int taille = static_cast<int>(texte.size());
  const int octets =
      ::WideCharToMultiByte(CP_UTF8, 0, texte.data(), taille, nullptr, 0, nullptr, nullptr);
  if (octets <= 0)
    return {};
  std::string sortie(static_cast<std::size_t>(octets), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texte.data(), taille, sortie.data(), octets, nullptr, nullptr);
  return sortie;
}

std::string message_du_systeme(DWORD code) {
  wchar_t* tampon = nullptr;
  const DWORD longueur = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
  // If the lookup fails, the pointer stays null and the view is empty, which leads to the numbered
  // fallback.
  std::wstring_view texte(tampon, tampon ? longueur : 0);
  while (!texte.empty() && (texte.back() == L'\n' || texte.back() == L'\r' ||
                            texte.back() == L' ' || texte.back() == L'.'))
    texte.remove_suffix(1);
  // The view points into the system's buffer, so the copy must be made before LocalFree.
  std::string sortie = utf8_depuis_utf16(texte);
  if (tampon)
    ::LocalFree(tampon);
  if (sortie.empty())
    sortie = "erreur du système " + std::to_string(code);
  return sortie;
}

GenreDErreur genre_du_code(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return GenreDErreur::absent;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return GenreDErreur::acces_refuse;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return GenreDErreur::en_usage;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return GenreDErreur::existe_deja;
    case ERROR_DIRECTORY:
      return GenreDErreur::pas_un_dossier;
    case ERROR_STOPPED_ON_SYMLINK:
    case ERROR_CANT_ACCESS_FILE:
      return GenreDErreur::pas_un_fichier;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return GenreDErreur::espace_insuffisant;
    case ERROR_NOT_SAME_DEVICE:
      return GenreDErreur::autre_volume;
    default:
      return GenreDErreur::autre;
  }
}

}  // namespace brisel::plateforme::windows
