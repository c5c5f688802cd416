// L'écoute locale sous Windows : Winsock, IPv4 127.0.0.1 seulement.
//
// Les sockets sont créés non héritables (un navigateur lancé ensuite ne les reçoit pas) et
// l'écoute prend son port en exclusivité : aucun autre programme ne peut s'y lier en même
// temps pour voler le retour. Les attentes passent par WSAPoll, bornées par l'échéance.

#include <winsock2.h>
// Après winsock2.h, qui doit précéder windows.h.
#include <ws2tcpip.h>

#include <algorithm>

#include "plateforme/ecoute_locale.hpp"
#include "plateforme/ecoute_locale_systeme.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

using Genre = systeme_d_ecoute::Empechement::Genre;

std::string description(int code) {
  return windows::message_du_systeme(static_cast<DWORD>(code));
}

SOCKET socket_de(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

// Winsock compte ses tailles en int.
int taille_de(std::size_t taille) {
  return static_cast<int>(std::min<std::size_t>(taille, 1 << 30));
}

std::expected<void, std::string> demarrer_winsock() {
  static const int code = [] {
    WSADATA donnees{};
    return ::WSAStartup(MAKEWORD(2, 2), &donnees);
  }();
  if (code != 0)
    return std::unexpected(description(code));
  return {};
}

// L'empêchement d'un envoi ou d'une réception sans attente, d'après WSAGetLastError.
systeme_d_ecoute::Empechement empechement(int code) {
  if (code == WSAEINTR)
    return {Genre::interrompu, {}};
  if (code == WSAEWOULDBLOCK)
    return {Genre::pas_pret, {}};
  return {Genre::echec, description(code)};
}

// Échecs d'accept qui ne disent rien de l'écoute : rien en attente, ou une connexion
// abandonnée par son pair avant d'être prise.
bool aucune_en_attente(int code) {
  return code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR ||
         code == WSAENETDOWN || code == WSAEHOSTUNREACH || code == WSAENETUNREACH;
}

}  // namespace

namespace systeme_d_ecoute {

std::expected<bool, std::string> attendre(std::intptr_t socket, Attente attente,
                                          Horloge::time_point echeance) {
  WSAPOLLFD pret_ou_non{socket_de(socket),
                        static_cast<SHORT>(attente == Attente::lecture ? POLLRDNORM : POLLWRNORM),
                        0};
  const int pret = ::WSAPoll(&pret_ou_non, 1, restant(echeance));
  if (pret > 0)
    return true;
  if (pret == 0)
    return false;
  return std::unexpected(description(::WSAGetLastError()));
}

std::expected<std::size_t, Empechement> recevoir(std::intptr_t socket,
                                                 std::span<char> destination) {
  const int lus = ::recv(socket_de(socket), destination.data(), taille_de(destination.size()), 0);
  if (lus >= 0)
    return static_cast<std::size_t>(lus);
  return std::unexpected(empechement(::WSAGetLastError()));
}

std::expected<std::size_t, Empechement> envoyer(std::intptr_t socket, std::string_view octets) {
  // Windows n'a pas de SIGPIPE : un pair parti donne une erreur de send.
  const int ecrits = ::send(socket_de(socket), octets.data(), taille_de(octets.size()), 0);
  if (ecrits >= 0)
    return static_cast<std::size_t>(ecrits);
  return std::unexpected(empechement(::WSAGetLastError()));
}

std::expected<void, std::string> rendre_non_bloquant(std::intptr_t socket) {
  u_long oui = 1;
  if (::ioctlsocket(socket_de(socket), FIONBIO, &oui) != 0)
    return std::unexpected(description(::WSAGetLastError()));
  return {};
}

std::expected<std::optional<Acceptee>, std::string> accepter(std::intptr_t ecoute) {
  sockaddr_storage adresse{};
  int longueur = sizeof adresse;
  const SOCKET s = ::accept(socket_de(ecoute), reinterpret_cast<sockaddr*>(&adresse), &longueur);
  if (s == INVALID_SOCKET) {
    const int code = ::WSAGetLastError();
    if (aucune_en_attente(code))
      return std::optional<Acceptee>{};
    return std::unexpected(description(code));
  }
  const auto socket = static_cast<std::intptr_t>(s);
  // La connexion ne passe pas non plus aux programmes lancés, et ses attentes sont bornées.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (auto pret = rendre_non_bloquant(socket); !pret) {
    fermer(socket);
    return std::unexpected(pret.error());
  }
  return Acceptee{socket, pair_depuis<sockaddr_in, sockaddr_in6>(adresse, AF_INET, AF_INET6)};
}

void fermer(std::intptr_t socket) {
  ::closesocket(socket_de(socket));
}

}  // namespace systeme_d_ecoute

std::expected<EcouteLocale, std::string> EcouteLocale::ouvrir(std::uint16_t port) {
  if (auto pret = demarrer_winsock(); !pret)
    return std::unexpected(pret.error());
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return std::unexpected(description(::WSAGetLastError()));
  // Le port en exclusivité : sous Windows, un autre socket muni de SO_REUSEADDR pourrait
  // sinon s'y lier par-dessus le nôtre.
  const BOOL oui = TRUE;
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = ::htons(port);
  adresse.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&oui),
                   sizeof oui) != 0 ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0 ||
      ::listen(s, 16) != 0) {
    const int code = ::WSAGetLastError();
    systeme_d_ecoute::fermer(static_cast<std::intptr_t>(s));
    return std::unexpected(description(code));
  }
  return EcouteLocale(static_cast<std::intptr_t>(s), port);
}

}  // namespace brisel::plateforme
