#include "plateforme/aleatoire.hpp"

#include <windows.h>
// Après windows.h, dont il prend les types.
#include <bcrypt.h>

#include <algorithm>

#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

std::expected<void, std::string> octets_aleatoires(std::span<std::uint8_t> destination) {
  // Par tranches : la longueur de BCryptGenRandom est un ULONG.
  std::size_t faits = 0;
  while (faits < destination.size()) {
    const ULONG tranche =
        static_cast<ULONG>(std::min<std::size_t>(destination.size() - faits, 1u << 30));
    const NTSTATUS statut = ::BCryptGenRandom(nullptr, destination.data() + faits, tranche,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (statut < 0)
      return std::unexpected("aléa indisponible : état " + std::to_string(statut));
    faits += tranche;
  }
  return {};
}

}  // namespace brisel::plateforme
