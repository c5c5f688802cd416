// Les fichiers sous Windows, par les API « W ». Rien n'est jamais écrit ni effacé au travers
// d'un point d'analyse (lien symbolique, jonction) ; aucun nom que le système lit comme un
// périphérique n'est ouvert.

#include "plateforme/fichiers.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "plateforme/entrees.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::creer_sans_suivre;
using windows::echec_du_systeme;
using windows::ecrire_tout;
using windows::est_absent;
using windows::ouvrir_en_lecture;
using windows::partage_complet;
using windows::Poignee;
using windows::refuser_un_peripherique;

namespace windows {

std::expected<void, Erreur> refuser_un_peripherique(const std::filesystem::path& chemin) {
  // Le système dit lui-même ce qu'il ferait du nom : un périphérique devient « \\.\NOM ».
  const std::wstring& natif = chemin.native();
  if (natif.starts_with(L"\\\\.\\") || natif.starts_with(L"\\\\?\\"))
    return std::unexpected(erreur_du_systeme(ERROR_INVALID_NAME));
  const DWORD taille = ::GetFullPathNameW(natif.c_str(), 0, nullptr, nullptr);
  if (taille == 0)
    return echec_du_systeme();
  std::wstring complet(taille, L'\0');
  const DWORD ecrit = ::GetFullPathNameW(natif.c_str(), taille, complet.data(), nullptr);
  if (ecrit == 0 || ecrit >= taille)
    return echec_du_systeme();
  complet.resize(ecrit);
  if (complet.starts_with(L"\\\\.\\"))
    return std::unexpected(erreur_du_systeme(ERROR_INVALID_NAME));
  return {};
}

std::expected<Poignee, Erreur> creer_sans_suivre(const std::filesystem::path& chemin,
                                                 bool refuser_un_lien) {
  if (auto refus = refuser_un_peripherique(chemin); !refus)
    return std::unexpected(refus.error());
  for (int essai = 0; essai < 8; ++essai) {
    // CREATE_NEW n'ouvre jamais ce qui existe, lien compris.
    Poignee fichier(::CreateFileW(windows::etendu(chemin).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (fichier.valide()) {
      // Dernier garde-fou : ce qui vient d'être créé est un fichier du disque.
      if (::GetFileType(fichier.get()) != FILE_TYPE_DISK)
        return std::unexpected(erreur_du_systeme(ERROR_INVALID_NAME));
      return fichier;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return std::unexpected(erreur_du_systeme(code));
    const DWORD attributs = ::GetFileAttributesW(windows::etendu(chemin).c_str());
    if (attributs == INVALID_FILE_ATTRIBUTES)
      continue;  // parti entre-temps
    if (refuser_un_lien && (attributs & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(erreur_du_systeme(ERROR_STOPPED_ON_SYMLINK));
    // Un dossier (vide) ou une jonction part par RemoveDirectoryW, qui ne retire que le lien ;
    // un fichier, un lien en dur ou un lien vers un fichier par DeleteFileW, de même.
    if (attributs & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(windows::etendu(chemin).c_str(), attributs & ~FILE_ATTRIBUTE_READONLY);
    const BOOL retire = (attributs & FILE_ATTRIBUTE_DIRECTORY)
                            ? ::RemoveDirectoryW(windows::etendu(chemin).c_str())
                            : ::DeleteFileW(windows::etendu(chemin).c_str());
    if (!retire && ::GetLastError() != ERROR_FILE_NOT_FOUND)
      return echec_du_systeme();
  }
  return std::unexpected(erreur_du_systeme(ERROR_FILE_EXISTS));
}

std::expected<void, Erreur> ecrire_tout(HANDLE fichier, const char* octets, std::size_t taille) {
  std::size_t faits = 0;
  while (faits < taille) {
    const DWORD tranche = static_cast<DWORD>(std::min<std::size_t>(taille - faits, 1u << 30));
    DWORD ecrits = 0;
    if (!::WriteFile(fichier, octets + faits, tranche, &ecrits, nullptr))
      return echec_du_systeme();
    if (ecrits == 0)
      return std::unexpected(erreur_du_systeme(ERROR_WRITE_FAULT));
    faits += ecrits;
  }
  return {};
}

// Ouvre un fichier ordinaire du disque en lecture, liens suivis ; un dossier, un tube ou un
// périphérique est refusé sans jamais être lu.
std::expected<Poignee, Erreur> ouvrir_en_lecture(const std::filesystem::path& chemin,
                                                 std::uint64_t* taille) {
  if (auto refus = windows::refuser_un_peripherique(chemin); !refus)
    return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, refus.error().message));
  Poignee fichier(::CreateFileW(windows::etendu(chemin).c_str(), GENERIC_READ, partage_complet,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!fichier.valide()) {
    const DWORD code = ::GetLastError();
    if (est_absent(code))
      return std::unexpected(Erreur(GenreDErreur::absent, windows::message_du_systeme(code)));
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(fichier.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(fichier.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(
        Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier ordinaire"));
  if (taille)
    *taille = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return fichier;
}

}  // namespace windows

std::expected<std::string, Erreur> lire_fichier(const std::filesystem::path& chemin,
                                                std::uint64_t taille_max) {
  std::uint64_t taille = 0;
  auto fichier = ouvrir_en_lecture(chemin, &taille);
  if (!fichier)
    return std::unexpected(fichier.error());
  auto trop_grand = [&] {
    return std::unexpected(Erreur(GenreDErreur::trop_grand,
                                  "fichier de plus de " + std::to_string(taille_max) + " octets"));
  };
  if (taille > taille_max)
    return trop_grand();
  std::string contenu;
  contenu.reserve(static_cast<std::size_t>(taille));
  std::string tampon(64 * 1024, '\0');
  for (;;) {
    DWORD lus = 0;
    if (!::ReadFile(fichier->get(), tampon.data(), static_cast<DWORD>(tampon.size()), &lus,
                    nullptr))
      return echec_du_systeme();
    if (lus == 0)
      break;
    // Un fichier qui grandit pendant la lecture reste borné.
    if (lus > taille_max - contenu.size())
      return trop_grand();
    contenu.append(tampon.data(), lus);
  }
  return contenu;
}

std::expected<void, Erreur> ecrire_fichier(const std::filesystem::path& chemin,
                                           std::string_view contenu) {
  auto fichier = windows::creer_sans_suivre(chemin, false);
  if (!fichier)
    return std::unexpected(fichier.error());
  if (auto ecrit = windows::ecrire_tout(fichier->get(), contenu.data(), contenu.size()); !ecrit)
    return ecrit;
  // Le contenu doit être sur le disque avant que le renommage le rende visible.
  if (!::FlushFileBuffers(fichier->get()))
    return echec_du_systeme();
  if (!::CloseHandle(fichier->liberer()))
    return echec_du_systeme();
  return {};
}

std::expected<void, Erreur> lire_par_blocs(
    const std::filesystem::path& chemin, std::size_t taille_de_bloc,
    const std::function<bool(std::span<const char>)>& recevoir) {
  auto fichier = ouvrir_en_lecture(chemin, nullptr);
  if (!fichier)
    return std::unexpected(fichier.error());
  std::string tampon(std::clamp<std::size_t>(taille_de_bloc, 1, 1u << 30), '\0');
  for (;;) {
    DWORD lus = 0;
    if (!::ReadFile(fichier->get(), tampon.data(), static_cast<DWORD>(tampon.size()), &lus,
                    nullptr))
      return echec_du_systeme();
    if (lus == 0)
      return {};
    if (!recevoir({tampon.data(), lus}))
      return {};
  }
}

}  // namespace brisel::plateforme
