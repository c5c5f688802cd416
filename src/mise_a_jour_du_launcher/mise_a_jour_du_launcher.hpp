#pragma once
// La mise à jour du launcher par lui-même : à chaque démarrage, une tâche de fond lit le flux
// signé, et s'il offre une version plus récente, l'annonce à la page (état partagé et
// événement), télécharge le paquet, vérifie sa signature minisign, le lance en mode passif et
// rend la décision de quitter. Tout échec n'écrit qu'une ligne sur la sortie d'erreur.
//
// L'état `LauncherEnMiseAJour` est le seul état partagé : son verrou n'est tenu que le temps
// de copier deux textes.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/commandes.hpp"
#include "commun/json.hpp"
#include "mise_a_jour_du_launcher/flux_du_launcher.hpp"

namespace brisel {

inline constexpr std::string_view chemin_du_flux_du_launcher = "/launcher/latest.json";
inline constexpr std::string_view evenement_launcher_mise_a_jour = "launcher-mise-a-jour";
// Envoyé quand la mise à jour annoncée échoue : la page retire son bandeau.
inline constexpr std::string_view evenement_launcher_mise_a_jour_echec =
    "launcher-mise-a-jour-echec";
// Le commentaire de confiance signé avec chaque paquet : ce mot, la version, la clé de la cible.
inline constexpr std::string_view nom_signe_du_launcher = "brisel-launcher";
inline constexpr std::string_view prefixe_du_journal_du_launcher = "mise à jour du launcher : ";
// Un installateur du launcher pèse quelques dizaines de mégaoctets ; au-delà, on refuse.
inline constexpr std::uint64_t taille_max_du_paquet = 256ull * 1024 * 1024;
inline constexpr std::uint64_t taille_max_du_flux = 1024 * 1024;

struct MiseAJourDuLauncher {
  std::string version;
  std::string notes;
  bool operator==(const MiseAJourDuLauncher&) const = default;
};

// {"version", "notes"}, dans cet ordre.
[[nodiscard]] Json en_json(const MiseAJourDuLauncher& mise_a_jour);

class LauncherEnMiseAJour {
 public:
  void poser(MiseAJourDuLauncher mise_a_jour);
  // Après l'échec d'une mise à jour annoncée : plus rien n'est en cours.
  void effacer();
  [[nodiscard]] std::optional<MiseAJourDuLauncher> lire() const;
  // L'état du processus, que lisent la commande et la tâche.
  [[nodiscard]] static LauncherEnMiseAJour& du_processus();

 private:
  mutable std::mutex m_verrou;
  std::optional<MiseAJourDuLauncher> m_mise_a_jour;
};

enum class IssueDeLaMiseAJour {
  aucune,              // rien de plus récent : rien n'est dit
  echec,               // une ligne écrite sur la sortie d'erreur ; le launcher continue
  installateur_lance,  // le processus doit se terminer avec le code 0
};

// Le commentaire de confiance, seule donnée signée du flux, doit être exactement
// "brisel-launcher <version> <clé>" : la version du flux, plus récente que `courante`, et la clé
// de l'entrée prise. Sinon un vieux paquet signé serait rejoué sous une version plus haute.
[[nodiscard]] std::expected<void, std::string> verifier_le_commentaire_signe(
    std::string_view commentaire, const MiseAJourOfferte& offre, const VersionSemantique& courante);

// La tâche entière, bloquante : tourne sur un fil de travail. `version_courante` est celle du
// launcher qui tourne.
[[nodiscard]] IssueDeLaMiseAJour mise_a_jour_du_launcher(const Contexte& contexte,
                                                         LauncherEnMiseAJour& etat,
                                                         std::string_view version_courante);

// Ce que fait l'application au démarrage : lance la tâche sur la réserve de fils, sans
// l'attendre ; `fin` reçoit l'issue sur ce fil de travail.
void demarrer_la_mise_a_jour_du_launcher(const Contexte& contexte,
                                         std::function<void(IssueDeLaMiseAJour)> fin);

// Le passage de main à l'installateur : vide les flux et termine le processus avec le code 0,
// sans détruire ce que des fils détachés utilisent encore.
[[noreturn]] void quitter_pour_l_installateur();

// La commande `launcher_en_mise_a_jour`.
[[nodiscard]] std::vector<Commande> commandes_du_launcher();

}  // namespace brisel
