#pragma once
// Les liens que les essais plantent sur le vrai système de fichiers. Sous POSIX, des liens
// symboliques ; un refus y est une faute de l'essai : il lève une exception, que GoogleTest
// compte comme un échec. Sous Windows, le système peut refuser un lien symbolique (Wine n'en
// pose pas, un compte sans le droit non plus) : la raison est rendue, et l'essai saute ce cas
// en le disant ; la jonction, elle, se pose sans droit particulier, et Wine la pose.

#ifdef _WIN32
#include <windows.h>
// Après windows.h, dont il prend les types.
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "plateforme/entrees.hpp"
#include "plateforme/parcours.hpp"
#endif

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brisel::essai {

// Pose `lien` vers `cible` (un lien de dossier si la cible est un dossier) ; rend vide s'il est
// posé, sinon la raison du refus.
inline std::string poser_un_lien_symbolique(const std::filesystem::path& cible,
                                            const std::filesystem::path& lien) {
  std::error_code refus;
  if (std::filesystem::is_directory(cible))
    std::filesystem::create_directory_symlink(cible, lien, refus);
  else
    std::filesystem::create_symlink(cible, lien, refus);
#ifndef _WIN32
  if (refus)
    throw std::system_error(refus, "lien symbolique " + lien.string());
#endif
  return refus ? refus.message() : std::string();
}

#ifdef _WIN32
// L'en-tête d'un point d'analyse de jonction (REPARSE_DATA_BUFFER, que MinGW ne déclare pas).
struct EnTeteDeJonction {
  DWORD etiquette;
  WORD longueur_des_donnees;
  WORD reserve;
  WORD decalage_substitut;
  WORD longueur_substitut;
  WORD decalage_affiche;
  WORD longueur_affiche;
};

// Pose une vraie jonction `lien` vers `cible`, par FSCTL_SET_REPARSE_POINT ; rend le message
// du système si elle ne se pose pas. La cible peut être un fichier : le point d'analyse est
// alors là où un lien vers ce fichier serait, et ne s'ouvre pas comme un fichier.
inline std::string poser_une_jonction(const std::filesystem::path& cible,
                                      const std::filesystem::path& lien) {
  std::error_code refus;
  std::filesystem::create_directory(lien, refus);
  if (refus)
    return "création du dossier de la jonction : " + refus.message();
  const std::wstring affiche = std::filesystem::absolute(cible).native();
  const std::wstring substitut = L"\\??\\" + affiche;
  const std::size_t unites = substitut.size() + 1 + affiche.size() + 1;
  std::vector<char> tampon(sizeof(EnTeteDeJonction) + unites * sizeof(wchar_t), '\0');
  EnTeteDeJonction tete{};
  tete.etiquette = IO_REPARSE_TAG_MOUNT_POINT;
  tete.longueur_des_donnees = static_cast<WORD>(8 + unites * sizeof(wchar_t));
  tete.longueur_substitut = static_cast<WORD>(substitut.size() * sizeof(wchar_t));
  tete.decalage_affiche = static_cast<WORD>((substitut.size() + 1) * sizeof(wchar_t));
  tete.longueur_affiche = static_cast<WORD>(affiche.size() * sizeof(wchar_t));
  std::memcpy(tampon.data(), &tete, sizeof tete);
  std::memcpy(tampon.data() + sizeof tete, substitut.c_str(),
              (substitut.size() + 1) * sizeof(wchar_t));
  std::memcpy(tampon.data() + sizeof tete + tete.decalage_affiche, affiche.c_str(),
              (affiche.size() + 1) * sizeof(wchar_t));
  const HANDLE dossier =
      ::CreateFileW(lien.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dossier == INVALID_HANDLE_VALUE)
    return "ouverture : " + std::to_string(::GetLastError());
  DWORD rendus = 0;
  const BOOL pose = ::DeviceIoControl(dossier, FSCTL_SET_REPARSE_POINT, tampon.data(),
                                      static_cast<DWORD>(8 + tete.longueur_des_donnees), nullptr, 0,
                                      &rendus, nullptr);
  const DWORD code = ::GetLastError();
  ::CloseHandle(dossier);
  return pose ? "" : "FSCTL_SET_REPARSE_POINT : " + std::to_string(code);
}
#endif

// L'entrée hostile qui désigne `cible` depuis `lien`, à la façon du système : un lien
// symbolique sous POSIX, une jonction sous Windows. Rend vide si elle est posée, sinon la raison.
inline std::string poser_un_lien(const std::filesystem::path& cible,
                                 const std::filesystem::path& lien) {
#ifdef _WIN32
  return poser_une_jonction(cible, lien);
#else
  return poser_un_lien_symbolique(cible, lien);
#endif
}

// Vide si `poser_un_lien` pose des liens dans ce dossier, sinon pourquoi pas : certains Wine ne
// posent pas non plus de jonction (FSCTL_SET_REPARSE_POINT n'y est pas fait).
inline std::string raison_sans_lien(const std::filesystem::path& dossier) {
#ifdef _WIN32
  const std::filesystem::path sonde = dossier / "sonde-de-lien";
  const std::string raison = poser_une_jonction(dossier, sonde);
  (void)plateforme::supprimer_sans_suivre(sonde);
  return raison;
#else
  (void)dossier;
  return "";
#endif
}

// Ce que désigne le lien posé par `poser_un_lien` (vide si ce n'en est pas un).
inline std::string cible_du_lien(const std::filesystem::path& lien) {
#ifdef _WIN32
  const HANDLE entree = ::CreateFileW(
      lien.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entree == INVALID_HANDLE_VALUE)
    return "";
  std::vector<char> tampon(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD rendus = 0;
  const BOOL lu = ::DeviceIoControl(entree, FSCTL_GET_REPARSE_POINT, nullptr, 0, tampon.data(),
                                    static_cast<DWORD>(tampon.size()), &rendus, nullptr);
  ::CloseHandle(entree);
  EnTeteDeJonction tete{};
  if (!lu || rendus < sizeof tete)
    return "";
  std::memcpy(&tete, tampon.data(), sizeof tete);
  if (tete.etiquette != IO_REPARSE_TAG_MOUNT_POINT ||
      sizeof tete + tete.decalage_affiche + tete.longueur_affiche > rendus)
    return "";
  std::wstring affiche(tete.longueur_affiche / sizeof(wchar_t), L'\0');
  std::memcpy(affiche.data(), tampon.data() + sizeof tete + tete.decalage_affiche,
              tete.longueur_affiche);
  return std::filesystem::path(affiche).string();
#else
  std::error_code refus;
  const std::filesystem::path cible = std::filesystem::read_symlink(lien, refus);
  return refus ? std::string() : cible.string();
#endif
}

// L'entrée est-elle un lien (sous Windows, un point d'analyse de type « substitut de nom ») ?
// La bibliothèque C++ de MinGW suit toujours les liens : c'est la plateforme qui le dit.
inline bool est_un_lien(const std::filesystem::path& chemin) {
#ifdef _WIN32
  const auto etat = plateforme::etat_sans_suivre(chemin);
  return etat && etat->genre == plateforme::GenreDEntree::lien;
#else
  return std::filesystem::is_symlink(chemin);
#endif
}

// L'entrée existe-t-elle, lien brisé compris ?
inline bool existe_sans_suivre(const std::filesystem::path& chemin) {
#ifdef _WIN32
  const auto etat = plateforme::etat_sans_suivre(chemin);
  return !etat || etat->genre != plateforme::GenreDEntree::absente;
#else
  return std::filesystem::exists(std::filesystem::symlink_status(chemin));
#endif
}

// Le nombre de noms d'un fichier : la bibliothèque C de Windows le dit toujours 1.
inline std::uint64_t nombre_de_liens(const std::filesystem::path& chemin) {
#ifdef _WIN32
  const HANDLE h =
      ::CreateFileW(chemin.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool lu = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  return lu ? info.nNumberOfLinks : 0;
#else
  return std::filesystem::hard_link_count(chemin);
#endif
}

// Retire une entrée et tout ce qu'elle contient sans suivre aucun lien. Sous Windows,
// remove_all de MinGW traverserait une jonction et viderait ce qu'elle désigne.
inline void retirer(const std::filesystem::path& chemin) {
#ifdef _WIN32
  if (auto retire = plateforme::supprimer_sans_suivre(chemin); !retire)
    throw std::runtime_error("retrait de " + chemin.string() + " : " + retire.error().message);
#else
  std::filesystem::remove_all(chemin);
#endif
}

}  // namespace brisel::essai
