#pragma once
// Les appels au système sur lesquels repose l'écoute locale commune (ecoute_locale.cpp) : un jeu
// par système, dans posix/ et windows/, réservé à ces implémentations. Aucun n'attend : les
// attentes, bornées par une échéance, passent toutes par `attendre`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/ecoute_locale.hpp"

namespace brisel::plateforme::systeme_d_ecoute {

using Horloge = std::chrono::steady_clock;

// Un socket fermé, ou jamais ouvert (INVALID_SOCKET de Winsock compris).
inline constexpr std::intptr_t aucun_socket = -1;

// Ce qui empêche un envoi ou une réception sans attente d'aboutir.
struct Empechement {
  enum class Genre {
    interrompu,  // un signal : l'appel se refait aussitôt
    pas_pret,    // rien à lire, ou plus de place pour écrire : attendre le socket
    echec,
  };
  Genre genre = Genre::echec;
  std::string message;  // la description du système, pour un échec
};

enum class Attente { lecture, ecriture };

// Les millisecondes qui restent avant l'échéance, jamais négatives.
[[nodiscard]] int restant(Horloge::time_point echeance);

// Attend que le socket soit prêt ; faux si l'échéance passe avant.
[[nodiscard]] std::expected<bool, std::string> attendre(std::intptr_t socket, Attente attente,
                                                        Horloge::time_point echeance);

// Reçoit ce qui est déjà arrivé (0 : le pair a fini d'écrire).
[[nodiscard]] std::expected<std::size_t, Empechement> recevoir(std::intptr_t socket,
                                                               std::span<char> destination);

// Envoie ce qui trouve place tout de suite. Un pair parti est un échec, jamais un signal.
[[nodiscard]] std::expected<std::size_t, Empechement> envoyer(std::intptr_t socket,
                                                              std::string_view octets);

[[nodiscard]] std::expected<void, std::string> rendre_non_bloquant(std::intptr_t socket);

struct Acceptee {
  std::intptr_t socket = aucun_socket;
  AdresseDuPair pair;
};

// Une connexion en attente, qui ne passe pas aux programmes lancés ensuite ; rien si aucune
// n'attend (ou si son pair l'a abandonnée avant qu'elle soit prise).
[[nodiscard]] std::expected<std::optional<Acceptee>, std::string> accepter(std::intptr_t ecoute);

void fermer(std::intptr_t socket);

// Le pair d'une adresse du système : les deux systèmes nomment de même leurs structures
// (sockaddr_storage, sockaddr_in, sockaddr_in6), chacun les passe ici avec ses familles.
template <typename Ipv4, typename Ipv6, typename Stockage>
AdresseDuPair pair_depuis(const Stockage& adresse, int famille_ipv4, int famille_ipv6) {
  AdresseDuPair pair;
  if (adresse.ss_family == famille_ipv4) {
    pair.famille = AdresseDuPair::Famille::ipv4;
    std::memcpy(pair.octets.data(), &reinterpret_cast<const Ipv4*>(&adresse)->sin_addr, 4);
  } else if (adresse.ss_family == famille_ipv6) {
    pair.famille = AdresseDuPair::Famille::ipv6;
    std::memcpy(pair.octets.data(), &reinterpret_cast<const Ipv6*>(&adresse)->sin6_addr, 16);
  }
  return pair;
}

}  // namespace brisel::plateforme::systeme_d_ecoute
