#pragma once
// Le résolveur de noms du système. Bloque le temps de la résolution : appelé depuis un fil de
// travail.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::plateforme {

// La première adresse IPv4 que le résolveur donne pour ce nom et ce port, en forme pointée
// (203.0.113.7). Rien quand le nom ne donne que des adresses IPv6 ; l'erreur est la
// description du résolveur quand la résolution échoue.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> premiere_adresse_ipv4(
    std::string_view nom, int port);

}  // namespace brisel::plateforme
