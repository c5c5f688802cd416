#pragma once
// Le contenu embarqué de la page : chaque fichier de page/, compressé en gzip à la
// construction, retrouvé par son chemin relatif et décompressé à la demande. Aucune lecture
// du disque ni du réseau : la page se montre telle qu'elle a été construite.

#include <glib.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brisel::coquille {

struct FichierEmbarque {
  std::string_view chemin;  // relatif à page/, séparé par "/", sans "/" en tête
  const unsigned char* donnees;
  std::size_t taille_compressee;
  std::size_t taille;
};

// La table produite par la construction, triée par chemin.
[[nodiscard]] std::span<const FichierEmbarque> contenu_embarque();

[[nodiscard]] const FichierEmbarque* trouver_fichier(std::string_view chemin);

// Le type de contenu servi pour un chemin, d'après son extension.
[[nodiscard]] std::string_view type_de_contenu(std::string_view chemin);

// Les octets d'origine du fichier. Refuse un contenu dont la taille décompressée n'est pas
// celle mesurée à la construction.
[[nodiscard]] std::expected<GBytes*, std::string> decompresser(const FichierEmbarque& fichier);

}  // namespace brisel::coquille
