// Les règles de lecture du document d'état des serveurs, et son écriture pour la page.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reseau/etat_des_serveurs.hpp"

namespace brisel {
namespace {

struct Cas {
  const char* nom;
  const char* document;
  std::optional<EtatDesServeurs> attendu;  // vide : document refusé
};

EtatDesServeurs en_ligne() {
  return {.en_ligne = true};
}

const std::vector<Cas> cas = {
    {"objet vide", "{}", EtatDesServeurs{}},
    {"en ligne seul", R"({"en_ligne":true})", en_ligne()},
    {"hors ligne explicite", R"({"en_ligne":false,"message":"Maintenance"})",
     EtatDesServeurs{.message = "Maintenance"}},
    {"document complet",
     R"({"en_ligne":true,"joueurs":42,"version":"1.2","message":"","version_du_jeu":"0.4.2-1077.gf9f19a053"})",
     EtatDesServeurs{true, 42u, "1.2", "", "0.4.2-1077.gf9f19a053"}},
    {"nulls admis sauf en_ligne",
     R"({"en_ligne":true,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})",
     en_ligne()},
    {"zéro joueur", R"({"en_ligne":true,"joueurs":0})", EtatDesServeurs{true, 0u}},
    {"joueurs au plus haut", R"({"en_ligne":true,"joueurs":4294967295})",
     EtatDesServeurs{true, 4294967295u}},
    {"clé en plus ignorée", R"({"en_ligne":true,"serveurs":[1,2],"joueurs":3})",
     EtatDesServeurs{true, 3u}},
    {"clé en plus d'un type quelconque", R"({"autre":{"en_ligne":"oui"}})", EtatDesServeurs{}},
    {"dernière valeur d'une clé répétée", R"({"en_ligne":false,"joueurs":1,"en_ligne":true})",
     EtatDesServeurs{true, 1u}},
    {"répétition qui ramène hors ligne", R"({"en_ligne":true,"en_ligne":false})",
     EtatDesServeurs{}},
    {"répétition d'une valeur refusée puis admise", R"({"en_ligne":true,"joueurs":-1,"joueurs":5})",
     EtatDesServeurs{true, 5u}},
    {"répétition d'une valeur admise puis refusée",
     R"({"en_ligne":true,"joueurs":5,"joueurs":2.5})", std::nullopt},
    {"texte non ASCII", R"({"en_ligne":false,"message":"Château fermé jusqu’à 18 h"})",
     EtatDesServeurs{.message = "Château fermé jusqu’à 18 h"}},

    // Refus : le document entier est illisible, même s'il dit « en ligne ».
    {"joueurs négatif", R"({"en_ligne":true,"joueurs":-1})", std::nullopt},
    {"joueurs fraction", R"({"en_ligne":true,"joueurs":2.5})", std::nullopt},
    {"joueurs fraction nulle", R"({"en_ligne":true,"joueurs":3.0})", std::nullopt},
    {"joueurs exposant", R"({"en_ligne":true,"joueurs":1e2})", std::nullopt},
    {"joueurs trop grand", R"({"en_ligne":true,"joueurs":4294967296})", std::nullopt},
    {"joueurs immense", R"({"en_ligne":true,"joueurs":18446744073709551616})", std::nullopt},
    {"joueurs en texte", R"({"en_ligne":true,"joueurs":"12"})", std::nullopt},
    {"joueurs booléen", R"({"en_ligne":true,"joueurs":true})", std::nullopt},
    {"en_ligne null", R"({"en_ligne":null})", std::nullopt},
    {"en_ligne en texte", R"({"en_ligne":"true"})", std::nullopt},
    {"en_ligne en nombre", R"({"en_ligne":1})", std::nullopt},
    {"version en nombre", R"({"en_ligne":true,"version":1.2})", std::nullopt},
    {"message en objet", R"({"en_ligne":true,"message":{"fr":"x"}})", std::nullopt},
    {"version_du_jeu en liste", R"({"en_ligne":true,"version_du_jeu":["0.4.2"]})", std::nullopt},
    {"liste", R"([true])", std::nullopt},
    {"texte", R"("en_ligne")", std::nullopt},
    {"booléen", "true", std::nullopt},
    {"null", "null", std::nullopt},
};

TEST(EtatDesServeurs, ReglesDeLecture) {
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    auto document = json::lire(c.document, json::Doublons::dernier_gagne);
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
      EXPECT_FALSE(du_texte);
      ASSERT_FALSE(etat) << json::ecrire_compact(en_json(*etat));
      EXPECT_FALSE(etat.error().empty());
    }
  }
}

TEST(EtatDesServeurs, LaCauseDUnRefusNommeLaCle) {
  auto etat = etat_depuis_json(json::lire(R"({"joueurs":-1})").value());
  ASSERT_FALSE(etat);
  EXPECT_NE(etat.error().find("joueurs"), std::string::npos) << etat.error();
}

TEST(EtatDesServeurs, EcritLesCinqClesDansLOrdreAvecNull) {
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesServeurs{})),
      R"({"en_ligne":false,"joueurs":null,"version":null,"message":null,"version_du_jeu":null})");
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesServeurs{true, 7u, std::nullopt, "Ouvert", "0.4.2"})),
      R"({"en_ligne":true,"joueurs":7,"version":null,"message":"Ouvert","version_du_jeu":"0.4.2"})");
}

// Ce qui est écrit se relit à l'identique.
TEST(EtatDesServeurs, AllerRetour) {
  for (const Cas& c : cas) {
    if (!c.attendu)
      continue;
    SCOPED_TRACE(c.nom);
    auto relu = etat_depuis_json(en_json(*c.attendu));
    ASSERT_TRUE(relu) << relu.error();
    EXPECT_EQ(*relu, *c.attendu);
  }
}

}  // namespace
}  // namespace brisel
