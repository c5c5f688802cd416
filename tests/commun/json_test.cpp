// La lecture stricte et l'écriture du JSON.

#include "commun/json.hpp"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(Json, LectureStricte) {
  struct Cas {
    std::string texte;
    bool lisible;
  };
  const Cas cas[] = {
      {.texte = "{}", .lisible = true},
      {.texte = " \t\r\n{\"a\":1} \n", .lisible = true},
      {.texte = "\xEF\xBB\xBF{}", .lisible = false},  // marque d'ordre des octets
      {.texte = "{\"a\":1,\"a\":2}", .lisible = false},
      {.texte = "{\"a\":{\"b\":1},\"b\":{\"b\":2}}",
       .lisible = true},  // même clé dans deux objets distincts
      {.texte = "{\"a\":1,}", .lisible = false},
      {.texte = "{} {}", .lisible = false},
      {.texte = "{}x", .lisible = false},
      {.texte = "\v{}",
       .lisible = false},  // seules espace, tabulation, LF et CR entourent la valeur
      {.texte = "\xC2\xA0{}", .lisible = false},    // espace insécable
      {.texte = "\"\xC3\x28\"", .lisible = false},  // UTF-8 invalide dans un texte
      {.texte = "", .lisible = false},
      {.texte = "[1,2", .lisible = false},
      // nlohmann prend un octet nul pour la fin du texte : la suite serait passée inaperçue.
      {.texte = std::string("{}\0", 3), .lisible = false},
      {.texte = std::string("{} \0{\"x\"", 8), .lisible = false},
      {.texte = std::string("\0{}", 3), .lisible = false},
      {.texte = "[\"\\u0000\"]", .lisible = true},  // échappé, il est un caractère comme un autre
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(json::lire(c.texte).has_value(), c.lisible);
  }
  EXPECT_EQ(json::lire(std::string("[1]\0[", 5)).error(),
            "JSON invalide : octet nul après la valeur");
}

TEST(Json, DernierGagneQuandOnLeDemande) {
  auto lu = json::lire(R"({"a":1,"b":{"c":1,"c":3},"a":2})", json::Doublons::dernier_gagne);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ((*lu)["a"], 2);
  EXPECT_EQ((*lu)["b"]["c"], 3);
  auto refuse = json::lire(R"({"b":{"c":1,"c":3}})");
  ASSERT_FALSE(refuse);
  EXPECT_NE(refuse.error().find("\"c\""), std::string::npos);
}

TEST(Json, DoublonsDansUnGrandObjet) {
  // Au-delà de quelques dizaines de clés, la recherche passe par un ensemble : même verdict.
  std::string texte = "{";
  for (int i = 0; i < 100; ++i)
    texte += "\"c" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string sans_doublon = texte + "\"fin\":{\"c5\":1}}";
  const std::string avec_doublon = texte + "\"c40\":0}";
  auto lu = json::lire(sans_doublon);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(lu->size(), 101u);
  EXPECT_EQ((*lu)["c99"], 99);
  auto refuse = json::lire(avec_doublon);
  ASSERT_FALSE(refuse);
  EXPECT_NE(refuse.error().find("\"c40\""), std::string::npos);
  EXPECT_EQ(json::lire(avec_doublon, json::Doublons::dernier_gagne).value()["c40"], 0);
}

// Texte d'une imbrication de `n` niveaux : des listes, ou des objets à une clé.
std::string imbrique(std::size_t n, bool objets, std::string_view coeur = "1") {
  std::string texte;
  for (std::size_t i = 0; i < n; ++i)
    texte += objets ? "{\"a\":" : "[";
  texte += coeur;
  for (std::size_t i = 0; i < n; ++i)
    texte += objets ? "}" : "]";
  return texte;
}

// Au-delà de la borne, le document est refusé par un message clair, où que soit
// l'imbrication ; à la borne, la valeur se lit, se copie, se compare et s'écrit.
TEST(Json, ImbricationBornee) {
  struct Cas {
    const char* nom;
    std::string texte;
    bool lisible;
  };
  const Cas cas[] = {
      {.nom = "listes à la borne", .texte = imbrique(json::profondeur_max, false), .lisible = true},
      {.nom = "objets à la borne", .texte = imbrique(json::profondeur_max, true), .lisible = true},
      {.nom = "listes d'un niveau de trop",
       .texte = imbrique(json::profondeur_max + 1, false),
       .lisible = false},
      {.nom = "objets d'un niveau de trop",
       .texte = imbrique(json::profondeur_max + 1, true),
       .lisible = false},
      {.nom = "au fond d'un grand document",
       .texte = "{\"fichiers\":[1,2,{\"x\":" + imbrique(json::profondeur_max - 2, false) + "}]}",
       .lisible = false},
      {.nom = "200 Ko de listes fermées", .texte = imbrique(100'000, false), .lisible = false},
      {.nom = "200 Ko de listes jamais fermées",
       .texte = std::string(200'000, '['),
       .lisible = false},
      {.nom = "objets et listes mêlés",
       .texte = imbrique(400, true, imbrique(400, false)),
       .lisible = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    for (const json::Doublons doublons : {json::Doublons::refuses, json::Doublons::dernier_gagne}) {
      auto lu = json::lire(c.texte, doublons);
      ASSERT_EQ(lu.has_value(), c.lisible) << (lu ? "" : lu.error());
      if (!c.lisible) {
        EXPECT_EQ(lu.error(), "document trop imbriqué : plus de 512 niveaux de listes et d'objets");
        continue;
      }
      const Json copie = *lu;
      EXPECT_EQ(copie, *lu);
      EXPECT_EQ(json::ecrire_compact(copie), c.texte);
      EXPECT_EQ(json::lire(json::ecrire_indente(copie)).value(), *lu);
    }
  }
}

// Un objet de cent mille clés se lit dans l'ordre de ses clés ; un doublon, même lointain, y est
// vu ; en mode « dernier gagne », la dernière valeur prend la place de la première.
TEST(Json, GrandsObjets) {
  constexpr int n = 100'000;
  std::string corps;
  for (int i = 0; i < n; ++i)
    corps += "\"c" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string sans_doublon = "{" + corps + "\"fin\":true}";
  auto lu = json::lire(sans_doublon);
  ASSERT_TRUE(lu) << lu.error();
  ASSERT_EQ(lu->size(), n + 1u);
  int rang = 0;
  for (const auto& [cle, valeur] : lu->items()) {
    if (rang < n) {
      ASSERT_EQ(cle, "c" + std::to_string(rang));
      ASSERT_EQ(valeur, rang);
    }
    ++rang;
  }
  EXPECT_EQ(json::ecrire_compact(*lu), sans_doublon);

  const std::string avec_doublon = "{" + corps + "\"c3\":-1,\"fin\":true}";
  auto refuse = json::lire(avec_doublon);
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error(), "clé en double : \"c3\"");
  auto dernier = json::lire(avec_doublon, json::Doublons::dernier_gagne);
  ASSERT_TRUE(dernier) << dernier.error();
  ASSERT_EQ(dernier->size(), n + 1u);
  EXPECT_EQ(dernier->items().begin().key(), "c0");
  EXPECT_EQ(std::next(dernier->begin(), 3).key(), "c3");
  EXPECT_EQ((*dernier)["c3"], -1);
  EXPECT_EQ((*dernier)["fin"], true);
}

// Le doublon de la clé vide compte comme les autres, dans un petit objet comme dans un grand.
TEST(Json, DoublonDeLaCleVide) {
  std::string grand = "{";
  for (int i = 0; i < 50; ++i)
    grand += "\"k" + std::to_string(i) + "\":0,";
  for (const std::string& texte :
       {std::string(R"({"":1,"":2})"), grand + R"("":1,"":2})", grand + R"("":1,"z":0,"":2})"}) {
    SCOPED_TRACE(texte);
    auto lu = json::lire(texte);
    ASSERT_FALSE(lu);
    EXPECT_EQ(lu.error(), "clé en double : \"\"");
    EXPECT_EQ(json::lire(texte, json::Doublons::dernier_gagne).value()[""], 2);
  }
}

TEST(Json, EntiersEtBornes) {
  struct Cas {
    std::string texte;
    bool u32, u64, i64;
  };
  const Cas cas[] = {
      {.texte = "0", .u32 = true, .u64 = true, .i64 = true},
      {.texte = "4294967295", .u32 = true, .u64 = true, .i64 = true},
      {.texte = "4294967296", .u32 = false, .u64 = true, .i64 = true},
      {.texte = "-1", .u32 = false, .u64 = false, .i64 = true},
      {.texte = "18446744073709551615", .u32 = false, .u64 = true, .i64 = false},
      {.texte = "9223372036854775807", .u32 = false, .u64 = true, .i64 = true},
      {.texte = "-9223372036854775808", .u32 = false, .u64 = false, .i64 = true},
      {.texte = "60.5", .u32 = false, .u64 = false, .i64 = false},
      {.texte = "60.0",
       .u32 = false,
       .u64 = false,
       .i64 = false},  // une fraction, même nulle, n'est pas un entier
      {.texte = "1e2", .u32 = false, .u64 = false, .i64 = false},
      {.texte = "\"5\"", .u32 = false, .u64 = false, .i64 = false},
      {.texte = "true", .u32 = false, .u64 = false, .i64 = false},
      {.texte = "null", .u32 = false, .u64 = false, .i64 = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const Json valeur = json::lire(c.texte).value();
    EXPECT_EQ(json::en_u32(valeur).has_value(), c.u32);
    EXPECT_EQ(json::en_u64(valeur).has_value(), c.u64);
    EXPECT_EQ(json::en_i64(valeur).has_value(), c.i64);
  }
  EXPECT_EQ(json::en_u64(json::lire("18446744073709551615").value()).value(),
            18446744073709551615u);
}

TEST(Json, EcrituresCompacteEtIndentee) {
  Json objet = Json::object();
  objet["zèbre"] = "« guillemets \" et \\ et \n et \x01 »";
  objet["alpha"] = 7;
  objet["liste"] = Json::array({1, true, nullptr});
  objet["vide"] = Json::object();
  objet["rien"] = Json::array();
  EXPECT_EQ(json::ecrire_compact(objet),
            "{\"zèbre\":\"« guillemets \\\" et \\\\ et \\n et \\u0001 »\",\"alpha\":7,"
            "\"liste\":[1,true,null],\"vide\":{},\"rien\":[]}");
  EXPECT_EQ(json::ecrire_indente(objet),
            "{\n"
            "  \"zèbre\": \"« guillemets \\\" et \\\\ et \\n et \\u0001 »\",\n"
            "  \"alpha\": 7,\n"
            "  \"liste\": [\n"
            "    1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"vide\": {},\n"
            "  \"rien\": []\n"
            "}");
  // Relire ce qu'on a écrit rend la même valeur, dans le même ordre.
  EXPECT_EQ(json::lire(json::ecrire_indente(objet)).value(), objet);
}

}  // namespace
}  // namespace brisel
