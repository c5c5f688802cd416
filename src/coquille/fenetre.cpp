#include "coquille/fenetre.hpp"

#include <algorithm>
#include <cmath>

namespace brisel::fenetre {

std::optional<Taille> ajuster_au_moniteur(const Moniteur& moniteur) {
  const double kw = (moniteur.largeur_physique / moniteur.echelle) * 0.9 / largeur_initiale;
  const double kh = (moniteur.hauteur_physique / moniteur.echelle) * 0.9 / hauteur_initiale;
  // fmin écarte le rapport qui n'est pas un nombre et garde l'autre ; deux rapports sans
  // valeur donnent 1, donc aucun changement.
  const double k = std::fmin(std::fmin(kw, kh), 1.0);
  // Un rapport nul ou négatif ne décrit aucun moniteur réel : la fenêtre reste comme créée.
  if (!(k < 1.0) || !(k > 0.0))
    return std::nullopt;
  return Taille{static_cast<int>(std::round(largeur_initiale * k)),
                static_cast<int>(std::round(hauteur_initiale * k))};
}

Taille borner_a_la_zone(const Taille& taille, const Taille& zone) {
  return {zone.largeur > 0 ? std::min(taille.largeur, zone.largeur) : taille.largeur,
          zone.hauteur > 0 ? std::min(taille.hauteur, zone.hauteur) : taille.hauteur};
}

Taille minimum_dans_la_zone(const Taille& zone) {
  return borner_a_la_zone({largeur_minimale, hauteur_minimale}, zone);
}

}  // namespace brisel::fenetre
