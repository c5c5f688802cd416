// Règles pures de la connexion par Discord : vérificateur et défi, lecture et jugement du
// retour rapporté à l'écoute locale, pairs admis, pages rendues au navigateur, commandes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "application/index_des_commandes.hpp"
#include "comptes/discord.hpp"
#include "comptes/retour_de_discord.hpp"

namespace brisel {
namespace {

using Genre = Verdict::Genre;
using Famille = plateforme::AdresseDuPair::Famille;

// The whole alphabet is the 62 ASCII letters and digits plus '-' and '_', so '+', '/' and the
// padding '=' all fail. An empty text passes, since all_of holds on an empty range; that is why
// the callers also check the length.
bool base64url_sans_remplissage(const std::string& texte) {
  return std::ranges::all_of(texte, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

TEST(VerificateurDiscord, ExempleDeLaMethodeS256) {
  // Les octets, le vérificateur et le défi de l'exemple publié de PKCE.
  const std::array<std::uint8_t, 32> alea{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                          125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                          191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // Base64url packs 6 bits into a character: the 256 bits of the 32 bytes fill 42 characters and
  // leave 4 bits for a 43rd, with no '=' added.
  const std::string verificateur = coder_le_verificateur(alea);
  EXPECT_EQ(verificateur, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // In S256 the hash is taken over the 43 ASCII characters of the verifier, not over the 32 bytes
  // they encode. Hashing the raw bytes would give another challenge.
  EXPECT_EQ(defi_du_verificateur(verificateur), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(VerificateurDiscord, NeufAChaqueFluxDe43Caracteres) {
  std::set<std::string> vus;
  for (int i = 0; i < 32; ++i) {
    auto verificateur = nouveau_verificateur();
    // ASSERT rather than EXPECT: the lines below dereference the result, which must not happen
    // when the draw returned an error.
    ASSERT_TRUE(verificateur.has_value()) << verificateur.error().message;
    EXPECT_EQ(verificateur->size(), 43u);
    EXPECT_TRUE(base64url_sans_remplissage(*verificateur)) << *verificateur;
    const std::string defi = defi_du_verificateur(*verificateur);
    // The challenge has the same length as the verifier because a SHA-256 digest is also 32 bytes.
    EXPECT_EQ(defi.size(), 43u);
    EXPECT_TRUE(base64url_sans_remplissage(defi)) << defi;
    vus.insert(*verificateur);
  }
  // The set drops repeats, so it reaches 32 only if no two of the 32 draws gave the same text.
  EXPECT_EQ(vus.size(), 32u);
}

TEST(AdressesDiscord, PrefixeEtRetour) {
  // The ending checked next takes 18 of the 37 characters, which leaves 19 for the scheme and the
  // host. A change of host length or a missing '?' therefore shows up here.
  EXPECT_EQ(prefixe_d_autorisation.size(), 37u);
  EXPECT_TRUE(prefixe_d_autorisation.ends_with("/oauth2/authorize?"));
  EXPECT_EQ(adresse_de_retour(53684), "http://127.0.0.1:53684/brisel/rappel");
  // Array equality compares position by position, so the order of the ports is fixed as well as
  // their values.
  EXPECT_EQ(ports_de_retour, (std::array<std::uint16_t, 3>{53682, 53683, 53684}));
}

TEST(RetourDiscord, PairsAdmis) {
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // The empty braces zero all the octets, so an IPv4 address fills the first four and the rest
    // stay at 0.
    plateforme::AdresseDuPair pair{Famille::ipv4, {}};
    pair.octets[0] = a;
    pair.octets[1] = b;
    pair.octets[2] = c;
    pair.octets[3] = d;
    return pair;
  };
  // Takes only the non-zero octets as index and value pairs: {{15, 1}} gives ::1, and an empty
  // list gives the all-zero address.
  const auto v6 = [](std::initializer_list<std::pair<int, std::uint8_t>> octets) {
    plateforme::AdresseDuPair pair{Famille::ipv6, {}};
    for (const auto& [i, o] : octets)
      pair.octets[static_cast<std::size_t>(i)] = o;
    return pair;
  };
  const struct {
    const char* nom;
    plateforme::AdresseDuPair pair;
    bool admis;
  } cas[] = {
      {.nom = "127.0.0.1", .pair = v4(127, 0, 0, 1), .admis = true},
      {.nom = "127.255.3.9", .pair = v4(127, 255, 3, 9), .admis = true},
      {.nom = "10.0.0.1", .pair = v4(10, 0, 0, 1), .admis = false},
      {.nom = "0.0.0.0", .pair = v4(0, 0, 0, 0), .admis = false},
      {.nom = "::1", .pair = v6({{15, 1}}), .admis = true},
      {.nom = "::", .pair = v6({}), .admis = false},
      {.nom = "::ffff:127.0.0.1",
       .pair = v6({{10, 0xff}, {11, 0xff}, {12, 127}, {15, 1}}),
       .admis = false},
      {.nom = "fe80::1", .pair = v6({{0, 0xfe}, {1, 0x80}, {15, 1}}), .admis = false},
      {.nom = "autre famille", .pair = {Famille::autre, {127, 0, 0, 1}}, .admis = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(pair_en_boucle_locale(c.pair), c.admis);
  }
}

TEST(RetourDiscord, LectureDeLaPremiereLigne) {
  // The method runs up to the first space of the first line and the target from there to the next
  // space or the line's end; a bare "\n" ends the line as well as "\r\n". The path must match
  // exactly, case included, and be followed by '?' or by nothing: a trailing '/', an extra letter,
  // a '#' or an absolute address all miss it.
  const struct {
    // A std::string, so that a case can hold a NUL byte when built with an explicit length. There
    // the expected target is 17 bytes: 14 of path, the NUL, then "?x". The NUL is kept as part of
    // the path, which therefore no longer matches.
    std::string octets;
    std::string methode;
    // Absent and empty are different results: with no space on the first line there is no target
    // at all, while two spaces in a row give an empty one.
    std::optional<std::string> cible;
    bool vise;
  } cas[] = {
      {.octets = "GET /brisel/rappel?code=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n",
       .methode = "GET",
       .cible = "/brisel/rappel?code=a&state=b",
       .vise = true},
      {.octets = "GET /brisel/rappel HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/brisel/rappel",
       .vise = true},
      {.octets = "POST /brisel/rappel?x HTTP/1.1\r\n\r\n",
       .methode = "POST",
       .cible = "/brisel/rappel?x",
       .vise = true},
      {.octets = "GET /brisel/rappel?x\nHost: y\n\n",
       .methode = "GET",
       .cible = "/brisel/rappel?x",
       .vise = true},
      {.octets = "GET /favicon.ico HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/favicon.ico",
       .vise = false},
      {.octets = "GET /brisel/rappel/ HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/brisel/rappel/",
       .vise = false},
      {.octets = "GET /brisel/rappelx?code=a HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/brisel/rappelx?code=a",
       .vise = false},
      {.octets = "GET /Brisel/rappel HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/Brisel/rappel",
       .vise = false},
      {.octets = "GET /brisel/rappel#x HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "/brisel/rappel#x",
       .vise = false},
      {.octets = "GET http://127.0.0.1:53682/brisel/rappel HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "http://127.0.0.1:53682/brisel/rappel",
       .vise = false},
      // Deux espaces : la cible est le morceau vide entre elles.
      {.octets = "GET  /brisel/rappel HTTP/1.1\r\n\r\n",
       .methode = "GET",
       .cible = "",
       .vise = false},
      {.octets = "GET\r\n\r\n", .methode = "GET", .cible = std::nullopt, .vise = false},
      {.octets = "", .methode = "", .cible = std::nullopt, .vise = false},
      {.octets = "\r\nGET /brisel/rappel HTTP/1.1\r\n\r\n",
       .methode = "",
       .cible = std::nullopt,
       .vise = false},
      // Les octets invalides deviennent U+FFFD avant tout.
      {.octets = "GET /brisel/rappel?state=\xff HTTP/1.1\r\n",
       .methode = "GET",
       .cible = "/brisel/rappel?state=\xEF\xBF\xBD",
       .vise = true},
      {.octets = std::string("GET /brisel/rappel\0?x HTTP/1.1", 29),
       .methode = "GET",
       .cible = std::string("/brisel/rappel\0?x", 17),
       .vise = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.octets);
    const RequeteDeRetour requete = lire_la_requete(c.octets);
    EXPECT_EQ(requete.methode, c.methode);
    EXPECT_EQ(requete.cible, c.cible);
    // Only the target is weighed here. A POST to the right path still counts as aimed at it; the
    // method is refused later, by juger_le_retour.
    EXPECT_EQ(vise_le_chemin_de_retour(requete), c.vise);
  }
}

TEST(RetourDiscord, JugementDuRetour) {
  // Mixes '-', '_', digits and both letter cases, so that the cases can percent-encode a
  // character, swap '_' for '+' or change the case of one letter.
  const std::string etat = "etat-42_X";
  // The longest code admitted. The table accepts these 256 characters and refuses the same text
  // with one more 'c', 257 in all.
  const std::string code_256(256, 'c');
  // The query is cut at each '&', empty pieces are skipped, and unknown keys are ignored in any
  // position. Values are percent-decoded but keys are not: "etat%2D42%5fX" equals the expected
  // state, and "%=1" does no harm because its '%' sits in the key. A malformed value spoils the
  // whole query, even under an ignored key.
  const struct {
    std::string methode;
    std::string cible;
    // The state is settled before the error: a reported error gives refuse only beside the right
    // state, and then wins even if a code is present. With a wrong or missing state the same error
    // is merely invalide.
    Genre genre;
    // Filled only for accepte, with the decoded text: "%61bc" comes out as "abc". The character
    // check follows decoding, so "a%2Bb" becomes "a+b" and is refused just like a literal '+'.
    std::string code;
  } cas[] = {
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?state=etat-42_X&code=A-z.0_9~",
       .genre = Genre::accepte,
       .code = "A-z.0_9~"},
      {.methode = "GET",
       .cible = "/brisel/rappel?foo=bar&code=abc&state=etat-42_X&x",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?&&code=abc&&state=etat-42_X&",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat%2D42%5fX",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=%61bc&state=etat-42_X",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=" + code_256 + "&state=etat-42_X",
       .genre = Genre::accepte,
       .code = code_256},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=" + code_256 + "c&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      // Méthode, requête, état.
      {.methode = "POST",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "get",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET", .cible = "/brisel/rappel", .genre = Genre::invalide, .code = ""},
      {.methode = "GET", .cible = "/brisel/rappel?", .genre = Genre::invalide, .code = ""},
      {.methode = "GET", .cible = "/brisel/rappel?code=abc", .genre = Genre::invalide, .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_Y",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=Etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X0",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42+X",
       .genre = Genre::invalide,
       .code = ""},
      // Une clé n'est pas décodée : "st%61te" n'est pas "state".
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&st%61te=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      // Doublons.
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&code=abc&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      // Erreur rapportée : refusée avec le bon état, invalide sinon.
      {.methode = "GET",
       .cible = "/brisel/rappel?error=access_denied&state=etat-42_X",
       .genre = Genre::refuse,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?error&state=etat-42_X&code=abc",
       .genre = Genre::refuse,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?error=access_denied&state=etat-42_Y",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?error=access_denied",
       .genre = Genre::invalide,
       .code = ""},
      // Le code : présent, non vide, de caractères admis une fois décodé.
      {.methode = "GET",
       .cible = "/brisel/rappel?state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=a%2Bb&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=a+b&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=a/b&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=a%00b&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=\xC3\xA9&state=etat-42_X",
       .genre = Genre::invalide,
       .code = ""},
      // Un "%" mal suivi, ou un décodage qui n'est pas de l'UTF-8, même sous une clé ignorée.
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&x=%4",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&x=%",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&x=%zz",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&x=%FF",
       .genre = Genre::invalide,
       .code = ""},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&x=%C3%A9",
       .genre = Genre::accepte,
       .code = "abc"},
      {.methode = "GET",
       .cible = "/brisel/rappel?code=abc&state=etat-42_X&%=1",
       .genre = Genre::accepte,
       .code = "abc"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.methode + " " + c.cible);
    const Verdict verdict = juger_le_retour({c.methode, c.cible}, etat);
    // Compares genre and code together, so a refused or invalid return that still carried a code
    // would fail.
    EXPECT_EQ(verdict, (Verdict{c.genre, c.code}));
  }
  // A request line without a space yields no target; the judgement must answer invalide without
  // reading the absent value.
  EXPECT_EQ(juger_le_retour({"GET", std::nullopt}, etat).genre, Genre::invalide);
}

TEST(RetourDiscord, ComparaisonEnTempsConstant) {
  // These cases settle the result only; nothing here measures time. They put a difference at the
  // first and at the last character, and try a prefix on either side. The text with a NUL shows
  // that the full length counts: read as a C string it would stop at "a" and compare equal.
  const struct {
    std::string a;
    std::string b;
    bool egaux;
  } cas[] = {
      {.a = "", .b = "", .egaux = true},
      {.a = "abc", .b = "abc", .egaux = true},
      {.a = "abc", .b = "abd", .egaux = false},
      {.a = "abc", .b = "xbc", .egaux = false},
      {.a = "abc", .b = "ab", .egaux = false},
      {.a = "ab", .b = "abc", .egaux = false},
      {.a = std::string("a\0b", 3), .b = "a", .egaux = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(egaux_en_temps_constant(c.a, c.b), c.egaux);
  }
}

TEST(RetourDiscord, PagesDuNavigateur) {
  const std::string style =
      "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0e0b09;"
      "color:#e4dccf;font:18px Georgia,serif}h1{font-weight:400;color:#dcc39b;letter-spacing:1px}"
      "</style>";
  const struct {
    std::string_view page;
    // Counted in bytes, not characters: the 'ç' of "reçue" takes two in UTF-8. Title and paragraph
    // make 16 + 63 = 79 bytes on the first page and 21 + 47 = 68 on the second, hence the gap of
    // 11 between 398 and 387.
    std::size_t longueur;
    std::string titre;
    std::string paragraphe;
  } pages[] = {
      {.page = page_connexion_recue,
       .longueur = 398,
       .titre = "Connexion reçue",
       .paragraphe = "Vous pouvez fermer cet onglet et revenir au launcher de Brisel."},
      {.page = page_connexion_interrompue,
       .longueur = 387,
       .titre = "Connexion interrompue",
       .paragraphe = "Revenez au launcher de Brisel pour recommencer."},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.titre);
    EXPECT_EQ(p.page.size(), p.longueur);
    // Rebuilds the page from its parts, so the two pages may differ only in title and paragraph.
    // Any edit to the markup or the style has to be made here too, along with the lengths above.
    EXPECT_EQ(p.page,
              "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>"
              "Brisel</title>" +
                  style + "</head><body><main><h1>" + p.titre + "</h1><p>" + p.paragraphe +
                  "</p></main></body></html>");
  }
  for (const bool accepte : {true, false}) {
    SCOPED_TRACE(accepte);
    const std::string_view page = accepte ? page_connexion_recue : page_connexion_interrompue;
    // Content-Length must be the byte size of the page, 398 when accepted; a character count would
    // make the browser cut off the end. The policy blocks scripts and outside resources, but needs
    // 'unsafe-inline' for styles because the page carries its own <style>. The no-referrer and
    // no-store headers matter because the address of this page holds the code and the state.
    EXPECT_EQ(reponse_au_navigateur(accepte),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(page.size()) +
                  "\r\n"
                  "Cache-Control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                  "Connection: close\r\n\r\n" +
                  std::string(page));
  }
  // The zero length tells the browser that no body follows, so it does not wait for one.
  EXPECT_EQ(reponse_introuvable,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(CommandesDiscord, DansLIndex) {
  const struct {
    const char* nom;
    Execution execution;
    FormeErreur forme;
    // Chaque argument : son nom, et s'il est un texte facultatif (absent ou null admis).
    std::vector<std::pair<std::string_view, bool>> arguments;
  } attendues[] = {
      {.nom = "connecter_par_discord",
       .execution = Execution::asynchrone,
       .forme = FormeErreur::compte,
       .arguments = {}},
      {.nom = "lier_discord",
       .execution = Execution::asynchrone,
       .forme = FormeErreur::compte,
       .arguments = {{"mot_de_passe", true}}},
      {.nom = "annuler_la_connexion",
       .execution = Execution::synchrone,
       .forme = FormeErreur::jamais,
       .arguments = {}},
  };
  for (const auto& a : attendues) {
    SCOPED_TRACE(a.nom);
    // Search and end() must use the same container, hence the one reference kept for both.
    const auto& index = index_des_commandes();
    const auto trouvee =
        std::ranges::find_if(index, [&](const Commande& c) { return c.nom == a.nom; });
    // Stops the test when the name is missing, since the next lines dereference the iterator.
    ASSERT_NE(trouvee, index.end());
    EXPECT_EQ(trouvee->execution, a.execution);
    EXPECT_EQ(trouvee->forme_erreur, a.forme);
    // Also an ASSERT: the loop reads both lists with one index, so unequal lengths would run past
    // the end of one.
    ASSERT_EQ(trouvee->arguments.size(), a.arguments.size());
    for (std::size_t i = 0; i < a.arguments.size(); ++i) {
      const json::Champ& argument = trouvee->arguments[i];
      EXPECT_EQ(argument.cle, a.arguments[i].first);
      EXPECT_EQ(argument.genre, json::GenreDeChamp::texte);
      // Checked in both directions: an argument marked true must admit null, and one marked false
      // must not.
      EXPECT_EQ(argument.presence == json::Presence::nulle_admise, a.arguments[i].second);
    }
  }
}

TEST(CommandesDiscord, UneTacheEnEchecRendLErreurInterneEtLAnnulationAuRepos) {
  const Contexte contexte{Configuration{"127.0.0.1:1", ""}, nullptr, executeur_en_ligne()};
  const auto& index = index_des_commandes();
  for (const char* nom : {"connecter_par_discord", "lier_discord"}) {
    SCOPED_TRACE(nom);
    const auto commande =
        std::ranges::find_if(index, [&](const Commande& c) { return c.nom == nom; });
    ASSERT_NE(commande, index.end());
    // Asks for the failure answer directly, with "panne" as the message, so no connection is
    // started. The checks below expect the general code "interne" and no field named.
    const Reponse r = reponse_d_echec(*commande, contexte, "panne");
    EXPECT_EQ(r.genre, Reponse::Genre::erreur);
    EXPECT_EQ(r.valeur["code"], "interne");
    EXPECT_TRUE(r.valeur["champ"].is_null());
  }
  // L'annulation sans flux en cours ne fait que lever le drapeau ; le flux suivant le baisse.
  EXPECT_FALSE(connexion_en_cours.load());
  annuler_la_connexion();
  EXPECT_TRUE(annulation_demandee.load());
  // The flag is shared by the whole process and no flow follows here to lower it, so the test
  // lowers it itself; otherwise later tests would start with a cancellation pending.
  annulation_demandee.store(false);
}

}  // namespace
}  // namespace brisel
