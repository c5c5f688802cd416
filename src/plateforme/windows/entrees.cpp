/*
 * Carries out operations on paths through Win32 calls: reading the state of an entry, creating,
 * renaming, listing, linking and removing. An entry can be seen in two ways: etat_des_attributs
 * reports a link as itself, while etat_en_suivant opens its target. Both answer an absent entry
 * with a default state rather than an error, so success alone does not prove that something
 * exists. The functions that create a name first submit it to refuser_un_peripherique, before the
 * system can take it for a device.
 */
#include "plateforme/entrees.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "commun/temps_windows.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::est_absent;
using windows::etat_des_attributs;
using windows::partage_complet;
using windows::Poignee;
using windows::retirer_un_fichier;

namespace {

// Un FILETIME en nanosecondes depuis 1970, par la règle que l'état local tient pour sienne
// (0 avant 1970), bornée à ce que l'entier signé de l'état d'une entrée peut dire.
std::int64_t nanosecondes_de(FILETIME date) {
  const std::uint64_t tranches =
      (static_cast<std::uint64_t>(date.dwHighDateTime) << 32) | date.dwLowDateTime;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      modifie_le_depuis_temps_windows(tranches), std::numeric_limits<std::int64_t>::max()));
}

// Un point d'analyse de type « substitut de nom » (lien symbolique, jonction) désigne autre
// chose ; les autres (fichiers dans le nuage, déduplication) sont le fichier lui-même.
std::expected<bool, Erreur> est_un_substitut_de_nom(const std::filesystem::path& chemin) {
  // Asking for attributes alone avoids sharing conflicts with programs that hold the file open,
  // and FILE_FLAG_BACKUP_SEMANTICS is required to open a folder, such as a junction.
  Poignee entree(::CreateFileW(windows::etendu(chemin).c_str(), FILE_READ_ATTRIBUTES,
                               partage_complet, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entree.valide())
    return echec_du_systeme();
  FILE_ATTRIBUTE_TAG_INFO etiquette{};
  // Sans l'étiquette, le point d'analyse est tenu pour un lien : jamais suivi. De même quand la
  // poignée n'est pas sur lui : Wine suit le lien symbolique de l'hôte malgré
  // FILE_FLAG_OPEN_REPARSE_POINT, et n'en rend pas d'étiquette.
  if (!::GetFileInformationByHandleEx(entree.get(), FileAttributeTagInfo, &etiquette,
                                      sizeof etiquette) ||
      !(etiquette.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || etiquette.ReparseTag == 0)
    return true;
  return IsReparseTagNameSurrogate(etiquette.ReparseTag) != 0;
}

// Le chemin complet d'une poignée, sans le préfixe « \\?\ » que le système y met.
std::filesystem::path chemin_de_la_poignee(HANDLE poignee, DWORD& code) {
  std::wstring tampon(512, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(poignee, tampon.data(), static_cast<DWORD>(tampon.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      code = ::GetLastError();
      return {};
    }
    // On success n leaves out the final zero; when the buffer is too short, n is the size needed,
    // zero included. A path of 600 units returns 601 against 512, the buffer grows to 602, and the
    // next call returns 600, which ends the loop.
    if (n < tampon.size()) {
      tampon.resize(n);
      break;
    }
    tampon.resize(n + 1);
  }
  // The UNC form is tested first because it also starts with the shorter prefix: \\?\UNC\srv\part
  // becomes \\srv\part, and \\?\C:\a becomes C:\a.
  if (tampon.starts_with(L"\\\\?\\UNC\\"))
    tampon = L"\\\\" + tampon.substr(8);
  else if (tampon.starts_with(L"\\\\?\\"))
    tampon = tampon.substr(4);
  code = 0;
  return std::filesystem::path(std::move(tampon));
}

}  // namespace

namespace windows {

// A rejected name or a file used as a folder counts as absence too, since no entry can exist
// there.
bool est_absent(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

std::expected<EtatDEntree, Erreur> etat_des_attributs(const std::filesystem::path& chemin) {
  WIN32_FILE_ATTRIBUTE_DATA donnees{};
  if (!::GetFileAttributesExW(windows::etendu(chemin).c_str(), GetFileExInfoStandard, &donnees)) {
    const DWORD code = ::GetLastError();
    if (est_absent(code))
      return EtatDEntree{};
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  EtatDEntree etat;
  etat.genre = (donnees.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? GenreDEntree::dossier
               : (donnees.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)  ? GenreDEntree::autre
                                                                     : GenreDEntree::fichier;
  // This test may replace the kind chosen above: a junction carries FILE_ATTRIBUTE_DIRECTORY yet
  // ends up as lien, while a cloud file stays fichier.
  if (donnees.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    auto substitut = est_un_substitut_de_nom(chemin);
    if (!substitut)
      return std::unexpected(substitut.error());
    if (*substitut)
      etat.genre = GenreDEntree::lien;
  }
  // The size keeps its default for other kinds. The halves join as high * 2^32 + low: 1 and 5 give
  // 4294967301.
  if (etat.genre == GenreDEntree::fichier)
    etat.taille = (static_cast<std::uint64_t>(donnees.nFileSizeHigh) << 32) | donnees.nFileSizeLow;
  etat.modifie_le_ns = nanosecondes_de(donnees.ftLastWriteTime);
  return etat;
}

std::expected<void, Erreur> retirer_un_fichier(const std::filesystem::path& chemin) {
  if (::DeleteFileW(windows::etendu(chemin).c_str()))
    return {};
  DWORD code = ::GetLastError();
  // Un fichier en lecture seule se retire aussi, comme sous Linux où seul le dossier compte.
  if (code == ERROR_ACCESS_DENIED) {
    // Access can be denied for other reasons, such as a folder at this name, so the delete is
    // retried just when the read-only attribute may explain the refusal.
    const DWORD attributs = ::GetFileAttributesW(windows::etendu(chemin).c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES && (attributs & FILE_ATTRIBUTE_READONLY) &&
        !(attributs & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetFileAttributesW(windows::etendu(chemin).c_str(), attributs & ~FILE_ATTRIBUTE_READONLY);
      if (::DeleteFileW(windows::etendu(chemin).c_str()))
        return {};
      code = ::GetLastError();
    }
  }
  return std::unexpected(windows::erreur_du_systeme(code));
}

}  // namespace windows

std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier) {
  // Chaque dossier manquant, du plus haut au plus bas ; un nom de périphérique n'en devient
  // jamais un.
  std::vector<std::filesystem::path> a_creer;
  // Climbs to the first existing ancestor: for C:\a\b\c with C:\a present, a_creer receives
  // C:\a\b\c then C:\a\b, and the reverse loop creates b before c.
  for (std::filesystem::path p = dossier; !p.empty(); p = p.parent_path()) {
    const DWORD attributs = ::GetFileAttributesW(windows::etendu(p).c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES) {
      if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
      break;
    }
    a_creer.push_back(p);
    // Stops below the root, which is not ours to create. For a relative path, the parent of its
    // first name and the root are both empty, which also ends the climb.
    if (p == p.parent_path() || p.parent_path() == p.root_path())
      break;
  }
  for (auto it = a_creer.rbegin(); it != a_creer.rend(); ++it) {
    if (auto refus = windows::refuser_un_peripherique(*it); !refus)
      return refus;
    if (!::CreateDirectoryW(windows::etendu(*it).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return echec_du_systeme();
  }
  return {};
}

std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                     const std::filesystem::path& vers) {
  if (auto refus = windows::refuser_un_peripherique(vers); !refus)
    return refus;
  // Without MOVEFILE_COPY_ALLOWED, a file going to another volume fails instead of being copied.
  // MOVEFILE_WRITE_THROUGH holds the return until the move has reached the disk.
  if (!::MoveFileExW(windows::etendu(de).c_str(), windows::etendu(vers).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return echec_du_systeme();
  return {};
}

std::expected<EtatDEntree, Erreur> etat_sans_suivre(const std::filesystem::path& chemin) {
  return etat_des_attributs(chemin);
}

std::expected<EtatDEntree, Erreur> etat_en_suivant(const std::filesystem::path& chemin) {
  // Answered without opening the name, which would reach the device itself.
  if (auto refus = windows::refuser_un_peripherique(chemin); !refus)
    return EtatDEntree{GenreDEntree::autre, 0, 0};
  // Without FILE_FLAG_OPEN_REPARSE_POINT the system follows links, so everything read from this
  // handle concerns the final target.
  Poignee entree(::CreateFileW(windows::etendu(chemin).c_str(), FILE_READ_ATTRIBUTES,
                               partage_complet, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
  if (!entree.valide()) {
    const DWORD code = ::GetLastError();
    // Un lien brisé est une entrée absente.
    if (est_absent(code) || code == ERROR_CANT_RESOLVE_FILENAME)
      return EtatDEntree{};
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entree.get(), &info))
    return echec_du_systeme();
  EtatDEntree etat;
  etat.genre = ::GetFileType(entree.get()) != FILE_TYPE_DISK        ? GenreDEntree::autre
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? GenreDEntree::dossier
                                                                    : GenreDEntree::fichier;
  if (etat.genre == GenreDEntree::fichier)
    etat.taille = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  etat.modifie_le_ns = nanosecondes_de(info.ftLastWriteTime);
  return etat;
}

std::expected<std::filesystem::path, Erreur> chemin_sans_lien(const std::filesystem::path& chemin) {
  // The open itself resolves the links, and the handle then gives the real path. The entry must
  // therefore exist: an absent one is an error here, unlike in etat_en_suivant.
  Poignee entree(::CreateFileW(windows::etendu(chemin).c_str(), FILE_READ_ATTRIBUTES,
                               partage_complet, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
  if (!entree.valide())
    return echec_du_systeme();
  DWORD code = 0;
  auto resultat = chemin_de_la_poignee(entree.get(), code);
  if (code != 0)
    return std::unexpected(windows::erreur_du_systeme(code));
  return resultat;
}

std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier) {
  // Checked beforehand so that a missing folder or a plain file gives its own error and is not
  // confused with an empty search below.
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(dossier).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return echec_du_systeme();
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
  WIN32_FIND_DATAW trouve{};
  const std::filesystem::path motif = dossier / L"*";
  const HANDLE recherche = ::FindFirstFileExW(windows::etendu(motif).c_str(), FindExInfoBasic,
                                              &trouve, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::filesystem::path> noms;
  if (recherche == INVALID_HANDLE_VALUE) {
    // The root of an empty volume has no "." or ".." entry, so a search that finds nothing there
    // means an empty list.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND)
      return noms;
    return echec_du_systeme();
  }
  do {
    const std::wstring_view nom = trouve.cFileName;
    if (nom == L"." || nom == L"..")
      continue;
    // Bare names, in the order the system yields them; the caller joins them to dossier.
    noms.emplace_back(nom);
  } while (::FindNextFileW(recherche, &trouve));
  // Read before FindClose, which could overwrite it. The loop ends alike on exhaustion and on
  // failure, and this code is what tells a complete list from a cut one.
  const DWORD code = ::GetLastError();
  ::FindClose(recherche);
  if (code != ERROR_NO_MORE_FILES)
    return std::unexpected(windows::erreur_du_systeme(code));
  return noms;
}

std::expected<void, Erreur> supprimer_fichier(const std::filesystem::path& chemin) {
  return retirer_un_fichier(chemin);
}

std::expected<void, Erreur> supprimer_dossier_vide(const std::filesystem::path& dossier) {
  // The system refuses a folder that still has contents; a junction is removed itself, its target
  // left alone.
  if (!::RemoveDirectoryW(windows::etendu(dossier).c_str()))
    return echec_du_systeme();
  return {};
}

std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                        const std::filesystem::path& nouveau) {
  if (auto refus = windows::refuser_un_peripherique(nouveau); !refus)
    return refus;
  // This call takes the new name first, the reverse of the function's own order. It fails if
  // nouveau already exists or lies on another volume.
  if (!::CreateHardLinkW(windows::etendu(nouveau).c_str(), windows::etendu(existant).c_str(),
                         nullptr))
    return echec_du_systeme();
  return {};
}

std::expected<void, Erreur> chemin_designable(const std::filesystem::path& chemin,
                                              std::size_t marge) {
  // Les appels de fichiers prennent un chemin absolu sous la forme étendue « \\?\ » : il
  // s'arrête alors à 32 767 unités UTF-16, zéro final compris, au lieu de MAX_PATH (qui borne
  // encore un chemin relatif) ; un nom, toujours à 255 unités.
  const std::wstring texte = windows::etendu(chemin);
  const std::size_t limite =
      texte.starts_with(L"\\\\?\\") ? chemin_etendu::longueur_max : std::size_t{MAX_PATH};
  // marge counts units to be added to the last name. The limit includes the final zero, hence >=:
  // under MAX_PATH (260), 250 units pass with a marge of 9 and are refused with 10.
  if (texte.size() + marge >= limite) {
    return std::unexpected(Erreur(GenreDErreur::trop_grand,
                                  "chemin de " + std::to_string(texte.size() + marge) +
                                      " unités UTF-16, au plus " + std::to_string(limite - 1)));
  }
  std::size_t debut = 0;
  // With <=, a path ending in a separator gets one more turn for its empty last name, to which
  // marge still applies.
  while (debut <= texte.size()) {
    std::size_t fin = texte.find_first_of(L"\\/", debut);
    if (fin == std::wstring::npos)
      fin = texte.size();
    // marge weighs on the last name alone: 250 units with a marge of 6 make 256 and are refused,
    // while the same name higher in the path passes.
    const std::size_t longueur = fin - debut + (fin == texte.size() ? marge : 0);
    if (longueur > 255) {
      return std::unexpected(Erreur(GenreDErreur::trop_grand, "nom de " + std::to_string(longueur) +
                                                                  " unités UTF-16, au plus 255"));
    }
    debut = fin + 1;
  }
  return {};
}

}  // namespace brisel::plateforme
