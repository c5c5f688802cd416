#include "plateforme/ecoute_locale.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace brisel::plateforme {
namespace {

using Horloge = std::chrono::steady_clock;

std::string description(int numero) {
  return std::generic_category().message(numero);
}

int descripteur(std::intptr_t socket) {
  return static_cast<int>(socket);
}

// Ce qu'il reste d'une échéance, en millisecondes pour poll (jamais négatif).
int restant(Horloge::time_point echeance) {
  const auto reste =
      std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
  return reste <= 0 ? 0 : static_cast<int>(std::min<long long>(reste, 1 << 30));
}

// Attend que le descripteur soit prêt ; faux si l'échéance passe avant.
std::expected<bool, std::string> attendre(int fd, short evenement, Horloge::time_point echeance) {
  for (;;) {
    pollfd attente{fd, evenement, 0};
    const int pret = ::poll(&attente, 1, restant(echeance));
    if (pret > 0)
      return true;
    if (pret == 0)
      return false;
    if (errno != EINTR)
      return std::unexpected(description(errno));
  }
}

// Échecs d'accept qui ne disent rien de l'écoute elle-même : une connexion abandonnée avant
// d'être prise, un signal, ou une erreur du réseau que Linux remonte par accept et qu'il faut
// traiter comme « rien en attente ».
bool aucune_en_attente(int numero) {
  switch (numero) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void fermer_le_socket(std::intptr_t& socket) {
  if (socket >= 0) {
    ::close(descripteur(socket));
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
  if (m_socket < 0)
    return std::unexpected("connexion fermée");
  const auto echeance = Horloge::now() + delai;
  for (;;) {
    auto pret = attendre(descripteur(m_socket), POLLIN, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    if (!*pret)
      return std::optional<std::size_t>{};
    const ssize_t lus =
        ::recv(descripteur(m_socket), destination.data(), destination.size(), MSG_DONTWAIT);
    if (lus >= 0)
      return std::optional<std::size_t>{static_cast<std::size_t>(lus)};
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(description(errno));
  }
}

std::expected<void, std::string> ConnexionLocale::ecrire(std::string_view octets,
                                                         std::chrono::milliseconds delai) {
  if (m_socket < 0)
    return std::unexpected("connexion fermée");
  const auto echeance = Horloge::now() + delai;
  while (!octets.empty()) {
    // MSG_NOSIGNAL : un pair parti donne EPIPE plutôt qu'un SIGPIPE qui tuerait le processus.
    const ssize_t ecrits =
        ::send(descripteur(m_socket), octets.data(), octets.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (ecrits >= 0) {
      octets.remove_prefix(static_cast<std::size_t>(ecrits));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return std::unexpected(description(errno));
    auto pret = attendre(descripteur(m_socket), POLLOUT, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    if (!*pret)
      return std::unexpected("délai d'écriture dépassé");
  }
  return {};
}

std::expected<EcouteLocale, std::string> EcouteLocale::ouvrir(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(description(errno));
  std::intptr_t socket = fd;
  // Sans SO_REUSEADDR, la connexion que l'écoute précédente a close la première garderait le
  // port une minute (TIME_WAIT). Sous Linux, cela ne permet jamais de partager un port avec
  // une autre écoute.
  const int oui = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui) != 0) {
    const int numero = errno;
    fermer_le_socket(socket);
    return std::unexpected(description(numero));
  }
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(port);
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0 ||
      ::listen(fd, 16) != 0) {
    const int numero = errno;
    fermer_le_socket(socket);
    return std::unexpected(description(numero));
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
  if (m_socket < 0)
    return std::unexpected("écoute fermée");
  const int fd = descripteur(m_socket);
  const int drapeaux = ::fcntl(fd, F_GETFL);
  if (drapeaux < 0 || ::fcntl(fd, F_SETFL, drapeaux | O_NONBLOCK) != 0)
    return std::unexpected(description(errno));
  return {};
}

std::expected<std::optional<ConnexionLocale>, std::string> EcouteLocale::accepter() {
  if (m_socket < 0)
    return std::unexpected("écoute fermée");
  sockaddr_storage adresse{};
  socklen_t longueur = sizeof adresse;
  const int fd = ::accept4(descripteur(m_socket), reinterpret_cast<sockaddr*>(&adresse), &longueur,
                           SOCK_CLOEXEC);
  if (fd < 0) {
    if (aucune_en_attente(errno))
      return std::optional<ConnexionLocale>{};
    return std::unexpected(description(errno));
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
  return std::optional<ConnexionLocale>{ConnexionLocale(fd, pair)};
}

}  // namespace brisel::plateforme
