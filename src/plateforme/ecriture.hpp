#pragma once
// Un fichier écrit au fil de l'eau, pour les téléchargements : créé, rempli bloc par bloc, puis
// fermé. Jamais à travers un lien : un lien symbolique posé à ce nom fait échouer la création ;
// ce qui l'occupait d'autre (fichier, lien en dur, tube, dossier vide) est retiré sans être
// suivi. Un fichier n'appartient qu'à un seul
// fil.

#include <cstddef>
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
  // Rouvre un fichier de travail laissé par une course précédente pour le continuer, sans
  // suivre de lien. Refusé (`acces_refuse`) s'il n'est pas un fichier ordinaire à un seul nom
  // (un lien en dur écrirait ailleurs), s'il n'est pas à l'utilisateur, ou s'il dépasse
  // `taille_max`. Son contenu se lit ensuite par `lire`, les écritures suivent ce qui a été lu.
  [[nodiscard]] static std::expected<FichierEnEcriture, Erreur> reprendre(
      const std::filesystem::path& chemin, std::uint64_t taille_max);
  ~FichierEnEcriture();  // ferme sans rien signaler s'il est encore ouvert
  FichierEnEcriture(FichierEnEcriture&&) noexcept;
  FichierEnEcriture& operator=(FichierEnEcriture&&) noexcept;
  FichierEnEcriture(const FichierEnEcriture&) = delete;
  FichierEnEcriture& operator=(const FichierEnEcriture&) = delete;

  // Écrit tout le bloc (les écritures partielles et interrompues sont reprises).
  [[nodiscard]] std::expected<void, Erreur> ecrire(std::span<const char> bloc);
  // La suite du contenu déjà là (fichier repris) ; zéro : la fin.
  [[nodiscard]] std::expected<std::size_t, Erreur> lire(std::span<char> tampon);
  // Réserve la place de `taille` octets sans changer la longueur du fichier, qui dit toujours
  // ce qui est écrit : un disque plein échoue ici, avant le premier octet. Sans effet là où le
  // système de fichiers ne sait pas le faire.
  [[nodiscard]] std::expected<void, Erreur> reserver(std::uint64_t taille);
  // Ramène le fichier à zéro octet ; les écritures reprennent au début.
  [[nodiscard]] std::expected<void, Erreur> tronquer();
  // Ferme ; une erreur de fermeture (disque plein constaté tard) est rendue.
  [[nodiscard]] std::expected<void, Erreur> fermer();

 private:
  struct Etat;
  explicit FichierEnEcriture(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> m_etat;
};

}  // namespace brisel::plateforme
