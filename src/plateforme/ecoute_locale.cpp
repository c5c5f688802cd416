// L'écoute locale, commune aux systèmes : la propriété des sockets (déplacement, fermeture) et
// les lectures et écritures bornées par leur délai. Les appels au système eux-mêmes sont ceux
// d'ecoute_locale_systeme.hpp, et l'ouverture de l'écoute, propre à chacun, est dans son dossier.

#include "plateforme/ecoute_locale.hpp"

#include <algorithm>
#include <utility>

#include "plateforme/ecoute_locale_systeme.hpp"

namespace brisel::plateforme {

namespace systeme = systeme_d_ecoute;
using Genre = systeme::Empechement::Genre;

int systeme_d_ecoute::restant(Horloge::time_point echeance) {
  // Rounds up so that 0.4 ms left gives 1, and 0 means the deadline is really reached. The cap is
  // applied before the conversion, so a very distant deadline still fits in an int.
  const auto reste =
      std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
  return reste <= 0 ? 0 : static_cast<int>(std::min<long long>(reste, 1 << 30));
}

// The source is left without a socket, so its destructor closes nothing and the handle keeps a
// single owner.
ConnexionLocale::ConnexionLocale(ConnexionLocale&& autre) noexcept
    : m_socket(std::exchange(autre.m_socket, systeme::aucun_socket)), m_pair(autre.m_pair) {}

ConnexionLocale& ConnexionLocale::operator=(ConnexionLocale&& autre) noexcept {
  // Without this test, assigning an object to itself would close the very socket it is meant to
  // keep.
  if (this != &autre) {
    fermer();
    m_socket = std::exchange(autre.m_socket, systeme::aucun_socket);
    m_pair = autre.m_pair;
  }
  return *this;
}

ConnexionLocale::~ConnexionLocale() {
  fermer();
}

// The field is emptied before the system call, so calling this again, or destroying the object
// afterwards, cannot close the same handle twice.
void ConnexionLocale::fermer() {
  if (m_socket != systeme::aucun_socket)
    systeme::fermer(std::exchange(m_socket, systeme::aucun_socket));
}

std::expected<std::optional<std::size_t>, std::string> ConnexionLocale::lire(
    std::span<char> destination, std::chrono::milliseconds delai) {
  if (m_socket == systeme::aucun_socket)
    return std::unexpected("connexion fermée");
  // The deadline is fixed once, outside the loop: each new attempt gets only the time left, not a
  // fresh delay.
  const auto echeance = systeme::Horloge::now() + delai;
  for (;;) {
    auto pret = systeme::attendre(m_socket, systeme::Attente::lecture, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    if (!*pret)
      return std::optional<std::size_t>{};
    auto lus = systeme::recevoir(m_socket, destination);
    // A count of 0 goes out as a present value, which keeps the peer's end of writing distinct
    // from the empty optional of an expired delay.
    if (lus)
      return std::optional<std::size_t>{*lus};
    // Only a real failure leaves the loop; any other kind goes back to waiting for data under the
    // same deadline.
    if (lus.error().genre == Genre::echec)
      return std::unexpected(std::move(lus.error().message));
  }
}

std::expected<void, std::string> ConnexionLocale::ecrire(std::string_view octets,
                                                         std::chrono::milliseconds delai) {
  if (m_socket == systeme::aucun_socket)
    return std::unexpected("connexion fermée");
  const auto echeance = systeme::Horloge::now() + delai;
  // Sending comes before waiting, so the wait happens only when the socket cannot take more. Empty
  // text succeeds without any send.
  while (!octets.empty()) {
    auto ecrits = systeme::envoyer(m_socket, octets);
    if (ecrits) {
      // A send may take only part of the text: if 300 of 1000 bytes leave, the next turn offers
      // the remaining 700.
      octets.remove_prefix(*ecrits);
      continue;
    }
    if (ecrits.error().genre == Genre::interrompu)
      continue;
    if (ecrits.error().genre == Genre::echec)
      return std::unexpected(std::move(ecrits.error().message));
    auto pret = systeme::attendre(m_socket, systeme::Attente::ecriture, echeance);
    if (!pret)
      return std::unexpected(pret.error());
    // Part of the text may already have left by now, and the error does not say how much, so
    // sending everything again on this connection could duplicate bytes.
    if (!*pret)
      return std::unexpected("délai d'écriture dépassé");
  }
  return {};
}

EcouteLocale::EcouteLocale(EcouteLocale&& autre) noexcept
    : m_socket(std::exchange(autre.m_socket, systeme::aucun_socket)), m_port(autre.m_port) {}

EcouteLocale& EcouteLocale::operator=(EcouteLocale&& autre) noexcept {
  if (this != &autre) {
    // Releases the socket held so far before taking the other one; overwriting the field directly
    // would lose the only handle to it.
    fermer();
    m_socket = std::exchange(autre.m_socket, systeme::aucun_socket);
    m_port = autre.m_port;
  }
  return *this;
}

EcouteLocale::~EcouteLocale() {
  fermer();
}

void EcouteLocale::fermer() {
  if (m_socket != systeme::aucun_socket)
    systeme::fermer(std::exchange(m_socket, systeme::aucun_socket));
}

std::expected<void, std::string> EcouteLocale::rendre_non_bloquante() {
  if (m_socket == systeme::aucun_socket)
    return std::unexpected("écoute fermée");
  return systeme::rendre_non_bloquant(m_socket);
}

std::expected<std::optional<ConnexionLocale>, std::string> EcouteLocale::accepter() {
  if (m_socket == systeme::aucun_socket)
    return std::unexpected("écoute fermée");
  auto acceptee = systeme::accepter(m_socket);
  if (!acceptee)
    return std::unexpected(std::move(acceptee.error()));
  // Nobody waiting is a success holding an empty optional, so callers must test both levels before
  // using the connection.
  if (!*acceptee)
    return std::optional<ConnexionLocale>{};
  // From here the new object owns the raw socket and will close it; its constructor is private,
  // open to this class through friendship.
  return std::optional<ConnexionLocale>{ConnexionLocale((*acceptee)->socket, (*acceptee)->pair)};
}

}  // namespace brisel::plateforme
