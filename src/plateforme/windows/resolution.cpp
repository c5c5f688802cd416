// Le résolveur de noms de Windows, par Winsock (GetAddrInfoW : le nom en UTF-16).

#include "plateforme/resolution.hpp"

#include <winsock2.h>
// Après winsock2.h, qui doit précéder windows.h.
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

// Winsock ne sert qu'après WSAStartup, une fois pour tout le processus.
std::expected<void, std::string> demarrer_winsock() {
  static const int code = [] {
    WSADATA donnees{};
    return ::WSAStartup(MAKEWORD(2, 2), &donnees);
  }();
  if (code != 0)
    return std::unexpected(windows::message_du_systeme(static_cast<DWORD>(code)));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, Erreur> premiere_adresse_ipv4(std::string_view nom,
                                                                        int port) {
  if (auto pret = demarrer_winsock(); !pret)
    return std::unexpected(pret.error());
  auto hote = windows::utf16_depuis_utf8(nom);
  if (!hote)
    return std::unexpected("nom d'hôte illisible : " + hote.error());
  const std::wstring service = std::to_wstring(port);
  // Toutes les familles sont demandées : un nom qui ne donne que de l'IPv6 se distingue ainsi
  // d'un nom inconnu.
  ADDRINFOW indices{};
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  ADDRINFOW* liste = nullptr;
  const int code = ::GetAddrInfoW(hote->c_str(), service.c_str(), &indices, &liste);
  if (code != 0)
    return std::unexpected(windows::message_du_systeme(static_cast<DWORD>(code)));
  std::optional<std::string> trouvee;
  for (const ADDRINFOW* a = liste; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr)
      continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    const auto* o = reinterpret_cast<const unsigned char*>(&ipv4->sin_addr);
    trouvee = std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
              std::to_string(o[3]);
    break;
  }
  ::FreeAddrInfoW(liste);
  return trouvee;
}

}  // namespace brisel::plateforme
