// Texte UTF-8 : validation, réparation, casse, rognage, longueur et coupe.

#include "commun/texte.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::texte {
namespace {

// U+FFFD en UTF-8, pour écrire les résultats de réparation attendus.
#define FFFD "\xEF\xBF\xBD"

// Encodage écrit indépendamment du module testé, pour le parcours de tous les points de code.
std::string encoder(char32_t point) {
  std::string sortie;
  if (point < 0x80) {
    sortie += static_cast<char>(point);
  } else if (point < 0x800) {
    sortie += static_cast<char>(0xC0 | (point >> 6));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    sortie += static_cast<char>(0xE0 | (point >> 12));
    sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    sortie += static_cast<char>(0xF0 | (point >> 18));
    sortie += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  }
  return sortie;
}

struct CasDeValidation {
  const char* nom;
  std::string octets;
  bool valide;
  std::string repare;  // résultat attendu de remplacer_invalides
};

TEST(Texte, ValidationEtReparationParSousPartieMaximale) {
  const CasDeValidation cas[] = {
      {"vide", "", true, ""},
      {"ascii", "Brisel 0.4", true, "Brisel 0.4"},
      {"octet nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"deux octets", "\xC3\xA9", true, "\xC3\xA9"},
      {"trois octets", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"quatre octets", "\xF0\x90\x8D\x88", true, "\xF0\x90\x8D\x88"},
      {"dernier point U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"juste avant les surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"juste après les surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
      {"forme trop longue C0 80", "\xC0\x80", false, FFFD FFFD},
      {"forme trop longue C1 BF", "\xC1\xBF", false, FFFD FFFD},
      {"forme trop longue E0 80 80", "\xE0\x80\x80", false, FFFD FFFD FFFD},
      {"forme trop longue E0 9F BF", "\xE0\x9F\xBF", false, FFFD FFFD FFFD},
      {"forme trop longue F0 8F BF BF", "\xF0\x8F\xBF\xBF", false, FFFD FFFD FFFD FFFD},
      {"surrogate ED A0 80", "\xED\xA0\x80", false, FFFD FFFD FFFD},
      {"surrogate ED BF BF", "\xED\xBF\xBF", false, FFFD FFFD FFFD},
      {"tronqué E2 82", "\xE2\x82", false, FFFD},
      {"tronqué au milieu", "a\xE2\x82z", false, "a" FFFD "z"},
      {"tronqué sur quatre octets", "\xF0\x90\x8D", false, FFFD},
      {"au-delà de U+10FFFF", "\xF4\x90\x80\x80", false, FFFD FFFD FFFD FFFD},
      {"premier octet F5", "\xF5\x80\x80\x80", false, FFFD FFFD FFFD FFFD},
      {"octet FF", "a\xFF", false, "a" FFFD},
      {"octet de suite isolé", "\x80", false, FFFD},
      {"octets de suite isolés", "x\x80\xBFy", false, "x" FFFD FFFD "y"},
      {"premier octet suivi d'un premier octet", "\xC2\xC3\xA9", false, FFFD "\xC3\xA9"},
      {"exemple du standard Unicode",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       false, "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(est_utf8_valide(c.octets), c.valide);
    EXPECT_EQ(remplacer_invalides(c.octets), c.repare);
    EXPECT_TRUE(est_utf8_valide(remplacer_invalides(c.octets)));
    // Un caractère par sous-partie invalide : la longueur ne change pas à la réparation.
    EXPECT_EQ(longueur_en_points_de_code(c.octets), longueur_en_points_de_code(c.repare));
  }
}

TEST(Texte, TousLesPointsDeCodeSontValidesSaufLesSurrogates) {
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    const std::string octets = encoder(point);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    if (est_utf8_valide(octets) == surrogate) {
      ADD_FAILURE() << "point U+" << std::hex << static_cast<unsigned long>(point);
      return;
    }
    if (surrogate) {
      if (remplacer_invalides(octets) != FFFD FFFD FFFD) {
        ADD_FAILURE() << "surrogate U+" << std::hex << static_cast<unsigned long>(point);
        return;
      }
    } else if (longueur_en_points_de_code(octets) != 1 || majuscules(octets).empty() ||
               !est_utf8_valide(minuscules(octets)) || !est_utf8_valide(majuscules(octets))) {
      ADD_FAILURE() << "point U+" << std::hex << static_cast<unsigned long>(point);
      return;
    }
  }
}

struct CasDeCasse {
  const char* nom;
  std::string texte;
  std::string minuscules;
  std::string majuscules;
};

TEST(Texte, CasseComplete) {
  const CasDeCasse cas[] = {
      {"vide", "", "", ""},
      {"ascii", "Brisel-0.4_Ok !", "brisel-0.4_ok !", "BRISEL-0.4_OK !"},
      {"eszett", "\xC3\x9F", "\xC3\x9F", "SS"},
      {"e accent aigu", "\xC3\xA9", "\xC3\xA9", "\xC3\x89"},
      {"E accent aigu", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"sigma final", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82",
       "\xCE\xA3\xCE\x91\xCE\xA3"},
      {"sigma seul", "\xCE\xA3", "\xCF\x83", "\xCE\xA3"},
      {"sigma final avant une espace et un point", "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3.",
       "\xCE\xB1\xCF\x82 \xCE\xB1\xCF\x82.", "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3."},
      {"sigma final après un ignorable", "\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82",
       "\xCE\x91'\xCE\xA3"},
      {"sigma suivi d'un ignorable puis d'une lettre", "\xCE\x91\xCE\xA3'\xCE\x91",
       "\xCE\xB1\xCF\x83'\xCE\xB1", "\xCE\x91\xCE\xA3'\xCE\x91"},
      {"sigma après un chiffre", "1\xCE\xA3", "1\xCF\x83", "1\xCE\xA3"},
      {"I point en chef", "\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
      {"dz titre", "\xC7\x85", "\xC7\x86", "\xC7\x84"},
      {"DZ majuscule", "\xC7\x84", "\xC7\x86", "\xC7\x84"},
      {"ligature fi", "\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},
      {"n apostrophe", "\xC5\x89", "\xC5\x89", "\xCA\xBCN"},
      {"iota tréma accent", "\xCE\x90", "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},
      {"alpha psili iota souscrit", "\xE1\xBE\x88", "\xE1\xBE\x80", "\xE1\xBC\x88\xCE\x99"},
      {"ligature arménienne", "\xD6\x87", "\xD6\x87", "\xD4\xB5\xD5\x92"},
      {"latin étendu en alternance", "\xC4\x80\xC4\x81", "\xC4\x81\xC4\x81", "\xC4\x80\xC4\x80"},
      {"s long", "\xC5\xBF", "\xC5\xBF", "S"},
      {"cyrillique", "\xD0\x81\xD0\xB6", "\xD1\x91\xD0\xB6", "\xD0\x81\xD0\x96"},
      {"hors du plan de base", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
      {"sans casse", "\xE5\x9F\x8E 42", "\xE5\x9F\x8E 42", "\xE5\x9F\x8E 42"},
      {"octets invalides", "a\xFF\xCE\xA3", "a" FFFD "\xCF\x83", "A" FFFD "\xCE\xA3"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(minuscules(c.texte), c.minuscules);
    EXPECT_EQ(majuscules(c.texte), c.majuscules);
  }
}

TEST(Texte, RognerLesEspacesUnicode) {
  const struct {
    const char* nom;
    std::string texte;
    std::string attendu;
  } cas[] = {
      {"vide", "", ""},
      {"rien à retirer", "a b", "a b"},
      {"U+3000, U+00A0 et U+0085 aux deux bouts, espaces intérieures gardées",
       "\xE3\x80\x80\xC2\xA0\xC2\x85"
       "a b\xE3\x80\x80"
       "c\xC2\x85\xC2\xA0\xE3\x80\x80",
       "a b\xE3\x80\x80"
       "c"},
      {"espaces ascii", "\t\n\v\f\r a\t\n\v\f\r ", "a"},
      {"rien que des espaces",
       " \xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", ""},
      {"espace sans chasse et BOM gardés",
       "\xE2\x80\x8B"
       "x\xEF\xBB\xBF",
       "\xE2\x80\x8B"
       "x\xEF\xBB\xBF"},
      {"séparateur mongol gardé",
       "\xE1\xA0\x8E"
       "x",
       "\xE1\xA0\x8E"
       "x"},
      {"séparateur d'information gardé",
       "\x1C"
       "x\x1F",
       "\x1C"
       "x\x1F"},
      {"octet A0 isolé gardé", "\xA0x \xA0", "\xA0x \xA0"},
      {"octet C2 tronqué gardé", " \xC2", "\xC2"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string_view rogne = rogner(c.texte);
    EXPECT_EQ(rogne, c.attendu);
    // Une vue dans le texte d'origine, pas une copie.
    EXPECT_GE(rogne.data(), c.texte.data());
    EXPECT_LE(rogne.data() + rogne.size(), c.texte.data() + c.texte.size());
  }
}

TEST(Texte, LongueurEtCoupeSurDuTexteMultiOctet) {
  // a, é, €, 𐍈 : un caractère de chaque taille ; puis e suivi d'un accent combinant.
  const std::string texte =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"
      "e\xCC\x81";
  EXPECT_EQ(longueur_en_points_de_code(texte), 6u);
  const struct {
    std::size_t n;
    std::string attendu;
  } cas[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x82\xAC"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"},
      {5,
       "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"
       "e"},
      {6, texte},
      {100, texte},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    EXPECT_EQ(couper(texte, c.n), c.attendu);
    EXPECT_EQ(longueur_en_points_de_code(couper(texte, c.n)), std::min(c.n, std::size_t{6}));
  }
}

TEST(Texte, LongueurEtCoupeNeSeparentPasUneSequenceInvalide) {
  // La sous-partie E2 82 compte pour un caractère et n'est jamais coupée en deux.
  const std::string texte =
      "a\xE2\x82"
      "b";
  EXPECT_EQ(longueur_en_points_de_code(texte), 3u);
  EXPECT_EQ(couper(texte, 1), "a");
  EXPECT_EQ(couper(texte, 2), "a\xE2\x82");
  EXPECT_EQ(couper(texte, 3), texte);
  EXPECT_EQ(longueur_en_points_de_code(""), 0u);
  EXPECT_EQ(couper("", 3), "");
}

TEST(Texte, MinusculesAsciiNeToucheQueAaZ) {
  const struct {
    std::string texte, attendu;
  } cas[] = {
      {"", ""},
      {"Brisel.EXE", "brisel.exe"},
      {"@AZ[`az{", "@az[`az{"},    // les voisins de A-Z et a-z ne bougent pas
      {"ÃTÃ", "ÃtÃ"},  // « ÉTÉ » : seul le T change
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(minuscules_ascii(c.texte), c.attendu);
  }
}

#undef FFFD

}  // namespace
}  // namespace brisel::texte
