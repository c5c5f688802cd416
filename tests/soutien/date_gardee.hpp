#pragma once
// Réécrire un fichier sans changer sa taille ni sa date de dernière écriture : un dommage que
// l'état ne voit pas (taille et date sont celles qu'il a relevées), et que seule l'empreinte
// trahit.

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace brisel::essai {

inline void reecrire_en_gardant_la_date(const std::filesystem::path& fichier,
                                        const std::string& contenu) {
#ifdef _WIN32
  // last_write_time de MinGW ne pose que des secondes entières : la date se rend par le système.
  FILETIME date{};
  {
    const HANDLE h = ::CreateFileW(fichier.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      throw std::runtime_error("lecture de la date impossible : " + fichier.string());
    ::GetFileTime(h, nullptr, nullptr, &date);
    ::CloseHandle(h);
  }
  std::ofstream(fichier, std::ios::binary | std::ios::trunc) << contenu;
  const HANDLE h = ::CreateFileW(fichier.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("date impossible à rendre : " + fichier.string());
  ::SetFileTime(h, nullptr, nullptr, &date);
  ::CloseHandle(h);
#else
  const auto date = std::filesystem::last_write_time(fichier);
  std::ofstream(fichier, std::ios::binary | std::ios::trunc) << contenu;
  std::filesystem::last_write_time(fichier, date);
#endif
}

}  // namespace brisel::essai
