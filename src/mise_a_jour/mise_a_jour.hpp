#pragma once
// L'exécution d'une mise à jour du jeu, de bout en bout : une seule à la fois dans le
// processus, ses étapes dans leur ordre, et ses événements de progression vers la page.
//
// `mettre_a_jour_le_jeu` bloque sur le réseau et le disque : elle tourne sur un fil de
// travail. Son état (compteurs, émetteur, plan) vit sur ce fil ; seul le garde est partagé.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/plan.hpp"
#include "mise_a_jour/telechargement.hpp"

namespace brisel {

inline constexpr std::string_view nom_de_l_evenement_de_progression = "mise-a-jour-progression";
inline constexpr std::string_view message_mise_a_jour_en_cours =
    "Une mise à jour est déjà en cours.";

// Le garde du processus, que prend chaque course sur le dossier du jeu (mise à jour,
// désinstallation) : pris s'il était libre, rendu à la destruction de celui qui l'a pris.
class GardeDeMiseAJour {
 public:
  GardeDeMiseAJour();
  ~GardeDeMiseAJour();
  GardeDeMiseAJour(const GardeDeMiseAJour&) = delete;
  GardeDeMiseAJour& operator=(const GardeDeMiseAJour&) = delete;
  [[nodiscard]] bool pris() const { return m_pris; }

 private:
  bool m_pris;
};

// La charge de l'événement : etape parmi "verification", "telechargement", "installation",
// "termine". Le débit et le temps restant, moyennés sur quelques secondes du téléchargement,
// restent vides (null) tant qu'ils ne se savent pas.
struct Progression {
  std::string etape;
  std::uint64_t octets_faits = 0;
  std::uint64_t octets_total = 0;
  std::uint32_t pourcentage = 0;
  std::optional<std::uint64_t> debit_octets_s;
  std::optional<std::uint64_t> secondes_restantes;

  bool operator==(const Progression&) const = default;
};

// 100 quand le total est nul ; sinon min(faits, total) × 100 / total, division entière, sans
// débordement quelle que soit la taille.
[[nodiscard]] std::uint32_t pourcentage(std::uint64_t faits, std::uint64_t total);

[[nodiscard]] Json en_json(const Progression& progression);

// Les octets que la pose des fichiers écrira encore dans le dossier temporaire : ceux des
// fichiers à télécharger, sauf ceux qu'une course interrompue y a déjà laissés complets (un
// fichier ordinaire de la bonne taille à son chemin) et moins le préfixe que garde le fichier
// de travail d'un transfert coupé, pour qu'une reprise ne compte pas deux fois. Ne lit que des
// états d'entrées.
[[nodiscard]] std::uint64_t octets_encore_a_ecrire(const PlanDeMiseAJour& plan,
                                                   const Manifeste& manifeste,
                                                   const std::filesystem::path& temporaire);

// Ce que le dossier temporaire prendra encore sur son volume : les octets encore à écrire
// ci-dessus, plus ceux des fichiers repris qui n'y sont pas déjà, quand le volume ne sait pas
// les lier en dur et qu'ils seront copiés (un lien en dur ne coûte rien : le dossier
// temporaire est toujours sur le volume du dossier du jeu). Ne lit que des états d'entrées.
[[nodiscard]] std::uint64_t octets_necessaires_sur_le_disque(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& temporaire, bool liens_en_dur_possibles = true);
// Le même compte sur le seul bilan d'une vérification.
[[nodiscard]] std::uint64_t octets_necessaires_sur_le_disque(
    const BilanDuPlan& bilan, const Manifeste& manifeste, const std::filesystem::path& temporaire,
    bool liens_en_dur_possibles = true);

// Les octets libres sur le volume où sera le dossier temporaire, lus sur son plus proche
// parent existant (il n'est peut-être pas encore créé) ; rien s'ils ne se lisent pas.
[[nodiscard]] std::optional<std::uint64_t> octets_libres_pour(
    const std::filesystem::path& temporaire);

// Refuse, avant tout téléchargement, une course qui ne tiendra pas sur le volume du dossier
// temporaire : "espace disque insuffisant : il manque N octets dans M". Un espace libre
// illisible n'arrête rien : l'écriture dira sa cause.
[[nodiscard]] std::expected<void, std::string> verifier_l_espace_libre(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& temporaire);

// Refuse, avant de rien toucher, une course dont un fichier (ou son nom de travail) aurait dans
// le dossier temporaire un chemin que le système ne sait pas désigner : "chemin trop long pour
// ce dossier d'installation : " suivi du chemin et de la limite dépassée. Les règles des chemins
// relatifs n'en bornent pas la longueur ; c'est le dossier qui la fixe.
[[nodiscard]] std::expected<void, std::string> verifier_les_longueurs(
    const Manifeste& manifeste, const std::filesystem::path& temporaire);

// Le résultat de la commande. `nouveautes` n'est rempli que si une mise à jour a été posée.
struct RapportDeMiseAJour {
  std::string version;
  bool mise_a_jour_faite = false;
  std::vector<std::string> nouveautes;

  bool operator==(const RapportDeMiseAJour&) const = default;
};

[[nodiscard]] Json en_json(const RapportDeMiseAJour& rapport);

// Le débit d'un téléchargement en moyenne glissante : la pente entre le plus ancien et le plus
// récent point des dernières secondes, pour un chiffre qui ne saute pas à chaque bloc. Rien
// tant que les points ne couvrent pas `couverture_minimale`. L'horloge est celle de l'appelant.
class MoyenneDuDebit {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds fenetre{5};
  static constexpr std::chrono::seconds couverture_minimale{2};

  // Un point (instant, octets faits) ; une horloge qui recule ou un compte qui baisse fait
  // tout oublier et repartir de ce point.
  void ajouter(Instant instant, std::uint64_t faits);
  void oublier() { m_points.clear(); }
  [[nodiscard]] std::optional<std::uint64_t> debit_octets_s() const;
  // Secondes entières (arrondies au-dessus) pour le reste au débit moyen ; rien si le débit
  // est inconnu ou nul.
  [[nodiscard]] std::optional<std::uint64_t> secondes_restantes(std::uint64_t faits,
                                                                std::uint64_t total) const;

 private:
  std::deque<std::pair<Instant, std::uint64_t>> m_points;
};

// Décide, pour une exécution, quels comptes deviennent des événements : au plus dix par
// seconde au sein d'une étape, mais toujours le premier de chaque étape et celui qui atteint
// le total. L'horloge est monotone ; les essais en donnent une à eux.
class EmetteurDeProgression {
 public:
  using Horloge = std::function<std::chrono::steady_clock::time_point()>;
  using Envoi = std::function<void(const Progression&)>;

  explicit EmetteurDeProgression(Envoi envoyer, Horloge horloge = horloge_monotone);

  void signaler_progression(std::string_view etape, std::uint64_t faits, std::uint64_t total);

 private:
  static std::chrono::steady_clock::time_point horloge_monotone() {
    return std::chrono::steady_clock::now();
  }

  Envoi m_envoyer;
  Horloge m_horloge;
  std::optional<std::chrono::steady_clock::time_point> m_dernier_envoi;
  std::string m_derniere_etape;
  // Nourrie par chaque compte du téléchargement, envoyé ou non.
  MoyenneDuDebit m_moyenne;
  std::string m_etape_de_la_moyenne;
};

// Une course arrêtée par la pause du joueur : un code pour la page, qui offre de reprendre.
inline constexpr std::string_view code_mise_a_jour_interrompue = "MISE_A_JOUR_INTERROMPUE";
struct MiseAJourInterrompue {
  bool operator==(const MiseAJourInterrompue&) const = default;
};

// L'échec d'une exécution : le manifeste injoignable ou la pause (des codes pour la page), ou
// un message.
using EchecDeMiseAJour = std::variant<ManifesteInjoignable, std::string, MiseAJourInterrompue>;

// L'échec sous la forme que rend la commande : le code, ou le message.
[[nodiscard]] Json en_json(const EchecDeMiseAJour& echec);

// La pause du joueur : la course en cours (mise à jour ou réparation) s'arrête dès que les
// écritures en cours sont faites, en gardant chaque fichier vérifié et chaque préfixe reçu, et
// échoue sur MiseAJourInterrompue. Sans course, sans effet : le drapeau est remis à zéro au
// départ de chaque course. Sans attente : de n'importe quel fil.
void interrompre_la_mise_a_jour();

// Ce que fait une course : une mise à jour (l'état répond des fichiers inchangés), ou une
// réparation (chaque fichier installé est relu et comparé au manifeste ; sans jeu installé,
// elle refuse « Aucun jeu n'est installé dans … »).
enum class GenreDeCourse { mise_a_jour, reparation };

// Ce qu'une course a fait. `fichiers_remplaces` : les fichiers du manifeste qui n'étaient pas
// intacts à leur place (téléchargés, ou repris d'un autre chemin) ; `octets_telecharges` : ceux
// des fichiers téléchargés, une course interrompue avant celle-ci comprise.
struct CourseFaite {
  std::string version;
  bool posee = false;
  std::vector<std::string> nouveautes;
  std::uint64_t fichiers_remplaces = 0;
  std::uint64_t octets_telecharges = 0;
};

// Le conducteur commun de la mise à jour et de la réparation : garde, dossier, manifeste,
// reprise d'une permutation coupée, plan, dossier temporaire, pose, scellement et permutation,
// avec leurs événements. Bloquant : sur un fil de travail.
[[nodiscard]] std::expected<CourseFaite, EchecDeMiseAJour> mener_la_course(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer,
    GenreDeCourse genre);

// Amène le dossier du jeu à la version du manifeste : installe, met à jour, ou ne fait rien si
// tout est déjà exact. Refuse tout de suite (« Une mise à jour est déjà en cours. ») si une
// autre exécution tient le garde, qui est rendu à chaque sortie, exceptions comprises.
[[nodiscard]] std::expected<RapportDeMiseAJour, EchecDeMiseAJour> mettre_a_jour_le_jeu(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer);

// Les événements de progression d'une course vers la page, par le canal du contexte (rien sans
// canal) : la mise à jour, la réparation et le déplacement les envoient ainsi.
[[nodiscard]] EmetteurDeProgression::Envoi envoi_vers_la_page(const Contexte& contexte);

// La commande `mettre_a_jour_le_jeu` de la page : code "MANIFESTE_INJOIGNABLE" ou message ;
// ses événements passent par Contexte::evenements. Bloquante : sur un fil de travail.
[[nodiscard]] ResultatCommande mettre_a_jour_le_jeu_pour_la_page(const Contexte& contexte);

}  // namespace brisel
