// L'écoute locale sous Windows : Winsock, IPv4 127.0.0.1 seulement.
//
// Les sockets sont créés non héritables (un navigateur lancé ensuite ne les reçoit pas) et
// l'écoute prend son port en exclusivité : aucun autre programme ne peut s'y lier en même
// temps pour voler le retour. Les attentes passent par WSAPoll, bornées par le délai.
//
// L'interface naît sur la branche de la connexion par Discord : tant qu'elle n'est pas là,
// ce fichier ne compile rien.
#if __has_include("plateforme/ecoute_locale.hpp")

#include <winsock2.h>
// Après winsock2.h, qui doit précéder windows.h.
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "plateforme/ecoute_locale.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

using Horloge = std::chrono::steady_clock;

std::string description(int code) {
  return windows::message_du_systeme(static_cast<DWORD>(code));
}

SOCKET socket_de(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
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

int restant(Horloge::time_point echeance) {
  const auto reste =
      std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
  return reste <= 0 ? 0 : static_cast<int>(std::min<long long>(reste, 1 << 30));
}

// Attend que le socket soit prêt ; faux si l'échéance passe avant.
std::expected<bool, std::string> attendre(SOCKET s, SHORT evenement, Horloge::time_point echeance) {
  WSAPOLLFD attente{s, evenement, 0};
  const int pret = ::WSAPoll(&attente, 1, restant(echeance));
  if (pret > 0)
    return true;
  if (pret == 0)
    return false;
  return std::unexpected(description(::WSAGetLastError()));
}

std::expected<void, std::string> non_bloquant(SOCKET s) {
  u_long oui = 1;
  if (::ioctlsocket(s, FIONBIO, &oui) != 0)
    return std::unexpected(description(::WSAGetLastError()));
  return {};
}

// Échecs d'accept qui ne disent rien de l'écoute : rien en attente, ou une connexion
// abandonnée par son pair avant d'être prise.
bool aucune_en_attente(int code) {
  return code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR ||
         code == WSAENETDOWN || code == WSAEHOSTUNREACH || code == WSAENETUNREACH;
}

void fermer_le_socket(std::intptr_t& socket) {
  if (socket != -1) {
    ::closesocket(socket_de(socket));
    socket = -1;
  }
}

}  // namespace

ConnexionLocale::ConnexionLocale(ConnexionLocale&& autre) noexcept
    : m_socket(std::exchange(autre.m_socket, -1)), m_pair(autre.m_pair) {}

ConnexionLocale& ConnexionLocale::operator=(ConnexionLocale&& autre) noexcept {
  if (this != &autre) {
    fermer();
    m_socket = std::exchange(autre.m_socket, -1);
    m_pair = autre.m_pair;
  }
  return *this;
}

ConnexionLocale::~ConnexionLocale() {
  fermer();
}

void ConnexionLocale::fermer() {
  fermer_le_socket(m_socket);
}

std::expected<std::optional<std::size_t>, std::string> ConnexionLocale::lire(
    std::span<char> destination, std::chrono::milliseconds delai) {
  if (m_socket == -1)
    return std::unexpected("connexion fermée");
  const auto echeance = Horloge::now() + delai;
  const int taille = static_cast<int>(std::min<std::size_t>(destination.size(), 1 << 30));
  for (;;) {
    auto pret = attendre(socket_de(m_socket), POLLRDNORM, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    if (!*pret)
      return std::optional<std::size_t>{};
    const int lus = ::recv(socket_de(m_socket), destination.data(), taille, 0);
    if (lus >= 0)
      return std::optional<std::size_t>{static_cast<std::size_t>(lus)};
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK && code != WSAEINTR)
      return std::unexpected(description(code));
  }
}

std::expected<void, std::string> ConnexionLocale::ecrire(std::string_view octets,
                                                         std::chrono::milliseconds delai) {
  if (m_socket == -1)
    return std::unexpected("connexion fermée");
  const auto echeance = Horloge::now() + delai;
  while (!octets.empty()) {
    // Windows n'a pas de SIGPIPE : un pair parti donne une erreur de send.
    const int ecrits = ::send(socket_de(m_socket), octets.data(),
                              static_cast<int>(std::min<std::size_t>(octets.size(), 1 << 30)), 0);
    if (ecrits >= 0) {
      octets.remove_prefix(static_cast<std::size_t>(ecrits));
      continue;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEINTR)
      continue;
    if (code != WSAEWOULDBLOCK)
      return std::unexpected(description(code));
    auto pret = attendre(socket_de(m_socket), POLLWRNORM, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    if (!*pret)
      return std::unexpected("délai d'écriture dépassé");
  }
  return {};
}

std::expected<EcouteLocale, std::string> EcouteLocale::ouvrir(std::uint16_t port) {
  if (auto pret = demarrer_winsock(); !pret)
    return std::unexpected(pret.error());
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return std::unexpected(description(::WSAGetLastError()));
  std::intptr_t socket = static_cast<std::intptr_t>(s);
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
    fermer_le_socket(socket);
    return std::unexpected(description(code));
  }
  return EcouteLocale(socket, port);
}

EcouteLocale::EcouteLocale(EcouteLocale&& autre) noexcept
    : m_socket(std::exchange(autre.m_socket, -1)), m_port(autre.m_port) {}

EcouteLocale& EcouteLocale::operator=(EcouteLocale&& autre) noexcept {
  if (this != &autre) {
    fermer();
    m_socket = std::exchange(autre.m_socket, -1);
    m_port = autre.m_port;
  }
  return *this;
}

EcouteLocale::~EcouteLocale() {
  fermer();
}

void EcouteLocale::fermer() {
  fermer_le_socket(m_socket);
}

std::expected<void, std::string> EcouteLocale::rendre_non_bloquante() {
  if (m_socket == -1)
    return std::unexpected("écoute fermée");
  return non_bloquant(socket_de(m_socket));
}

std::expected<std::optional<ConnexionLocale>, std::string> EcouteLocale::accepter() {
  if (m_socket == -1)
    return std::unexpected("écoute fermée");
  sockaddr_storage adresse{};
  int longueur = sizeof adresse;
  const SOCKET s = ::accept(socket_de(m_socket), reinterpret_cast<sockaddr*>(&adresse), &longueur);
  if (s == INVALID_SOCKET) {
    const int code = ::WSAGetLastError();
    if (aucune_en_attente(code))
      return std::optional<ConnexionLocale>{};
    return std::unexpected(description(code));
  }
  std::intptr_t socket = static_cast<std::intptr_t>(s);
  // La connexion ne passe pas non plus aux programmes lancés, et ses attentes sont bornées.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (auto pret = non_bloquant(s); !pret) {
    fermer_le_socket(socket);
    return std::unexpected(pret.error());
  }
  AdresseDuPair pair;
  if (adresse.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&adresse);
    pair.famille = AdresseDuPair::Famille::ipv4;
    std::memcpy(pair.octets.data(), &v4->sin_addr, 4);
  } else if (adresse.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&adresse);
    pair.famille = AdresseDuPair::Famille::ipv6;
    std::memcpy(pair.octets.data(), &v6->sin6_addr, 16);
  }
  return std::optional<ConnexionLocale>(ConnexionLocale(socket, pair));
}

}  // namespace brisel::plateforme

#endif
