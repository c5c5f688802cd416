/*
 * Keeps one file open for writing, and for reading when resumed, behind a private state that owns
 * its handle. creer starts from a new file, while reprendre accepts an existing one after checks
 * made on the handle itself. Later calls share that handle, so the position left by one matters to
 * the next. fermer ends the sequence, and its result must be read: the destructor closes without
 * flushing or reporting.
 */
#include "plateforme/ecriture.hpp"

#include <algorithm>
#include <utility>

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/proprietaire_de_poignee.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

struct FichierEnEcriture::Etat {
  windows::Poignee fichier;
};

FichierEnEcriture::FichierEnEcriture(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
FichierEnEcriture::~FichierEnEcriture() = default;
FichierEnEcriture::FichierEnEcriture(FichierEnEcriture&&) noexcept = default;
FichierEnEcriture& FichierEnEcriture::operator=(FichierEnEcriture&&) noexcept = default;

std::expected<FichierEnEcriture, Erreur> FichierEnEcriture::creer(
    const std::filesystem::path& chemin, Droits) {
  // Windows ne tient pas compte d'un droit d'exécution : les deux se créent de même. Un lien
  // posé à ce nom de travail fait échouer la création.
  auto fichier = windows::creer_sans_suivre(chemin, true);
  if (!fichier)
    return std::unexpected(fichier.error());
  auto etat = std::make_unique<Etat>();
  etat->fichier = std::move(*fichier);
  return FichierEnEcriture(std::move(etat));
}

// The file is opened first and examined afterwards, so the checks bear on the very file that will
// be written, whatever happens to the name meanwhile. FILE_SHARE_READ alone keeps other writers
// out while the handle is held.
std::expected<FichierEnEcriture, Erreur> FichierEnEcriture::reprendre(
    const std::filesystem::path& chemin, std::uint64_t taille_max) {
  if (auto peripherique = windows::refuser_un_peripherique(chemin); !peripherique)
    return std::unexpected(peripherique.error());
  // FILE_FLAG_OPEN_REPARSE_POINT : un lien ou une jonction est ouvert lui-même, puis refusé.
  windows::Poignee fichier(::CreateFileW(
      chemin.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!fichier.valide())
    return windows::echec_du_systeme();
  BY_HANDLE_FILE_INFORMATION infos{};
  if (!::GetFileInformationByHandle(fichier.get(), &infos))
    return windows::echec_du_systeme();
  const std::uint64_t taille =
      (static_cast<std::uint64_t>(infos.nFileSizeHigh) << 32) | infos.nFileSizeLow;
  const auto refus = std::unexpected(windows::erreur_du_systeme(ERROR_ACCESS_DENIED));
  // FILE_FLAG_BACKUP_SEMANTICS also lets a folder open, hence the test here. A second hard link is
  // refused because writing would change the content seen under the other name. A size equal to
  // taille_max still passes.
  if (::GetFileType(fichier.get()) != FILE_TYPE_DISK ||
      (infos.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      infos.nNumberOfLinks != 1 || taille > taille_max) {
    return refus;
  }
  // An owner that cannot be read is refused like a foreign one.
  auto proprietaire = windows::proprietaire_de_poignee(fichier.get());
  if (!proprietaire || *proprietaire != Proprietaire::utilisateur)
    return refus;
  auto etat = std::make_unique<Etat>();
  etat->fichier = std::move(fichier);
  return FichierEnEcriture(std::move(etat));
}

std::expected<std::size_t, Erreur> FichierEnEcriture::lire(std::span<char> tampon) {
  // m_etat is null once the object has been moved from, and the handle is invalid after fermer.
  if (!m_etat || !m_etat->fichier.valide())
    return std::unexpected(windows::erreur_du_systeme(ERROR_INVALID_HANDLE));
  DWORD lus = 0;
  // ReadFile counts in 32 bits, so one call reads at most 1 GiB; a larger tampon takes several
  // calls, and 0 marks the end of the file.
  const auto demandes = static_cast<DWORD>(std::min<std::size_t>(tampon.size(), 1u << 30));
  if (!::ReadFile(m_etat->fichier.get(), tampon.data(), demandes, &lus, nullptr))
    return windows::echec_du_systeme();
  return lus;
}

std::expected<void, Erreur> FichierEnEcriture::reserver(std::uint64_t taille) {
  if (!m_etat || !m_etat->fichier.valide())
    return std::unexpected(windows::erreur_du_systeme(ERROR_INVALID_HANDLE));
  // An allocation smaller than the current length would cut the file, so zero is not passed on,
  // and taille must cover what is already written.
  if (taille == 0)
    return {};
  // La place allouée, pas la longueur : celle-ci dit toujours ce qui est écrit.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(taille);
  if (::SetFileInformationByHandle(m_etat->fichier.get(), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
    return {};
  }
  // A file system that cannot preallocate is not a failure, since writing can go on without it;
  // other codes, such as a full disk, reach the caller.
  const DWORD code = ::GetLastError();
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED) {
    return {};
  }
  return std::unexpected(windows::erreur_du_systeme(code));
}

std::expected<void, Erreur> FichierEnEcriture::tronquer() {
  if (!m_etat || !m_etat->fichier.valide())
    return std::unexpected(windows::erreur_du_systeme(ERROR_INVALID_HANDLE));
  // SetEndOfFile cuts at the current position, so going back to the start first is what empties
  // the file.
  LARGE_INTEGER debut{};
  if (!::SetFilePointerEx(m_etat->fichier.get(), debut, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(m_etat->fichier.get())) {
    return windows::echec_du_systeme();
  }
  return {};
}

std::expected<void, Erreur> FichierEnEcriture::ecrire(std::span<const char> bloc) {
  if (!m_etat || !m_etat->fichier.valide())
    return std::unexpected(windows::erreur_du_systeme(ERROR_INVALID_HANDLE));
  return windows::ecrire_tout(m_etat->fichier.get(), bloc.data(), bloc.size());
}

std::expected<void, Erreur> FichierEnEcriture::fermer() {
  if (!m_etat || !m_etat->fichier.valide())
    return {};
  // Taken out of the state first: if the flush fails, the local Poignee still closes the handle.
  // The object then counts as closed and a second call returns success, so an error is reported
  // once.
  windows::Poignee fichier = std::move(m_etat->fichier);
  // Windows ne sait mettre tout un volume sur le disque qu'à un administrateur : chaque
  // fichier y est donc mis à sa fermeture, avant que l'état ne se porte garant de lui.
  if (!::FlushFileBuffers(fichier.get()))
    return windows::echec_du_systeme();
  if (!::CloseHandle(fichier.liberer()))
    return windows::echec_du_systeme();
  return {};
}

}  // namespace brisel::plateforme
