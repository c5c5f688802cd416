// Le verrou d'un dossier du jeu sous Windows : LockFileEx sur le premier octet, propre à
// chaque poignée, si bien que deux courses d'un même processus s'excluent aussi.

#include "plateforme/verrou.hpp"

#include <windows.h>

#include <utility>

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/proprietaire_de_poignee.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

namespace {
constexpr std::intptr_t aucune = 0;
}

VerrouDeFichier::VerrouDeFichier(VerrouDeFichier&& autre) noexcept
    : m_poignee(std::exchange(autre.m_poignee, aucune)) {}

VerrouDeFichier& VerrouDeFichier::operator=(VerrouDeFichier&& autre) noexcept {
  if (this != &autre) {
    if (m_poignee != aucune)
      ::CloseHandle(reinterpret_cast<HANDLE>(m_poignee));
    m_poignee = std::exchange(autre.m_poignee, aucune);
  }
  return *this;
}

// Fermer la poignée rend le verrou.
VerrouDeFichier::~VerrouDeFichier() {
  if (m_poignee != aucune)
    ::CloseHandle(reinterpret_cast<HANDLE>(m_poignee));
}

std::expected<VerrouDeFichier, Erreur> prendre_le_verrou(const std::filesystem::path& fichier) {
  if (auto nom = windows::refuser_un_peripherique(fichier); !nom)
    return std::unexpected(nom.error());
  const std::wstring chemin = windows::etendu(fichier);
  auto ouvrir = [&](DWORD disposition) {
    return ::CreateFileW(chemin.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  };
  HANDLE h = ouvrir(CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS)
    h = ouvrir(OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE)
    return windows::echec_du_systeme();
  VerrouDeFichier verrou(reinterpret_cast<std::intptr_t>(h));
  // Jugé sur la poignée ouverte : un lien ou un dossier posé au nom n'est jamais verrouillé.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return windows::echec_du_systeme();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier"));
  auto a_qui = windows::proprietaire_de_poignee(h);
  if (!a_qui)
    return std::unexpected(a_qui.error());
  if (*a_qui != Proprietaire::utilisateur) {
    return std::unexpected(
        Erreur(GenreDErreur::autre_proprietaire, "le fichier appartient à un autre utilisateur"));
  }
  OVERLAPPED position{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
      return std::unexpected(Erreur(GenreDErreur::en_usage, "verrou tenu par une autre course"));
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  return verrou;
}

}  // namespace brisel::plateforme
