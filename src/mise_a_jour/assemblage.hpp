#pragma once
// L'assemblage d'un fichier changé à partir de sa version installée : la liste de blocs que
// publie la version (taille et empreinte vérifiées), la même découpe du fichier installé, chaque
// bloc retrouvé (même empreinte, même longueur, où qu'il soit) copié, et seuls les octets qui
// manquent demandés à l'hôte, par plages d'un seul tenant (les blocs voisins réunis).
//
// Le nouveau fichier s'écrit dans l'ordre dans le fichier de travail, haché au passage ; son
// empreinte entière reste seule juge. Tout écart (liste absente, refusée ou fausse, hôte qui
// ignore les plages ou en rend une autre, empreinte finale fausse, fichier installé illisible)
// rend la main pour le téléchargement entier, sans rien laisser au nom de travail. Une course
// tuée en plein assemblage laisse un fichier de travail que la suivante réécrit de zéro.
//
// Bloquant : à n'appeler que depuis un fil de travail de la mise à jour.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mise_a_jour/blocs.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/telechargement.hpp"
#include "plateforme/ecriture.hpp"

namespace brisel {

// Pour chaque bloc d'une liste, dans son ordre, la position dans le fichier installé d'un bloc
// de même empreinte et de même longueur, ou `aucune_position` ; et les octets ainsi retrouvés.
inline constexpr std::uint64_t aucune_position = ~std::uint64_t{0};
struct BlocsRetrouves {
  std::vector<std::uint64_t> sources;
  std::uint64_t octets = 0;
};

// Coupe le fichier installé (de cette taille) comme l'éditeur coupe, en `tranches` morceaux
// coupés sur autant de fils (0 : selon sa taille et les coeurs), et retrouve les blocs de la
// liste. Chaque position rendue porte exactement le bloc, quel que soit le découpage en tranches.
[[nodiscard]] std::expected<BlocsRetrouves, std::string> retrouver_les_blocs(
    const std::filesystem::path& ancien, std::uint64_t taille, const std::vector<Bloc>& blocs,
    std::size_t tranches = 0);

// Ce qui reste de l'assemblage : le fichier de travail complet et vérifié (fermé, à renommer),
// ou le téléchargement entier à faire.
enum class IssueDeLAssemblage { assemble, repli };

// Assemble `fichier` dans `travail` à partir de sa version installée `ancien`, ou rend la main
// (le pourquoi va au journal). La mémoire : la liste (au plus 64 Mio de texte), un index de
// huit octets par bloc, et au plus quatre morceaux de 1 Mio reçus d'avance. La progression
// compte chaque octet écrit, copié ou reçu, au-delà de `compteurs.faits` ; `signale` reçoit le
// plus haut compte signalé, pour qu'un repli ne la fasse pas reculer. `arret` ou
// `arret_de_la_course`, devenu vrai, arrête l'assemblage entre deux écritures, en repli, et ses
// plages en vol, même sur un hôte muet.
[[nodiscard]] IssueDeLAssemblage assembler_par_blocs(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& ancien, const std::filesystem::path& travail,
    plateforme::Droits droits, const CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, std::uint64_t& signale,
    const std::atomic<bool>* arret = nullptr,
    const std::atomic<bool>* arret_de_la_course = nullptr);

}  // namespace brisel
