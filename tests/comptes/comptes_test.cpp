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

// Unwraps the parse result without a check, so every literal handed to it must be valid JSON. Rows
// that need broken JSON keep it as raw text and give it straight to the function under test.
Json lire(const std::string& texte) {
  return json::lire(texte).value();
}

// The rows fix the clean-up order: trim, then capitalise, then punctuate. Trimming covers Unicode
// spaces such as U+00A0 and U+2003, not just ASCII ones. A full stop is added unless the text
// already ends in '.', '!', '?' or ')'. Text that is empty after trimming stays empty and gets no
// full stop. Capitals use the full Unicode mapping, where one letter may become two: "ßa" gives
// "SSa.".
TEST(ErreurCompte, NormaliseLesMessagesDuLauncher) {
  const struct {
    const char* message;
    const char* attendu;
  } cas[] = {
      {.message = "réponse illisible du service des comptes",
       .attendu = "Réponse illisible du service des comptes."},
      {.message = "  \u00a0étape ratée\t\n", .attendu = "Étape ratée."},
      {.message = "déjà fini.", .attendu = "Déjà fini."},
      {.message = "vraiment !", .attendu = "Vraiment !"},
      {.message = "qui ?", .attendu = "Qui ?"},
      {.message = "cause (détail)", .attendu = "Cause (détail)"},
      {.message = "ßa", .attendu = "SSa."},
      {.message = "", .attendu = ""},
      {.message = " \u2003 ", .attendu = ""},
      {.message = "x", .attendu = "X."},
      {.message = "1 fichier", .attendu = "1 fichier."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    // The code goes through unchanged and no field is attached; the message is the one part that
    // is rewritten.
    const ErreurCompte erreur = erreur_compte("interne", c.message);
    EXPECT_EQ(erreur.message, c.attendu);
    EXPECT_EQ(erreur.code, "interne");
    EXPECT_FALSE(erreur.champ.has_value());
  }
}

// The comparison is on the serialised text rather than on parsed values, so a change in key order
// fails the test. A missing field must be written as null, not left out.
TEST(ErreurCompte, SonJsonGardeLOrdreDesClesEtEcritLeChampNull) {
  EXPECT_EQ(json::ecrire_compact(en_json(ErreurCompte{"reseau", std::nullopt, "M."})),
            R"({"code":"reseau","champ":null,"message":"M."})");
  EXPECT_EQ(json::ecrire_compact(en_json(ErreurCompte{"x", "courriel", "M"})),
            R"({"code":"x","champ":"courriel","message":"M"})");
}

// For non_connecte and reseau the text comes from a fixed table, so the refusal part is passed
// empty here.
TEST(ErreurCompte, VersErreurCompteDonneLesMessagesFixes) {
  EXPECT_EQ(
      vers_erreur_compte({Cas::non_connecte, {}}),
      (ErreurCompte{"non_connecte", std::nullopt, "Votre session a expiré : reconnectez-vous."}));
  EXPECT_EQ(vers_erreur_compte({Cas::reseau, {}}),
            (ErreurCompte{"reseau", std::nullopt,
                          "Le service des comptes est injoignable : vérifiez votre connexion et "
                          "réessayez."}));
  // A refusal comes out exactly as it went in: "Pris" gets no full stop, which shows that
  // erreur_compte's clean-up isn't applied on this path.
  const ErreurCompte porte{"identifiant_pris", "identifiant", "Pris"};
  EXPECT_EQ(vers_erreur_compte({Cas::refus, porte}), porte);
}

// Rules held by the table: a code is 1 to 40 characters of lowercase ASCII letters and
// underscores, otherwise it becomes "interne"; a few service codes are renamed, such as
// "trop_de_demandes" to "trop_de_tentatives"; session_invalide turns the whole answer into
// non_connecte, whatever its other members hold. A field name outside the accepted ones ("ancien",
// "nouveau") is dropped while the code is kept. A body that isn't an object falls back to
// "interne" and the default message.
TEST(ReponseDErreur, LitCodeChampEtMessage) {
  // Expected when the message is absent or null; a bad code alone doesn't trigger it, since a
  // usable message is kept beside "interne".
  const std::string defaut = "Le service des comptes a refusé la demande.";
  const std::string long_500(500, 'a');
  std::string accents;
  // 310 two-byte letters make 620 bytes. The expected result is the first 600 bytes, which is 300
  // letters, so the limit counts characters. A cut at 300 bytes would pass the ASCII row and fail
  // this one.
  for (int i = 0; i < 310; ++i)
    accents += "é";
  const struct {
    std::string corps;
    Cas cas;
    std::string code;
    std::optional<std::string> champ;
    std::string message;
  } cas[] = {
      {.corps = R"({"erreur":"identifiants_incorrects","message":"Non","champ":"mot_de_passe"})",
       .cas = Cas::refus,
       .code = "identifiants_incorrects",
       .champ = "mot_de_passe",
       .message = "Non"},
      {.corps = R"({"erreur":"session_invalide","message":"x","champ":"identifiant"})",
       .cas = Cas::non_connecte,
       .code = "",
       .champ = std::nullopt,
       .message = ""},
      {.corps = R"({"erreur":"trop_de_demandes","message":"Attendez"})",
       .cas = Cas::refus,
       .code = "trop_de_tentatives",
       .champ = std::nullopt,
       .message = "Attendez"},
      {.corps = R"({"erreur":"discord_non_configure"})",
       .cas = Cas::refus,
       .code = "discord_indisponible",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":"requete_invalide","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":42,"message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"Majuscule","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"avec-tiret","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"code2","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"a b","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":"créé","message":"m"})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = "m"},
      {.corps = R"({"erreur":")" + std::string(41, 'a') + R"("})",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":")" + std::string(40, 'a') + R"("})",
       .cas = Cas::refus,
       .code = std::string(40, 'a'),
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":"compte_suspendu","champ":"ancien"})",
       .cas = Cas::refus,
       .code = "compte_suspendu",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":"x","champ":"nouveau"})",
       .cas = Cas::refus,
       .code = "x",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":"x","champ":"confirmation"})",
       .cas = Cas::refus,
       .code = "x",
       .champ = "confirmation",
       .message = defaut},
      {.corps = R"({"erreur":"x","champ":"courriel"})",
       .cas = Cas::refus,
       .code = "x",
       .champ = "courriel",
       .message = defaut},
      {.corps = R"({"erreur":"x","champ":"identifiant"})",
       .cas = Cas::refus,
       .code = "x",
       .champ = "identifiant",
       .message = defaut},
      {.corps = R"({"erreur":"x","champ":null,"message":null})",
       .cas = Cas::refus,
       .code = "x",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"({"erreur":"x","message":")" + long_500 + R"("})",
       .cas = Cas::refus,
       .code = "x",
       .champ = std::nullopt,
       .message = std::string(300, 'a')},
      {.corps = R"({"erreur":"x","message":")" + accents + R"("})",
       .cas = Cas::refus,
       .code = "x",
       .champ = std::nullopt,
       .message = accents.substr(0, 600)},
      {.corps = R"(["erreur","session_invalide"])",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = R"("session_invalide")",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = defaut},
      {.corps = "null",
       .cas = Cas::refus,
       .code = "interne",
       .champ = std::nullopt,
       .message = defaut},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.corps);
    const ErreurRequete lue = lire_la_reponse_d_erreur(lire(c.corps));
    // ASSERT leaves the whole test, not just this row, so a wrong case hides the results of the
    // rows after it.
    ASSERT_EQ(lue.cas, c.cas);
    // Outside a refusal, the row's code, field and message are mere fillers and aren't compared.
    if (c.cas != Cas::refus)
      continue;
    EXPECT_EQ(lue.refus.code, c.code);
    EXPECT_EQ(lue.refus.champ, c.champ);
    EXPECT_EQ(lue.refus.message, c.message);
  }
}

// The leading space and the lowercase letter must survive. A message sent by the service is taken
// as it is, unlike one that goes through erreur_compte.
TEST(ReponseDErreur, LeMessageDuServiceNEstPasNormalise) {
  const auto lue =
      lire_la_reponse_d_erreur(lire(R"({"erreur":"trop_de_demandes","message":" attendez"})"));
  EXPECT_EQ(lue.refus.message, " attendez");
}

// The status decides first whether the body is a result or an error. With 200 or 204, valid JSON
// is returned even if it has an "erreur" member, and anything else is an unreadable answer. With
// an error status, a JSON body wins over the status: 503 with "maintenance" is a refusal, and 400
// with session_invalide is non_connecte. When the body can't be parsed, 401 gives non_connecte,
// 502, 503 and 504 give reseau, and the other statuses tested give a message quoting the number.
TEST(ClasserLaReponse, ChaqueStatutEtChaqueCorps) {
  const std::string illisible = "Réponse illisible du service des comptes.";
  const struct {
    long statut;
    // No value stands for a body that was too large, as the trace label below says. It's expected
    // to end like an unparsable body: compare the 200 and 500 rows with their empty-body twins.
    std::optional<std::string> corps;
    std::optional<Json> valeur;  // la réponse rendue telle quelle
    // Ignored when valeur is set; the successful rows carry Cas::refus just to fill the place.
    Cas cas;
    const char* code;
    std::string message;
  } cas[] = {
      {.statut = 200,
       .corps = R"( {"a":1} )",
       .valeur = lire(R"({"a":1})"),
       .cas = Cas::refus,
       .code = "",
       .message = ""},
      {.statut = 200,
       .corps = R"({"erreur":"session_invalide"})",
       .valeur = lire(R"({"erreur":"session_invalide"})"),
       .cas = Cas::refus,
       .code = "",
       .message = ""},
      {.statut = 204,
       .corps = "[]",
       .valeur = lire("[]"),
       .cas = Cas::refus,
       .code = "",
       .message = ""},
      {.statut = 200,
       .corps = "",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.statut = 200,
       .corps = "{} {}",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.statut = 200,
       .corps = "<html></html>",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.statut = 200,
       .corps = std::nullopt,
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = illisible},
      {.statut = 401,
       .corps = "<html>Non</html>",
       .valeur = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .message = ""},
      {.statut = 401,
       .corps = "",
       .valeur = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .message = ""},
      {.statut = 401,
       .corps = R"({"erreur":"identifiants_incorrects","message":"Non"})",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "identifiants_incorrects",
       .message = "Non"},
      {.statut = 400,
       .corps = R"({"erreur":"session_invalide"})",
       .valeur = std::nullopt,
       .cas = Cas::non_connecte,
       .code = "",
       .message = ""},
      {.statut = 502,
       .corps = "Bad gateway",
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.statut = 503,
       .corps = "indisponible",
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.statut = 504,
       .corps = "",
       .valeur = std::nullopt,
       .cas = Cas::reseau,
       .code = "",
       .message = ""},
      {.statut = 503,
       .corps = R"({"erreur":"maintenance","message":"Plus tard"})",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "maintenance",
       .message = "Plus tard"},
      {.statut = 418,
       .corps = "théière",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 418."},
      {.statut = 500,
       .corps = "",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 500."},
      {.statut = 500,
       .corps = std::nullopt,
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 500."},
      {.statut = 500,
       .corps = R"({"message":"panne"})",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "panne"},
      {.statut = 404,
       .corps = "{",
       .valeur = std::nullopt,
       .cas = Cas::refus,
       .code = "interne",
       .message = "Le service des comptes a répondu 404."},
  };
  for (const auto& c : cas) {
    // The status is part of the trace because several rows share the same body, the empty one for
    // instance.
    SCOPED_TRACE(std::to_string(c.statut) + " " + c.corps.value_or("<trop gros>"));
    const auto classee = classer_la_reponse(c.statut, c.corps);
    // An expected value marks a success row. The ASSERT must come before the dereference, since
    // the result holds no value to read after a failure.
    if (c.valeur) {
      ASSERT_TRUE(classee.has_value());
      EXPECT_EQ(*classee, *c.valeur);
      continue;
    }
    // Checked before error() is read, for a successful result has no error to look at.
    ASSERT_FALSE(classee.has_value());
    ASSERT_EQ(classee.error().cas, c.cas);
    // Code and message have a meaning just for a refusal; the texts of the other cases are chosen
    // later by vers_erreur_compte.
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
  // Round trip: reading the written text back must give an equal session, so writer and reader
  // have to change together.
  EXPECT_EQ(lire_le_texte_de_la_session(texte), session);
}

// The reader refuses the whole text rather than repairing it. The four members session, expire_le,
// pseudo and avatar must be present with the right type, and null doesn't count as a string.
// discord_lie may be missing, but if present it must be a boolean. Unknown members and surrounding
// blanks are accepted; a repeated key, text after the object or an enclosing array isn't.
TEST(TexteDeLaSession, LectureStricte) {
  // Every readable row describes this same session. The rows without discord_lie therefore also
  // prove that its default is false.
  const SessionGardee attendue{"j", 12, "p", "", false};
  // For expire_le the type is judged by how the number is written: 1e3 is a whole number yet is
  // refused, as are 1.5 and "12". 9223372036854775808 is one above the largest signed 64-bit value
  // and must be refused, not wrapped or rounded.
  const struct {
    const char* texte;
    bool lisible;
  } cas[] = {
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p","avatar":""})", .lisible = true},
      {.texte = R"(  {"session":"j","expire_le":12,"pseudo":"p","avatar":"","discord_lie":false} )",
       .lisible = true},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p","avatar":"","autre":[1,2]})",
       .lisible = true},
      {.texte = R"({"session":"j","expire_le":12,"avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"expire_le":12,"pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p"})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":1.5,"pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":"12","pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":1e3,"pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":9223372036854775808,"pseudo":"p","avatar":""})",
       .lisible = false},
      {.texte = R"({"session":1,"expire_le":12,"pseudo":"p","avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":null,"avatar":""})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p","avatar":null})", .lisible = false},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p","avatar":"","discord_lie":1})",
       .lisible = false},
      {.texte = R"({"session":"j","session":"j","expire_le":12,"pseudo":"p","avatar":""})",
       .lisible = false},
      {.texte = R"({"session":"j","expire_le":12,"pseudo":"p","avatar":""} x)", .lisible = false},
      {.texte = R"([{"session":"j","expire_le":12,"pseudo":"p","avatar":""}])", .lisible = false},
      {.texte = "pas du json", .lisible = false},
      {.texte = "", .lisible = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto lue = lire_le_texte_de_la_session(c.texte);
    EXPECT_EQ(lue.has_value(), c.lisible);
    // EXPECT lets the test go on after a mismatch, so the value must be tested before it's
    // dereferenced.
    if (lue) {
      EXPECT_EQ(*lue, attendue);
    }
  }
  // The lowest signed 64-bit value is still accepted, so the range check must not lose that end.
  // This text also covers discord_lie set to true, which the table doesn't.
  const auto bornes = lire_le_texte_de_la_session(
      R"({"session":"j","expire_le":-9223372036854775808,"pseudo":"p","avatar":"","discord_lie":true})");
  ASSERT_TRUE(bornes.has_value());
  EXPECT_EQ(bornes->expire_le, INT64_MIN);
  EXPECT_TRUE(bornes->discord_lie);
}

TEST(TexteDeLaSession, LimiteDe1280UnitesUtf16) {
  // Le texte aux champs vides fait 73 unités ; le pseudo complète jusqu'à la limite.
  SessionGardee session{"j", 0, "", "", false};
  // size() counts bytes, but this text is pure ASCII, so bytes and UTF-16 units are equal here.
  const std::size_t base = texte_de_la_session(session).size();
  // The pseudo lengths below are worked out from this figure. If a key is renamed or added to the
  // stored text, this check fails first and points to the cause.
  ASSERT_EQ(base, 73u);
  // With 73 units taken, 1207 remain: 1207 letters "a" reach 1280 exactly and fit, while 1208 make
  // 1281 and don't. The limit itself is thus allowed.
  const struct {
    std::string pseudo;
    bool tient;
  } cas[] = {
      {.pseudo = std::string(1280 - base, 'a'), .tient = true},
      {.pseudo = std::string(1281 - base, 'a'), .tient = false},
      // "é" : deux octets, une unité ; tient là où les octets dépasseraient.
      {.pseudo =
           [&] {
             // 1207 letters of two bytes give 2487 bytes in all, but 1280 units.
             std::string s;
             for (std::size_t i = 0; i < 1280 - base; ++i)
               s += "é";
             return s;
           }(),
       .tient = true},
      // Un caractère hors du plan de base compte pour deux unités.
      {.pseudo =
           [&] {
             // 1206 letters plus a two-unit character make 1208 units, one too many. Counting code
             // points would find 1207 and wrongly accept it.
             std::string s(1280 - base - 1, 'a');
             return s + "\U0001F600";
           }(),
       .tient = false},
      {.pseudo =
           [&] {
             // One letter fewer: 1205 plus 2 is 1207, so the total is back at exactly 1280.
             std::string s(1280 - base - 2, 'a');
             return s + "\U0001F600";
           }(),
       .tient = true},
  };
  for (const auto& c : cas) {
    // The trace shows the pseudo's size in bytes, as the text itself would run to over a thousand
    // characters.
    SCOPED_TRACE(c.pseudo.size());
    // Just the pseudo varies between rows; the other fields must keep the values measured for
    // base, or the sums above no longer hold.
    session.pseudo = c.pseudo;
    EXPECT_EQ(tient_dans_le_coffre(texte_de_la_session(session)), c.tient);
  }
}

// These values identify and shape the entry in Windows Credential Manager. The target name is the
// user, a dot, then the service. An entry is looked up by that name, so changing either part would
// leave an already stored session unfound. The numbers match the Windows constants
// CRED_TYPE_GENERIC and CRED_PERSIST_ENTERPRISE.
TEST(IdentificationWindows, AttributsFixes) {
  EXPECT_EQ(idw::nom_de_la_cible(cle_de_la_session()), "session.fr.brisel.launcher");
  EXPECT_EQ(cle_de_la_session().utilisateur, "session");
  EXPECT_EQ(cle_de_la_session().service, "fr.brisel.launcher");
  EXPECT_EQ(idw::persistance_entreprise, 3u);
  EXPECT_EQ(idw::type_generique, 1u);
  // Counted in UTF-16 units of two bytes each, so 2560 bytes. It's the same limit that
  // tient_dans_le_coffre is tested against.
  EXPECT_EQ(idw::unites_max_du_secret, 1280u);
  EXPECT_FALSE(libelle_de_la_session().empty());
}

// Each unit is written low byte first, with no byte order mark and no final zero: "€" is U+20AC
// and gives AC 20. U+1F600 lies above U+FFFF and becomes the pair D83D DE00, hence 3D D8 00 DE.
// U+10000 is the first character that needs a pair.
TEST(IdentificationWindows, Utf16PetitBoutienAllerRetour) {
  // The expected bytes contain zeros, so each string is built with an explicit length; without it,
  // it would stop at the first zero.
  const struct {
    std::string texte;
    std::string octets;
  } cas[] = {
      {.texte = "", .octets = ""},
      {.texte = "{}", .octets = std::string("{\0}\0", 4)},
      {.texte = "é", .octets = std::string("\xE9\0", 2)},
      {.texte = "€", .octets = std::string("\xAC\x20", 2)},
      {.texte = "\U0001F600", .octets = std::string("\x3D\xD8\x00\xDE", 4)},
      {.texte = "a\U00010000z", .octets = std::string("a\0\x00\xD8\x00\xDCz\0", 8)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(idw::encoder_utf16le(c.texte), c.octets);
    EXPECT_EQ(idw::decoder_utf16le(c.octets), c.texte);
    // The unit count is computed from the UTF-8 text alone and must agree with the encoder, at two
    // bytes per unit. The size limit relies on that count.
    EXPECT_EQ(idw::unites_utf16(c.texte), c.octets.size() / 2);
  }
}

// Decoding must report failure instead of returning a partial or replaced text, so a damaged
// secret can't pass for a session.
TEST(IdentificationWindows, SecretsIllisibles) {
  // The last literal is split in two because a hex escape takes in as many hex digits as follow
  // it: "\xD8a" would be read as one escape.
  const std::string cas[] = {
      std::string("{\0}", 3),      // longueur impaire
      std::string("\x3D\xD8", 2),  // demi-paire haute seule
      std::string("\x00\xDE", 2),  // demi-paire basse seule
      std::string("\x3D\xD8"
                  "a\0",
                  4),  // haute suivie d'autre chose
  };
  for (const auto& octets : cas) {
    // The length is traced since the bytes themselves aren't readable text.
    SCOPED_TRACE(octets.size());
    EXPECT_FALSE(idw::decoder_utf16le(octets).has_value());
  }
}

TEST(Avatar, SeulLeReseauDeDiscordSansCaracteresDangereux) {
  const struct {
    const char* adresse;
    bool garde;
  } cas[] = {
      {.adresse = "https://cdn.discordapp.com/avatars/1/a.png", .garde = true},
      {.adresse = "https://cdn.discordapp.com/", .garde = true},
      {.adresse = "https://cdn.discordapp.com", .garde = false},
      {.adresse = "http://cdn.discordapp.com/avatars/1/a.png", .garde = false},
      {.adresse = "HTTPS://cdn.discordapp.com/avatars/1/a.png", .garde = false},
      {.adresse = "https://cdn.discordapp.com.evil.fr/a.png", .garde = false},
      {.adresse = "https://cdn.discordapp.com/a b.png", .garde = false},
      {.adresse = "https://cdn.discordapp.com/a\".png", .garde = false},
      {.adresse = "https://cdn.discordapp.com/a'.png", .garde = false},
      {.adresse = "https://cdn.discordapp.com/<script>", .garde = false},
      {.adresse = "https://cdn.discordapp.com/a\\b", .garde = false},
      {.adresse = "", .garde = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.adresse);
    // A refused address gives an empty string, not an error. Empty is also how a session holds "no
    // avatar".
    EXPECT_EQ(filtrer_avatar(c.adresse), c.garde ? c.adresse : "");
  }
}

// Members don't share one rule. The avatar is replaced each time, so a missing, null or refused
// one clears the old address. The pseudo and discord_lie change just when the account supplies a
// value of the right type. The token and its expiry are left alone. An empty pseudo is a valid
// string and does replace the old one.
TEST(AppliquerLeCompte, ChaqueMembre) {
  const SessionGardee depart{"j", 1, "Ancien", "https://cdn.discordapp.com/x", true};
  std::string quarante;
  // Twenty two-byte letters, then twenty one-byte ones. The expected prefix is 20 × 2 + 12 = 52
  // bytes, or 32 characters, so the cut counts characters and falls after the twelfth "b".
  for (int i = 0; i < 40; ++i)
    quarante += (i < 20 ? "é" : "b");
  const struct {
    const char* nom;
    Json compte;
    SessionGardee attendue;
  } cas[] = {
      {.nom = "absent", .compte = Json(), .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "pas un objet",
       .compte = lire(R"(["pseudo"])"),
       .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "objet vide", .compte = Json::object(), .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "tout",
       .compte =
           lire(R"({"pseudo":"Neuf","avatar":"https://cdn.discordapp.com/y","discord_lie":false})"),
       .attendue = {"j", 1, "Neuf", "https://cdn.discordapp.com/y", false}},
      {.nom = "avatar null",
       .compte = lire(R"({"avatar":null})"),
       .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "avatar en http",
       .compte = lire(R"({"avatar":"http://cdn.discordapp.com/y"})"),
       .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "types faux",
       .compte = lire(R"({"pseudo":3,"discord_lie":"true"})"),
       .attendue = {"j", 1, "Ancien", "", true}},
      {.nom = "pseudo de 40",
       .compte = Json{{"pseudo", quarante}},
       .attendue = {"j", 1, quarante.substr(0, 20 * 2 + 12), "", true}},
      {.nom = "pseudo vide",
       .compte = lire(R"({"pseudo":""})"),
       .attendue = {"j", 1, "", "", true}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Each row starts from a fresh copy, or the changes of one row would leak into the next.
    SessionGardee session = depart;
    appliquer_le_compte(session, c.compte);
    EXPECT_EQ(session, c.attendue);
  }
}

// The summary for the page leaves out the token and the expiry. An empty avatar in the session
// becomes null here.
TEST(Compte, ResumeDeLaSession) {
  EXPECT_EQ(json::ecrire_compact(en_json(compte_de_la_session({"j", 1, "P", "", true}))),
            R"({"pseudo":"P","avatar":null,"discord_lie":true})");
  EXPECT_EQ(json::ecrire_compact(en_json(
                compte_de_la_session({"j", 1, "P", "https://cdn.discordapp.com/a", false}))),
            R"({"pseudo":"P","avatar":"https://cdn.discordapp.com/a","discord_lie":false})");
  // Un avatar gardé qui ne passe plus le filtre n'arrive pas à la page.
  EXPECT_EQ(compte_de_la_session({"j", 1, "P", "https://ailleurs.fr/a", false}).avatar,
            std::nullopt);
  // The default state describes a signed-out user: the account is written as null and stays in the
  // text.
  EXPECT_EQ(json::ecrire_compact(en_json(EtatDesComptes{})),
            R"({"connecte":false,"compte":null,"discord_disponible":false,)"
            R"("session_passagere":false})");
  // No initialiser sets "connecte": the state gets an account and two flags, and the key turns
  // true because an account is present.
  EXPECT_EQ(
      json::ecrire_compact(en_json(EtatDesComptes{Compte{"P", std::nullopt, false}, true, true})),
      R"({"connecte":true,"compte":{"pseudo":"P","avatar":null,"discord_lie":false},)"
      R"("discord_disponible":true,"session_passagere":true})");
}

// Both the length and the alphabet are checked, on a string value only. A number or null is
// answered with false and not with an exception.
TEST(Jeton, QuaranteTroisCaracteresBase64url) {
  const std::string bon = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";
  // Guards the sample itself: the rows below add or remove characters and assume it starts at
  // exactly 43.
  ASSERT_EQ(bon.size(), 43u);
  // Rows of 42 and 44 characters test the length. The "+", "=" and "é" rows keep 43 bytes ("é"
  // takes two, so two are removed), which means that only the alphabet check can refuse them.
  const struct {
    Json valeur;
    bool bien_forme;
  } cas[] = {
      {.valeur = Json(bon), .bien_forme = true},
      {.valeur = Json(bon.substr(1)), .bien_forme = false},
      {.valeur = Json(bon + "a"), .bien_forme = false},
      {.valeur = Json("+" + bon.substr(1)), .bien_forme = false},
      {.valeur = Json(bon.substr(1) + "="), .bien_forme = false},
      {.valeur = Json("é" + bon.substr(2)), .bien_forme = false},
      {.valeur = Json(43), .bien_forme = false},
      {.valeur = Json(), .bien_forme = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur.dump());
    EXPECT_EQ(jeton_bien_forme(c.valeur), c.bien_forme);
  }
}

}  // namespace
}  // namespace brisel
