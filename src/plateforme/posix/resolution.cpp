/*
 * Asks the system resolver for a name's addresses and returns the first IPv4 one as dotted text,
 * keeping resolver failure apart from success without IPv4.
 */
#include "plateforme/resolution.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace brisel::plateforme {

std::expected<std::optional<std::string>, std::string> premiere_adresse_ipv4(std::string_view nom,
                                                                             int port) {
  // Toutes les familles sont demandées : un nom qui ne donne que de l'IPv6 se distingue ainsi
  // d'un nom inconnu.
  addrinfo indices{};
  indices.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps getaddrinfo from repeating each address once per type.
  indices.ai_socktype = SOCK_STREAM;
  addrinfo* liste = nullptr;
  const std::string hote(nom);
  const std::string service = std::to_string(port);
  const int code = ::getaddrinfo(hote.c_str(), service.c_str(), &indices, &liste);
  // On failure there is no list to free, so returning here leaks nothing.
  if (code != 0)
    return std::unexpected(std::string(::gai_strerror(code)));
  std::optional<std::string> trouvee;
  for (const addrinfo* a = liste; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr)
      continue;
    char texte[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, texte, sizeof texte) != nullptr) {
      trouvee = texte;
      // Leaves the loop rather than the function, so the list is still freed below.
      break;
    }
  }
  ::freeaddrinfo(liste);
  return trouvee;
}

}  // namespace brisel::plateforme
