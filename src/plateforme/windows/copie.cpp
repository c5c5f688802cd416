#include "plateforme/copie.hpp"

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::ouvrir_en_lecture;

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

}  // namespace brisel::plateforme
