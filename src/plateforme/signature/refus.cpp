// Les signatures d'une construction sans libsodium (Windows sans le paquet NuGet de sa DLL) :
// aucune n'est tenue pour bonne, et la raison est dite. La mise à jour du launcher refuse
// alors tout paquet plutôt que d'en installer un qu'elle n'a pas vérifié.

#include "plateforme/signature.hpp"

namespace brisel::plateforme {

std::expected<void, std::string> verification_possible() {
  return std::unexpected(
      std::string("construit sans libsodium, ce programme ne peut vérifier aucune signature"));
}

bool verifier_ed25519(std::span<const std::uint8_t>, std::span<const std::uint8_t, 64>,
                      std::span<const std::uint8_t, 32>) {
  return false;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t>) {
  // Sans effet sur l'issue : la vérification qui suit refuse toujours.
  return {};
}

}  // namespace brisel::plateforme
