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
  // Picks the length from the range of the point and does not check for surrogates: U+D800 comes
  // out as the three bytes ED A0 80. The walk over all the points relies on this to obtain invalid
  // text.
  std::string sortie;
  if (point < 0x80) {
    sortie += static_cast<char>(point);
  } else if (point < 0x800) {
    // For U+00E9, the upper bits give C3 and the low six bits give A9.
    sortie += static_cast<char>(0xC0 | (point >> 6));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    // For U+20AC, the shift by 12 leaves 2 and gives E2, the middle six bits give 82 and the last
    // six give AC.
    sortie += static_cast<char>(0xE0 | (point >> 12));
    sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    // For U+10348, the shift by 18 leaves 0 and gives F0, then 90, 8D and 88. The largest point,
    // U+10FFFF, leaves 4 and starts with F4.
    sortie += static_cast<char>(0xF0 | (point >> 18));
    sortie += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    sortie += static_cast<char>(0x80 | (point & 0x3F));
  }
  return sortie;
}

struct CasDeValidation {
  const char* nom;
  // A std::string and not a C string, because one case holds a zero byte that counts as an
  // ordinary valid character.
  std::string octets;
  bool valide;
  std::string repare;  // résultat attendu de remplacer_invalides
};

TEST(Texte, ValidationEtReparationParSousPartieMaximale) {
  // An invalid run gives one U+FFFD for the longest start of a possible character. E2 82 could
  // still have been completed, so it gives one; in E0 80 80 the byte 80 can never follow E0, so
  // each byte gives its own. In the longest case, F1 80 80, E1 80 and C2 give three marks before
  // b. The literals are split there because a hexadecimal escape would otherwise take the
  // following b, c or d as more digits.
  const CasDeValidation cas[] = {
      {.nom = "vide", .octets = "", .valide = true, .repare = ""},
      {.nom = "ascii", .octets = "Brisel 0.4", .valide = true, .repare = "Brisel 0.4"},
      {.nom = "octet nul",
       .octets = std::string("a\0b", 3),
       .valide = true,
       .repare = std::string("a\0b", 3)},
      {.nom = "deux octets", .octets = "\xC3\xA9", .valide = true, .repare = "\xC3\xA9"},
      {.nom = "trois octets", .octets = "\xE2\x82\xAC", .valide = true, .repare = "\xE2\x82\xAC"},
      {.nom = "quatre octets",
       .octets = "\xF0\x90\x8D\x88",
       .valide = true,
       .repare = "\xF0\x90\x8D\x88"},
      {.nom = "dernier point U+10FFFF",
       .octets = "\xF4\x8F\xBF\xBF",
       .valide = true,
       .repare = "\xF4\x8F\xBF\xBF"},
      {.nom = "juste avant les surrogates",
       .octets = "\xED\x9F\xBF",
       .valide = true,
       .repare = "\xED\x9F\xBF"},
      {.nom = "juste après les surrogates",
       .octets = "\xEE\x80\x80",
       .valide = true,
       .repare = "\xEE\x80\x80"},
      {.nom = "forme trop longue C0 80",
       .octets = "\xC0\x80",
       .valide = false,
       .repare = FFFD FFFD},
      {.nom = "forme trop longue C1 BF",
       .octets = "\xC1\xBF",
       .valide = false,
       .repare = FFFD FFFD},
      {.nom = "forme trop longue E0 80 80",
       .octets = "\xE0\x80\x80",
       .valide = false,
       .repare = FFFD FFFD FFFD},
      {.nom = "forme trop longue E0 9F BF",
       .octets = "\xE0\x9F\xBF",
       .valide = false,
       .repare = FFFD FFFD FFFD},
      {.nom = "forme trop longue F0 8F BF BF",
       .octets = "\xF0\x8F\xBF\xBF",
       .valide = false,
       .repare = FFFD FFFD FFFD FFFD},
      {.nom = "surrogate ED A0 80",
       .octets = "\xED\xA0\x80",
       .valide = false,
       .repare = FFFD FFFD FFFD},
      {.nom = "surrogate ED BF BF",
       .octets = "\xED\xBF\xBF",
       .valide = false,
       .repare = FFFD FFFD FFFD},
      {.nom = "tronqué E2 82", .octets = "\xE2\x82", .valide = false, .repare = FFFD},
      {.nom = "tronqué au milieu", .octets = "a\xE2\x82z", .valide = false, .repare = "a" FFFD "z"},
      {.nom = "tronqué sur quatre octets",
       .octets = "\xF0\x90\x8D",
       .valide = false,
       .repare = FFFD},
      {.nom = "au-delà de U+10FFFF",
       .octets = "\xF4\x90\x80\x80",
       .valide = false,
       .repare = FFFD FFFD FFFD FFFD},
      {.nom = "premier octet F5",
       .octets = "\xF5\x80\x80\x80",
       .valide = false,
       .repare = FFFD FFFD FFFD FFFD},
      {.nom = "octet FF", .octets = "a\xFF", .valide = false, .repare = "a" FFFD},
      {.nom = "octet de suite isolé", .octets = "\x80", .valide = false, .repare = FFFD},
      {.nom = "octets de suite isolés",
       .octets = "x\x80\xBFy",
       .valide = false,
       .repare = "x" FFFD FFFD "y"},
      {.nom = "premier octet suivi d'un premier octet",
       .octets = "\xC2\xC3\xA9",
       .valide = false,
       .repare = FFFD "\xC3\xA9"},
      {.nom = "exemple du standard Unicode",
       .octets = "a\xF1\x80\x80\xE1\x80\xC2"
                 "b\x80"
                 "c\x80\xBF"
                 "d",
       .valide = false,
       .repare = "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(est_utf8_valide(c.octets), c.valide);
    EXPECT_EQ(remplacer_invalides(c.octets), c.repare);
    // Repair must end in valid text whatever the row expects, so this also guards against a wrong
    // expected value.
    EXPECT_TRUE(est_utf8_valide(remplacer_invalides(c.octets)));
    // Un caractère par sous-partie invalide : la longueur ne change pas à la réparation.
    EXPECT_EQ(longueur_en_points_de_code(c.octets), longueur_en_points_de_code(c.repare));
  }
}

// Goes through the 1,114,112 values from 0 to 10FFFF, of which the 2,048 surrogates must be
// refused. It tests with a plain if and leaves at the first failure, so a general fault gives one
// report and not one per point.
TEST(Texte, TousLesPointsDeCodeSontValidesSaufLesSurrogates) {
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    const std::string octets = encoder(point);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // The two flags must be opposite, so equality is the failure: a surrogate judged valid and an
    // ordinary point judged invalid are both caught.
    if (est_utf8_valide(octets) == surrogate) {
      ADD_FAILURE() << "point U+" << std::hex << static_cast<unsigned long>(point);
      return;
    }
    if (surrogate) {
      // The three adjacent literals join into nine bytes. After ED, a byte from A0 to BF cannot
      // continue a character, so the three bytes of a surrogate are replaced one by one.
      if (remplacer_invalides(octets) != FFFD FFFD FFFD) {
        ADD_FAILURE() << "surrogate U+" << std::hex << static_cast<unsigned long>(point);
        return;
      }
    } else if (longueur_en_points_de_code(octets) != 1 || majuscules(octets).empty() ||
               !est_utf8_valide(minuscules(octets)) || !est_utf8_valide(majuscules(octets))) {
      // The changed case is only required to be valid, and non-empty for upper case. Its length is
      // left free because one point can become several, as eszett becomes SS.
      ADD_FAILURE() << "point U+" << std::hex << static_cast<unsigned long>(point);
      return;
    }
  }
}

// Both results are given for each text, since neither can be deduced from the other: the fi
// ligature stays as it is in lower case and becomes the two letters FI in upper case.
struct CasDeCasse {
  const char* nom;
  std::string texte;
  std::string minuscules;
  std::string majuscules;
};

TEST(Texte, CasseComplete) {
  // Conversions may change the number of points and bytes: C4 B0 becomes i followed by a combining
  // dot, and the two bytes CE 90 become three points in six bytes. Code that assumes an output as
  // long as its input would fail on these rows.
  const CasDeCasse cas[] = {
      {.nom = "vide", .texte = "", .minuscules = "", .majuscules = ""},
      {.nom = "ascii",
       .texte = "Brisel-0.4_Ok !",
       .minuscules = "brisel-0.4_ok !",
       .majuscules = "BRISEL-0.4_OK !"},
      {.nom = "eszett", .texte = "\xC3\x9F", .minuscules = "\xC3\x9F", .majuscules = "SS"},
      {.nom = "e accent aigu",
       .texte = "\xC3\xA9",
       .minuscules = "\xC3\xA9",
       .majuscules = "\xC3\x89"},
      {.nom = "E accent aigu",
       .texte = "\xC3\x89t\xC3\xA9",
       .minuscules = "\xC3\xA9t\xC3\xA9",
       .majuscules = "\xC3\x89T\xC3\x89"},
      {.nom = "sigma final",
       .texte = "\xCE\xA3\xCE\x91\xCE\xA3",
       .minuscules = "\xCF\x83\xCE\xB1\xCF\x82",
       .majuscules = "\xCE\xA3\xCE\x91\xCE\xA3"},
      {.nom = "sigma seul",
       .texte = "\xCE\xA3",
       .minuscules = "\xCF\x83",
       .majuscules = "\xCE\xA3"},
      {.nom = "sigma final avant une espace et un point",
       .texte = "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3.",
       .minuscules = "\xCE\xB1\xCF\x82 \xCE\xB1\xCF\x82.",
       .majuscules = "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3."},
      {.nom = "sigma final après un ignorable",
       .texte = "\xCE\x91'\xCE\xA3",
       .minuscules = "\xCE\xB1'\xCF\x82",
       .majuscules = "\xCE\x91'\xCE\xA3"},
      {.nom = "sigma suivi d'un ignorable puis d'une lettre",
       .texte = "\xCE\x91\xCE\xA3'\xCE\x91",
       .minuscules = "\xCE\xB1\xCF\x83'\xCE\xB1",
       .majuscules = "\xCE\x91\xCE\xA3'\xCE\x91"},
      {.nom = "sigma après un chiffre",
       .texte = "1\xCE\xA3",
       .minuscules = "1\xCF\x83",
       .majuscules = "1\xCE\xA3"},
      {.nom = "I point en chef",
       .texte = "\xC4\xB0",
       .minuscules = "i\xCC\x87",
       .majuscules = "\xC4\xB0"},
      {.nom = "dz titre", .texte = "\xC7\x85", .minuscules = "\xC7\x86", .majuscules = "\xC7\x84"},
      {.nom = "DZ majuscule",
       .texte = "\xC7\x84",
       .minuscules = "\xC7\x86",
       .majuscules = "\xC7\x84"},
      {.nom = "ligature fi",
       .texte = "\xEF\xAC\x81",
       .minuscules = "\xEF\xAC\x81",
       .majuscules = "FI"},
      {.nom = "n apostrophe",
       .texte = "\xC5\x89",
       .minuscules = "\xC5\x89",
       .majuscules = "\xCA\xBCN"},
      {.nom = "iota tréma accent",
       .texte = "\xCE\x90",
       .minuscules = "\xCE\x90",
       .majuscules = "\xCE\x99\xCC\x88\xCC\x81"},
      {.nom = "alpha psili iota souscrit",
       .texte = "\xE1\xBE\x88",
       .minuscules = "\xE1\xBE\x80",
       .majuscules = "\xE1\xBC\x88\xCE\x99"},
      {.nom = "ligature arménienne",
       .texte = "\xD6\x87",
       .minuscules = "\xD6\x87",
       .majuscules = "\xD4\xB5\xD5\x92"},
      {.nom = "latin étendu en alternance",
       .texte = "\xC4\x80\xC4\x81",
       .minuscules = "\xC4\x81\xC4\x81",
       .majuscules = "\xC4\x80\xC4\x80"},
      {.nom = "s long", .texte = "\xC5\xBF", .minuscules = "\xC5\xBF", .majuscules = "S"},
      {.nom = "cyrillique",
       .texte = "\xD0\x81\xD0\xB6",
       .minuscules = "\xD1\x91\xD0\xB6",
       .majuscules = "\xD0\x81\xD0\x96"},
      {.nom = "hors du plan de base",
       .texte = "\xF0\x90\x90\x80",
       .minuscules = "\xF0\x90\x90\xA8",
       .majuscules = "\xF0\x90\x90\x80"},
      {.nom = "sans casse",
       .texte = "\xE5\x9F\x8E 42",
       .minuscules = "\xE5\x9F\x8E 42",
       .majuscules = "\xE5\x9F\x8E 42"},
      {.nom = "octets invalides",
       .texte = "a\xFF\xCE\xA3",
       .minuscules = "a" FFFD "\xCF\x83",
       .majuscules = "A" FFFD "\xCE\xA3"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A capital sigma becomes CF 82 when a letter comes before it and none after, and CF 83
    // otherwise. Alone or after a digit it takes CF 83. An apostrophe is looked through in both
    // directions: alpha, apostrophe, sigma is final, while sigma, apostrophe, alpha is not.
    EXPECT_EQ(minuscules(c.texte), c.minuscules);
    // Changing case also repairs: in the last row FF becomes U+FFFD in both results. That mark is
    // no letter, so the sigma after it is not final in lower case.
    EXPECT_EQ(majuscules(c.texte), c.majuscules);
  }
}

// What is trimmed follows the Unicode White_Space property. U+200B, U+FEFF, U+180E and the
// separators 1C and 1F do not have it, so they stay at the ends and also protect whatever lies
// behind them.
TEST(Texte, RognerLesEspacesUnicode) {
  const struct {
    const char* nom;
    std::string texte;
    std::string attendu;
  } cas[] = {
      {.nom = "vide", .texte = "", .attendu = ""},
      {.nom = "rien à retirer", .texte = "a b", .attendu = "a b"},
      {.nom = "U+3000, U+00A0 et U+0085 aux deux bouts, espaces intérieures gardées",
       .texte = "\xE3\x80\x80\xC2\xA0\xC2\x85"
                "a b\xE3\x80\x80"
                "c\xC2\x85\xC2\xA0\xE3\x80\x80",
       .attendu = "a b\xE3\x80\x80"
                  "c"},
      {.nom = "espaces ascii", .texte = "\t\n\v\f\r a\t\n\v\f\r ", .attendu = "a"},
      {.nom = "rien que des espaces",
       .texte =
           " \xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       .attendu = ""},
      {.nom = "espace sans chasse et BOM gardés",
       .texte = "\xE2\x80\x8B"
                "x\xEF\xBB\xBF",
       .attendu = "\xE2\x80\x8B"
                  "x\xEF\xBB\xBF"},
      {.nom = "séparateur mongol gardé",
       .texte = "\xE1\xA0\x8E"
                "x",
       .attendu = "\xE1\xA0\x8E"
                  "x"},
      {.nom = "séparateur d'information gardé",
       .texte = "\x1C"
                "x\x1F",
       .attendu = "\x1C"
                  "x\x1F"},
      {.nom = "octet A0 isolé gardé", .texte = "\xA0x \xA0", .attendu = "\xA0x \xA0"},
      {.nom = "octet C2 tronqué gardé", .texte = " \xC2", .attendu = "\xC2"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The result points into c.texte, which outlives it here. Passing a temporary string would
    // leave the view dangling.
    const std::string_view rogne = rogner(c.texte);
    // A lone A0 is kept although C2 A0 is a space: trimming has to recognise whole characters, not
    // single bytes. The space before the last A0 stays too, since it is no longer at the end.
    EXPECT_EQ(rogne, c.attendu);
    // Une vue dans le texte d'origine, pas une copie.
    EXPECT_GE(rogne.data(), c.texte.data());
    // The bounds hold for empty results too, so a text made only of spaces must still give a view
    // placed inside it.
    EXPECT_LE(rogne.data() + rogne.size(), c.texte.data() + c.texte.size());
  }
}

TEST(Texte, LongueurEtCoupeSurDuTexteMultiOctet) {
  // a, é, €, 𐍈 : un caractère de chaque taille ; puis e suivi d'un accent combinant.
  const std::string texte =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"
      "e\xCC\x81";
  // Thirteen bytes make six points: 1 + 2 + 3 + 4 bytes for the first four, one for e and two for
  // its accent, which counts separately.
  EXPECT_EQ(longueur_en_points_de_code(texte), 6u);
  const struct {
    // Counted in points, not in bytes or visible characters: n = 5 keeps e and drops its combining
    // accent.
    std::size_t n;
    std::string attendu;
  } cas[] = {
      {.n = 0, .attendu = ""},
      {.n = 1, .attendu = "a"},
      {.n = 2, .attendu = "a\xC3\xA9"},
      {.n = 3, .attendu = "a\xC3\xA9\xE2\x82\xAC"},
      {.n = 4, .attendu = "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"},
      {.n = 5,
       .attendu = "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88"
                  "e"},
      {.n = 6, .attendu = texte},
      {.n = 100, .attendu = texte},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    EXPECT_EQ(couper(texte, c.n), c.attendu);
    // A limit beyond the end keeps the whole text, so n = 100 still gives 6. The braces make both
    // arguments std::size_t, as std::min needs a single type.
    EXPECT_EQ(longueur_en_points_de_code(couper(texte, c.n)), std::min(c.n, std::size_t{6}));
  }
}

TEST(Texte, LongueurEtCoupeNeSeparentPasUneSequenceInvalide) {
  // La sous-partie E2 82 compte pour un caractère et n'est jamais coupée en deux.
  const std::string texte =
      "a\xE2\x82"
      "b";
  // One for a, one for the pair E2 82 and one for b.
  EXPECT_EQ(longueur_en_points_de_code(texte), 3u);
  EXPECT_EQ(couper(texte, 1), "a");
  // The cut keeps the invalid bytes as they are; unlike a change of case, it does not put U+FFFD
  // in their place.
  EXPECT_EQ(couper(texte, 2), "a\xE2\x82");
  EXPECT_EQ(couper(texte, 3), texte);
  // Empty text has no character to count, and asking for three of them gives back an empty text.
  EXPECT_EQ(longueur_en_points_de_code(""), 0u);
  EXPECT_EQ(couper("", 3), "");
}

TEST(Texte, MinusculesAsciiNeToucheQueAaZ) {
  const struct {
    std::string texte, attendu;
  } cas[] = {
      {.texte = "", .attendu = ""},
      {.texte = "Brisel.EXE", .attendu = "brisel.exe"},
      {.texte = "@AZ[`az{", .attendu = "@az[`az{"},    // les voisins de A-Z et a-z ne bougent pas
      {.texte = "ÃTÃ", .attendu = "ÃtÃ"},  // « ÉTÉ » : seul le T change
      {.texte = std::string("A\0B", 3), .attendu = std::string("a\0b", 3)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    // Works on bytes: A to Z is 41 to 5A, so 40 and 5B on either side are left alone. A zero byte
    // does not end the text, and the B after it is still converted.
    EXPECT_EQ(minuscules_ascii(c.texte), c.attendu);
  }
}

#undef FFFD

}  // namespace
}  // namespace brisel::texte
