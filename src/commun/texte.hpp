#pragma once
// Texte UTF-8 : validation, réparation, longueur, rognage, casse et coupe.
// Fonctions pures, sans état : appelables depuis n'importe quel fil.

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::texte {

// Vrai si `octets` est de l'UTF-8 bien formé (ni surrogates, ni formes trop longues).
[[nodiscard]] bool est_utf8_valide(std::string_view octets);

// La longueur de la séquence UTF-8 bien formée qui commence à `i` (i < octets.size()), ou 0 :
// pour qui valide en lisant, sans repasser sur le texte.
[[nodiscard]] std::size_t longueur_de_la_sequence(std::string_view octets, std::size_t i);

// Remplace chaque séquence invalide par U+FFFD, une fois par sous-partie maximale,
// comme le font les lecteurs tolérants des navigateurs.
[[nodiscard]] std::string remplacer_invalides(std::string_view octets);

// Nombre de points de code d'un texte UTF-8 valide.
[[nodiscard]] std::size_t longueur_en_points_de_code(std::string_view texte);

// Retire aux deux bouts les caractères d'espacement Unicode (propriété White_Space).
[[nodiscard]] std::string_view rogner(std::string_view texte);

// Casse Unicode complète : un caractère peut en devenir plusieurs ("ß" -> "SS").
[[nodiscard]] std::string minuscules(std::string_view texte);
[[nodiscard]] std::string majuscules(std::string_view texte);

// Casse ASCII seule : A à Z deviennent a à z, tout autre octet reste tel quel. Pour les
// noms que le système compare ainsi (extensions, types de contenu).
[[nodiscard]] std::string minuscules_ascii(std::string_view texte);

// Ajoute à `sortie` l'UTF-8 d'un point de code (hors demi-codets de substitution).
void ajouter_en_utf8(std::string& sortie, char32_t point);

// Les `n` premiers points de code d'un texte UTF-8 valide.
[[nodiscard]] std::string_view couper(std::string_view texte, std::size_t n);

}  // namespace brisel::texte
