// Les signatures par libsodium : la bibliothèque de Debian sous Linux, la DLL de son paquet
// NuGet sous Windows ; la même interface, donc le même code.

#include <sodium.h>

#include "plateforme/signature.hpp"

namespace brisel::plateforme {
namespace {

// sodium_init est sûr à appeler de plusieurs fils et plusieurs fois ; un échec laisse la
// bibliothèque inutilisable, et aucune signature ne passe alors.
bool pret() {
  static const bool initialise = sodium_init() >= 0;
  return initialise;
}

}  // namespace

std::expected<void, std::string> verification_possible() {
  if (!pret())
    return std::unexpected(std::string("libsodium n'a pas pu s'initialiser"));
  return {};
}

bool verifier_ed25519(std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t, 64> signature,
                      std::span<const std::uint8_t, 32> cle_publique) {
  if (!pret())
    return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     cle_publique.data()) == 0;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> octets) {
  std::array<std::uint8_t, 64> empreinte{};
  if (pret())
    crypto_generichash(empreinte.data(), empreinte.size(), octets.data(), octets.size(), nullptr,
                       0);
  return empreinte;
}

}  // namespace brisel::plateforme
