#pragma once
// Le passage entre un texte UTF-8 et un chemin natif, dans les deux sens. Partout où un chemin
// rencontre du texte (réglages, manifeste, messages, page), c'est ici qu'il passe : sous Linux
// les octets tels quels, sous Windows de l'UTF-8 vers l'UTF-16 et retour, jamais la page de
// code héritée du système.

#include <filesystem>
#include <string>
#include <string_view>

#include "commun/texte.hpp"

namespace brisel::plateforme {

// Le chemin natif que désigne ce texte UTF-8.
[[nodiscard]] std::filesystem::path chemin_depuis_texte(std::string_view texte);

// Le texte d'un chemin natif. Sous Linux, les octets du système tels quels, qui ne sont pas
// forcément de l'UTF-8 valide : l'appelant remplace ce qui ne l'est pas avant de l'afficher,
// ou compare les octets quand il cherche un nom exact.
[[nodiscard]] std::string texte_du_chemin(const std::filesystem::path& chemin);

// Le texte d'un chemin pour un message : ce qui n'est pas de l'UTF-8 valide y est remplacé.
[[nodiscard]] inline std::string texte_lisible(const std::filesystem::path& chemin) {
  return texte::remplacer_invalides(texte_du_chemin(chemin));
}

}  // namespace brisel::plateforme
