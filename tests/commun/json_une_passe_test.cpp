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
  EXPECT_EQ(une_passe.has_value(), arbre.has_value())
      << "une passe : " << (une_passe ? en_clair(*une_passe) : "refusé")
      << " ; arbre : " << (arbre ? en_clair(*arbre) : "refusé");
  if (une_passe && arbre) {
    EXPECT_EQ(en_clair(*une_passe), en_clair(*arbre));
  }
  return une_passe ? en_clair(*une_passe) : std::string();
}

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
  std::string fil;
  for (std::size_t i = 0; i < n; ++i)
    fil += "[ ";
  fil += "e1";
  for (std::size_t i = 0; i < n; ++i)
    fil += " ]";
  return fil;
}

std::string grand_objet(std::string_view fin) {
  std::string texte = "{";
  for (int i = 0; i < 100; ++i)
    texte += "\"c" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return texte + std::string(fin) + "}";
}

struct Cas {
  std::string nom;
  std::string texte;
  // Le fil attendu en clair, vide pour un texte refusé.
  std::string fil;
};

std::string avec_nul(std::string_view avant, std::string_view apres) {
  std::string texte(avant);
  texte += '\0';
  texte += apres;
  return texte;
}

TEST(JsonEnUnePasse, MemesTextesEtMemesValeursQueLArbre) {
  const std::string chiffres_300(300, '7');
  const std::string chiffres_400(400, '7');
  const Cas cas[] = {
      // Échappements.
      {"échappements simples", R"(["\"\\\/\b\f\n\r\t"])", R"([ t"\x5c/\x08\x0c\x0a\x0d\x09 ])"},
      {"\\u0000 dans un texte", R"(["a\u0000b"])", R"([ ta\x00b ])"},
      {"\\u en un, deux et trois octets", R"(["\u0041\u00e9\u20AC"])",
       R"([ tA\xc3\xa9\xe2\x82\xac ])"},
      {"paire de substitution", R"(["\uD83D\uDE00"])", R"([ t\xf0\x9f\x98\x80 ])"},
      {"paire de substitution extrême", R"(["\uDBFF\uDFFF"])", R"([ t\xf4\x8f\xbf\xbf ])"},
      {"demi-codet haut seul", R"(["\uD83D"])", ""},
      {"demi-codet haut seul en fin de texte", R"(["a\uD83D)", ""},
      {"demi-codet haut puis lettre", R"(["\uD83Dx"])", ""},
      {"demi-codet haut puis autre échappement", R"(["\uD83D\n"])", ""},
      {"demi-codet haut puis non-bas", R"(["\uD83D\u0041"])", ""},
      {"deux demi-codets hauts", R"(["\uD83D\uD83D"])", ""},
      {"demi-codet bas seul", R"(["\uDE00"])", ""},
      {"\\u trop court", R"(["\u12"])", ""},
      {"\\u non hexadécimal", R"(["\u12G4"])", ""},
      {"échappement inconnu", R"(["\x41"])", ""},
      {"apostrophe échappée", R"(["\'"])", ""},
      {"\\U majuscule", R"(["\U0041"])", ""},
      {"barre finale", "[\"\\", ""},
      {"texte jamais fermé", "[\"abc", ""},
      {"tabulation brute", "[\"a\tb\"]", ""},
      {"caractère de contrôle 0x1F", "[\"\x1f\"]", ""},
      {"octet nul brut dans un texte", avec_nul("[\"a", "\"]"), ""},
      {"DEL brut admis", "[\"\x7f\"]", R"([ t\x7f ])"},
      // UTF-8.
      {"UTF-8 de deux, trois et quatre octets", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
       R"([ t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ])"},
      {"UTF-8 aux bornes",
       "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\"]",
       R"([ t\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf ])"},
      {"trop long C0", "[\"\xC0\x80\"]", ""},
      {"trop long C1", "[\"\xC1\xBF\"]", ""},
      {"trop long E0", "[\"\xE0\x9F\xBF\"]", ""},
      {"trop long F0", "[\"\xF0\x8F\xBF\xBF\"]", ""},
      {"substitution encodée ED A0", "[\"\xED\xA0\x80\"]", ""},
      {"substitution encodée ED BF", "[\"\xED\xBF\xBF\"]", ""},
      {"au-delà de U+10FFFF, F4 90", "[\"\xF4\x90\x80\x80\"]", ""},
      {"au-delà de U+10FFFF, F5", "[\"\xF5\x80\x80\x80\"]", ""},
      {"cinq octets", "[\"\xF8\x88\x80\x80\x80\"]", ""},
      {"octet FF", "[\"\xFF\"]", ""},
      {"suite seule", "[\"\x80\"]", ""},
      {"deux octets tronqués", "[\"\xC3\"]", ""},
      {"trois octets tronqués", "[\"\xE2\x82\"]", ""},
      {"quatre octets tronqués", "[\"\xF0\x9F\x98\"]", ""},
      {"suite attendue, ASCII trouvé", "[\"\xE2\x41\x41\"]", ""},
      {"tronqué en fin de document", "[\"\xF0\x9F", ""},
      {"UTF-8 invalide dans une clé", "{\"\xC3\":1}", ""},
      {"UTF-8 hors d'un texte", "[\xC3\xA9]", ""},
      // Nombres.
      {"zéro", "[0]", "[ e0 ]"},
      {"moins zéro", "[-0]", "[ e0 ]"},
      {"moins zéro virgule zéro", "[-0.0]", "[ a ]"},
      {"négatif", "[-1]", "[ a ]"},
      {"plus grand entier non signé", "[18446744073709551615]", "[ e18446744073709551615 ]"},
      {"un de plus", "[18446744073709551616]", "[ a ]"},
      {"plus petit signé", "[-9223372036854775808]", "[ a ]"},
      {"un de moins", "[-9223372036854775809]", "[ a ]"},
      {"300 chiffres", "[" + chiffres_300 + "]", "[ a ]"},
      {"400 chiffres : infini", "[" + chiffres_400 + "]", ""},
      {"400 chiffres négatifs : infini", "[-" + chiffres_400 + "]", ""},
      {"1e400", "[1e400]", ""},
      {"-1e400", "[-1e400]", ""},
      {"1e-400", "[1e-400]", "[ a ]"},
      {"le plus grand double", "[1.7976931348623157e308]", "[ a ]"},
      {"au-delà du plus grand double", "[1.7976931348623159e308]", ""},
      {"fraction et exposant", "[1.5e3,1E+2,2e-1,0.0]", "[ a a a a ]"},
      {"entier à exposant", "[1e2]", "[ a ]"},
      {"zéro de tête", "[01]", ""},
      {"zéro de tête négatif", "[-01]", ""},
      {"deux zéros", "[00]", ""},
      {"point final", "[1.]", ""},
      {"point initial", "[.5]", ""},
      {"moins seul", "[-]", ""},
      {"moins lettre", "[-a]", ""},
      {"exposant vide", "[1e]", ""},
      {"exposant signe seul", "[1e+]", ""},
      {"plus initial", "[+1]", ""},
      {"hexadécimal", "[0x10]", ""},
      {"NaN", "[NaN]", ""},
      {"Infinity", "[Infinity]", ""},
      {"nombre coupé par la fin", "[1", ""},
      {"nombre en fin de document", "[1.5", ""},
      // Littéraux.
      {"littéraux", "[true,false,null]", "[ a a n ]"},
      {"littéral tronqué", "[tru]", ""},
      {"littéral coupé par la fin", "[nul", ""},
      {"littéral en majuscule", "[True]", ""},
      {"littéral prolongé", "[truex]", ""},
      {"littéral collé", "[null1]", ""},
      // Espaces et ponctuation.
      {"les quatre espaces", " \t\r\n[ 1 ,\t2\r]\n\t\r ", "[ e1 e2 ]"},
      {"espaces autour des deux-points", "{ \"a\" \n: 1 , \"b\":[ ] }", "{ ka e1 kb [ ] }"},
      {"tabulation verticale", "\v[]", ""},
      {"saut de page final", "[]\f", ""},
      {"espace insécable", "\xC2\xA0[]", ""},
      {"tabulation verticale dedans", "[1,\v2]", ""},
      {"virgule finale dans une liste", "[1,]", ""},
      {"virgule finale dans un objet", R"({"a":1,})", ""},
      {"virgule seule", "[,]", ""},
      {"virgule initiale", "[,1]", ""},
      {"objet à virgule seule", "{,}", ""},
      {"clé sans valeur", R"({"a"})", ""},
      {"deux-points sans valeur", R"({"a":})", ""},
      {"deux-points manquant", R"({"a" 1})", ""},
      {"clé non texte", "{1:2}", ""},
      {"clé entre apostrophes", "{'a':1}", ""},
      {"mauvaise fermeture", "[1}", ""},
      {"commentaire", "[1/*c*/]", ""},
      {"commentaire de ligne", "// c\n[]", ""},
      {"vides imbriqués", R"({"a":{},"b":[[],{}]})", "{ ka { } kb [ [ ] { } ] }"},
      // Une seule valeur.
      {"texte vide", "", ""},
      {"rien que des espaces", " \n", ""},
      {"marque d'ordre des octets", "\xEF\xBB\xBF[]", ""},
      {"déchet final", "[]x", ""},
      {"deux valeurs", "[] []", ""},
      {"fermeture de trop", "[]]", ""},
      {"accolade de trop", "{}}", ""},
      {"octet nul final", avec_nul("[]", ""), ""},
      {"octet nul puis déchet", avec_nul("{}", "xyz"), ""},
      {"octet nul au début", avec_nul("", "[]"), ""},
      {"racine texte", "\"x\"", ""},
      {"racine entière", "1", ""},
      {"racine null", "null", ""},
      // Imbrication.
      {"listes à la borne", imbrique(json::profondeur_max, false),
       fil_imbrique(json::profondeur_max)},
      {"listes d'un niveau de trop", imbrique(json::profondeur_max + 1, false), ""},
      {"objets d'un niveau de trop", imbrique(json::profondeur_max + 1, true), ""},
      {"listes jamais fermées", std::string(600, '['), ""},
      // Clés en double.
      {"doublon", R"({"a":1,"a":2})", ""},
      {"doublon de la clé vide", R"({"":1,"":2})", ""},
      {"doublon par un échappement", R"({"a":1,"\u0061":2})", ""},
      {"doublon après un échappement", R"({"ab":1,"a\u0062":2})", ""},
      {"doublon par un échappement non ASCII", "{\"k\xC3\xA9\":1,\"k\\u00e9\":2}", ""},
      {"différentes par un nul", R"({"a\u0000":1,"a":2})", R"({ ka\x00 e1 ka e2 })"},
      {"même clé dans deux objets", R"({"a":{"a":1},"b":{"a":1}})",
       "{ ka { ka e1 } kb { ka e1 } }"},
      {"doublon dans un grand objet", grand_objet(R"("c40":0)"), ""},
      {"doublon vide dans un grand objet", grand_objet(R"("":0,"":1)"), ""},
      {"doublon échappé dans un grand objet", grand_objet(R"("c\u0034\u0030":0)"), ""},
      // Ce que le lecteur ignore est vérifié tout autant.
      {"valeur ignorée", R"({"_x":{"b":[1]},"c":2})", "{ k_x kc e2 }"},
      {"doublon sous une clé ignorée", R"({"_x":[1,{"a":1,"a":2}]})", ""},
      {"demi-codet sous une clé ignorée", R"({"_x":"\uD800"})", ""},
      {"infini sous une clé ignorée", R"({"_x":1e400})", ""},
      {"imbrication de trop sous une clé ignorée",
       "{\"_x\":" + imbrique(json::profondeur_max, false) + "}", ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(comparer_les_deux_lectures(c.texte), c.fil);
  }
}

// Chaque octet particulier d'un texte, à chaque place par rapport aux blocs que le lecteur
// parcourt d'un coup, et en fin de document.
TEST(JsonEnUnePasse, OctetsParticuliersAChaquePlace) {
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
  for (std::size_t longueur = 0; longueur <= 40; ++longueur) {
    for (std::size_t place = 0; place <= longueur; ++place) {
      for (const std::string_view insertion : insertions) {
        std::string texte = "[\"" + std::string(place, 'a');
        texte += insertion;
        texte += std::string(longueur - place, 'b');
        SCOPED_TRACE(texte);
        // Fermé, puis coupé juste après l'insertion.
        comparer_les_deux_lectures(texte + "\"]");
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
  std::string long_sans(1000, 'x');
  std::string long_avec;
  std::string attendu;
  for (int i = 0; i < 200; ++i) {
    long_avec += "ab\\ncd\\u00e9\xC3\xA9";
    attendu += "ab\ncd\xC3\xA9\xC3\xA9";
  }
  const auto fil =
      fil_en_une_passe("[\"" + long_sans + "\",\"" + long_avec + "\",\"" + long_sans + "\"]");
  ASSERT_TRUE(fil);
  ASSERT_EQ(fil->size(), 5u);
  EXPECT_EQ((*fil)[1].texte, long_sans);
  EXPECT_EQ((*fil)[2].texte, attendu);
  EXPECT_EQ((*fil)[3].texte, long_sans);
}

}  // namespace
}  // namespace brisel
