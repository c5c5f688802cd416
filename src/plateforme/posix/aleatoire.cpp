/*
 * Fills the caller's buffer with OpenSSL random bytes, or returns an error whose text comes from
 * OpenSSL's error queue.
 */
#include "plateforme/aleatoire.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace brisel::plateforme {

std::expected<void, std::string> octets_aleatoires(std::span<std::uint8_t> destination) {
  // An empty request succeeds without calling OpenSSL.
  if (destination.empty())
    return {};
  if (RAND_bytes(destination.data(), static_cast<int>(destination.size())) != 1) {
    char texte[256];
    ERR_error_string_n(ERR_get_error(), texte, sizeof texte);
    return std::unexpected(std::string("aléa indisponible : ") + texte);
  }
  return {};
}

}  // namespace brisel::plateforme
