// Texte UTF-8 sans bibliothèque extérieure : les tables de casse et les propriétés Cased et
// Case_Ignorable viennent de tables_unicode.inc, produit par outils/generer-tables-unicode.
//
// Toutes les fonctions lisent les octets avec le même décodeur. Une séquence mal formée y compte
// pour un seul caractère par sous-partie maximale, comme U+FFFD après réparation : la longueur,
// la coupe et le rognage restent ainsi définis (et sans lecture hors des bornes) sur un texte
// invalide, et les changements de casse rendent toujours de l'UTF-8 valide.

#include "commun/texte.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace brisel::texte {

namespace {

// Correspondance simple : chaque point de [debut, fin] espacé de `pas` devient point + ecart.
struct PlageDeCasse {
  char32_t debut;
  char32_t fin;
  std::int32_t ecart;
  std::uint8_t pas;
};

// Correspondance vers plusieurs points de code (au plus trois, les zéros finaux sont du
// remplissage).
struct CasseMultiple {
  char32_t point;
  char32_t cible[3];
};

struct Plage {
  char32_t debut;
  char32_t fin;
};

#include "commun/tables_unicode.inc"

constexpr char32_t remplacement = 0xFFFD;

// Le rang du premier octet non ASCII à partir de `i`, huit octets à la fois : les chemins et
// les documents sont presque toujours ASCII, et ce chemin court leur évite le décodeur.
std::size_t fin_de_l_ascii(std::string_view octets, std::size_t i) {
  constexpr std::uint64_t bits_hauts = 0x8080808080808080ULL;
  while (i + 8 <= octets.size()) {
    std::uint64_t mot = 0;
    std::copy_n(octets.data() + i, 8, reinterpret_cast<char*>(&mot));
    if (mot & bits_hauts)
      break;
    i += 8;
  }
  while (i < octets.size() && static_cast<unsigned char>(octets[i]) < 0x80)
    ++i;
  return i;
}

struct Decodage {
  char32_t point;
  std::size_t taille;  // octets consommés : la séquence entière, ou la sous-partie maximale
  bool valide;
};

// Décode le caractère qui commence en `i` (i < octets.size()). Les bornes du second octet
// écartent d'emblée les formes trop longues (E0, F0), les surrogates (ED) et l'au-delà de
// U+10FFFF (F4) : la sous-partie maximale s'arrête alors au premier octet.
Decodage decoder(std::string_view octets, std::size_t i) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(octets[k]); };
  const unsigned premier = octet(i);
  if (premier < 0x80) {
    return {premier, 1, true};
  }
  std::size_t suite = 0;
  char32_t point = 0;
  unsigned bas = 0x80;
  unsigned haut = 0xBF;
  if (premier >= 0xC2 && premier <= 0xDF) {
    suite = 1;
    point = premier & 0x1F;
  } else if (premier >= 0xE0 && premier <= 0xEF) {
    suite = 2;
    point = premier & 0x0F;
    if (premier == 0xE0) {
      bas = 0xA0;
    } else if (premier == 0xED) {
      haut = 0x9F;
    }
  } else if (premier >= 0xF0 && premier <= 0xF4) {
    suite = 3;
    point = premier & 0x07;
    if (premier == 0xF0) {
      bas = 0x90;
    } else if (premier == 0xF4) {
      haut = 0x8F;
    }
  } else {
    return {remplacement, 1, false};
  }
  for (std::size_t k = 1; k <= suite; ++k) {
    if (i + k >= octets.size()) {
      return {remplacement, k, false};
    }
    const unsigned b = octet(i + k);
    if (b < bas || b > haut) {
      return {remplacement, k, false};
    }
    point = (point << 6) | (b & 0x3F);
    bas = 0x80;
    haut = 0xBF;
  }
  return {point, suite + 1, true};
}

template <std::size_t N>
bool dans_les_plages(const Plage (&table)[N], char32_t point) {
  const auto suivante =
      std::upper_bound(std::begin(table), std::end(table), point,
                       [](char32_t p, const Plage& plage) { return p < plage.debut; });
  return suivante != std::begin(table) && point <= std::prev(suivante)->fin;
}

bool est_casee(char32_t point) {
  return dans_les_plages(table_casees, point);
}

bool est_ignorable_de_casse(char32_t point) {
  return dans_les_plages(table_ignorables_de_casse, point);
}

// Écrit la casse de `point` : d'abord les correspondances multiples, qui priment, puis les
// simples ; un point sans correspondance reste tel quel.
template <std::size_t M, std::size_t S>
void ecrire_casse(char32_t point, const CasseMultiple (&multiples)[M],
                  const PlageDeCasse (&simples)[S], std::string& sortie) {
  const auto multiple =
      std::lower_bound(std::begin(multiples), std::end(multiples), point,
                       [](const CasseMultiple& entree, char32_t p) { return entree.point < p; });
  if (multiple != std::end(multiples) && multiple->point == point) {
    for (const char32_t cible : multiple->cible) {
      if (cible != 0) {
        ajouter_en_utf8(sortie, cible);
      }
    }
    return;
  }
  const auto suivante =
      std::upper_bound(std::begin(simples), std::end(simples), point,
                       [](char32_t p, const PlageDeCasse& plage) { return p < plage.debut; });
  if (suivante != std::begin(simples)) {
    const PlageDeCasse& plage = *std::prev(suivante);
    if (point <= plage.fin && (point - plage.debut) % plage.pas == 0) {
      ajouter_en_utf8(sortie,
                      static_cast<char32_t>(static_cast<std::int32_t>(point) + plage.ecart));
      return;
    }
  }
  ajouter_en_utf8(sortie, point);
}

bool est_espace(char32_t point) {
  return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 ||
         point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 ||
         point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000;
}

// Taille de l'espace qui termine `texte`, 0 s'il n'y en a pas. Les espaces tiennent en trois
// octets au plus ; un premier octet de séquence n'étant jamais un octet de suite, une séquence
// valide qui finit le texte est bien son dernier caractère.
std::size_t espace_final(std::string_view texte) {
  for (std::size_t taille = 1; taille <= 3 && taille <= texte.size(); ++taille) {
    const Decodage lu = decoder(texte, texte.size() - taille);
    if (lu.valide && lu.taille == taille) {
      return est_espace(lu.point) ? taille : 0;
    }
  }
  return 0;
}

// Sigma final : Σ précédé d'une lettre casée et non suivi d'une, en sautant les caractères
// ignorables de casse. Le contexte d'avant est tenu à jour au fil de la lecture.
bool sigma_final(std::string_view texte, std::size_t apres, bool precede_d_une_casee) {
  if (!precede_d_une_casee) {
    return false;
  }
  for (std::size_t i = apres; i < texte.size();) {
    const Decodage lu = decoder(texte, i);
    if (!est_ignorable_de_casse(lu.point)) {
      return !est_casee(lu.point);
    }
    i += lu.taille;
  }
  return true;
}

}  // namespace

bool est_utf8_valide(std::string_view octets) {
  for (std::size_t i = fin_de_l_ascii(octets, 0); i < octets.size();
       i = fin_de_l_ascii(octets, i)) {
    const Decodage lu = decoder(octets, i);
    if (!lu.valide) {
      return false;
    }
    i += lu.taille;
  }
  return true;
}

std::size_t longueur_de_la_sequence(std::string_view octets, std::size_t i) {
  const Decodage lu = decoder(octets, i);
  return lu.valide ? lu.taille : 0;
}

std::string remplacer_invalides(std::string_view octets) {
  if (est_utf8_valide(octets))
    return std::string(octets);
  std::string sortie;
  sortie.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size();) {
    const Decodage lu = decoder(octets, i);
    if (lu.valide) {
      sortie.append(octets.substr(i, lu.taille));
    } else {
      ajouter_en_utf8(sortie, remplacement);
    }
    i += lu.taille;
  }
  return sortie;
}

std::size_t longueur_en_points_de_code(std::string_view texte) {
  std::size_t longueur = 0;
  for (std::size_t i = 0; i < texte.size(); ++longueur) {
    i += decoder(texte, i).taille;
  }
  return longueur;
}

std::string_view rogner(std::string_view texte) {
  std::size_t debut = 0;
  while (debut < texte.size()) {
    const Decodage lu = decoder(texte, debut);
    if (!lu.valide || !est_espace(lu.point)) {
      break;
    }
    debut += lu.taille;
  }
  texte.remove_prefix(debut);
  while (const std::size_t taille = espace_final(texte)) {
    texte.remove_suffix(taille);
  }
  return texte;
}

std::string minuscules(std::string_view texte) {
  // En ASCII, la casse Unicode complète est celle de A à Z, sans contexte ni expansion.
  if (fin_de_l_ascii(texte, 0) == texte.size())
    return minuscules_ascii(texte);
  std::string sortie;
  sortie.reserve(texte.size());
  bool precede_d_une_casee = false;
  for (std::size_t i = 0; i < texte.size();) {
    const Decodage lu = decoder(texte, i);
    i += lu.taille;
    if (lu.point == 0x03A3 && sigma_final(texte, i, precede_d_une_casee)) {
      ajouter_en_utf8(sortie, 0x03C2);
    } else {
      ecrire_casse(lu.point, table_minuscules_multiples, table_minuscules, sortie);
    }
    if (!est_ignorable_de_casse(lu.point)) {
      precede_d_une_casee = est_casee(lu.point);
    }
  }
  return sortie;
}

std::string majuscules(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size();) {
    const Decodage lu = decoder(texte, i);
    i += lu.taille;
    ecrire_casse(lu.point, table_majuscules_multiples, table_majuscules, sortie);
  }
  return sortie;
}

std::string minuscules_ascii(std::string_view texte) {
  std::string sortie(texte);
  for (char& c : sortie) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return sortie;
}

std::string_view couper(std::string_view texte, std::size_t n) {
  std::size_t fin = 0;
  for (std::size_t compte = 0; compte < n && fin < texte.size(); ++compte) {
    fin += decoder(texte, fin).taille;
  }
  return texte.substr(0, fin);
}

void ajouter_en_utf8(std::string& sortie, char32_t point) {
  if (point < 0x80) {
    sortie.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    sortie.push_back(static_cast<char>(0xC0 | (point >> 6)));
    sortie.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    sortie.push_back(static_cast<char>(0xE0 | (point >> 12)));
    sortie.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    sortie.push_back(static_cast<char>(0xF0 | (point >> 18)));
    sortie.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

}  // namespace brisel::texte
