#pragma once
// La vérification et la réparation du jeu installé : chaque fichier est relu et comparé au
// manifeste quoi que disent sa taille et sa date, et seuls les fichiers abîmés ou manquants
// sont téléchargés, par le dossier temporaire, la permutation et la reprise d'une mise à jour.
// Elle prend le garde et le verrou d'une mise à jour, et la pause l'arrête de même. Bloquant
// (réseau, disque) : depuis un fil de travail.

#include <cstdint>
#include <expected>
#include <string>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "mise_a_jour/mise_a_jour.hpp"

namespace brisel {

// Le résultat : la version installée après la réparation, les fichiers remplacés et les octets
// téléchargés (zéro et zéro pour un jeu intact, qui n'est pas touché).
struct RapportDeReparation {
  std::string version;
  std::uint64_t fichiers_repares = 0;
  std::uint64_t octets_telecharges = 0;

  bool operator==(const RapportDeReparation&) const = default;
};

[[nodiscard]] Json en_json(const RapportDeReparation& rapport);

// Échecs comme ceux de `mettre_a_jour_le_jeu` : MANIFESTE_INJOIGNABLE, la pause, ou un message
// (« Une mise à jour est déjà en cours. » pendant une autre course).
[[nodiscard]] std::expected<RapportDeReparation, EchecDeMiseAJour> reparer_le_jeu(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer);

// La commande `reparer_le_jeu` de la page, sans arguments, asynchrone ; ses événements sont
// ceux de la mise à jour.
[[nodiscard]] Commande commande_de_reparation();

}  // namespace brisel
