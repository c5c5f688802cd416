#pragma once
// Le plan de mise à jour : pour chaque fichier du manifeste, le reprendre de ce qui est
// installé ou le télécharger. Les fichiers sont reconnus par leur contenu, pas par leur nom :
// un fichier déplacé, ou présent sous plusieurs chemins, est repris sans téléchargement.
// Le plan ne fait que lire le disque. Bloquant (il peut lire de gros fichiers) : à appeler
// depuis un fil de travail.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jeu/etat_local.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "plateforme/empreinte.hpp"

namespace brisel {

// Le fichier installé `source` (dans le dossier du jeu) a le contenu du fichier `chemin`.
// `taille` et `modifie_le` sont ceux que l'état garantit pour la source : la pose les revoit,
// et relit le contenu s'ils ont changé depuis le plan.
struct Reprendre {
  std::string chemin;
  std::filesystem::path source;
  std::uint64_t taille = 0;
  std::uint64_t modifie_le = 0;
  // Une action se reconnaît à ce qu'elle fait ; la date n'est qu'une garantie à revoir.
  bool operator==(const Reprendre& autre) const {
    return chemin == autre.chemin && source == autre.source;
  }
};

struct Telecharger {
  std::string chemin;
  // Le fichier installé au même chemin, quand l'entrée nomme une liste de blocs : ses blocs
  // encore bons n'ont pas à être téléchargés. Rien n'en est lu par le plan ; l'assemblage
  // l'ouvre sans suivre de lien et l'empreinte finale juge le résultat.
  std::optional<std::filesystem::path> ancien;
  // Une action se reconnaît à ce qu'elle fait ; l'ancien fichier n'est qu'une aide.
  bool operator==(const Telecharger& autre) const { return chemin == autre.chemin; }
};

using ActionDuPlan = std::variant<Reprendre, Telecharger>;

struct PlanDeMiseAJour {
  std::vector<ActionDuPlan> actions;  // une par fichier du manifeste, dans son ordre
  std::uint64_t octets_a_telecharger = 0;
  // Vrai seulement si tout est en place à son propre chemin, et que l'état nomme la même
  // version et le même exécutable que le manifeste.
  bool deja_a_jour = false;
};

// La taille et la date d'un fichier posé dans le dossier temporaire, relevées quand son contenu
// a été vérifié : le scellement n'inscrit dans l'état que ce qui a été vérifié.
struct FichierVerifie {
  std::uint64_t taille = 0;
  std::uint64_t modifie_le = 0;
  bool operator==(const FichierVerifie&) const = default;
};

// Ce qu'un calcul a fait sur le disque, pour les essais et les bancs.
struct CompteursDuPlan {
  std::size_t etats_lus = 0;              // états d'entrées demandés (sans suivre les liens)
  std::size_t empreintes_calculees = 0;   // fichiers lus en entier
  std::size_t sous_dossiers_ouverts = 0;  // ouvertures de sous-dossiers pour y lire des états
};

// Au plus autant de fils pour lire des fichiers que de coeurs, et jamais plus que ceci : chacun
// tient un fichier ouvert, en plus des sous-dossiers que le plan garde ouverts.
inline constexpr std::size_t fils_d_empreinte_max = 16;

// Ce qu'une vérification demande au plan, sans ses actions.
struct BilanDuPlan {
  std::uint64_t octets_a_telecharger = 0;
  bool deja_a_jour = false;  // comme PlanDeMiseAJour::deja_a_jour
  // Par fichier du manifeste, dans son ordre : vrai quand il sera téléchargé.
  std::vector<bool> a_telecharger;
};

// Ce qui répond du contenu d'un fichier installé : la taille et la date que l'état garantit
// (une mise à jour), ou son empreinte seule, relue quoi qu'elles disent (une réparation, qui
// cherche justement ce qui a changé sans toucher à la date).
enum class LectureDuPlan { selon_l_etat, toujours_hacher };

// Ne rate jamais : un fichier installé douteux n'est simplement pas repris. Chaque chemin est
// lu au plus une fois par calcul ; selon l'état, un fichier dont la taille et la date de
// dernière écriture sont celles de l'état n'est pas lu du tout. Les fichiers à lire le sont sur
// tous les coeurs (au plus `fils_d_empreinte_max`), les plus gros d'abord. `arret`, devenu
// vrai, arrête les lectures en cours : ce qui n'a pas été lu n'est pas repris, et le plan ne
// vaut plus rien (l'appelant, qui a demandé l'arrêt, le jette).
[[nodiscard]] PlanDeMiseAJour calculer_plan(const Manifeste& manifeste,
                                            const std::filesystem::path& dossier,
                                            const std::optional<EtatLocal>& etat,
                                            CompteursDuPlan* compteurs = nullptr,
                                            LectureDuPlan lecture = LectureDuPlan::selon_l_etat,
                                            const std::atomic<bool>* arret = nullptr);

// Les mêmes décisions, lues et comptées de même, sans bâtir les actions : une vérification
// n'a pas à joindre un chemin complet par fichier repris.
[[nodiscard]] BilanDuPlan bilan_du_plan(const Manifeste& manifeste,
                                        const std::filesystem::path& dossier,
                                        const std::optional<EtatLocal>& etat,
                                        CompteursDuPlan* compteurs = nullptr);

}  // namespace brisel
