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

// Le remplacement d'un fichier qu'on possède (réglages, état, marqueur) : tout le contenu écrit
// sous un nom de travail unique du même dossier (`nom_de_travail`), mis sur le disque, puis
// renommé en `chemin` ; sous Linux, le dossier est ensuite mis sur le disque à son tour. Un
// lecteur voit l'ancien contenu ou le nouveau, jamais un mélange ; deux écrivains à la fois ne
// publient jamais les octets l'un de l'autre. Les noms de travail qu'un écrivain tué a laissés
// pour ce même fichier sont retirés d'abord (jamais celui d'un écrivain vivant, jamais un autre
// fichier). Après un échec, le nom de travail est retiré ; un échec de la mise sur le disque du
// dossier survient après le renommage : le nouveau contenu est alors en place, mais rien ne
// garantit qu'il survive à une coupure.
[[nodiscard]] std::expected<void, Erreur> ecrire_par_renommage(const std::filesystem::path& chemin,
                                                               std::string_view contenu);

// Le nom de travail d'un remplacement de `nom` : `nom` + « .tmp- » + seize chiffres
// hexadécimaux tirés au hasard.
[[nodiscard]] std::expected<std::string, Erreur> nom_de_travail(std::string_view nom);

// Ce nom est-il un nom de travail d'un remplacement de `nom` ? Pure.
[[nodiscard]] bool est_un_nom_de_travail(std::string_view candidat, std::string_view nom);

// Met sur le disque les entrées du dossier (noms créés, renommés, retirés) : sous Linux un
// fsync du dossier ; sous Windows les renommages sont déjà écrits au travers, rien de plus.
[[nodiscard]] std::expected<void, Erreur> mettre_le_dossier_sur_le_disque(
    const std::filesystem::path& dossier);

// Lit le fichier par blocs de `taille_de_bloc` octets ; `recevoir` rend faux pour arrêter.
[[nodiscard]] std::expected<void, Erreur> lire_par_blocs(
    const std::filesystem::path& chemin, std::size_t taille_de_bloc,
    const std::function<bool(std::span<const char>)>& recevoir);

}  // namespace brisel::plateforme
