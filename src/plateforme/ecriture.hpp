#pragma once
// Un fichier écrit au fil de l'eau, pour les téléchargements : créé, rempli bloc par bloc, puis
// fermé. Jamais à travers un lien : un lien symbolique posé à ce nom fait échouer la création ;
// ce qui l'occupait d'autre (fichier, lien en dur, tube, dossier vide) est retiré sans être
// suivi. Un fichier n'appartient qu'à un seul
// fil.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Un exécutable du jeu doit pouvoir être lancé là où le système tient compte d'un droit
// d'exécution ; ailleurs la distinction est sans effet.
enum class Droits { ordinaires, executable };

// Là où le système le permet (Linux), l'écriture vers le disque de chaque tranche de cette taille
// est lancée dès qu'elle est remplie, et le disque est vidé de temps à autre, sur un fil à part :
// celui qui écrit n'attend jamais le disque, et un gros fichier n'arrive pas en entier en mémoire
// sale à la mise sur le disque finale, qui n'a presque plus rien à attendre. La durabilité reste
// l'affaire de cette mise sur le disque ; un vidage raté fait échouer `ecrire` ou `fermer`.
inline constexpr std::uint64_t tranche_ecrite_au_fil_de_l_eau = std::uint64_t{8} << 20;

class FichierEnEcriture {
 public:
  [[nodiscard]] static std::expected<FichierEnEcriture, Erreur> creer(
      const std::filesystem::path& chemin, Droits droits = Droits::ordinaires);
  ~FichierEnEcriture();  // ferme sans rien signaler s'il est encore ouvert
  FichierEnEcriture(FichierEnEcriture&&) noexcept;
  FichierEnEcriture& operator=(FichierEnEcriture&&) noexcept;
  FichierEnEcriture(const FichierEnEcriture&) = delete;
  FichierEnEcriture& operator=(const FichierEnEcriture&) = delete;

  // Écrit tout le bloc (les écritures partielles et interrompues sont reprises).
  [[nodiscard]] std::expected<void, Erreur> ecrire(std::span<const char> bloc);
  // Ferme ; une erreur de fermeture (disque plein constaté tard) est rendue.
  [[nodiscard]] std::expected<void, Erreur> fermer();

 private:
  struct Etat;
  explicit FichierEnEcriture(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> m_etat;
};

}  // namespace brisel::plateforme
