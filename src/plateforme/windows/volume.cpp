#include "plateforme/volume.hpp"

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;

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

}  // namespace brisel::plateforme
