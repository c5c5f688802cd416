#pragma once
// Le déplacement du jeu installé vers un autre dossier, choisi par le joueur. Sur un même volume
// c'est un renommage ; sinon une copie dans un dossier de travail voisin de la destination
// (« T.deplacement »), dont chaque fichier de la version est vérifié sur son empreinte, puis
// renommée en T ; le réglage passe alors à T, et l'ancienne copie est retirée. Les fichiers du
// joueur suivent le jeu.
//
// Un journal, « deplacement_du_jeu.json » à côté des réglages, est écrit (par renommage, mis sur
// le disque) avant que rien ne bouge et retiré à la toute fin : une course tuée à n'importe quel
// moment laisse un jeu entier dans l'un des deux dossiers, que la course suivante qui prend le
// verrou du dossier (mise à jour, désinstallation, déplacement) retrouve par le journal. Elle
// achève le déplacement quand T porte l'état (il n'y arrive qu'entier et vérifié), sinon elle
// retire la copie inachevée ; jamais deux copies ne restent. Avant elle, la première lecture du
// dossier par la page fait déjà pointer le réglage sur le jeu entier. Bloquant (disque) : depuis
// un fil de travail, sous le garde de la mise à jour.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "mise_a_jour/mise_a_jour.hpp"

namespace brisel {

// Le voisin de la destination où la copie s'assemble : parent de T, nom de T + ".deplacement".
inline constexpr std::string_view suffixe_du_dossier_de_deplacement = ".deplacement";
// Le nom du journal, dans le dossier des réglages.
inline constexpr std::string_view nom_du_journal_de_deplacement = "deplacement_du_jeu.json";
// L'étape des événements de progression d'un déplacement.
inline constexpr std::string_view etape_du_deplacement = "deplacement";

// Le chemin du journal, à côté de « reglages.json ».
[[nodiscard]] std::expected<std::filesystem::path, std::string> chemin_du_journal_de_deplacement();

// Le journal : les deux dossiers (cibles des liens résolues), le dossier de travail de la copie,
// le réglage avant et après, et le lien que désignait l'ancien réglage (vide sans lien). Des
// textes UTF-8, toutes les clés exigées, les clés inconnues ignorées.
struct JournalDeDeplacement {
  std::string source;
  std::string destination;
  std::string copie;
  std::string reglage_source;
  std::string reglage_destination;
  std::string lien_source;

  bool operator==(const JournalDeDeplacement&) const = default;
};

// Rien si le texte n'est pas un journal entier. Pures.
[[nodiscard]] std::optional<JournalDeDeplacement> journal_de_deplacement_depuis_texte(
    std::string_view texte);
[[nodiscard]] std::string journal_de_deplacement_en_texte(const JournalDeDeplacement& journal);

struct RapportDeDeplacement {
  std::string dossier;  // le dossier du jeu désormais, en texte

  bool operator==(const RapportDeDeplacement&) const = default;
};

// Déplace le jeu du dossier des réglages vers `destination` (un texte de réglage, nettoyé et
// résolu comme lui : vide, le dossier par défaut), et y fait pointer le réglage. La destination
// doit être absente ou un dossier vide, hors de l'ancien dossier (et lui hors d'elle), passer les
// règles de propriétaire, de volume et de voisins d'une mise à jour, et tenir sur son disque.
// Prend le garde, puis les verrous des deux dossiers ; échecs en français, « Une mise à jour est
// déjà en cours. » pendant une autre course. Progression : "deplacement" puis "termine".
[[nodiscard]] std::expected<RapportDeDeplacement, std::string> deplacer_le_jeu(
    const Configuration& configuration, std::string_view destination,
    const EmetteurDeProgression::Envoi& envoyer);

// Ce que fait une reprise : tout, ou seulement faire pointer le réglage sur le jeu entier, sans
// rien retirer (les retraits peuvent être longs ; le journal reste pour la course suivante).
enum class EtendueDeLaReprise { entiere, reglage_seulement };

// Achève ou défait le déplacement qu'un journal laissé dit interrompu, puis retire le journal ;
// sans journal, ne fait rien. À appeler par chaque course qui prend le verrou du dossier du jeu,
// sous le garde et avant de résoudre ce dossier (le réglage peut changer ici). Les verrous des
// deux dossiers tenus ailleurs : « Une mise à jour est déjà en cours. ».
[[nodiscard]] std::expected<void, std::string> reprendre_un_deplacement_interrompu(
    const Configuration& configuration, EtendueDeLaReprise etendue = EtendueDeLaReprise::entiere);

// Avant qu'une commande lise le dossier du jeu ou le réglage : sans journal, rien (un seul
// regard sur le disque). Sinon, quand aucune course ne tient le garde, le prend avec les verrous
// des deux dossiers et fait pointer le réglage sur le jeu entier ; une course en cours fait sa
// propre reprise. Quelques petites lectures et une écriture des réglages au plus : peut tourner
// sur le fil principal. Un échec est journalisé, la lecture se fait quand même.
void reprendre_un_deplacement_avant_de_lire(const Configuration& configuration);

// La commande de la page, argument `destination`.
[[nodiscard]] Commande commande_de_deplacement();

}  // namespace brisel
