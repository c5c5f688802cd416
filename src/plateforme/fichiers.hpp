#pragma once
// Le contenu entier d'un fichier : le lire (d'un coup ou par blocs), l'écrire, le remplacer.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Lit tout le fichier, liens suivis, s'il est un fichier ordinaire (jugé sur le fichier ouvert,
// sans jamais bloquer à l'ouverture : un tube est refusé avec le genre `pas_un_fichier`) d'au
// plus `taille_max` octets (au-delà : `trop_grand`, sans rien lire de plus).
[[nodiscard]] std::expected<std::string, Erreur> lire_fichier(const std::filesystem::path& chemin,
                                                              std::uint64_t taille_max);

// Crée le fichier, puis y écrit tout le contenu et le met sur le disque. Ce qui occupait déjà
// ce nom (fichier, lien symbolique ou en dur, tube, dossier vide) est d'abord retiré sans être
// suivi : rien n'est jamais écrit au travers d'un lien.
[[nodiscard]] std::expected<void, Erreur> ecrire_fichier(const std::filesystem::path& chemin,
                                                         std::string_view contenu);

// Le remplacement d'un fichier qu'on possède (réglages, état) : tout le contenu écrit sous
// `temporaire` par `ecrire_fichier`, puis renommé en `chemin`. Un lecteur voit l'ancien
// contenu ou le nouveau, jamais un mélange. Un temporaire laissé par un renommage raté n'est
// pas retiré.
[[nodiscard]] std::expected<void, Erreur> ecrire_par_renommage(
    const std::filesystem::path& chemin, const std::filesystem::path& temporaire,
    std::string_view contenu);

// Lit le fichier par blocs de `taille_de_bloc` octets ; `recevoir` rend faux pour arrêter.
[[nodiscard]] std::expected<void, Erreur> lire_par_blocs(
    const std::filesystem::path& chemin, std::size_t taille_de_bloc,
    const std::function<bool(std::span<const char>)>& recevoir);

}  // namespace brisel::plateforme
