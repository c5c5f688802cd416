// La lecture d'une clé typée : clé absente, null, mauvais type, et la forme commune du
// message.

#include "commun/json_champs.hpp"

#include <gtest/gtest.h>

namespace brisel::json {
namespace {

// The tests below share this constant and leave it unchanged. It is parsed during static
// initialisation, so a refused text would make value() throw outside any test and end the program.
// Its numbers probe the type limits: 5000000000 exceeds 4294967295, so it fails as u32 but passes
// as u64, and -3 fails as u64 but passes as i64.
const Json objet = lire(R"({"texte":"a","entier":7,"grand":5000000000,"negatif":-3,)"
                        R"("reel":1.5,"vrai":true,"rien":null})")
                       .value();

TEST(ClesTypees, ValeurManqueOuMauvaisType) {
  EXPECT_EQ(cle<std::string>(objet, "texte"), "a");
  EXPECT_EQ(cle<std::uint32_t>(objet, "entier"), 7u);
  EXPECT_EQ(cle<std::uint64_t>(objet, "grand"), 5'000'000'000u);
  EXPECT_EQ(cle<std::int64_t>(objet, "negatif"), -3);
  EXPECT_EQ(cle<bool>(objet, "vrai"), true);

  struct Cas {
    std::expected<bool, ErreurDeCle> lu;  // seul l'échec compte ici
    ErreurDeCle::Genre genre;
    std::string message;
  };
  // Each cle<T> returns a different expected type; reducing them to one type lets every result sit
  // in the same array. A success becomes true, which the loop then rejects.
  auto echec_de = [](auto lu) -> std::expected<bool, ErreurDeCle> {
    if (lu)
      return true;
    return std::unexpected(lu.error());
  };
  // The end of a mal_typee message comes from calling the conversion itself, so these rows pin the
  // prefix and the key rather than the conversion's wording. Those calls must fail too, since
  // error() on a success is undefined.
  const Cas cas[] = {
      {.lu = echec_de(cle<std::string>(objet, "absente")),
       .genre = ErreurDeCle::Genre::manquante,
       .message = "clé « absente » manquante"},
      {.lu = echec_de(cle<std::string>(objet, "rien")),
       .genre = ErreurDeCle::Genre::mal_typee,
       .message = "clé « rien » : " + en_texte(Json()).error()},
      {.lu = echec_de(cle<std::uint32_t>(objet, "grand")),
       .genre = ErreurDeCle::Genre::mal_typee,
       .message = "clé « grand » : " + en_u32(objet["grand"]).error()},
      {.lu = echec_de(cle<std::uint64_t>(objet, "negatif")),
       .genre = ErreurDeCle::Genre::mal_typee,
       .message = "clé « negatif » : " + en_u64(objet["negatif"]).error()},
      {.lu = echec_de(cle<std::int64_t>(objet, "reel")),
       .genre = ErreurDeCle::Genre::mal_typee,
       .message = "clé « reel » : " + en_i64(objet["reel"]).error()},
      {.lu = echec_de(cle<bool>(objet, "texte")),
       .genre = ErreurDeCle::Genre::mal_typee,
       .message = "clé « texte » : " + en_booleen(objet["texte"]).error()},
      // Une valeur qui n'est pas un objet n'a aucune clé.
      {.lu = echec_de(cle<std::string>(Json::array({"texte"}), "texte")),
       .genre = ErreurDeCle::Genre::manquante,
       .message = "clé « texte » manquante"},
      {.lu = echec_de(cle<std::string>(Json("texte"), "texte")),
       .genre = ErreurDeCle::Genre::manquante,
       .message = "clé « texte » manquante"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    // The two checks that follow read error(), which exists only on a failure, so an unexpected
    // success has to stop the test here.
    ASSERT_FALSE(c.lu);
    EXPECT_EQ(c.lu.error().genre, c.genre);
    EXPECT_EQ(c.lu.error().message(), c.message);
  }
}

TEST(ClesTypees, UneCleFacultativeAbsenteOuNullNeDonneRien) {
  for (const char* nom : {"absente", "rien"}) {
    SCOPED_TRACE(nom);
    const auto lu = cle_facultative<std::string>(objet, nom);
    // The outer layer says the read met no error, the inner one whether a value was found: absent
    // and null must both give a success holding nothing.
    ASSERT_TRUE(lu);
    EXPECT_FALSE(lu->has_value());
  }
  const auto entier = cle_facultative<std::uint32_t>(objet, "entier");
  ASSERT_TRUE(entier && entier->has_value());
  EXPECT_EQ(**entier, 7u);
  const auto mal_typee = cle_facultative<std::string>(objet, "vrai");
  ASSERT_FALSE(mal_typee);
  EXPECT_EQ(mal_typee.error().genre, ErreurDeCle::Genre::mal_typee);
  // The argument lands between the quoted key and the colon.
  EXPECT_EQ(mal_typee.error().message(" du fichier n° 2"),
            "clé « vrai » du fichier n° 2 : " + en_texte(Json(true)).error());
}

TEST(ClesTypees, TrouverNeVoitQueLesClesDUnObjet) {
  // A key holding null is found, unlike an absent one. The assertion also protects the dereference
  // on the next line.
  ASSERT_NE(trouver(objet, "rien"), nullptr);
  EXPECT_TRUE(trouver(objet, "rien")->is_null());
  EXPECT_EQ(trouver(objet, "absente"), nullptr);
  EXPECT_EQ(trouver(Json(), "rien"), nullptr);
  // Lists are not searched by index: "0" finds nothing although element 0 exists.
  EXPECT_EQ(trouver(Json::array({1}), "0"), nullptr);
}

}  // namespace
}  // namespace brisel::json
