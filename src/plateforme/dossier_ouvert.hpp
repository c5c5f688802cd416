#pragma once
// Un dossier tenu ouvert, pour lire l'état de beaucoup de ses entrées.
// Les descriptions d'échec sont celles du système ; le coeur les place après ses propres
// préfixes français.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "plateforme/entrees.hpp"
#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Un dossier tenu ouvert, pour lire l'état de ses entrées par chemin relatif sans refaire à
// chaque fois la résolution de son propre chemin : le plan en lit des dizaines de milliers.
// Il garde ouverts au plus `sous_dossiers_ouverts_max` sous-dossiers (les plus récemment
// servis) : ses descripteurs ne privent jamais le reste du processus des siens.
class DossierOuvert {
 public:
  static constexpr std::size_t sous_dossiers_ouverts_max = 64;
  [[nodiscard]] static std::expected<DossierOuvert, Erreur> ouvrir(
      const std::filesystem::path& dossier);
  ~DossierOuvert();
  DossierOuvert(DossierOuvert&&) noexcept;
  DossierOuvert& operator=(DossierOuvert&&) noexcept;

  // Comme `etat_sans_suivre`, pour un chemin relatif à ce dossier, en UTF-8 avec la barre
  // pour séparateur (la forme des chemins du manifeste), sans « . » ni « .. ».
  [[nodiscard]] std::expected<EtatDEntree, Erreur> etat_sans_suivre(std::string_view relatif) const;

  // Combien de fois un sous-dossier a été ouvert (ou a tenté de l'être), pour les essais :
  // des chemins servis dossier par dossier n'ouvrent chacun qu'une fois. Toujours 0 là où le
  // système résout chaque chemin en entier (Windows).
  [[nodiscard]] std::size_t sous_dossiers_ouverts() const;

 private:
  struct Etat;
  explicit DossierOuvert(std::unique_ptr<Etat> etat);
  // Les sous-dossiers déjà ouverts y sont gardés : chaque entrée n'est alors plus qu'un seul
  // nom à chercher pour le système. Propre à un fil, comme tout l'objet.
  std::unique_ptr<Etat> m_etat;
};

}  // namespace brisel::plateforme
