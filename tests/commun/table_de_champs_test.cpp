// La table de champs : une description mène la lecture d'un texte et celle d'une valeur déjà
// analysée, avec des messages qui nomment le chemin de la clé et la raison.

#include "commun/table_de_champs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisel::json {
namespace {

// Exercises the reading of JSON into plain structures, driven by constexpr tables that bind a key
// to a member and a presence rule. Two paths must agree: lire_texte works from the raw text,
// lire_valeur from a value that json::lire has already parsed. Both give either the filled
// structure or a message, while lire_membres gives the structure directly. A nested record has its
// own table, which must be declared before the table that refers to it. The later groups cover the
// list form, tolerated keys and tolerated records.
struct Element {
  std::string nom;
  std::uint64_t taille = 0;
  bool operator==(const Element&) const = default;
};

// The order of the members matters: the tests build this structure by position, as in Fiche{7,
// "n", -1, false, ...}, so a member inserted in the middle shifts the expected values.
struct Fiche {
  std::uint32_t format = 0;
  // The document may hold null here, which leaves the optional empty. That differs from actif,
  // whose key may be left out but whose value may not be null.
  std::optional<std::string> note;
  std::int64_t date = 0;
  bool actif = false;
  std::vector<std::string> lignes;
  std::vector<Element> elements;
  bool operator==(const Fiche&) const = default;
};

constexpr Champ champs_de_l_element[] = {
    champ::texte<&Element::nom>("nom"),
    champ::entier<&Element::taille>("taille"),
};
// Keys are named relative to the element. The reading of the outer table adds the prefix, so a
// missing taille in the second element is reported as elements[1].taille.
constexpr TableDeChamps table_de_l_element{champs_de_l_element};

// The order of these rows is also the order of the values in the list form, so moving a row
// changes which value goes to which member.
constexpr Champ champs_de_la_fiche[] = {
    champ::entier<&Fiche::format>("format"),
    champ::texte<&Fiche::note>("note"),
    champ::entier_signe<&Fiche::date>("date"),
    champ::booleen<&Fiche::actif>("actif", Presence::facultative),
    champ::textes<&Fiche::lignes>("lignes", Presence::facultative),
    champ::enregistrements<&Fiche::elements>("elements", table_de_l_element, 10),
};
constexpr TableDeChamps table_de_la_fiche{champs_de_la_fiche};
// Shares its fields with the previous table and changes only the duplicate rule, so a difference
// between the two on the same text comes from that rule alone.
constexpr TableDeChamps table_dernier_gagne{champs_de_la_fiche, Doublons::dernier_gagne};

// The keys inconnue and plus appear in no table. Their nested values must be skipped whole, at the
// root as well as inside an element, for elements to be read after inconnue.
const std::string complet =
    R"({"format":1,"note":"n","date":-5,"actif":true,"lignes":["a","b"],)"
    R"("inconnue":{"x":[1,{"y":null}]},"elements":[{"nom":"e","taille":3,"plus":[]}]})";

TEST(TableDeChamps, UnTexteCompletSeLitDansSesMembres) {
  const auto lu = lire_texte<Fiche>(complet, table_de_la_fiche);
  ASSERT_TRUE(lu) << lu.error();
  const Fiche attendue{1, "n", -5, true, {"a", "b"}, {{"e", 3}}};
  EXPECT_EQ(*lu, attendue);
  // value() throws if the text does not parse, so a broken sample fails the test instead of being
  // compared.
  const auto valeur = lire_valeur<Fiche>(json::lire(complet).value(), table_de_la_fiche);
  ASSERT_TRUE(valeur) << valeur.error();
  EXPECT_EQ(*valeur, attendue);
}

// Chaque défaut, lu du texte comme de la valeur : le même refus, et pour le texte le message
// exact qui nomme la clé par son chemin.
TEST(TableDeChamps, LesRefusNommentLaCleEtLaRaison) {
  struct Cas {
    std::string nom;
    std::string texte;
    std::string message;  // du lecteur en une passe
  };
  // Byte positions in the messages count from 1. In the case with text after the value, the object
  // fills bytes 1 to 47, the space is byte 48 and x is byte 49. The truncated text has 12 bytes,
  // so its end is reported at 13.
  const std::vector<Cas> cas = {
      {.nom = "format manquant",
       .texte = R"({"note":null,"date":0,"elements":[]})",
       .message = "clé « format » manquante"},
      {.nom = "taille d'un élément manquante",
       .texte = R"({"format":1,"note":null,"date":0,"elements":[{"nom":"a","taille":1},)"
                R"({"nom":"b"}]})",
       .message = "clé « elements[1].taille » manquante"},
      {.nom = "format en texte",
       .texte = R"({"format":"1","note":null,"date":0,"elements":[]})",
       .message = "clé « format » : entier attendu, trouvé un texte"},
      {.nom = "format au-delà de 32 bits",
       .texte = R"({"format":4294967296,"note":null,"date":0,"elements":[]})",
       .message = "clé « format » : entier hors des bornes 0 à 4294967295"},
      {.nom = "format négatif",
       .texte = R"({"format":-1,"note":null,"date":0,"elements":[]})",
       .message = "clé « format » : entier hors des bornes 0 à 4294967295"},
      {.nom = "date fractionnaire",
       .texte = R"({"format":1,"note":null,"date":1.5,"elements":[]})",
       .message = "clé « date » : entier attendu, trouvé un nombre non entier"},
      {.nom = "actif nul",
       .texte = R"({"format":1,"note":null,"date":0,"actif":null,"elements":[]})",
       .message = "clé « actif » : booléen attendu, trouvé null"},
      {.nom = "une ligne qui est un nombre",
       .texte = R"({"format":1,"note":null,"date":0,"lignes":["a",2],"elements":[]})",
       .message = "clé « lignes[1] » : texte attendu, trouvé un entier"},
      {.nom = "un élément qui est un texte",
       .texte = R"({"format":1,"note":null,"date":0,"elements":["a"]})",
       .message = "clé « elements[0] » : objet attendu, trouvé un texte"},
      {.nom = "éléments en objet",
       .texte = R"({"format":1,"note":null,"date":0,"elements":{}})",
       .message = "clé « elements » : liste d'objets attendu, trouvé un objet"},
      {.nom = "nom d'un élément en liste",
       .texte = R"({"format":1,"note":null,"date":0,"elements":[{"nom":[]}]})",
       .message = "clé « elements[0].nom » : texte attendu, trouvé une liste"},
      {.nom = "racine en liste",
       .texte = "[1]",
       .message = "le document n'est pas un objet mais une liste"},
      {.nom = "racine en texte",
       .texte = "\"x\"",
       .message = "le document n'est ni un objet ni une liste"},
      {.nom = "clé en double",
       .texte = R"({"format":1,"format":1,"note":null,"date":0,"elements":[]})",
       .message = "clé en double : \"format\""},
      {.nom = "texte après la valeur",
       .texte = R"({"format":1,"note":null,"date":0,"elements":[]} x)",
       .message = "JSON invalide : texte après la valeur à l'octet 49"},
      {.nom = "tronqué",
       .texte = R"({"format":1,)",
       .message = "JSON invalide : fin du texte inattendue à l'octet 13"},
      {.nom = "marque d'ordre des octets",
       .texte = "\xEF\xBB\xBF{}",
       .message = "marque d'ordre des octets interdite en tête du document"},
      {.nom = "trop imbriqué",
       .texte = R"({"x":)" + std::string(600, '[') + std::string(600, ']') + "}",
       .message = "document trop imbriqué : plus de 512 niveaux de listes et d'objets"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto lu = lire_texte<Fiche>(c.texte, table_de_la_fiche);
    // The next line reads error(), which needs a failed reading, so an unexpected success has to
    // end the test here.
    ASSERT_FALSE(lu);
    // The wording is compared exactly, so a reworded message must be changed here too. 4294967296,
    // one past the largest 32-bit value, and -1 share one message because both miss the range 0 to
    // 4294967295.
    EXPECT_EQ(lu.error(), c.message);
    // La valeur, quand le texte est du JSON admis, est refusée de même par la même table.
    if (const auto valeur = json::lire(c.texte)) {
      const auto par_valeur = lire_valeur<Fiche>(*valeur, table_de_la_fiche);
      // Only the refusal is required on this path, not the same words. Texts that json::lire
      // itself rejects, such as the truncated one, do not get here.
      EXPECT_FALSE(par_valeur);
    }
  }
}

// La règle des clés en double est celle de la table : la dernière valeur gagne, liste comprise.
TEST(TableDeChamps, LaDerniereValeurGagneQuandLaTableLeVeut) {
  // format is given as 1 then 2, and lignes as ["a"] then ["b","c"], so the rule is tried on a
  // plain value and on a list.
  const std::string texte =
      R"({"format":1,"note":null,"date":0,"lignes":["a"],"elements":[],"format":2,)"
      R"("lignes":["b","c"]})";
  // The strict table refuses the very text that the other one accepts just below.
  EXPECT_FALSE(lire_texte<Fiche>(texte, table_de_la_fiche));
  const auto lu = lire_texte<Fiche>(texte, table_dernier_gagne);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(lu->format, 2u);
  // The second list replaces the first one: an implementation that kept appending to the member
  // would give a, b, c.
  EXPECT_EQ(lu->lignes, (std::vector<std::string>{"b", "c"}));
}

// La forme liste : une valeur par champ, dans l'ordre de la table, lue du texte comme de la
// valeur ; refusée là où la forme liste ne l'est pas.
TEST(TableDeChamps, LaFormeListeDonneUneValeurParChamp) {
  const std::string texte = R"([7,"n",-1,false,["l"],[{"nom":"e","taille":1}]])";
  const Fiche attendue{7, "n", -1, false, {"l"}, {{"e", 1}}};
  const auto lu = lire_texte<Fiche>(texte, table_de_la_fiche, {}, FormeListe::admise);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(*lu, attendue);
  const auto valeur =
      lire_valeur<Fiche>(json::lire(texte).value(), table_de_la_fiche, {}, FormeListe::admise);
  ASSERT_TRUE(valeur) << valeur.error();
  EXPECT_EQ(*valeur, attendue);
  // The list form is admitted by the call and not by the table: the same table without the last
  // argument refuses this text.
  EXPECT_FALSE(lire_texte<Fiche>(texte, table_de_la_fiche));
  // One text has no value at all; the other has five out of six and lacks only elements, the last
  // field.
  for (const std::string court : {"[]", R"([7,"n",-1,false,["l"]])"}) {
    SCOPED_TRACE(court);
    EXPECT_FALSE(lire_texte<Fiche>(court, table_de_la_fiche, {}, FormeListe::admise));
    EXPECT_FALSE(
        lire_valeur<Fiche>(json::lire(court).value(), table_de_la_fiche, {}, FormeListe::admise));
  }
  // Seven values for six fields: the 8 has no row to go to, and the limit in the message is the
  // number of rows.
  const std::string long_ = R"([7,"n",-1,false,["l"],[],8])";
  const auto trop = lire_texte<Fiche>(long_, table_de_la_fiche, {}, FormeListe::admise);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error(), "le document a plus de 6 valeurs");
  // Les deux lectures refusent une liste avec les mêmes mots, la valeur fautive nommée par sa clé.
  for (const std::string& refuse :
       {long_, std::string(R"([7,"n",-1,"faux",["l"],[]])"), std::string(R"([7,"n"])")}) {
    // The three texts fail in different ways: one value too many, a text where the fourth field
    // actif wants a boolean, and too few values.
    SCOPED_TRACE(refuse);
    const auto du_texte = lire_texte<Fiche>(refuse, table_de_la_fiche, {}, FormeListe::admise);
    const auto de_la_valeur =
        lire_valeur<Fiche>(json::lire(refuse).value(), table_de_la_fiche, {}, FormeListe::admise);
    ASSERT_FALSE(du_texte);
    ASSERT_FALSE(de_la_valeur);
    // The two messages are compared with each other and not with a literal, so their wording can
    // change as long as both paths change together.
    EXPECT_EQ(de_la_valeur.error(), du_texte.error());
  }
}

// Une table qui admet une liste plus courte : les champs de la fin gardent leur départ, sauf un
// champ obligatoire, qui manque alors aux deux lectures.
struct Court {
  std::uint32_t a = 0;
  std::string b;
  // Starts at 9 and not 0 so that a field left untouched can be told from one that was set to
  // zero: [1,"x"] must give 9.
  std::uint32_t c = 9;
  bool operator==(const Court&) const = default;
};
constexpr Champ champs_courts[] = {
    champ::entier<&Court::a>("a"),
    champ::texte<&Court::b>("b", Presence::facultative),
    champ::entier<&Court::c>("c", Presence::facultative),
};
// Same keys as above, but all of them required. With a minimum of two values, [1,"x"] passes the
// count and is then refused because c is missing.
constexpr Champ champs_courts_obligatoires[] = {
    champ::entier<&Court::a>("a"),
    champ::texte<&Court::b>("b"),
    champ::entier<&Court::c>("c"),
};

TEST(TableDeChamps, LaFormeListeAdmetLesPremiersChampsQuandLaTableLeDit) {
  TableDeChamps table{champs_courts};
  // With three rows and a minimum of 2, lists of two or three values are admitted; one value or
  // four are refused.
  table.valeurs_min_en_liste = 2;
  TableDeChamps obligatoires{champs_courts_obligatoires};
  obligatoires.valeurs_min_en_liste = 2;
  EXPECT_EQ(valeurs_admises_en_liste(table), "2 ou 3");
  // Without a minimum set, the table wants one value per row, optional rows included, so a single
  // number is given instead of a range.
  EXPECT_EQ(valeurs_admises_en_liste(table_de_la_fiche), "6");
  struct Cas {
    const TableDeChamps* table;
    std::string texte;
    // Decides what the row expects: when filled, both readings must succeed and give this value;
    // when empty, both must fail with message.
    std::optional<Court> attendu;
    std::string message;
  };
  const Cas cas[] = {
      {.table = &table, .texte = R"([1,"x"])", .attendu = Court{1, "x", 9}},
      {.table = &table, .texte = R"([1,"x",3])", .attendu = Court{1, "x", 3}},
      {.table = &table, .texte = "[1]", .message = "le document a 1 valeurs au lieu de 2 ou 3"},
      {.table = &table, .texte = R"([1,"x",3,4])", .message = "le document a plus de 3 valeurs"},
      {.table = &obligatoires, .texte = R"([1,"x"])", .message = "clé « c » manquante"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto du_texte = lire_texte<Court>(c.texte, *c.table, {}, FormeListe::admise);
    const auto de_la_valeur =
        lire_valeur<Court>(json::lire(c.texte).value(), *c.table, {}, FormeListe::admise);
    if (c.attendu) {
      ASSERT_TRUE(du_texte) << du_texte.error();
      ASSERT_TRUE(de_la_valeur) << de_la_valeur.error();
      EXPECT_EQ(*du_texte, *c.attendu);
      EXPECT_EQ(*de_la_valeur, *c.attendu);
    } else {
      ASSERT_FALSE(du_texte);
      ASSERT_FALSE(de_la_valeur);
      EXPECT_EQ(du_texte.error(), c.message);
      // Here both paths are held to the same literal text, including the refusals that come from
      // the count of values.
      EXPECT_EQ(de_la_valeur.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace brisel::json

namespace brisel::json {
namespace {

// Each member is an optional because an empty one is the only trace left by a key that is absent,
// null or of another type.
struct Reponse {
  std::optional<std::string> texte;
  std::optional<bool> drapeau;
  std::optional<std::int64_t> date;
  bool operator==(const Reponse&) const = default;
};
// Presence::toleree goes further than Presence::facultative: an optional key such as actif still
// refuses a value of the wrong type, a tolerated one treats it as missing.
constexpr Champ champs_de_la_reponse[] = {
    champ::texte<&Reponse::texte>("texte", Presence::toleree),
    champ::booleen<&Reponse::drapeau>("drapeau", Presence::toleree),
    champ::entier_signe<&Reponse::date>("date", Presence::toleree),
};
constexpr TableDeChamps table_de_la_reponse{champs_de_la_reponse};

// Une clé tolérée d'un autre type vaut son absence, et une valeur qui n'est pas un objet n'a
// aucun membre : la réponse d'un service se lit sans jamais être refusée.
TEST(TableDeChamps, LesClesTolereesIgnorentUnAutreType) {
  // 9223372036854775808 is 2 to the power 63, one past the largest signed 64-bit integer, so date
  // stays empty instead of wrapping to a negative number.
  const struct {
    const char* nom;
    const char* valeur;
    Reponse attendue;
  } cas[] = {
      {.nom = "tout lu",
       .valeur = R"({"texte":"t","drapeau":true,"date":-3})",
       .attendue = {"t", true, -3}},
      {.nom = "autres types",
       .valeur = R"({"texte":1,"drapeau":"oui","date":1.5})",
       .attendue = {}},
      {.nom = "null", .valeur = R"({"texte":null,"drapeau":null,"date":null})", .attendue = {}},
      {.nom = "date hors des 64 bits signés",
       .valeur = R"({"date":9223372036854775808})",
       .attendue = {}},
      {.nom = "liste", .valeur = R"(["t",true,1])", .attendue = {}},
      {.nom = "texte", .valeur = R"("t")", .attendue = {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // There is no error to test, since the structure comes back directly. The list ["t",true,1]
    // has values that would suit the three fields in order, yet it must not be read by position.
    EXPECT_EQ(lire_membres<Reponse>(json::lire(c.valeur).value(), table_de_la_reponse), c.attendue);
  }
}

// Un enregistrement toléré : lu s'il va, vidé sinon, sans jamais refuser le document ; la
// lecture d'un texte et celle d'une valeur donnent le même enregistrement.
struct Annexe {
  std::string nom;
  std::uint64_t taille = 0;
  std::uint8_t octet = 0;  // un texte « 2a » vérifié et converti
  bool operator==(const Annexe&) const = default;
};
// Converter handed to the table: an empty result marks the text as malformed. It wants exactly two
// digits with lower-case letters, so 2A and 2 are both refused.
std::optional<std::uint8_t> octet_hexadecimal(std::string_view texte) {
  if (texte.size() != 2)
    return std::nullopt;
  std::uint8_t valeur = 0;
  for (const char c : texte) {
    const bool chiffre = c >= '0' && c <= '9';
    if (!chiffre && (c < 'a' || c > 'f'))
      return std::nullopt;
    // For 2a, the first turn gives 0 * 16 + 2 = 2 and the second 2 * 16 + 10 = 42. The size check
    // above limits the result to 255, so the cast loses nothing.
    valeur = static_cast<std::uint8_t>(valeur * 16 + (chiffre ? c - '0' : c - 'a' + 10));
  }
  return valeur;
}
struct Porteur {
  std::string titre;
  std::optional<Annexe> annexe;
};
constexpr Champ champs_de_l_annexe[] = {
    champ::texte<&Annexe::nom>("nom"),
    champ::entier<&Annexe::taille>("taille"),
    champ::texte_verifie<&Annexe::octet, &octet_hexadecimal>("octet"),
};
constexpr TableDeChamps table_de_l_annexe{champs_de_l_annexe};
// annexe is tolerated while titre keeps the default presence, so one document can show that the
// leniency of the first does not spread to the second.
constexpr Champ champs_du_porteur[] = {
    champ::enregistrement_tolere<&Porteur::annexe>("annexe", table_de_l_annexe),
    champ::texte<&Porteur::titre>("titre"),
};
constexpr TableDeChamps table_du_porteur{champs_du_porteur};

TEST(TableDeChamps, UnEnregistrementTolereSeVideSansRefuserLeDocument) {
  struct Cas {
    std::string annexe;  // le texte JSON de la clé, tel quel
    // Rows that leave this out expect an empty annexe in a document that is still accepted.
    std::optional<Annexe> attendue;
  };
  // The second row holds a valid record made of an empty name and a zero size, with its keys in
  // another order and an unknown one. It must come out present, which tells it from an emptied
  // record.
  const std::vector<Cas> cas = {
      {.annexe = R"({"nom":"a","taille":3,"octet":"2a"})", .attendue = Annexe{"a", 3, 0x2a}},
      {.annexe = R"({"octet":"ff","z":[1,{}],"taille":0,"nom":""})",
       .attendue = Annexe{"", 0, 255}},
      {.annexe = "null"},
      {.annexe = "7"},
      {.annexe = "-7"},
      {.annexe = "1.5"},
      {.annexe = "false"},
      {.annexe = R"("a")"},
      {.annexe = "[]"},
      {.annexe = "{}"},
      {.annexe = R"({"nom":"a","taille":3})"},
      {.annexe = R"({"nom":"a","taille":3,"octet":"2A"})"},
      {.annexe = R"({"nom":"a","taille":3,"octet":"2"})"},
      {.annexe = R"({"nom":"a","taille":3,"octet":42})"},
      {.annexe = R"({"nom":"a","taille":-3,"octet":"2a"})"},
      {.annexe = R"({"nom":"a","taille":"3","octet":"2a"})"},
      {.annexe = R"({"nom":null,"taille":3,"octet":"2a"})"},
      {.annexe = R"({"nom":["a"],"taille":3,"octet":"2a"})"},
      {.annexe = R"({"nom":{"a":1},"taille":3,"octet":"2a"})"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.annexe);
    // titre is placed after annexe, so reading it as t shows that the text reader got past the
    // whole rejected value, even a nested one such as {"a":1}.
    const std::string texte = R"({"annexe":)" + c.annexe + R"(,"titre":"t"})";
    const auto par_texte = lire_texte<Porteur>(texte, table_du_porteur);
    ASSERT_TRUE(par_texte) << par_texte.error();
    EXPECT_EQ(par_texte->titre, "t");
    // Two optionals are equal when both are empty or when both hold equal records, so a partly
    // filled annexe left behind would fail here.
    EXPECT_EQ(par_texte->annexe, c.attendue);
    const auto par_valeur = lire_valeur<Porteur>(*json::lire(texte), table_du_porteur);
    ASSERT_TRUE(par_valeur) << par_valeur.error();
    EXPECT_EQ(par_valeur->titre, "t");
    EXPECT_EQ(par_valeur->annexe, c.attendue);
  }
  // Absent, il reste vide ; le reste du document garde ses règles.
  const auto sans = lire_texte<Porteur>(R"({"titre":"t"})", table_du_porteur);
  ASSERT_TRUE(sans) << sans.error();
  EXPECT_FALSE(sans->annexe);
  // The annexe is valid here but titre is missing, and the document is refused.
  EXPECT_FALSE(
      lire_texte<Porteur>(R"({"annexe":{"nom":"a","taille":1,"octet":"00"}})", table_du_porteur));
}

// Hors d'un enregistrement toléré, un texte mal formé refuse le document et dit où.
TEST(TableDeChamps, UnTexteVerifieMalFormeRefuseLeDocument) {
  // The same table that empties a tolerated annexe is used at the root here, where nothing can
  // absorb the failure; the path is therefore the bare key octet.
  const auto lu = lire_texte<Annexe>(R"({"nom":"a","taille":1,"octet":"zz"})", table_de_l_annexe);
  ASSERT_FALSE(lu);
  EXPECT_EQ(lu.error(), "clé « octet » : texte mal formé");
  const auto valeur =
      lire_valeur<Annexe>(*json::lire(R"({"nom":"a","taille":1,"octet":"zz"})"), table_de_l_annexe);
  ASSERT_FALSE(valeur);
  EXPECT_EQ(valeur.error(), "clé « octet » : texte mal formé");
}

}  // namespace
}  // namespace brisel::json
