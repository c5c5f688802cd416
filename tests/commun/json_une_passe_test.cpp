// Le lecteur JSON en une passe admet exactement ce qu'admet json::lire, et rend les mêmes
// valeurs que la marche de son arbre.

#include "commun/json_une_passe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "evenements_json.hpp"

namespace brisel {
namespace {

using essais::en_clair;
using essais::fil_de_l_arbre;
using essais::fil_en_une_passe;

// Les deux lectures d'un texte : même verdict, même fil ; rend le fil (vide si refusé).
std::string comparer_les_deux_lectures(std::string_view texte) {
  const auto une_passe = fil_en_une_passe(texte);
  const auto arbre = fil_de_l_arbre(texte);
  // The verdicts are compared before the contents, and a mismatch prints both sides. The check has
  // to be an EXPECT: an ASSERT expands to a bare return, which does not compile in a function that
  // returns a string.
  EXPECT_EQ(une_passe.has_value(), arbre.has_value())
      << "une passe : " << (une_passe ? en_clair(*une_passe) : "refusé")
      << " ; arbre : " << (arbre ? en_clair(*arbre) : "refusé");
  // Dereferencing a refused reading is undefined, so the threads are compared only when both
  // exist. If just one reader accepted, the check above has already failed.
  if (une_passe && arbre) {
    EXPECT_EQ(en_clair(*une_passe), en_clair(*arbre));
  }
  // The one-pass thread is returned so that the caller can also hold it against a thread written
  // by hand. An accepted document yields at least its two brackets, so the empty string can stand
  // for a refusal without ambiguity.
  return une_passe ? en_clair(*une_passe) : std::string();
}

// Builds exactly n levels around a single 1, which adds no level itself. For n = 2 this gives
// [[1]] with lists and {"a":{"a":1}} with objects. The result is well formed at any n, so when a
// row one level past the limit is refused, depth is the only reason.
std::string imbrique(std::size_t n, bool objets) {
  std::string texte;
  for (std::size_t i = 0; i < n; ++i)
    texte += objets ? "{\"a\":" : "[";
  texte += "1";
  for (std::size_t i = 0; i < n; ++i)
    texte += objets ? "}" : "]";
  return texte;
}

// Le fil en clair de imbrique(n, false).
std::string fil_imbrique(std::size_t n) {
  // Spaces must match en_clair, which puts one between events: each opening carries its space
  // after it and each closing before it. For n = 2 the result is "[ [ e1 ] ]".
  std::string fil;
  for (std::size_t i = 0; i < n; ++i)
    fil += "[ ";
  fil += "e1";
  for (std::size_t i = 0; i < n; ++i)
    fil += " ]";
  return fil;
}

// Produces 100 distinct keys, c0 to c99, then the members given in fin. Every generated member
// ends with a comma, so fin must hold at least one member, or the text would be refused for its
// trailing comma instead of for the duplicate under test. A duplicate placed in fin sits far from
// its first occurrence, c40 for example, in an object too large for a test on small objects to
// represent.
std::string grand_objet(std::string_view fin) {
  std::string texte = "{";
  for (int i = 0; i < 100; ++i)
    texte += "\"c" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return texte + std::string(fin) + "}";
}

// In the expected thread, brackets and braces stand for themselves, k introduces a key, t a text,
// e an unsigned integer, n a null and a any other scalar, such as true, -1 or 1.5. Backslashes,
// control bytes and non-ASCII bytes appear as \xNN. The raw string literals used for fil keep
// those four characters literally, whereas the same notation in an ordinary literal would produce
// the byte itself.
struct Cas {
  std::string nom;
  std::string texte;
  // Le fil attendu en clair, vide pour un texte refusé.
  std::string fil;
};

// The nul is appended on its own because a string or string_view built from a plain literal stops
// at the first nul, so anything written after it would be lost before reaching the readers.
std::string avec_nul(std::string_view avant, std::string_view apres) {
  std::string texte(avant);
  texte += '\0';
  texte += apres;
  return texte;
}

// Each row is checked three ways: one reader against the other, then the one-pass thread against
// the expected one. The last check catches a mistake that both readers would share.
TEST(JsonEnUnePasse, MemesTextesEtMemesValeursQueLArbre) {
  // 300 sevens make about 7.8e299, under the largest double (about 1.8e308): too big for an
  // integer, the number is still accepted as an a. The parentheses matter, since braces would be
  // read as a list of characters.
  const std::string chiffres_300(300, '7');
  // 400 digits go past the largest double, so the value would be infinite and the text must be
  // refused, with or without a minus sign.
  const std::string chiffres_400(400, '7');
  const Cas cas[] = {
      // Échappements.
      {.nom = "échappements simples",
       .texte = R"(["\"\\\/\b\f\n\r\t"])",
       .fil = R"([ t"\x5c/\x08\x0c\x0a\x0d\x09 ])"},
      {.nom = "\\u0000 dans un texte", .texte = R"(["a\u0000b"])", .fil = R"([ ta\x00b ])"},
      {.nom = "\\u en un, deux et trois octets",
       .texte = R"(["\u0041\u00e9\u20AC"])",
       .fil = R"([ tA\xc3\xa9\xe2\x82\xac ])"},
      {.nom = "paire de substitution",
       .texte = R"(["\uD83D\uDE00"])",
       .fil = R"([ t\xf0\x9f\x98\x80 ])"},
      {.nom = "paire de substitution extrême",
       .texte = R"(["\uDBFF\uDFFF"])",
       .fil = R"([ t\xf4\x8f\xbf\xbf ])"},
      {.nom = "demi-codet haut seul", .texte = R"(["\uD83D"])", .fil = ""},
      {.nom = "demi-codet haut seul en fin de texte", .texte = R"(["a\uD83D)", .fil = ""},
      {.nom = "demi-codet haut puis lettre", .texte = R"(["\uD83Dx"])", .fil = ""},
      {.nom = "demi-codet haut puis autre échappement", .texte = R"(["\uD83D\n"])", .fil = ""},
      {.nom = "demi-codet haut puis non-bas", .texte = R"(["\uD83D\u0041"])", .fil = ""},
      {.nom = "deux demi-codets hauts", .texte = R"(["\uD83D\uD83D"])", .fil = ""},
      {.nom = "demi-codet bas seul", .texte = R"(["\uDE00"])", .fil = ""},
      {.nom = "\\u trop court", .texte = R"(["\u12"])", .fil = ""},
      {.nom = "\\u non hexadécimal", .texte = R"(["\u12G4"])", .fil = ""},
      {.nom = "échappement inconnu", .texte = R"(["\x41"])", .fil = ""},
      {.nom = "apostrophe échappée", .texte = R"(["\'"])", .fil = ""},
      {.nom = "\\U majuscule", .texte = R"(["\U0041"])", .fil = ""},
      {.nom = "barre finale", .texte = "[\"\\", .fil = ""},
      {.nom = "texte jamais fermé", .texte = "[\"abc", .fil = ""},
      {.nom = "tabulation brute", .texte = "[\"a\tb\"]", .fil = ""},
      {.nom = "caractère de contrôle 0x1F", .texte = "[\"\x1f\"]", .fil = ""},
      {.nom = "octet nul brut dans un texte", .texte = avec_nul("[\"a", "\"]"), .fil = ""},
      {.nom = "DEL brut admis", .texte = "[\"\x7f\"]", .fil = R"([ t\x7f ])"},
      // UTF-8.
      {.nom = "UTF-8 de deux, trois et quatre octets",
       .texte = "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
       .fil = R"([ t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ])"},
      {.nom = "UTF-8 aux bornes",
       .texte = "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\"]",
       .fil = R"([ t\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf ])"},
      {.nom = "trop long C0", .texte = "[\"\xC0\x80\"]", .fil = ""},
      {.nom = "trop long C1", .texte = "[\"\xC1\xBF\"]", .fil = ""},
      {.nom = "trop long E0", .texte = "[\"\xE0\x9F\xBF\"]", .fil = ""},
      {.nom = "trop long F0", .texte = "[\"\xF0\x8F\xBF\xBF\"]", .fil = ""},
      {.nom = "substitution encodée ED A0", .texte = "[\"\xED\xA0\x80\"]", .fil = ""},
      {.nom = "substitution encodée ED BF", .texte = "[\"\xED\xBF\xBF\"]", .fil = ""},
      {.nom = "au-delà de U+10FFFF, F4 90", .texte = "[\"\xF4\x90\x80\x80\"]", .fil = ""},
      {.nom = "au-delà de U+10FFFF, F5", .texte = "[\"\xF5\x80\x80\x80\"]", .fil = ""},
      {.nom = "cinq octets", .texte = "[\"\xF8\x88\x80\x80\x80\"]", .fil = ""},
      {.nom = "octet FF", .texte = "[\"\xFF\"]", .fil = ""},
      {.nom = "suite seule", .texte = "[\"\x80\"]", .fil = ""},
      {.nom = "deux octets tronqués", .texte = "[\"\xC3\"]", .fil = ""},
      {.nom = "trois octets tronqués", .texte = "[\"\xE2\x82\"]", .fil = ""},
      {.nom = "quatre octets tronqués", .texte = "[\"\xF0\x9F\x98\"]", .fil = ""},
      {.nom = "suite attendue, ASCII trouvé", .texte = "[\"\xE2\x41\x41\"]", .fil = ""},
      {.nom = "tronqué en fin de document", .texte = "[\"\xF0\x9F", .fil = ""},
      {.nom = "UTF-8 invalide dans une clé", .texte = "{\"\xC3\":1}", .fil = ""},
      {.nom = "UTF-8 hors d'un texte", .texte = "[\xC3\xA9]", .fil = ""},
      // Nombres.
      {.nom = "zéro", .texte = "[0]", .fil = "[ e0 ]"},
      {.nom = "moins zéro", .texte = "[-0]", .fil = "[ e0 ]"},
      {.nom = "moins zéro virgule zéro", .texte = "[-0.0]", .fil = "[ a ]"},
      {.nom = "négatif", .texte = "[-1]", .fil = "[ a ]"},
      {.nom = "plus grand entier non signé",
       .texte = "[18446744073709551615]",
       .fil = "[ e18446744073709551615 ]"},
      {.nom = "un de plus", .texte = "[18446744073709551616]", .fil = "[ a ]"},
      {.nom = "plus petit signé", .texte = "[-9223372036854775808]", .fil = "[ a ]"},
      {.nom = "un de moins", .texte = "[-9223372036854775809]", .fil = "[ a ]"},
      {.nom = "300 chiffres", .texte = "[" + chiffres_300 + "]", .fil = "[ a ]"},
      {.nom = "400 chiffres : infini", .texte = "[" + chiffres_400 + "]", .fil = ""},
      {.nom = "400 chiffres négatifs : infini", .texte = "[-" + chiffres_400 + "]", .fil = ""},
      {.nom = "1e400", .texte = "[1e400]", .fil = ""},
      {.nom = "-1e400", .texte = "[-1e400]", .fil = ""},
      {.nom = "1e-400", .texte = "[1e-400]", .fil = "[ a ]"},
      {.nom = "le plus grand double", .texte = "[1.7976931348623157e308]", .fil = "[ a ]"},
      {.nom = "au-delà du plus grand double", .texte = "[1.7976931348623159e308]", .fil = ""},
      {.nom = "fraction et exposant", .texte = "[1.5e3,1E+2,2e-1,0.0]", .fil = "[ a a a a ]"},
      {.nom = "entier à exposant", .texte = "[1e2]", .fil = "[ a ]"},
      {.nom = "zéro de tête", .texte = "[01]", .fil = ""},
      {.nom = "zéro de tête négatif", .texte = "[-01]", .fil = ""},
      {.nom = "deux zéros", .texte = "[00]", .fil = ""},
      {.nom = "point final", .texte = "[1.]", .fil = ""},
      {.nom = "point initial", .texte = "[.5]", .fil = ""},
      {.nom = "moins seul", .texte = "[-]", .fil = ""},
      {.nom = "moins lettre", .texte = "[-a]", .fil = ""},
      {.nom = "exposant vide", .texte = "[1e]", .fil = ""},
      {.nom = "exposant signe seul", .texte = "[1e+]", .fil = ""},
      {.nom = "plus initial", .texte = "[+1]", .fil = ""},
      {.nom = "hexadécimal", .texte = "[0x10]", .fil = ""},
      {.nom = "NaN", .texte = "[NaN]", .fil = ""},
      {.nom = "Infinity", .texte = "[Infinity]", .fil = ""},
      {.nom = "nombre coupé par la fin", .texte = "[1", .fil = ""},
      {.nom = "nombre en fin de document", .texte = "[1.5", .fil = ""},
      // Littéraux.
      {.nom = "littéraux", .texte = "[true,false,null]", .fil = "[ a a n ]"},
      {.nom = "littéral tronqué", .texte = "[tru]", .fil = ""},
      {.nom = "littéral coupé par la fin", .texte = "[nul", .fil = ""},
      {.nom = "littéral en majuscule", .texte = "[True]", .fil = ""},
      {.nom = "littéral prolongé", .texte = "[truex]", .fil = ""},
      {.nom = "littéral collé", .texte = "[null1]", .fil = ""},
      // Espaces et ponctuation.
      {.nom = "les quatre espaces", .texte = " \t\r\n[ 1 ,\t2\r]\n\t\r ", .fil = "[ e1 e2 ]"},
      {.nom = "espaces autour des deux-points",
       .texte = "{ \"a\" \n: 1 , \"b\":[ ] }",
       .fil = "{ ka e1 kb [ ] }"},
      {.nom = "tabulation verticale", .texte = "\v[]", .fil = ""},
      {.nom = "saut de page final", .texte = "[]\f", .fil = ""},
      {.nom = "espace insécable", .texte = "\xC2\xA0[]", .fil = ""},
      {.nom = "tabulation verticale dedans", .texte = "[1,\v2]", .fil = ""},
      {.nom = "virgule finale dans une liste", .texte = "[1,]", .fil = ""},
      {.nom = "virgule finale dans un objet", .texte = R"({"a":1,})", .fil = ""},
      {.nom = "virgule seule", .texte = "[,]", .fil = ""},
      {.nom = "virgule initiale", .texte = "[,1]", .fil = ""},
      {.nom = "objet à virgule seule", .texte = "{,}", .fil = ""},
      {.nom = "clé sans valeur", .texte = R"({"a"})", .fil = ""},
      {.nom = "deux-points sans valeur", .texte = R"({"a":})", .fil = ""},
      {.nom = "deux-points manquant", .texte = R"({"a" 1})", .fil = ""},
      {.nom = "clé non texte", .texte = "{1:2}", .fil = ""},
      {.nom = "clé entre apostrophes", .texte = "{'a':1}", .fil = ""},
      {.nom = "mauvaise fermeture", .texte = "[1}", .fil = ""},
      {.nom = "commentaire", .texte = "[1/*c*/]", .fil = ""},
      {.nom = "commentaire de ligne", .texte = "// c\n[]", .fil = ""},
      {.nom = "vides imbriqués",
       .texte = R"({"a":{},"b":[[],{}]})",
       .fil = "{ ka { } kb [ [ ] { } ] }"},
      // Une seule valeur.
      {.nom = "texte vide", .texte = "", .fil = ""},
      {.nom = "rien que des espaces", .texte = " \n", .fil = ""},
      {.nom = "marque d'ordre des octets", .texte = "\xEF\xBB\xBF[]", .fil = ""},
      {.nom = "déchet final", .texte = "[]x", .fil = ""},
      {.nom = "deux valeurs", .texte = "[] []", .fil = ""},
      {.nom = "fermeture de trop", .texte = "[]]", .fil = ""},
      {.nom = "accolade de trop", .texte = "{}}", .fil = ""},
      {.nom = "octet nul final", .texte = avec_nul("[]", ""), .fil = ""},
      {.nom = "octet nul puis déchet", .texte = avec_nul("{}", "xyz"), .fil = ""},
      {.nom = "octet nul au début", .texte = avec_nul("", "[]"), .fil = ""},
      {.nom = "racine texte", .texte = "\"x\"", .fil = ""},
      {.nom = "racine entière", .texte = "1", .fil = ""},
      {.nom = "racine null", .texte = "null", .fil = ""},
      // Imbrication.
      {.nom = "listes à la borne",
       .texte = imbrique(json::profondeur_max, false),
       .fil = fil_imbrique(json::profondeur_max)},
      {.nom = "listes d'un niveau de trop",
       .texte = imbrique(json::profondeur_max + 1, false),
       .fil = ""},
      {.nom = "objets d'un niveau de trop",
       .texte = imbrique(json::profondeur_max + 1, true),
       .fil = ""},
      {.nom = "listes jamais fermées", .texte = std::string(600, '['), .fil = ""},
      // Clés en double.
      {.nom = "doublon", .texte = R"({"a":1,"a":2})", .fil = ""},
      {.nom = "doublon de la clé vide", .texte = R"({"":1,"":2})", .fil = ""},
      {.nom = "doublon par un échappement", .texte = R"({"a":1,"\u0061":2})", .fil = ""},
      {.nom = "doublon après un échappement", .texte = R"({"ab":1,"a\u0062":2})", .fil = ""},
      {.nom = "doublon par un échappement non ASCII",
       .texte = "{\"k\xC3\xA9\":1,\"k\\u00e9\":2}",
       .fil = ""},
      {.nom = "différentes par un nul",
       .texte = R"({"a\u0000":1,"a":2})",
       .fil = R"({ ka\x00 e1 ka e2 })"},
      {.nom = "même clé dans deux objets",
       .texte = R"({"a":{"a":1},"b":{"a":1}})",
       .fil = "{ ka { ka e1 } kb { ka e1 } }"},
      {.nom = "doublon dans un grand objet", .texte = grand_objet(R"("c40":0)"), .fil = ""},
      {.nom = "doublon vide dans un grand objet", .texte = grand_objet(R"("":0,"":1)"), .fil = ""},
      {.nom = "doublon échappé dans un grand objet",
       .texte = grand_objet(R"("c\u0034\u0030":0)"),
       .fil = ""},
      // Ce que le lecteur ignore est vérifié tout autant.
      {.nom = "valeur ignorée", .texte = R"({"_x":{"b":[1]},"c":2})", .fil = "{ k_x kc e2 }"},
      {.nom = "doublon sous une clé ignorée", .texte = R"({"_x":[1,{"a":1,"a":2}]})", .fil = ""},
      {.nom = "demi-codet sous une clé ignorée", .texte = R"({"_x":"\uD800"})", .fil = ""},
      {.nom = "infini sous une clé ignorée", .texte = R"({"_x":1e400})", .fil = ""},
      {.nom = "imbrication de trop sous une clé ignorée",
       .texte = "{\"_x\":" + imbrique(json::profondeur_max, false) + "}",
       .fil = ""},
  };
  for (const Cas& c : cas) {
    // The row is identified by its name because the text may hold nul bytes, invalid UTF-8 or
    // hundreds of brackets.
    SCOPED_TRACE(c.nom);
    // EXPECT lets the remaining rows run after a failure, so one run shows every row that differs.
    EXPECT_EQ(comparer_les_deux_lectures(c.texte), c.fil);
  }
}

// Chaque octet particulier d'un texte, à chaque place par rapport aux blocs que le lecteur
// parcourt d'un coup, et en fin de document.
TEST(JsonEnUnePasse, OctetsParticuliersAChaquePlace) {
  // Valid and invalid sequences are mixed on purpose. No expected thread is given: this test only
  // requires both readers to agree, so the returned string is dropped. Doubled backslashes put a
  // JSON escape in the text, while \x puts the raw byte there.
  const std::string_view insertions[] = {
      "\xC3\xA9",
      "\xF0\x9F\x98\x80",
      "\\n",
      "\\u00e9",
      "\\uD83D\\uDE00",
      "\\\"",
      "\x01",
      "\x1f",
      "\xC3",
      "\xE2\x82",
      "\xED\xA0\x80",
      "\xFF",
      "\x80",
      "\\uD83D",
      "\\q",
      "\xF4\x90\x80\x80",
      "\x7f",
  };
  // longueur counts only the filler letters, not the insertion. Lengths 0 to 40 with every place
  // give 861 layouts, so each of the 17 insertions is met with 0 to 40 letters before it and 0 to
  // 40 after it. Raising the limit makes the work grow with its square.
  for (std::size_t longueur = 0; longueur <= 40; ++longueur) {
    for (std::size_t place = 0; place <= longueur; ++place) {
      for (const std::string_view insertion : insertions) {
        // The text stays open here, so each use below can end it differently. With longueur 3 and
        // place 1 it holds [" then a, the insertion and bb. Dropping the first character with
        // substr(1) removes the bracket and leaves an opened string that serves as key and as
        // value.
        std::string texte = "[\"" + std::string(place, 'a');
        texte += insertion;
        texte += std::string(longueur - place, 'b');
        // comparer_les_deux_lectures does not know which layout it was given, so this trace is
        // what ties a failure to its text.
        SCOPED_TRACE(texte);
        // Fermé, puis coupé juste après l'insertion.
        comparer_les_deux_lectures(texte + "\"]");
        // Removes the trailing b letters: with longueur 3 and place 1, two bytes go. The result is
        // a view into texte, so those letters still follow it in memory and no nul marks the end;
        // a reader that ran past the given length would see them. The string is never closed, so
        // refusal is the right verdict for both.
        comparer_les_deux_lectures(
            std::string_view(texte).substr(0, texte.size() - (longueur - place)));
        // En clé d'un objet, suivie d'une valeur.
        comparer_les_deux_lectures("{" + texte.substr(1) + "\":" + texte.substr(1) + "\"}");
      }
    }
  }
}

// Un texte sans échappement parvient tel quel ; avec, il est recomposé en entier, quels que
// soient le nombre et la place des échappements.
TEST(JsonEnUnePasse, TextesLongsRecomposes) {
  // With no escape, these 1000 bytes must come out unchanged.
  std::string long_sans(1000, 'x');
  std::string long_avec;
  std::string attendu;
  for (int i = 0; i < 200; ++i) {
    long_avec += "ab\\ncd\\u00e9\xC3\xA9";
    attendu += "ab\ncd\xC3\xA9\xC3\xA9";
  }
  // The order matters: the plain text comes both before and after the recomposed one, so anything
  // left over from recomposing the second would show up in the third. The document is a temporary
  // that dies with this statement, so the events read below have to own their bytes.
  const auto fil =
      fil_en_une_passe("[\"" + long_sans + "\",\"" + long_avec + "\",\"" + long_sans + "\"]");
  ASSERT_TRUE(fil);
  // Five events: the opening bracket, three texts and the closing bracket. The texts therefore sit
  // at 1, 2 and 3, and this check must come before they are indexed.
  ASSERT_EQ(fil->size(), 5u);
  EXPECT_EQ((*fil)[1].texte, long_sans);
  EXPECT_EQ((*fil)[2].texte, attendu);
  EXPECT_EQ((*fil)[3].texte, long_sans);
}

}  // namespace
}  // namespace brisel
