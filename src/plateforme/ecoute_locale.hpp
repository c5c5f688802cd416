#pragma once
// L'écoute locale : un petit serveur TCP sur 127.0.0.1 (IPv4 seulement), où le navigateur
// rapporte la réponse d'une autorisation. Sous Linux les sockets POSIX, sous Windows Winsock.
//
// Une écoute et ses connexions appartiennent à un seul fil. Tout est fermé à la destruction,
// sur tous les chemins. Aucune règle du protocole ici : le coeur juge les pairs et les
// requêtes ; la plateforme ne fait qu'ouvrir, accepter, lire et écrire, sans jamais bloquer
// au-delà du délai qu'on lui donne.
//
// Les sockets ne passent pas aux programmes lancés ensuite (le navigateur en est un).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisel::plateforme {

// L'adresse d'un pair telle que le système la donne.
struct AdresseDuPair {
  enum class Famille { ipv4, ipv6, autre };
  Famille famille = Famille::autre;
  // Les 4 premiers octets pour IPv4, les 16 pour IPv6, dans l'ordre du réseau.
  std::array<std::uint8_t, 16> octets{};
};

class ConnexionLocale {
 public:
  ConnexionLocale(ConnexionLocale&& autre) noexcept;
  ConnexionLocale& operator=(ConnexionLocale&& autre) noexcept;
  ConnexionLocale(const ConnexionLocale&) = delete;
  ConnexionLocale& operator=(const ConnexionLocale&) = delete;
  ~ConnexionLocale();

  [[nodiscard]] const AdresseDuPair& pair() const { return m_pair; }

  // Lit au plus `destination.size()` octets en attendant au plus `delai`. Rend le nombre lu
  // (0 : le pair a fini d'écrire), rien quand le délai passe sans donnée, ou la description
  // de l'échec.
  [[nodiscard]] std::expected<std::optional<std::size_t>, std::string> lire(
      std::span<char> destination, std::chrono::milliseconds delai);

  // Écrit tout en attendant au plus `delai` au total. Un pair parti ne tue pas le processus.
  [[nodiscard]] std::expected<void, std::string> ecrire(std::string_view octets,
                                                        std::chrono::milliseconds delai);

  // Ferme la connexion (la destruction le fait aussi).
  void fermer();

 private:
  friend class EcouteLocale;
  ConnexionLocale(std::intptr_t socket, AdresseDuPair pair) : m_socket(socket), m_pair(pair) {}

  std::intptr_t m_socket = -1;
  AdresseDuPair m_pair;
};

class EcouteLocale {
 public:
  // Écoute sur 127.0.0.1 au port donné. L'échec (port pris, le plus souvent) rend la
  // description du système. Un port tenu par une autre écoute n'est jamais partagé ; un port
  // que seule une connexion close garde encore (TIME_WAIT) est repris.
  [[nodiscard]] static std::expected<EcouteLocale, std::string> ouvrir(std::uint16_t port);

  EcouteLocale(EcouteLocale&& autre) noexcept;
  EcouteLocale& operator=(EcouteLocale&& autre) noexcept;
  EcouteLocale(const EcouteLocale&) = delete;
  EcouteLocale& operator=(const EcouteLocale&) = delete;
  ~EcouteLocale();

  [[nodiscard]] std::uint16_t port() const { return m_port; }

  // Rend `accepter` non bloquant.
  [[nodiscard]] std::expected<void, std::string> rendre_non_bloquante();

  // Une connexion en attente, ou rien si aucune n'attend (une connexion abandonnée par son
  // pair avant d'être prise compte comme aucune). L'échec rend la description du système.
  [[nodiscard]] std::expected<std::optional<ConnexionLocale>, std::string> accepter();

  // Ferme l'écoute : plus rien n'est accepté (la destruction le fait aussi).
  void fermer();

 private:
  EcouteLocale(std::intptr_t socket, std::uint16_t port) : m_socket(socket), m_port(port) {}

  std::intptr_t m_socket = -1;
  std::uint16_t m_port = 0;
};

}  // namespace brisel::plateforme
