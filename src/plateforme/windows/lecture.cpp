// Sous Windows : ouvert avec FILE_FLAG_OPEN_REPARSE_POINT, pour juger le point d'analyse
// lui-même plutôt que ce qu'il désigne, et partagé en entier (le jeu peut tenir ses fichiers).

#include "plateforme/lecture.hpp"

#include <algorithm>

#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::Poignee;

// The size is read once, at opening; a file that grows later does not change it.
struct FichierEnLecture::Etat {
  Poignee fichier;
  std::uint64_t taille = 0;
};

FichierEnLecture::FichierEnLecture(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
// Defaulted here, where Etat is complete, because unique_ptr needs the full type to delete it.
FichierEnLecture::~FichierEnLecture() = default;
FichierEnLecture::FichierEnLecture(FichierEnLecture&&) noexcept = default;
FichierEnLecture& FichierEnLecture::operator=(FichierEnLecture&&) noexcept = default;

std::expected<FichierEnLecture, Erreur> FichierEnLecture::ouvrir_sans_suivre(
    const std::filesystem::path& chemin) {
  // Checked on the name, before CreateFileW could open a device.
  if (auto refus = windows::refuser_un_peripherique(chemin); !refus)
    return std::unexpected(Erreur(GenreDErreur::pas_un_fichier, refus.error().message));
  auto etat = std::make_unique<Etat>();
  etat->fichier =
      Poignee(::CreateFileW(windows::etendu(chemin).c_str(), GENERIC_READ, windows::partage_complet,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!etat->fichier.valide())
    return echec_du_systeme();
  // Type and attributes come from the open handle, so replacing the path afterwards cannot change
  // which file was judged.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(etat->fichier.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(etat->fichier.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return std::unexpected(
        Erreur(GenreDErreur::pas_un_fichier, "ce n'est pas un fichier ordinaire"));
  }
  // For example, a high part of 1 and a low part of 5 give 4294967301 bytes.
  etat->taille = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FichierEnLecture(std::move(etat));
}

std::uint64_t FichierEnLecture::taille() const {
  return m_etat->taille;
}

// Reads until the buffer is full or the file ends, so a count below the buffer size means the end
// was reached, and 0 that nothing lies at that position. An error drops the count of bytes already
// read.
std::expected<std::size_t, Erreur> FichierEnLecture::lire_a(std::uint64_t position,
                                                            std::span<char> tampon) {
  std::size_t lus = 0;
  while (lus < tampon.size()) {
    const std::uint64_t ici = position + lus;
    // Each read carries its own 64-bit offset, split in two halves, so the result does not depend
    // on where an earlier call stopped.
    OVERLAPPED ou{};
    ou.Offset = static_cast<DWORD>(ici & 0xFFFFFFFFu);
    ou.OffsetHigh = static_cast<DWORD>(ici >> 32);
    // ReadFile counts in 32 bits: a 2.5 GiB buffer is asked for as 1, 1, then 0.5 GiB when each
    // read is full.
    const DWORD tranche = static_cast<DWORD>(std::min<std::size_t>(tampon.size() - lus, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(m_etat->fichier.get(), tampon.data() + lus, tranche, &n, &ou)) {
      // Une position au-delà de la fin : rien de plus à lire.
      if (::GetLastError() == ERROR_HANDLE_EOF)
        break;
      return echec_du_systeme();
    }
    if (n == 0)
      break;
    lus += n;
  }
  return lus;
}

}  // namespace brisel::plateforme
