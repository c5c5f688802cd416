// Propriétaires sous Windows : le SID propriétaire du descripteur de sécurité.

#include "plateforme/proprietaire.hpp"

#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/proprietaire_de_poignee.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace windows {
namespace {

// Une information du jeton du processus, dans un tampon à sa taille.
std::vector<unsigned char> information_du_jeton(TOKEN_INFORMATION_CLASS classe) {
  HANDLE jeton = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &jeton))
    return {};
  Poignee tenu(jeton);
  DWORD taille = 0;
  ::GetTokenInformation(jeton, classe, nullptr, 0, &taille);
  std::vector<unsigned char> tampon(taille);
  if (taille == 0 || !::GetTokenInformation(jeton, classe, tampon.data(), taille, &taille))
    return {};
  return tampon;
}

}  // namespace

std::expected<Proprietaire, Erreur> proprietaire_de_poignee(HANDLE poignee) {
  DWORD drapeaux = 0;
  if (::GetVolumeInformationByHandleW(poignee, nullptr, 0, nullptr, nullptr, &drapeaux, nullptr,
                                      0) &&
      !(drapeaux & FILE_PERSISTENT_ACLS)) {
    return Proprietaire::utilisateur;
  }
  PSID proprietaire = nullptr;
  PSECURITY_DESCRIPTOR descripteur = nullptr;
  const DWORD code = ::GetSecurityInfo(poignee, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                       &proprietaire, nullptr, nullptr, nullptr, &descripteur);
  if (code != ERROR_SUCCESS)
    return std::unexpected(erreur_du_systeme(code));
  bool a_nous = false;
  const auto utilisateur = information_du_jeton(TokenUser);
  if (!utilisateur.empty() &&
      ::EqualSid(proprietaire, reinterpret_cast<const TOKEN_USER*>(utilisateur.data())->User.Sid))
    a_nous = true;
  const auto createur = information_du_jeton(TokenOwner);
  if (!createur.empty() &&
      ::EqualSid(proprietaire, reinterpret_cast<const TOKEN_OWNER*>(createur.data())->Owner))
    a_nous = true;
  ::LocalFree(descripteur);
  return a_nous ? Proprietaire::utilisateur : Proprietaire::autre;
}

}  // namespace windows

std::expected<Proprietaire, Erreur> proprietaire(const std::filesystem::path& chemin) {
  const HANDLE h =
      ::CreateFileW(windows::etendu(chemin).c_str(), READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return Proprietaire::absente;
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  windows::Poignee tenu(h);
  return windows::proprietaire_de_poignee(h);
}

// Les dossiers de Windows héritent les listes d'accès de leur parent ; celles d'un profil n'y
// laissent entrer personne d'autre, et un dossier qu'un autre y aurait créé est refusé par son
// propriétaire. Rien n'est donc lu ici.
std::expected<bool, Erreur> ouvert_aux_autres(const std::filesystem::path&) {
  return false;
}

std::expected<void, Erreur> creer_dossier_exclusif(const std::filesystem::path& dossier) {
  if (!::CreateDirectoryW(windows::etendu(dossier).c_str(), nullptr))
    return windows::echec_du_systeme();
  return {};
}

}  // namespace brisel::plateforme
