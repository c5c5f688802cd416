#include "plateforme/journal.hpp"

#include <mutex>
#include <string>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

void journal(std::string_view ligne) {
  static std::mutex verrou;
  const std::lock_guard garde(verrou);
  const HANDLE sortie = ::GetStdHandle(STD_ERROR_HANDLE);
  if (sortie == nullptr || sortie == INVALID_HANDLE_VALUE)
    return;  // un programme sans sortie d'erreur n'a pas de journal
  // Une console reçoit de l'UTF-16 (sa page de code ne décide de rien) ; un fichier ou un
  // tube reçoit les octets UTF-8 tels quels.
  DWORD mode = 0;
  if (::GetConsoleMode(sortie, &mode)) {
    std::wstring texte = windows::utf16_depuis_utf8(ligne).value_or(L"(ligne illisible)");
    texte += L"\r\n";
    DWORD ecrits = 0;
    ::WriteConsoleW(sortie, texte.data(), static_cast<DWORD>(texte.size()), &ecrits, nullptr);
    return;
  }
  std::string texte(ligne);
  texte += '\n';
  std::size_t faits = 0;
  while (faits < texte.size()) {
    DWORD ecrits = 0;
    if (!::WriteFile(sortie, texte.data() + faits, static_cast<DWORD>(texte.size() - faits),
                     &ecrits, nullptr) ||
        ecrits == 0)
      return;  // un journal qui ne s'écrit pas n'arrête rien
    faits += ecrits;
  }
}

}  // namespace brisel::plateforme
