#pragma once
// La fenêtre principale : ses dimensions de création et l'ajustement au moniteur que fait le
// crochet de démarrage. Fonction pure, sans système de fenêtres, pour être éprouvée partout.

#include <optional>

namespace brisel::fenetre {

// Tailles en pixels logiques. La page est dessinée pour exactement 1536 × 1024.
inline constexpr int largeur_initiale = 1536;
inline constexpr int hauteur_initiale = 1024;
inline constexpr int largeur_minimale = 960;
inline constexpr int hauteur_minimale = 640;
inline constexpr const char* libelle = "principale";

struct Taille {
  int largeur = 0;
  int hauteur = 0;
  bool operator==(const Taille&) const = default;
};

// Le moniteur tel que le système le décrit : taille en pixels physiques et facteur d'échelle.
struct Moniteur {
  double largeur_physique = 0;
  double hauteur_physique = 0;
  double echelle = 1;
};

// La taille intérieure à donner à la fenêtre pour tenir dans 90 % du moniteur en gardant la
// forme 3:2, ou rien quand la fenêtre doit rester telle qu'elle a été créée. Les arrondis
// s'éloignent de zéro aux demis ; une largeur qui n'est pas un nombre laisse la hauteur
// décider. Le minimum de la fenêtre n'est pas appliqué ici : il borne tout redimensionnement.
[[nodiscard]] std::optional<Taille> ajuster_au_moniteur(const Moniteur& moniteur);

// Le minimum de la fenêtre sur une zone de travail (pixels logiques) : 960 × 640, chaque côté
// ramené à celui de la zone quand elle est plus petite, pour que la fenêtre, même à son
// minimum ou agrandie, tienne toute entière dans la zone. Une zone sans mesure utilisable
// laisse le minimum entier.
[[nodiscard]] Taille minimum_dans_la_zone(const Taille& zone);

// La taille bornée par la zone de travail, côté par côté ; une zone sans mesure ne borne rien.
[[nodiscard]] Taille borner_a_la_zone(const Taille& taille, const Taille& zone);

}  // namespace brisel::fenetre
