// L'écoute locale sous Linux : les sockets POSIX, IPv4 127.0.0.1 seulement. Les sockets naissent
// avec SOCK_CLOEXEC ; les attentes passent par poll, bornées par l'échéance.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plateforme/ecoute_locale.hpp"
#include "plateforme/ecoute_locale_systeme.hpp"

namespace brisel::plateforme {
namespace {

using Genre = systeme_d_ecoute::Empechement::Genre;

std::string description(int numero) {
  return std::generic_category().message(numero);
}

int descripteur(std::intptr_t socket) {
  return static_cast<int>(socket);
}

// L'empêchement d'un envoi ou d'une réception sans attente, d'après errno.
systeme_d_ecoute::Empechement empechement(int numero) {
  if (numero == EINTR)
    return {Genre::interrompu, {}};
  if (numero == EAGAIN || numero == EWOULDBLOCK)
    return {Genre::pas_pret, {}};
  return {Genre::echec, description(numero)};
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

}  // namespace

namespace systeme_d_ecoute {

std::expected<bool, std::string> attendre(std::intptr_t socket, Attente attente,
                                          Horloge::time_point echeance) {
  const short evenement = attente == Attente::lecture ? POLLIN : POLLOUT;
  for (;;) {
    pollfd pret_ou_non{descripteur(socket), evenement, 0};
    const int pret = ::poll(&pret_ou_non, 1, restant(echeance));
    if (pret > 0)
      return true;
    if (pret == 0)
      return false;
    if (errno != EINTR)
      return std::unexpected(description(errno));
  }
}

std::expected<std::size_t, Empechement> recevoir(std::intptr_t socket,
                                                 std::span<char> destination) {
  const ssize_t lus =
      ::recv(descripteur(socket), destination.data(), destination.size(), MSG_DONTWAIT);
  if (lus >= 0)
    return static_cast<std::size_t>(lus);
  return std::unexpected(empechement(errno));
}

std::expected<std::size_t, Empechement> envoyer(std::intptr_t socket, std::string_view octets) {
  // MSG_NOSIGNAL : un pair parti donne EPIPE plutôt qu'un SIGPIPE qui tuerait le processus.
  const ssize_t ecrits =
      ::send(descripteur(socket), octets.data(), octets.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (ecrits >= 0)
    return static_cast<std::size_t>(ecrits);
  return std::unexpected(empechement(errno));
}

std::expected<void, std::string> rendre_non_bloquant(std::intptr_t socket) {
  const int fd = descripteur(socket);
  const int drapeaux = ::fcntl(fd, F_GETFL);
  if (drapeaux < 0 || ::fcntl(fd, F_SETFL, drapeaux | O_NONBLOCK) != 0)
    return std::unexpected(description(errno));
  return {};
}

std::expected<std::optional<Acceptee>, std::string> accepter(std::intptr_t ecoute) {
  sockaddr_storage adresse{};
  socklen_t longueur = sizeof adresse;
  const int fd = ::accept4(descripteur(ecoute), reinterpret_cast<sockaddr*>(&adresse), &longueur,
                           SOCK_CLOEXEC);
  if (fd < 0) {
    if (aucune_en_attente(errno))
      return std::optional<Acceptee>{};
    return std::unexpected(description(errno));
  }
  return Acceptee{fd, pair_depuis<sockaddr_in, sockaddr_in6>(adresse, AF_INET, AF_INET6)};
}

void fermer(std::intptr_t socket) {
  ::close(descripteur(socket));
}

}  // namespace systeme_d_ecoute

std::expected<EcouteLocale, std::string> EcouteLocale::ouvrir(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(description(errno));
  // Sans SO_REUSEADDR, la connexion que l'écoute précédente a close la première garderait le
  // port une minute (TIME_WAIT). Sous Linux, cela ne permet jamais de partager un port avec
  // une autre écoute.
  const int oui = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui) != 0) {
    const int numero = errno;
    systeme_d_ecoute::fermer(fd);
    return std::unexpected(description(numero));
  }
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(port);
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0 ||
      ::listen(fd, 16) != 0) {
    const int numero = errno;
    systeme_d_ecoute::fermer(fd);
    return std::unexpected(description(numero));
  }
  return EcouteLocale(fd, port);
}

}  // namespace brisel::plateforme
