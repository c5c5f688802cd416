#pragma once
// Le contenu embarqué de la page : chaque fichier de page/, compressé en gzip à la
// construction, retrouvé par son chemin relatif et décompressé à la demande. Aucune lecture
// du disque ni du réseau : la page se montre telle qu'elle a été construite. Commun à tous les
// moteurs : un moteur ne fait que remettre à sa vue la réponse préparée ici.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
[[nodiscard]] std::expected<std::string, std::string> decompresser(const FichierEmbarque& fichier);

struct EnTete {
  std::string_view nom;
  std::string valeur;
};

// Ce que le schéma de l'origine répond à une adresse : un statut, un type et un corps, avec
// les en-têtes à poser tels quels (la politique de sécurité comprise).
struct ReponseDeContenu {
  int statut = 200;
  std::string_view raison;
  std::string_view type;
  std::string corps;
  std::vector<EnTete> en_tetes;
};

// La réponse à une adresse de l'origine : le fichier embarqué, 404 pour un chemin qui n'en
// désigne aucun, 500 pour un contenu abîmé (les deux signalés sur la sortie d'erreur).
[[nodiscard]] ReponseDeContenu servir_le_contenu(std::string_view adresse,
                                                 std::string_view politique);

}  // namespace brisel::coquille
