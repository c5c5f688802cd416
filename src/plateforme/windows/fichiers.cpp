// Les fichiers sous Windows, par les API « W ». Rien n'est jamais écrit ni effacé au travers
// d'un point d'analyse (lien symbolique, jonction) ; aucun nom que le système lit comme un
// périphérique n'est ouvert.

#include "plateforme/fichiers.hpp"

#include <algorithm>
#include <limits>

#include "commun/temps_windows.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::Poignee;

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

}  // namespace windows

namespace {

constexpr DWORD partage_complet = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool est_absent(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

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
  if (donnees.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    auto substitut = est_un_substitut_de_nom(chemin);
    if (!substitut)
      return std::unexpected(substitut.error());
    if (*substitut)
      etat.genre = GenreDEntree::lien;
  }
  if (etat.genre == GenreDEntree::fichier)
    etat.taille = (static_cast<std::uint64_t>(donnees.nFileSizeHigh) << 32) | donnees.nFileSizeLow;
  etat.modifie_le_ns = nanosecondes_de(donnees.ftLastWriteTime);
  return etat;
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
    if (n < tampon.size()) {
      tampon.resize(n);
      break;
    }
    tampon.resize(n + 1);
  }
  if (tampon.starts_with(L"\\\\?\\UNC\\"))
    tampon = L"\\\\" + tampon.substr(8);
  else if (tampon.starts_with(L"\\\\?\\"))
    tampon = tampon.substr(4);
  code = 0;
  return std::filesystem::path(std::move(tampon));
}

std::expected<void, Erreur> retirer_un_fichier(const std::filesystem::path& chemin) {
  if (::DeleteFileW(windows::etendu(chemin).c_str()))
    return {};
  DWORD code = ::GetLastError();
  // Un fichier en lecture seule se retire aussi, comme sous Linux où seul le dossier compte.
  if (code == ERROR_ACCESS_DENIED) {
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

}  // namespace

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

std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier) {
  // Chaque dossier manquant, du plus haut au plus bas ; un nom de périphérique n'en devient
  // jamais un.
  std::vector<std::filesystem::path> a_creer;
  for (std::filesystem::path p = dossier; !p.empty(); p = p.parent_path()) {
    const DWORD attributs = ::GetFileAttributesW(windows::etendu(p).c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES) {
      if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
      break;
    }
    a_creer.push_back(p);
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

std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                     const std::filesystem::path& vers) {
  if (auto refus = windows::refuser_un_peripherique(vers); !refus)
    return refus;
  if (!::MoveFileExW(windows::etendu(de).c_str(), windows::etendu(vers).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return echec_du_systeme();
  return {};
}

std::expected<EtatDEntree, Erreur> etat_sans_suivre(const std::filesystem::path& chemin) {
  return etat_des_attributs(chemin);
}

struct DossierOuvert::Etat {
  std::filesystem::path dossier;
};

DossierOuvert::DossierOuvert(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
DossierOuvert::~DossierOuvert() = default;
DossierOuvert::DossierOuvert(DossierOuvert&&) noexcept = default;
DossierOuvert& DossierOuvert::operator=(DossierOuvert&&) noexcept = default;

std::expected<DossierOuvert, Erreur> DossierOuvert::ouvrir(const std::filesystem::path& dossier) {
  // Windows résout chaque chemin en entier : on garde le chemin, vérifié ici une fois.
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(dossier).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return echec_du_systeme();
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
  auto etat = std::make_unique<Etat>();
  etat->dossier = dossier;
  return DossierOuvert(std::move(etat));
}

std::expected<EtatDEntree, Erreur> DossierOuvert::etat_sans_suivre(std::string_view relatif) const {
  auto large = windows::utf16_depuis_utf8(relatif);
  if (!large)
    return EtatDEntree{};  // un nom qui n'est pas de l'UTF-8 ne peut pas exister ici
  std::replace(large->begin(), large->end(), L'/', L'\\');
  return etat_des_attributs(m_etat->dossier / *large);
}

std::expected<EtatDEntree, Erreur> etat_en_suivant(const std::filesystem::path& chemin) {
  if (auto refus = windows::refuser_un_peripherique(chemin); !refus)
    return EtatDEntree{GenreDEntree::autre, 0, 0};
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

std::expected<std::uint64_t, Erreur> espace_libre(const std::filesystem::path& dossier) {
  ULARGE_INTEGER libre{};
  if (!::GetDiskFreeSpaceExW(windows::etendu(dossier).c_str(), &libre, nullptr, nullptr))
    return echec_du_systeme();
  return static_cast<std::uint64_t>(libre.QuadPart);
}

std::expected<void, Erreur> mettre_sur_le_disque(const std::filesystem::path& dossier) {
  // Vider tout un volume n'est permis qu'aux administrateurs ; chaque fichier écrit par la
  // plateforme a déjà été mis sur le disque à sa fermeture. Reste à vérifier que le dossier
  // existe, comme sous Linux.
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(dossier).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return echec_du_systeme();
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
  return {};
}

std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier) {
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
    if (::GetLastError() == ERROR_FILE_NOT_FOUND)
      return noms;
    return echec_du_systeme();
  }
  do {
    const std::wstring_view nom = trouve.cFileName;
    if (nom == L"." || nom == L"..")
      continue;
    noms.emplace_back(nom);
  } while (::FindNextFileW(recherche, &trouve));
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
  if (!::RemoveDirectoryW(windows::etendu(dossier).c_str()))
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

std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                        const std::filesystem::path& nouveau) {
  if (auto refus = windows::refuser_un_peripherique(nouveau); !refus)
    return refus;
  if (!::CreateHardLinkW(windows::etendu(nouveau).c_str(), windows::etendu(existant).c_str(),
                         nullptr))
    return echec_du_systeme();
  return {};
}

std::expected<void, Erreur> copier_en_gardant_la_date(const std::filesystem::path& de,
                                                      const std::filesystem::path& vers) {
  std::uint64_t taille = 0;
  auto source = ouvrir_en_lecture(de, &taille);
  if (!source)
    return std::unexpected(source.error());
  FILETIME ecrit_le{};
  if (!::GetFileTime(source->get(), nullptr, nullptr, &ecrit_le))
    return echec_du_systeme();
  // La copie est un fichier neuf : rien n'est écrit au travers de ce qui occupait le nom.
  auto copie = windows::creer_sans_suivre(vers, false);
  if (!copie)
    return std::unexpected(copie.error());
  std::string tampon(256 * 1024, '\0');
  for (;;) {
    DWORD lus = 0;
    if (!::ReadFile(source->get(), tampon.data(), static_cast<DWORD>(tampon.size()), &lus, nullptr))
      return echec_du_systeme();
    if (lus == 0)
      break;
    if (auto ecrit = windows::ecrire_tout(copie->get(), tampon.data(), lus); !ecrit)
      return ecrit;
  }
  // La date se pose après la dernière écriture, qui la changerait.
  if (!::SetFileTime(copie->get(), nullptr, nullptr, &ecrit_le))
    return echec_du_systeme();
  if (!::FlushFileBuffers(copie->get()))
    return echec_du_systeme();
  if (!::CloseHandle(copie->liberer()))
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
  if (texte.size() + marge >= limite) {
    return std::unexpected(Erreur(GenreDErreur::trop_grand,
                                  "chemin de " + std::to_string(texte.size() + marge) +
                                      " unités UTF-16, au plus " + std::to_string(limite - 1)));
  }
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    std::size_t fin = texte.find_first_of(L"\\/", debut);
    if (fin == std::wstring::npos)
      fin = texte.size();
    const std::size_t longueur = fin - debut + (fin == texte.size() ? marge : 0);
    if (longueur > 255) {
      return std::unexpected(Erreur(GenreDErreur::trop_grand, "nom de " + std::to_string(longueur) +
                                                                  " unités UTF-16, au plus 255"));
    }
    debut = fin + 1;
  }
  return {};
}

std::expected<void, EchecDeParcours> elaguer_dossier(
    const std::filesystem::path& dossier, const std::function<bool(std::string_view)>& garder) {
  // Une pile explicite de dossiers listés : ni récursion ni poignée tenue d'un niveau à l'autre.
  struct Niveau {
    std::filesystem::path relatif;
    std::vector<std::filesystem::path> noms;
    std::size_t suivant = 0;
  };
  auto echec = [](EchecDeParcours::Etape etape, std::filesystem::path chemin, Erreur erreur) {
    return std::unexpected(EchecDeParcours{etape, std::move(chemin), std::move(erreur)});
  };
  auto noms = lister_dossier(dossier);
  if (!noms)
    return echec(EchecDeParcours::Etape::lecture, dossier, noms.error());
  std::vector<Niveau> pile;
  pile.push_back(Niveau{{}, std::move(*noms)});
  while (!pile.empty()) {
    if (pile.back().suivant == pile.back().noms.size()) {
      const std::filesystem::path relatif = std::move(pile.back().relatif);
      pile.pop_back();
      // Un sous-dossier resté vide part ; un dossier qui garde quelque chose reste.
      if (!relatif.empty() && !::RemoveDirectoryW(windows::etendu(dossier / relatif).c_str())) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_DIR_NOT_EMPTY && !est_absent(code))
          return echec(EchecDeParcours::Etape::retrait, dossier / relatif,
                       windows::erreur_du_systeme(code));
      }
      continue;
    }
    Niveau& haut = pile.back();
    std::filesystem::path relatif = haut.relatif / haut.noms[haut.suivant++];
    const std::filesystem::path chemin = dossier / relatif;
    auto etat = etat_des_attributs(chemin);
    if (!etat)
      return echec(EchecDeParcours::Etape::lecture, chemin, etat.error());
    if (etat->genre == GenreDEntree::dossier) {
      auto contenu = lister_dossier(chemin);
      if (!contenu)
        return echec(EchecDeParcours::Etape::lecture, chemin, contenu.error());
      pile.push_back(Niveau{std::move(relatif), std::move(*contenu)});
      continue;
    }
    if (etat->genre == GenreDEntree::absente)
      continue;
    const std::string texte = windows::utf8_depuis_utf16(relatif.generic_wstring());
    if (garder && garder(texte))
      continue;
    // Un lien vers un dossier (jonction) est un dossier pour le système : le lien part, jamais
    // ce qu'il désigne.
    const bool lien_de_dossier =
        etat->genre == GenreDEntree::lien &&
        (::GetFileAttributesW(windows::etendu(chemin).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    if (lien_de_dossier) {
      if (!::RemoveDirectoryW(windows::etendu(chemin).c_str())) {
        const DWORD code = ::GetLastError();
        if (!est_absent(code))
          return echec(EchecDeParcours::Etape::retrait, chemin, windows::erreur_du_systeme(code));
      }
    } else if (auto retire = retirer_un_fichier(chemin);
               !retire && retire.error().genre != GenreDErreur::absent) {
      return echec(EchecDeParcours::Etape::retrait, chemin, retire.error());
    }
  }
  return {};
}

// Le même parcours itératif que l'élagage : un arbre planté très profond ne fait pas déborder
// la pile, et un point d'analyse (jonction, lien) part sans que ce qu'il désigne soit touché.
std::expected<void, Erreur> supprimer_sans_suivre(const std::filesystem::path& chemin) {
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(chemin).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (est_absent(code))
      return {};
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return retirer_un_fichier(chemin);
  if (!(attributs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (auto elague = elaguer_dossier(chemin, {}); !elague)
      return std::unexpected(elague.error().erreur);
  }
  if (!::RemoveDirectoryW(windows::etendu(chemin).c_str()) && !est_absent(::GetLastError()))
    return echec_du_systeme();
  return {};
}

}  // namespace brisel::plateforme
