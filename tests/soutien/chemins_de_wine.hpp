#pragma once
// Sous Wine, le chemin Linux d'un chemin Windows : ce qu'il faut donner à un programme de
// l'hôte (un serveur d'essai, /bin/ln) que les essais de Windows lancent hors de Wine.

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>

namespace brisel::essai::wine {

using Conversion = char*(CDECL*)(const wchar_t*);

inline Conversion conversion() {
  static const auto convertir = reinterpret_cast<Conversion>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return convertir;
}

// Vrai si les essais tournent sous Wine, seul à savoir convertir.
inline bool present() {
  return conversion() != nullptr;
}

// Le chemin Linux d'un chemin Windows, vide hors de Wine ou si Wine n'en connaît pas (Wine ne
// convertit que ce qui existe jusqu'au dernier dossier).
inline std::string chemin_sur_l_hote(const std::filesystem::path& chemin) {
  const Conversion convertir = conversion();
  if (!convertir)
    return {};
  char* unix = convertir(chemin.c_str());
  if (!unix)
    return {};
  std::string texte = unix;
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return texte;
}

}  // namespace brisel::essai::wine

#endif
