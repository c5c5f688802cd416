// Le résolveur de Windows : GetAddrInfoW, Winsock démarré une fois pour tout le processus.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "plateforme/resolution.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::expected<std::optional<std::string>, std::string> premiere_adresse_ipv4(std::string_view nom,
                                                                             int port) {
  static std::once_flag une_fois;
  static int demarrage = 0;
  std::call_once(une_fois, [] {
    WSADATA donnees{};
    demarrage = WSAStartup(MAKEWORD(2, 2), &donnees);
  });
  if (demarrage != 0)
    return std::unexpected(windows::message_du_systeme(static_cast<DWORD>(demarrage)));
  auto hote = windows::utf16_depuis_utf8(nom);
  if (!hote || hote->empty())
    return std::unexpected("nom d'hôte invalide");
  const std::wstring service = std::to_wstring(port);
  // Toutes les familles sont demandées : un nom qui ne donne que de l'IPv6 se distingue ainsi
  // d'un nom inconnu.
  ADDRINFOW indices{};
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  ADDRINFOW* liste = nullptr;
  const int code = GetAddrInfoW(hote->c_str(), service.c_str(), &indices, &liste);
  if (code != 0)
    return std::unexpected(windows::message_du_systeme(static_cast<DWORD>(code)));
  std::optional<std::string> trouvee;
  for (const ADDRINFOW* a = liste; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr)
      continue;
    wchar_t texte[INET_ADDRSTRLEN] = {};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (InetNtopW(AF_INET, &ipv4->sin_addr, texte, INET_ADDRSTRLEN) != nullptr) {
      trouvee = windows::utf8_depuis_utf16(texte);
      break;
    }
  }
  FreeAddrInfoW(liste);
  return trouvee;
}

}  // namespace brisel::plateforme
