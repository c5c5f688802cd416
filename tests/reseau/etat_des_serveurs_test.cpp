// Les règles de lecture du document d'état des serveurs, et son écriture pour la page.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reseau/etat_des_serveurs.hpp"

namespace brisel {
namespace {

// Checks how a server status document is read and written back. One table pairs each document with
// the expected status or a refusal, and every row goes through two routes, the parsed JSON value
// and the raw text, which must agree. The accepted rows serve a second time, written to JSON and
// read again, so a new row extends both tests. Two further tests fix the refusal message and the
// exact written form.
struct Cas {
  const char* nom;
  const char* document;
  std::optional<EtatDesServeurs> attendu;  // vide : document refusé
};

// Leaves the four other fields absent, which is what both a missing key and an explicit null must
// give.
EtatDesServeurs en_ligne() {
  return {.en_ligne = true};
}

// An expected EtatDesServeurs{} is an accepted document that says offline; std::nullopt is a
// refusal. A missing en_ligne means offline, but a null one is refused. Player counts must be
// written as plain integers: 4294967295 passes, 4294967296 does not, nor do 3.0 and 1e2 despite
// their whole values. For a repeated key only the last value is judged, so -1 then 5 gives 5,
// while 5 then 2.5 is refused.
const std::vector<Cas> cas = {
    {.nom = "objet vide", .document = "{}", .attendu = EtatDesServeurs{}},
    {.nom = "en ligne seul", .document = R"({"en_ligne":true})", .attendu = en_ligne()},
    {.nom = "hors ligne explicite",
     .document = R"({"en_ligne":false,"message":"Maintenance"})",
     .attendu = EtatDesServeurs{.message = "Maintenance"}},
    {.nom = "document complet",
     .document =
         R"({"en_ligne":true,"joueurs":42,"version":"1.2","message":"","version_du_jeu":"0.4.2-1077.gf9f19a053"})",
     .attendu = EtatDesServeurs{true, 42u, "1.2", "", "0.4.2-1077.gf9f19a053"}},
    {.nom = "nulls admis sauf en_ligne",
     .document =
         R"({"en_ligne":true,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})",
     .attendu = en_ligne()},
    {.nom = "zéro joueur",
     .document = R"({"en_ligne":true,"joueurs":0})",
     .attendu = EtatDesServeurs{true, 0u}},
    {.nom = "joueurs au plus haut",
     .document = R"({"en_ligne":true,"joueurs":4294967295})",
     .attendu = EtatDesServeurs{true, 4294967295u}},
    {.nom = "clé en plus ignorée",
     .document = R"({"en_ligne":true,"serveurs":[1,2],"joueurs":3})",
     .attendu = EtatDesServeurs{true, 3u}},
    {.nom = "clé en plus d'un type quelconque",
     .document = R"({"autre":{"en_ligne":"oui"}})",
     .attendu = EtatDesServeurs{}},
    {.nom = "dernière valeur d'une clé répétée",
     .document = R"({"en_ligne":false,"joueurs":1,"en_ligne":true})",
     .attendu = EtatDesServeurs{true, 1u}},
    {.nom = "répétition qui ramène hors ligne",
     .document = R"({"en_ligne":true,"en_ligne":false})",
     .attendu = EtatDesServeurs{}},
    {.nom = "répétition d'une valeur refusée puis admise",
     .document = R"({"en_ligne":true,"joueurs":-1,"joueurs":5})",
     .attendu = EtatDesServeurs{true, 5u}},
    {.nom = "répétition d'une valeur admise puis refusée",
     .document = R"({"en_ligne":true,"joueurs":5,"joueurs":2.5})",
     .attendu = std::nullopt},
    {.nom = "texte non ASCII",
     .document = R"({"en_ligne":false,"message":"Château fermé jusqu’à 18 h"})",
     .attendu = EtatDesServeurs{.message = "Château fermé jusqu’à 18 h"}},

    // Refus : le document entier est illisible, même s'il dit « en ligne ».
    {.nom = "joueurs négatif",
     .document = R"({"en_ligne":true,"joueurs":-1})",
     .attendu = std::nullopt},
    {.nom = "joueurs fraction",
     .document = R"({"en_ligne":true,"joueurs":2.5})",
     .attendu = std::nullopt},
    {.nom = "joueurs fraction nulle",
     .document = R"({"en_ligne":true,"joueurs":3.0})",
     .attendu = std::nullopt},
    {.nom = "joueurs exposant",
     .document = R"({"en_ligne":true,"joueurs":1e2})",
     .attendu = std::nullopt},
    {.nom = "joueurs trop grand",
     .document = R"({"en_ligne":true,"joueurs":4294967296})",
     .attendu = std::nullopt},
    {.nom = "joueurs immense",
     .document = R"({"en_ligne":true,"joueurs":18446744073709551616})",
     .attendu = std::nullopt},
    {.nom = "joueurs en texte",
     .document = R"({"en_ligne":true,"joueurs":"12"})",
     .attendu = std::nullopt},
    {.nom = "joueurs booléen",
     .document = R"({"en_ligne":true,"joueurs":true})",
     .attendu = std::nullopt},
    {.nom = "en_ligne null", .document = R"({"en_ligne":null})", .attendu = std::nullopt},
    {.nom = "en_ligne en texte", .document = R"({"en_ligne":"true"})", .attendu = std::nullopt},
    {.nom = "en_ligne en nombre", .document = R"({"en_ligne":1})", .attendu = std::nullopt},
    {.nom = "version en nombre",
     .document = R"({"en_ligne":true,"version":1.2})",
     .attendu = std::nullopt},
    {.nom = "message en objet",
     .document = R"({"en_ligne":true,"message":{"fr":"x"}})",
     .attendu = std::nullopt},
    {.nom = "version_du_jeu en liste",
     .document = R"({"en_ligne":true,"version_du_jeu":["0.4.2"]})",
     .attendu = std::nullopt},
    {.nom = "liste", .document = R"([true])", .attendu = std::nullopt},
    {.nom = "texte", .document = R"("en_ligne")", .attendu = std::nullopt},
    {.nom = "booléen", .document = "true", .attendu = std::nullopt},
    {.nom = "null", .document = "null", .attendu = std::nullopt},
};

TEST(EtatDesServeurs, ReglesDeLecture) {
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // The duplicate mode has to be asked for, because the ordinary analysis refuses a repeated key
    // and those rows would fail before reaching the reading rules.
    auto document = json::lire(c.document, json::Doublons::dernier_gagne);
    // Every row is well-formed JSON, including the refused ones, so a refusal below comes from the
    // status rules and not from the syntax.
    ASSERT_TRUE(document) << document.error();
    auto etat = etat_depuis_json(*document);
    // Le texte publié se lit par la même table, en une passe : le même verdict.
    const auto du_texte = etat_depuis_texte(c.document);
    if (c.attendu) {
      ASSERT_TRUE(etat) << etat.error();
      EXPECT_EQ(*etat, *c.attendu);
      ASSERT_TRUE(du_texte) << du_texte.error();
      EXPECT_EQ(*du_texte, *c.attendu);
    } else {
      // For the text route only the verdict is compared; the wording of its error is left free.
      EXPECT_FALSE(du_texte);
      // On an unexpected success, prints the status that was read, which shows which value slipped
      // through.
      ASSERT_FALSE(etat) << json::ecrire_compact(en_json(*etat));
      EXPECT_FALSE(etat.error().empty());
    }
  }
}

TEST(EtatDesServeurs, LaCauseDUnRefusNommeLaCle) {
  // The player count is the only key and en_ligne may be absent, so the refusal can have no other
  // cause.
  auto etat = etat_depuis_json(json::lire(R"({"joueurs":-1})").value());
  ASSERT_FALSE(etat);
  EXPECT_NE(etat.error().find("joueurs"), std::string::npos) << etat.error();
}

// Absent fields are written as null and not dropped, so the page finds the same five keys whatever
// is known. The comparison is on text, which fixes their order too.
TEST(EtatDesServeurs, EcritLesCinqClesDansLOrdreAvecNull) {
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesServeurs{})),
      R"({"en_ligne":false,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})");
  // The version is left absent between two filled fields, to show that a gap does not shift the
  // values after it.
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesServeurs{true, 7u, std::nullopt, "Ouvert", "0.4.2"})),
      R"({"en_ligne":true,"joueurs":7,"version":null,"message":"Ouvert","version_du_jeu":"0.4.2"})");
}

// Ce qui est écrit se relit à l'identique.
TEST(EtatDesServeurs, AllerRetour) {
  for (const Cas& c : cas) {
    // Refused rows have no status to write.
    if (!c.attendu)
      continue;
    SCOPED_TRACE(c.nom);
    // The written value is passed straight to the reader without going through text. The trip
    // depends on null being accepted for the four optional fields, since that is how absent ones
    // are written.
    auto relu = etat_depuis_json(en_json(*c.attendu));
    ASSERT_TRUE(relu) << relu.error();
    EXPECT_EQ(*relu, *c.attendu);
  }
}

}  // namespace
}  // namespace brisel
