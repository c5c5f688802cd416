// Règles pures des comptes : erreurs du service, texte gardé de la session et sa limite,
// encodage du Gestionnaire d'identification, avatar, compte, jeton.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comptes/client.hpp"
#include "comptes/commandes_des_comptes.hpp"
#include "comptes/session.hpp"
#include "plateforme/coffre.hpp"

namespace brisel {
namespace {

using Cas = ErreurRequete::Cas;
namespace idw = plateforme::identification_windows;

Json lire(const std::string& texte) {
  return json::lire(texte).value();
}

TEST(ErreurCompte, NormaliseLesMessagesDuLauncher) {
  const struct {
    const char* message;
    const char* attendu;
  } cas[] = {
      {"réponse illisible du service des comptes", "Réponse illisible du service des comptes."},
      {"  \u00a0étape ratée\t\n", "Étape ratée."},
      {"déjà fini.", "Déjà fini."},
      {"vraiment !", "Vraiment !"},
      {"qui ?", "Qui ?"},
      {"cause (détail)", "Cause (détail)"},
      {"ßa", "SSa."},
      {"", ""},
      {" \u2003 ", ""},
      {"x", "X."},
      {"1 fichier", "1 fichier."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    const ErreurCompte erreur = erreur_compte("interne", c.message);
    EXPECT_EQ(erreur.message, c.attendu);
    EXPECT_EQ(erreur.code, "interne");
    EXPECT_FALSE(erreur.champ.has_value());
  }
}

TEST(ErreurCompte, SonJsonGardeLOrdreDesClesEtEcritLeChampNull) {
  EXPECT_EQ(json::ecrire_compact(en_json(ErreurCompte{"reseau", std::nullopt, "M."})),
            R"({"code":"reseau","champ":null,"message":"M."})");
  EXPECT_EQ(json::ecrire_compact(en_json(ErreurCompte{"x", "courriel", "M"})),
            R"({"code":"x","champ":"courriel","message":"M"})");
}

TEST(ErreurCompte, VersErreurCompteDonneLesMessagesFixes) {
  EXPECT_EQ(
      vers_erreur_compte({Cas::non_connecte, {}}),
      (ErreurCompte{"non_connecte", std::nullopt, "Votre session a expiré : reconnectez-vous."}));
  EXPECT_EQ(vers_erreur_compte({Cas::reseau, {}}),
            (ErreurCompte{"reseau", std::nullopt,
                          "Le service des comptes est injoignable : vérifiez votre connexion et "
                          "réessayez."}));
  const ErreurCompte porte{"identifiant_pris", "identifiant", "Pris"};
  EXPECT_EQ(vers_erreur_compte({Cas::refus, porte}), porte);
}

TEST(ReponseDErreur, LitCodeChampEtMessage) {
  const std::string defaut = "Le service des comptes a refusé la demande.";
  const std::string long_500(500, 'a');
  std::string accents;
  for (int i = 0; i < 310; ++i)
    accents += "é";
  const struct {
    std::string corps;
    Cas cas;
    std::string code;
    std::optional<std::string> champ;
    std::string message;
  } cas[] = {
      {R"({"erreur":"identifiants_incorrects","message":"Non","champ":"mot_de_passe"})", Cas::refus,
       "identifiants_incorrects", "mot_de_passe", "Non"},
      {R"({"erreur":"session_invalide","message":"x","champ":"identifiant"})", Cas::non_connecte,
       "", std::nullopt, ""},
      {R"({"erreur":"trop_de_demandes","message":"Attendez"})", Cas::refus, "trop_de_tentatives",
       std::nullopt, "Attendez"},
      {R"({"erreur":"discord_non_configure"})", Cas::refus, "discord_indisponible", std::nullopt,
       defaut},
      {R"({"erreur":"requete_invalide","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":42,"message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"Majuscule","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"avec-tiret","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"code2","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"a b","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":"créé","message":"m"})", Cas::refus, "interne", std::nullopt, "m"},
      {R"({"erreur":")" + std::string(41, 'a') + R"("})", Cas::refus, "interne", std::nullopt,
       defaut},
      {R"({"erreur":")" + std::string(40, 'a') + R"("})", Cas::refus, std::string(40, 'a'),
       std::nullopt, defaut},
      {R"({"erreur":"compte_suspendu","champ":"ancien"})", Cas::refus, "compte_suspendu",
       std::nullopt, defaut},
      {R"({"erreur":"x","champ":"nouveau"})", Cas::refus, "x", std::nullopt, defaut},
      {R"({"erreur":"x","champ":"confirmation"})", Cas::refus, "x", "confirmation", defaut},
      {R"({"erreur":"x","champ":"courriel"})", Cas::refus, "x", "courriel", defaut},
      {R"({"erreur":"x","champ":"identifiant"})", Cas::refus, "x", "identifiant", defaut},
      {R"({"erreur":"x","champ":null,"message":null})", Cas::refus, "x", std::nullopt, defaut},
      {R"({"erreur":"x","message":")" + long_500 + R"("})", Cas::refus, "x", std::nullopt,
       std::string(300, 'a')},
      {R"({"erreur":"x","message":")" + accents + R"("})", Cas::refus, "x", std::nullopt,
       accents.substr(0, 600)},
      {R"(["erreur","session_invalide"])", Cas::refus, "interne", std::nullopt, defaut},
      {R"("session_invalide")", Cas::refus, "interne", std::nullopt, defaut},
      {"null", Cas::refus, "interne", std::nullopt, defaut},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.corps);
    const ErreurRequete lue = lire_la_reponse_d_erreur(lire(c.corps));
    ASSERT_EQ(lue.cas, c.cas);
    if (c.cas != Cas::refus)
      continue;
    EXPECT_EQ(lue.refus.code, c.code);
    EXPECT_EQ(lue.refus.champ, c.champ);
    EXPECT_EQ(lue.refus.message, c.message);
  }
}

TEST(ReponseDErreur, LeMessageDuServiceNEstPasNormalise) {
  const auto lue =
      lire_la_reponse_d_erreur(lire(R"({"erreur":"trop_de_demandes","message":" attendez"})"));
  EXPECT_EQ(lue.refus.message, " attendez");
}

TEST(ClasserLaReponse, ChaqueStatutEtChaqueCorps) {
  const std::string illisible = "Réponse illisible du service des comptes.";
  const struct {
    long statut;
    std::optional<std::string> corps;
    std::optional<Json> valeur;  // la réponse rendue telle quelle
    Cas cas;
    const char* code;
    std::string message;
  } cas[] = {
      {200, R"( {"a":1} )", lire(R"({"a":1})"), Cas::refus, "", ""},
      {200, R"({"erreur":"session_invalide"})", lire(R"({"erreur":"session_invalide"})"),
       Cas::refus, "", ""},
      {204, "[]", lire("[]"), Cas::refus, "", ""},
      {200, "", std::nullopt, Cas::refus, "interne", illisible},
      {200, "{} {}", std::nullopt, Cas::refus, "interne", illisible},
      {200, "<html></html>", std::nullopt, Cas::refus, "interne", illisible},
      {200, std::nullopt, std::nullopt, Cas::refus, "interne", illisible},
      {401, "<html>Non</html>", std::nullopt, Cas::non_connecte, "", ""},
      {401, "", std::nullopt, Cas::non_connecte, "", ""},
      {401, R"({"erreur":"identifiants_incorrects","message":"Non"})", std::nullopt, Cas::refus,
       "identifiants_incorrects", "Non"},
      {400, R"({"erreur":"session_invalide"})", std::nullopt, Cas::non_connecte, "", ""},
      {502, "Bad gateway", std::nullopt, Cas::reseau, "", ""},
      {503, "indisponible", std::nullopt, Cas::reseau, "", ""},
      {504, "", std::nullopt, Cas::reseau, "", ""},
      {503, R"({"erreur":"maintenance","message":"Plus tard"})", std::nullopt, Cas::refus,
       "maintenance", "Plus tard"},
      {418, "théière", std::nullopt, Cas::refus, "interne",
       "Le service des comptes a répondu 418."},
      {500, "", std::nullopt, Cas::refus, "interne", "Le service des comptes a répondu 500."},
      {500, std::nullopt, std::nullopt, Cas::refus, "interne",
       "Le service des comptes a répondu 500."},
      {500, R"({"message":"panne"})", std::nullopt, Cas::refus, "interne", "panne"},
      {404, "{", std::nullopt, Cas::refus, "interne", "Le service des comptes a répondu 404."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::to_string(c.statut) + " " + c.corps.value_or("<trop gros>"));
    const auto classee = classer_la_reponse(c.statut, c.corps);
    if (c.valeur) {
      ASSERT_TRUE(classee.has_value());
      EXPECT_EQ(*classee, *c.valeur);
      continue;
    }
    ASSERT_FALSE(classee.has_value());
    ASSERT_EQ(classee.error().cas, c.cas);
    if (c.cas == Cas::refus) {
      EXPECT_EQ(classee.error().refus.code, c.code);
      EXPECT_EQ(classee.error().refus.message, c.message);
    }
  }
}

TEST(TexteDeLaSession, EcritCompactDansLOrdreDesChamps) {
  const SessionGardee session{"jeton", -5, "Ælfred \"le\" grand", "https://cdn.discordapp.com/a",
                              true};
  const std::string texte = texte_de_la_session(session);
  EXPECT_EQ(texte, R"({"session":"jeton","expire_le":-5,"pseudo":"Ælfred \"le\" grand",)"
                   R"("avatar":"https://cdn.discordapp.com/a","discord_lie":true})");
  EXPECT_EQ(lire_le_texte_de_la_session(texte), session);
}

TEST(TexteDeLaSession, LectureStricte) {
  const SessionGardee attendue{"j", 12, "p", "", false};
  const struct {
    const char* texte;
    bool lisible;
  } cas[] = {
      {R"({"session":"j","expire_le":12,"pseudo":"p","avatar":""})", true},
      {R"(  {"session":"j","expire_le":12,"pseudo":"p","avatar":"","discord_lie":false} )", true},
      {R"({"session":"j","expire_le":12,"pseudo":"p","avatar":"","autre":[1,2]})", true},
      {R"({"session":"j","expire_le":12,"avatar":""})", false},
      {R"({"session":"j","pseudo":"p","avatar":""})", false},
      {R"({"expire_le":12,"pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":12,"pseudo":"p"})", false},
      {R"({"session":"j","expire_le":1.5,"pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":"12","pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":1e3,"pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":9223372036854775808,"pseudo":"p","avatar":""})", false},
      {R"({"session":1,"expire_le":12,"pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":12,"pseudo":null,"avatar":""})", false},
      {R"({"session":"j","expire_le":12,"pseudo":"p","avatar":null})", false},
      {R"({"session":"j","expire_le":12,"pseudo":"p","avatar":"","discord_lie":1})", false},
      {R"({"session":"j","session":"j","expire_le":12,"pseudo":"p","avatar":""})", false},
      {R"({"session":"j","expire_le":12,"pseudo":"p","avatar":""} x)", false},
      {R"([{"session":"j","expire_le":12,"pseudo":"p","avatar":""}])", false},
      {"pas du json", false},
      {"", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto lue = lire_le_texte_de_la_session(c.texte);
    EXPECT_EQ(lue.has_value(), c.lisible);
    if (lue) {
      EXPECT_EQ(*lue, attendue);
    }
  }
  const auto bornes = lire_le_texte_de_la_session(
      R"({"session":"j","expire_le":-9223372036854775808,"pseudo":"p","avatar":"","discord_lie":true})");
  ASSERT_TRUE(bornes.has_value());
  EXPECT_EQ(bornes->expire_le, INT64_MIN);
  EXPECT_TRUE(bornes->discord_lie);
}

TEST(TexteDeLaSession, LimiteDe1280UnitesUtf16) {
  // Le texte aux champs vides fait 73 unités ; le pseudo complète jusqu'à la limite.
  SessionGardee session{"j", 0, "", "", false};
  const std::size_t base = texte_de_la_session(session).size();
  ASSERT_EQ(base, 73u);
  const struct {
    std::string pseudo;
    bool tient;
  } cas[] = {
      {std::string(1280 - base, 'a'), true},
      {std::string(1281 - base, 'a'), false},
      // "é" : deux octets, une unité ; tient là où les octets dépasseraient.
      {[&] {
         std::string s;
         for (std::size_t i = 0; i < 1280 - base; ++i)
           s += "é";
         return s;
       }(),
       true},
      // Un caractère hors du plan de base compte pour deux unités.
      {[&] {
         std::string s(1280 - base - 1, 'a');
         return s + "\U0001F600";
       }(),
       false},
      {[&] {
         std::string s(1280 - base - 2, 'a');
         return s + "\U0001F600";
       }(),
       true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.pseudo.size());
    session.pseudo = c.pseudo;
    EXPECT_EQ(tient_dans_le_coffre(texte_de_la_session(session)), c.tient);
  }
}

TEST(IdentificationWindows, AttributsFixes) {
  EXPECT_EQ(idw::nom_de_la_cible(cle_de_la_session()), "session.fr.brisel.launcher");
  EXPECT_EQ(cle_de_la_session().utilisateur, "session");
  EXPECT_EQ(cle_de_la_session().service, "fr.brisel.launcher");
  EXPECT_EQ(idw::persistance_entreprise, 3u);
  EXPECT_EQ(idw::type_generique, 1u);
  EXPECT_EQ(idw::unites_max_du_secret, 1280u);
  EXPECT_FALSE(libelle_de_la_session().empty());
}

TEST(IdentificationWindows, Utf16PetitBoutienAllerRetour) {
  const struct {
    std::string texte;
    std::string octets;
  } cas[] = {
      {"", ""},
      {"{}", std::string("{\0}\0", 4)},
      {"é", std::string("\xE9\0", 2)},
      {"€", std::string("\xAC\x20", 2)},
      {"\U0001F600", std::string("\x3D\xD8\x00\xDE", 4)},
      {"a\U00010000z", std::string("a\0\x00\xD8\x00\xDCz\0", 8)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(idw::encoder_utf16le(c.texte), c.octets);
    EXPECT_EQ(idw::decoder_utf16le(c.octets), c.texte);
    EXPECT_EQ(idw::unites_utf16(c.texte), c.octets.size() / 2);
  }
}

TEST(IdentificationWindows, SecretsIllisibles) {
  const std::string cas[] = {
      std::string("{\0}", 3),      // longueur impaire
      std::string("\x3D\xD8", 2),  // demi-paire haute seule
      std::string("\x00\xDE", 2),  // demi-paire basse seule
      std::string("\x3D\xD8"
                  "a\0",
                  4),  // haute suivie d'autre chose
  };
  for (const auto& octets : cas) {
    SCOPED_TRACE(octets.size());
    EXPECT_FALSE(idw::decoder_utf16le(octets).has_value());
  }
}

TEST(Avatar, SeulLeReseauDeDiscordSansCaracteresDangereux) {
  const struct {
    const char* adresse;
    bool garde;
  } cas[] = {
      {"https://cdn.discordapp.com/avatars/1/a.png", true},
      {"https://cdn.discordapp.com/", true},
      {"https://cdn.discordapp.com", false},
      {"http://cdn.discordapp.com/avatars/1/a.png", false},
      {"HTTPS://cdn.discordapp.com/avatars/1/a.png", false},
      {"https://cdn.discordapp.com.evil.fr/a.png", false},
      {"https://cdn.discordapp.com/a b.png", false},
      {"https://cdn.discordapp.com/a\".png", false},
      {"https://cdn.discordapp.com/a'.png", false},
      {"https://cdn.discordapp.com/<script>", false},
      {"https://cdn.discordapp.com/a\\b", false},
      {"", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(filtrer_avatar(c.adresse), c.garde ? c.adresse : "");
  }
}

TEST(AppliquerLeCompte, ChaqueMembre) {
  const SessionGardee depart{"j", 1, "Ancien", "https://cdn.discordapp.com/x", true};
  std::string quarante;
  for (int i = 0; i < 40; ++i)
    quarante += (i < 20 ? "é" : "b");
  const struct {
    const char* nom;
    Json compte;
    SessionGardee attendue;
  } cas[] = {
      {"absent", Json(), {"j", 1, "Ancien", "", true}},
      {"pas un objet", lire(R"(["pseudo"])"), {"j", 1, "Ancien", "", true}},
      {"objet vide", Json::object(), {"j", 1, "Ancien", "", true}},
      {"tout",
       lire(R"({"pseudo":"Neuf","avatar":"https://cdn.discordapp.com/y","discord_lie":false})"),
       {"j", 1, "Neuf", "https://cdn.discordapp.com/y", false}},
      {"avatar null", lire(R"({"avatar":null})"), {"j", 1, "Ancien", "", true}},
      {"avatar en http",
       lire(R"({"avatar":"http://cdn.discordapp.com/y"})"),
       {"j", 1, "Ancien", "", true}},
      {"types faux", lire(R"({"pseudo":3,"discord_lie":"true"})"), {"j", 1, "Ancien", "", true}},
      {"pseudo de 40",
       Json{{"pseudo", quarante}},
       {"j", 1, quarante.substr(0, 20 * 2 + 12), "", true}},
      {"pseudo vide", lire(R"({"pseudo":""})"), {"j", 1, "", "", true}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    SessionGardee session = depart;
    appliquer_le_compte(session, c.compte);
    EXPECT_EQ(session, c.attendue);
  }
}

TEST(Compte, ResumeDeLaSession) {
  EXPECT_EQ(json::ecrire_compact(en_json(compte_de_la_session({"j", 1, "P", "", true}))),
            R"({"pseudo":"P","avatar":null,"discord_lie":true})");
  EXPECT_EQ(json::ecrire_compact(en_json(
                compte_de_la_session({"j", 1, "P", "https://cdn.discordapp.com/a", false}))),
            R"({"pseudo":"P","avatar":"https://cdn.discordapp.com/a","discord_lie":false})");
  // Un avatar gardé qui ne passe plus le filtre n'arrive pas à la page.
  EXPECT_EQ(compte_de_la_session({"j", 1, "P", "https://ailleurs.fr/a", false}).avatar,
            std::nullopt);
  EXPECT_EQ(json::ecrire_compact(en_json(EtatDesComptes{})),
            R"({"connecte":false,"compte":null,"discord_disponible":false,)"
            R"("session_passagere":false})");
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesComptes{Compte{"P", std::nullopt, false}, true, true})),
      R"({"connecte":true,"compte":{"pseudo":"P","avatar":null,"discord_lie":false},)"
      R"("discord_disponible":true,"session_passagere":true})");
}

TEST(Jeton, QuaranteTroisCaracteresBase64url) {
  const std::string bon = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";
  ASSERT_EQ(bon.size(), 43u);
  const struct {
    Json valeur;
    bool bien_forme;
  } cas[] = {
      {Json(bon), true},
      {Json(bon.substr(1)), false},
      {Json(bon + "a"), false},
      {Json("+" + bon.substr(1)), false},
      {Json(bon.substr(1) + "="), false},
      {Json("é" + bon.substr(2)), false},
      {Json(43), false},
      {Json(), false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur.dump());
    EXPECT_EQ(jeton_bien_forme(c.valeur), c.bien_forme);
  }
}

}  // namespace
}  // namespace brisel
