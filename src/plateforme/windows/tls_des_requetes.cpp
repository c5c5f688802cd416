// La vérification TLS des requêtes chiffrées de WinHTTP ; voir tls_des_requetes.hpp.

#include <winsock2.h>
#include <ws2tcpip.h>
// Après winsock2.h, qui doit le précéder.
#include "plateforme/windows/tls_des_requetes.hpp"

#include <cstdint>
#include <cstring>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme::windows {
namespace {

constexpr std::uint64_t taille_max_des_autorites = 16 * 1024 * 1024;

bool memes_adresses(const SOCKADDR_STORAGE& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family)
    return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

void CALLBACK au_fil_de_la_requete(HINTERNET requete, DWORD_PTR contexte, DWORD statut, LPVOID,
                                   DWORD) {
  if (statut != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || contexte == 0)
    return;
  auto& verification = *reinterpret_cast<Verification*>(contexte);
  PCCERT_CONTEXT certificat = nullptr;
  DWORD taille = sizeof certificat;
  if (!WinHttpQueryOption(requete, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificat, &taille) ||
      !certificat) {
    verification.erreur =
        "certificat du serveur illisible : " + description_de_l_erreur(GetLastError());
  } else {
    auto admis = verification.autorites->verifier(certificat, verification.hote);
    CertFreeCertificateContext(certificat);
    if (admis)
      verification.verifiee = true;
    else
      verification.erreur = std::move(admis.error());
  }
  if (!verification.verifiee) {
    // Fermer la requête ici l'annule avant que ses en-têtes ne partent, sous Windows ; sous
    // Wine, seule la connexion coupée les retient.
    couper_la_connexion(requete);
    WinHttpCloseHandle(requete);
    *verification.requete = nullptr;
  }
}

}  // namespace

// Coupe la connexion TCP d'une requête avant que rien n'y soit écrit. Sous Wine, WinHTTP a
// déjà écrit la requête (en-têtes compris) quand il appelle le rappel, et l'envoie même si le
// rappel ferme la requête ; la prise est retrouvée parmi celles du processus par ses deux
// adresses, et sa fermeture dans les deux sens fait échouer cet envoi. Sous Windows, fermer la
// requête suffit déjà ; cette coupure n'y change rien.
void couper_la_connexion(HINTERNET requete) {
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof info;
  DWORD taille = sizeof info;
  if (!WinHttpQueryOption(requete, WINHTTP_OPTION_CONNECTION_INFO, &info, &taille))
    return;
  // Les poignées d'un processus sont des multiples de 4, et peu nombreuses ici.
  for (std::uintptr_t valeur = 4; valeur < (1u << 18); valeur += 4) {
    const auto prise = static_cast<SOCKET>(valeur);
    sockaddr_storage locale{}, distante{};
    int longueur = sizeof locale;
    if (getsockname(prise, reinterpret_cast<sockaddr*>(&locale), &longueur) != 0 ||
        !memes_adresses(info.LocalAddress, locale))
      continue;
    longueur = sizeof distante;
    if (getpeername(prise, reinterpret_cast<sockaddr*>(&distante), &longueur) != 0 ||
        !memes_adresses(info.RemoteAddress, distante))
      continue;
    shutdown(prise, SD_BOTH);
    // Une lecture bloquée sur la prise n'en revient pas sous Wine : elle est annulée.
    CancelIoEx(reinterpret_cast<HANDLE>(prise), nullptr);
    return;
  }
}

std::expected<std::string, std::string> lire_le_fichier_d_autorites(const std::string& chemin) {
  const auto large = utf16_depuis_utf8(chemin);
  if (!large)
    return std::unexpected("chemin illisible : " + chemin);
  HANDLE fichier = CreateFileW(large->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fichier == INVALID_HANDLE_VALUE)
    return std::unexpected(chemin + " : " + description_de_l_erreur(GetLastError()));
  std::string contenu;
  std::string erreur;
  char bloc[64 * 1024];
  for (;;) {
    DWORD lus = 0;
    if (!ReadFile(fichier, bloc, sizeof bloc, &lus, nullptr)) {
      erreur = chemin + " : " + description_de_l_erreur(GetLastError());
      break;
    }
    if (lus == 0)
      break;
    if (contenu.size() + lus > taille_max_des_autorites) {
      erreur = chemin + " : fichier d'autorités trop volumineux";
      break;
    }
    contenu.append(bloc, lus);
  }
  CloseHandle(fichier);
  if (!erreur.empty())
    return std::unexpected(erreur);
  return contenu;
}

std::expected<void, std::string> verifier_la_requete_chiffree(HINTERNET& requete,
                                                              Verification& verification) {
  // Le nom aussi est vérifié par le rappel, adresse IP comprise, que WinHTTP sous Wine ne
  // sait pas comparer aux noms alternatifs du certificat.
  DWORD tolerance = 0;
  if (verification.autorites->nombre() > 0) {
    tolerance = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (est_une_adresse_ip(verification.hote))
      tolerance |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  }
  verification.requete = &requete;
  auto* contexte = &verification;
  if ((tolerance != 0 &&
       !WinHttpSetOption(requete, WINHTTP_OPTION_SECURITY_FLAGS, &tolerance, sizeof tolerance)) ||
      !WinHttpSetOption(requete, WINHTTP_OPTION_CONTEXT_VALUE, &contexte, sizeof contexte) ||
      WinHttpSetStatusCallback(requete, au_fil_de_la_requete,
                               WINHTTP_CALLBACK_STATUS_SENDING_REQUEST,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::unexpected("vérification des certificats impossible : " +
                           description_de_l_erreur(GetLastError()));
  }
  return {};
}

}  // namespace brisel::plateforme::windows
