#pragma once
// La mise sur le disque d'un gros fichier pendant qu'on l'écrit (interne à posix/).
//
// Le fil qui écrit annonce ce qu'il a écrit ; un fil à part lance l'écriture vers le disque de
// chaque tranche remplie et vide de temps à autre le cache du disque. Le fil qui écrit n'attend
// donc jamais le disque, et la mise sur le disque finale n'a presque plus rien à attendre. La
// durabilité reste l'affaire de celle-ci : ce vidage n'en promet aucune.
//
// Une erreur d'un vidage (entrée-sortie, disque plein) est celle que la mise sur le disque
// finale aurait rendue : elle est rendue au prochain `avancer`, ou par `terminer`, jamais
// perdue. Le fil n'est lancé qu'à la première tranche remplie : un petit fichier n'en coûte
// aucun. Sans fil possible, le travail se fait sur place, comme avant.

#include <cstdint>
#include <expected>
#include <memory>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

class VidageAuFilDeLEau {
 public:
  // Le descripteur doit rester ouvert jusqu'à `terminer` ou à la destruction.
  // `deja_ecrits` : la longueur du fichier quand l'écriture commence (un fichier repris).
  explicit VidageAuFilDeLEau(int descripteur, std::uint64_t deja_ecrits = 0);
  // Un abandon : attend le vidage en cours, laisse le reste.
  ~VidageAuFilDeLEau();
  VidageAuFilDeLEau(const VidageAuFilDeLEau&) = delete;
  VidageAuFilDeLEau& operator=(const VidageAuFilDeLEau&) = delete;

  // Le fichier compte désormais `octets` de plus. Rend l'erreur d'un vidage déjà fait.
  [[nodiscard]] std::expected<void, Erreur> avancer(std::uint64_t octets);
  // Attend que tout ce qui a été confié soit vidé, arrête le fil et rend la première erreur.
  [[nodiscard]] std::expected<void, Erreur> terminer();

 private:
  struct Fil;
  int m_descripteur;
  std::uint64_t m_ecrits = 0;
  std::uint64_t m_annonce = 0;  // ce qui a été confié au fil (ou fait sur place)
  bool m_actif = true;          // faux quand le système ne sait pas lancer l'écriture
  bool m_sur_place = false;     // aucun fil n'a pu être lancé
  std::unique_ptr<Fil> m_fil;
};

}  // namespace brisel::plateforme
