// Les signatures sous Windows : libsodium n'y est pas encore livré (il viendra en DLL avec
// l'installateur). D'ici là, aucune signature n'est tenue pour bonne : la mise à jour du
// launcher refuse tout paquet plutôt que d'en accepter un qu'elle n'a pas vérifié.

#include "plateforme/signature.hpp"

namespace brisel::plateforme {

bool verifier_ed25519(std::span<const std::uint8_t>, std::span<const std::uint8_t, 64>,
                      std::span<const std::uint8_t, 32>) {
  return false;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t>) {
  // Sans effet sur l'issue : la vérification qui suit refuse toujours.
  return {};
}

}  // namespace brisel::plateforme
