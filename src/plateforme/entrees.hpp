#pragma once
// Ce qu'est une entrée du système de fichiers, et ce qu'on fait d'une entrée : la créer, la
// renommer, la lier, la lister, la supprimer.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Crée le dossier et tous ceux qui manquent au-dessus.
[[nodiscard]] std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier);

// Renomme en remplaçant la destination si elle existe.
[[nodiscard]] std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                                   const std::filesystem::path& vers);

// Ce qu'est une entrée du système de fichiers, lue sans suivre les liens. Un lien
// symbolique (sous Windows, un point d'analyse de type « substitut de nom ») est un `lien`,
// jamais ce qu'il désigne.
enum class GenreDEntree { absente, fichier, dossier, lien, autre };

struct EtatDEntree {
  GenreDEntree genre = GenreDEntree::absente;
  std::uint64_t taille = 0;
  // Dernière écriture, en nanosecondes depuis l'époque Unix.
  std::int64_t modifie_le_ns = 0;
};

// Secondes et nanosecondes depuis l'époque Unix en nanosecondes, bornées aux limites d'un
// entier signé de 64 bits (une date après 2262 ou avant 1678 ne déborde pas). Pure.
[[nodiscard]] std::int64_t nanosecondes_depuis_1970(std::int64_t secondes,
                                                    std::int64_t nanosecondes);

// Une entrée absente n'est pas une erreur : elle rend le genre `absente`.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_sans_suivre(
    const std::filesystem::path& chemin);

// Le genre de l'entrée, sans suivre de lien ; l'échec dit « lecture de <chemin> : <cause> ».
[[nodiscard]] std::expected<GenreDEntree, std::string> genre_sans_suivre(
    const std::filesystem::path& chemin);

// Un second nom pour le même contenu.
[[nodiscard]] std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                                      const std::filesystem::path& nouveau);

// L'état d'une entrée en suivant les liens : un lien vers un fichier est ce fichier ; un lien
// brisé est une entrée `absente`.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_en_suivant(
    const std::filesystem::path& chemin);

// Le chemin sans aucun lien : chaque lien symbolique qu'il traverse, le dernier composant
// compris, remplacé par ce qu'il désigne. Échoue si l'un d'eux ne mène nulle part.
[[nodiscard]] std::expected<std::filesystem::path, Erreur> chemin_sans_lien(
    const std::filesystem::path& chemin);

// Le système peut-il désigner ce chemin d'un seul tenant, son dernier nom allongé de `marge`
// octets (le suffixe d'un nom de travail) ? Longueur totale et longueur de chaque nom sous les
// limites du système ; au-delà, le genre `trop_grand` et les limites en clair. Pure.
[[nodiscard]] std::expected<void, Erreur> chemin_designable(const std::filesystem::path& chemin,
                                                            std::size_t marge);

// Les noms des entrées d'un dossier, sans « . » ni « .. », dans l'ordre du système. Ne suit
// pas les liens qu'il contient.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier);

// Supprime un fichier ou un lien (jamais ce qu'il désigne).
[[nodiscard]] std::expected<void, Erreur> supprimer_fichier(const std::filesystem::path& chemin);

// Supprime un dossier vide ; échoue s'il ne l'est pas. Sous Windows, c'est aussi ainsi que
// part une jonction ou un lien vers un dossier.
[[nodiscard]] std::expected<void, Erreur> supprimer_dossier_vide(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
