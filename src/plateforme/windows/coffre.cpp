// Le coffre sous Windows : un identifiant générique du Gestionnaire d'identification.
//
// Cible « utilisateur.service », persistance entreprise, ni alias ni attributs, drapeaux nuls ;
// le secret est le texte en UTF-16 petit-boutien, sans zéro final. Chaque appel tourne sur un
// fil à lui que l'appelant attend au plus le délai : un service d'identification muet ne le
// bloque jamais plus longtemps, et le fil finit seul, sur ses propres copies.

// windows.h d'abord : l'en-tête suivant s'appuie sur ses types.
#include <windows.h>

#include <wincred.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "plateforme/coffre.hpp"
#include "plateforme/fils.hpp"

namespace brisel::plateforme {
namespace {

namespace iw = identification_windows;

std::wstring en_large(std::string_view texte) {
  if (texte.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
  std::wstring sortie(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n);
  }
  return sortie;
}

std::string description(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "aucune session d'ouverture pour ce compte";
    case ERROR_BAD_USERNAME:
      return "nom d'utilisateur refusé";
    case ERROR_INVALID_PARAMETER:
      return "paramètre refusé";
    case ERROR_INVALID_FLAGS:
      return "drapeaux refusés";
    case ERROR_ACCESS_DENIED:
      return "accès refusé";
    default:
      break;
  }
  wchar_t* texte = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&texte), 0, nullptr);
  std::string sortie;
  if (n > 0 && texte) {
    const int m =
        WideCharToMultiByte(CP_UTF8, 0, texte, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    sortie.resize(static_cast<std::size_t>(m > 0 ? m : 0));
    if (m > 0)
      WideCharToMultiByte(CP_UTF8, 0, texte, static_cast<int>(n), sortie.data(), m, nullptr,
                          nullptr);
    while (!sortie.empty() && (sortie.back() == '\n' || sortie.back() == '\r' ||
                               sortie.back() == ' ' || sortie.back() == '.'))
      sortie.pop_back();
  }
  if (texte)
    LocalFree(texte);
  if (sortie.empty())
    sortie = "erreur du système";
  return sortie + " (" + std::to_string(code) + ")";
}

// Sans session d'ouverture, le Gestionnaire d'identification lui-même est injoignable.
ErreurDuCoffre erreur_du_systeme(DWORD code) {
  const auto genre = code == ERROR_NO_SUCH_LOGON_SESSION ? ErreurDuCoffre::Genre::ouverture
                                                         : ErreurDuCoffre::Genre::operation;
  return {genre, description(code)};
}

// Lance `travail` sur un fil à part et l'attend au plus `delai`. Le résultat est partagé : si
// l'attente expire, le fil le remplit quand même, puis le libère en finissant.
template <typename Resultat, typename Travail>
std::expected<Resultat, ErreurDuCoffre> dans_le_delai(Travail travail,
                                                      std::chrono::milliseconds delai) {
  struct Partage {
    std::mutex verrou;
    std::condition_variable fini;
    std::optional<std::expected<Resultat, ErreurDuCoffre>> resultat;
  };
  // Pas de make_shared : son type_info, lié en statique par MinGW en C++23, se définit deux fois.
  std::shared_ptr<Partage> partage(new Partage);
  try {
    demarrer_un_fil("brisel-coffre", [partage, travail = std::move(travail)] {
      auto resultat = travail();
      std::lock_guard verrou(partage->verrou);
      partage->resultat.emplace(std::move(resultat));
      partage->fini.notify_one();
    }).detach();
  } catch (const std::system_error& erreur) {
    return std::unexpected(ErreurDuCoffre{ErreurDuCoffre::Genre::operation,
                                          std::string("fil indisponible : ") + erreur.what()});
  }
  std::unique_lock verrou(partage->verrou);
  if (!partage->fini.wait_for(verrou, delai, [&] { return partage->resultat.has_value(); })) {
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation,
                       "pas de réponse en " + std::to_string(delai.count()) + " ms"});
  }
  return std::move(*partage->resultat);
}

}  // namespace

std::string_view nom_du_coffre() {
  return "Gestionnaire d'identification";
}

// Le Gestionnaire d'identification garde toujours ce qu'il accepte : rien n'est en mémoire.
bool secret_passager(const CleDuCoffre&) {
  return false;
}

std::expected<std::optional<std::string>, ErreurDuCoffre> lire_le_secret(
    const CleDuCoffre& cle, std::chrono::milliseconds delai) {
  const std::wstring cible = en_large(iw::nom_de_la_cible(cle));
  return dans_le_delai<std::optional<std::string>>(
      [cible]() -> std::expected<std::optional<std::string>, ErreurDuCoffre> {
        CREDENTIALW* identifiant = nullptr;
        if (!CredReadW(cible.c_str(), CRED_TYPE_GENERIC, 0, &identifiant)) {
          const DWORD code = GetLastError();
          if (code == ERROR_NOT_FOUND)
            return std::optional<std::string>();
          return std::unexpected(erreur_du_systeme(code));
        }
        const std::string_view octets(reinterpret_cast<const char*>(identifiant->CredentialBlob),
                                      identifiant->CredentialBlobSize);
        auto texte = iw::decoder_utf16le(octets);
        CredFree(identifiant);
        if (!texte) {
          return std::unexpected(ErreurDuCoffre{ErreurDuCoffre::Genre::operation,
                                                "secret illisible : UTF-16 invalide"});
        }
        return std::optional<std::string>(std::move(*texte));
      },
      delai);
}

std::expected<void, ErreurDuCoffre> ecrire_le_secret(const CleDuCoffre& cle,
                                                     std::string_view libelle,
                                                     std::string_view secret,
                                                     std::chrono::milliseconds delai) {
  // Le Gestionnaire refuse lui-même un secret plus long ; on le dit avant d'écrire.
  if (iw::unites_utf16(secret) > iw::unites_max_du_secret) {
    return std::unexpected(ErreurDuCoffre{
        ErreurDuCoffre::Genre::operation,
        "secret de " + std::to_string(iw::unites_utf16(secret)) + " unités UTF-16, au-delà des " +
            std::to_string(iw::unites_max_du_secret) + " admises"});
  }
  const std::wstring cible = en_large(iw::nom_de_la_cible(cle));
  const std::wstring utilisateur = en_large(cle.utilisateur);
  const std::wstring commentaire = en_large(libelle);
  const std::string octets = iw::encoder_utf16le(secret);
  return dans_le_delai<void>(
      [=]() -> std::expected<void, ErreurDuCoffre> {
        std::string blob = octets;
        std::wstring c = cible, u = utilisateur, m = commentaire;
        CREDENTIALW identifiant{};
        identifiant.Flags = 0;
        identifiant.Type = iw::type_generique;
        identifiant.TargetName = c.data();
        identifiant.Comment = m.data();
        identifiant.CredentialBlobSize = static_cast<DWORD>(blob.size());
        identifiant.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
        identifiant.Persist = iw::persistance_entreprise;
        identifiant.AttributeCount = 0;
        identifiant.Attributes = nullptr;
        identifiant.TargetAlias = nullptr;
        identifiant.UserName = u.data();
        const bool ecrit = CredWriteW(&identifiant, 0);
        const DWORD code = ecrit ? 0 : GetLastError();
        // La copie du secret ne traîne pas en mémoire.
        SecureZeroMemory(blob.data(), blob.size());
        if (!ecrit)
          return std::unexpected(erreur_du_systeme(code));
        return {};
      },
      delai);
}

std::expected<void, ErreurDuCoffre> effacer_le_secret(const CleDuCoffre& cle,
                                                      std::chrono::milliseconds delai) {
  const std::wstring cible = en_large(iw::nom_de_la_cible(cle));
  return dans_le_delai<void>(
      [cible]() -> std::expected<void, ErreurDuCoffre> {
        if (!CredDeleteW(cible.c_str(), CRED_TYPE_GENERIC, 0)) {
          const DWORD code = GetLastError();
          if (code == ERROR_NOT_FOUND)
            return {};
          return std::unexpected(erreur_du_systeme(code));
        }
        return {};
      },
      delai);
}

}  // namespace brisel::plateforme
