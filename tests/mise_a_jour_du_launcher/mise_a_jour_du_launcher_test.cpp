// La lecture du flux du launcher et l'ordre des versions sémantiques.

#include <gtest/gtest.h>

#include <array>

#include "mise_a_jour_du_launcher/flux_du_launcher.hpp"
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"
#include "mise_a_jour_du_launcher/version_semantique.hpp"

namespace brisel {
namespace {

// Throws when the text can't be read, so a mistyped version in a table fails its test with a
// message naming the text instead of dereferencing an empty result.
VersionSemantique v(std::string_view texte) {
  auto lue = lire_version_semantique(texte);
  if (!lue)
    throw std::runtime_error("version illisible : " + std::string(texte));
  return *lue;
}

// Expected values in both tables go through v(), so each text must also be readable. The pairs
// follow semantic versioning precedence: 1077 comes before 1078 as numbers, which settles the
// order before the hashes are reached, although "gf9f19a053" sorts after "gabc1234" as text.
// Likewise 9 comes before 10, where a text comparison would reverse them.
TEST(VersionSemantique, Preseance) {
  // Chaque paire : la première passe strictement avant la seconde.
  const std::pair<const char*, const char*> avant[] = {
      {"0.4.2-1077.gf9f19a053", "0.4.2-1078.gabc1234"},  // le compte de construction en nombre
      {"0.4.2-999.gf9f19a053", "0.4.2-1077.gf9f19a053"},
      {"0.4.2-1077.gf9f19a053", "0.4.2"},  // sans pré-version passe après
      {"0.4.9", "0.4.10"},
      {"0.4.2", "0.5.0"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numérique avant alphanumérique
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-A", "1.0.0-a"},  // ordre ASCII
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-x-y", "1.0.0-x-z"},
      {"1.0.0", "18446744073709551616.0.0"},  // au-delà de 64 bits
  };
  for (const auto& [a, b] : avant) {
    SCOPED_TRACE(std::string(a) + " < " + b);
    // Each pair is compared both ways round, so a comparison that answered "less" regardless of
    // its arguments would pass here and fail on the next check.
    EXPECT_EQ(comparer_les_versions(v(a), v(b)), std::strong_ordering::less);
    EXPECT_EQ(comparer_les_versions(v(b), v(a)), std::strong_ordering::greater);
  }
  // Les métadonnées de construction ne comptent pas.
  const std::pair<const char*, const char*> egales[] = {
      {"0.4.2-1077.gf9f19a053", "0.4.2-1077.gf9f19a053"},
      {"1.0.0+20130313144700", "1.0.0"},
      {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+autre"},
  };
  for (const auto& [a, b] : egales) {
    SCOPED_TRACE(std::string(a) + " = " + b);
    // What follows "+" is ignored even when both sides carry it and differ: "+exp.sha.5114f85"
    // against "+autre" still gives equal, because "1.0.0-beta" is the same on both sides.
    EXPECT_EQ(comparer_les_versions(v(a), v(b)), std::strong_ordering::equal);
  }
}

TEST(VersionSemantique, TextesRefuses) {
  // Refused texts cover a wrong number of fields, leading zeros, empty identifiers, a character
  // outside ASCII, a "v" prefix, a sign, and spaces at either end. The reader must therefore
  // consume the whole text rather than stop after a valid beginning.
  for (const char* texte :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3-é", "1.2.3+", "1.2.3+a..b", "v1.2.3", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.x"}) {
    SCOPED_TRACE(texte);
    EXPECT_FALSE(lire_version_semantique(texte).has_value());
  }
  // Limits of the leading zero rule: "1.2.3-01" is refused above because the identifier is purely
  // numeric, while "0" alone, "0a" with its letter, and "01" after the "+" are all accepted.
  for (const char* texte : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-a-", "1.2.3+01", "1.2.3-a+b"}) {
    SCOPED_TRACE(texte);
    EXPECT_TRUE(lire_version_semantique(texte).has_value());
  }
}

TEST(FluxDuLauncher, DatesRfc3339) {
  // Accepted forms include lower-case "t" and "z", a fraction of a second, an offset in place of
  // "Z", and second 60. 29 February passes for 2024, a leap year, and fails for 2025 in the list
  // below.
  for (const char* d : {"2026-12-15T13:17:03Z", "2026-12-15t13:17:03z", "2024-02-29T00:00:00Z",
                        "2026-12-15T13:17:03.123456+01:00", "2026-06-30T23:59:60-05:30"}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(date_rfc3339_valide(d));
  }
  // The calendar is checked as well as the shape: month 13, 31 April and hour 24 are refused. The
  // zone is mandatory, its offset needs the colon ("+0100" fails), a decimal point must be
  // followed by digits, and a trailing space is enough to refuse the date.
  for (const char* d :
       {"", "2026-12-15", "2026-12-15 13:17:03Z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T13:17:03",
        "2026-12-15T13:17:03.Z", "2026-12-15T13:17:03+0100", "demain", "2026-12-15T13:17:03Z "}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(date_rfc3339_valide(d));
  }
}

// Each case gives a stream and the targets to look for, in order of preference. An accepted stream
// is checked field by field; a refused one must only come back with a reason.
TEST(FluxDuLauncher, Lecture) {
  // The order is the preference: the first name found in "platforms" wins. In the case "nsis
  // gagne" the stream lists windows-x86_64 first, and the nsis entry is still the one taken. Both
  // arrays must outlive the cases, whose spans only point at them.
  constexpr std::array<std::string_view, 2> windows = {"windows-x86_64-nsis", "windows-x86_64"};
  constexpr std::array<std::string_view, 1> linux = {"linux-x86_64"};
  // A complete entry to splice into a stream. The text before it leaves "platforms" and the root
  // open, which is why the cases using it append "}}" to close both.
  const std::string entree = R"({"url":"https://h/p","signature":"U0lH"})";
  const struct {
    const char* nom;
    std::string flux;
    std::span<const std::string_view> cibles;
    std::string url;  // vide : refusé
    // The default lets a case leave the field out, but the notes are compared all the same: an
    // accepted stream whose notes are absent or null must give an empty string.
    std::string notes = {};
    std::string cle = {};  // la clé de l'entrée prise, quand elle est dite
  } cas[] = {
      {.nom = "sans platforms",
       .flux = R"({"version":"1.0.0","url":"https://h/p","signature":"U0lH"})",
       .cibles = linux,
       .url = "https://h/p",
       .notes = "",
       .cle = "linux-x86_64"},
      {.nom = "linux",
       .flux = R"({"version":"1.0.0","notes":"n","platforms":{"linux-x86_64":)" + entree + "}}",
       .cibles = linux,
       .url = "https://h/p",
       .notes = "n",
       .cle = "linux-x86_64"},
      {.nom = "seulement windows-x86_64",
       .flux =
           R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/b","signature":"U0lH"}}})",
       .cibles = windows,
       .url = "https://h/b",
       .notes = "",
       .cle = "windows-x86_64"},
      {.nom = "nsis gagne",
       .flux =
           R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/b","signature":"U0lH"},)"
           R"("windows-x86_64-nsis":{"url":"https://h/n","signature":"U0lH"}}})",
       .cibles = windows,
       .url = "https://h/n",
       .notes = "",
       .cle = "windows-x86_64-nsis"},
      {.nom = "date lisible",
       .flux = R"({"version":"1.0.0","pub_date":"2026-12-15T13:17:03Z","url":"u","signature":"s"})",
       .cibles = linux,
       .url = "u"},
      {.nom = "notes nulles",
       .flux = R"({"version":"1.0.0","notes":null,"url":"u","signature":"s"})",
       .cibles = linux,
       .url = "u"},
      {.nom = "pas du JSON", .flux = "<html>", .cibles = linux, .url = ""},
      {.nom = "pas un objet", .flux = "[]", .cibles = linux, .url = ""},
      {.nom = "clé en double",
       .flux = R"({"version":"1.0.0","version":"2.0.0","url":"u","signature":"s"})",
       .cibles = linux,
       .url = ""},
      {.nom = "sans version", .flux = R"({"url":"u","signature":"s"})", .cibles = linux, .url = ""},
      {.nom = "version illisible",
       .flux = R"({"version":"1.0","url":"u","signature":"s"})",
       .cibles = linux,
       .url = ""},
      {.nom = "date illisible",
       .flux = R"({"version":"1.0.0","pub_date":"hier","url":"u","signature":"s"})",
       .cibles = linux,
       .url = ""},
      {.nom = "date nombre",
       .flux = R"({"version":"1.0.0","pub_date":5,"url":"u","signature":"s"})",
       .cibles = linux,
       .url = ""},
      {.nom = "aucune plateforme",
       .flux = R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + entree + "}}",
       .cibles = linux,
       .url = ""},
      {.nom = "sans url",
       .flux = R"({"version":"1.0.0","signature":"s"})",
       .cibles = linux,
       .url = ""},
      {.nom = "sans signature",
       .flux = R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       .cibles = linux,
       .url = ""},
      {.nom = "notes nombre",
       .flux = R"({"version":"1.0.0","notes":3,"url":"u","signature":"s"})",
       .cibles = linux,
       .url = ""},
      // La première cible nommée décide : null ne la nomme pas, une autre valeur la rend vide.
      {.nom = "nsis nulle",
       .flux = R"({"version":"1.0.0","platforms":{"windows-x86_64-nsis":null,"windows-x86_64":)" +
               entree + "}}",
       .cibles = windows,
       .url = "https://h/p"},
      {.nom = "nsis qui n'est pas un objet",
       .flux = R"({"version":"1.0.0","platforms":{"windows-x86_64-nsis":5,"windows-x86_64":)" +
               entree + "}}",
       .cibles = windows,
       .url = ""},
      {.nom = "url de la racine ignorée avec platforms",
       .flux = R"({"version":"1.0.0","url":5,"platforms":{"linux-x86_64":)" + entree + "}}",
       .cibles = linux,
       .url = "https://h/p"},
  };
  for (const auto& c : cas) {
    // Names the case in any failure message. This matters because the ASSERT checks below leave
    // the whole test at the first failure, and the cases after it then don't run.
    SCOPED_TRACE(c.nom);
    const auto lu = lire_le_flux(c.flux, c.cibles);
    if (c.url.empty()) {
      ASSERT_FALSE(lu.has_value());
      // The wording of the refusal is left free; it just can't be empty.
      EXPECT_FALSE(lu.error().empty());
      continue;
    }
    // Must stop here on a refusal, since the next lines read the value through the arrow. The
    // error is evaluated only when the check fails, so it is not read from a successful result.
    ASSERT_TRUE(lu.has_value()) << lu.error();
    EXPECT_EQ(lu->url, c.url);
    EXPECT_EQ(lu->notes, c.notes);
    // A single constant is enough because every accepted stream in the table announces 1.0.0.
    EXPECT_EQ(lu->version_texte, "1.0.0");
    if (!c.cle.empty()) {
      EXPECT_EQ(lu->cle, c.cle);
    }
  }
  // Ce launcher-ci cherche la cible de son système.
#ifdef _WIN32
  EXPECT_EQ(cibles_du_launcher().front(), "windows-x86_64-nsis");
#else
  // Every build other than Windows takes this branch. The first target is the one checked because
  // it has priority when a stream offers several.
  EXPECT_EQ(cibles_du_launcher().front(), "linux-x86_64");
#endif
}

// The offer stays fixed while the signed comment, or the running version, changes. The accepted
// form is exactly three words separated by single spaces: product, version, target. The version
// must equal the offered one and be newer than the running one, and the target must be the key of
// the entry taken from the stream.
TEST(MiseAJourDuLauncher, SeulLeCommentaireSigneFaitFoi) {
  MiseAJourOfferte offre;
  offre.version_texte = "0.4.2-1078.gabc1234";
  // The parsed version is derived from the text so that the two can't disagree; changing one by
  // hand would make the refusals below hard to interpret.
  offre.version = v(offre.version_texte);
  offre.cle = "windows-x86_64-nsis";
  const struct {
    const char* nom;
    std::string commentaire;
    // Only the beginning is compared, so a message may continue with details. The case "vieux
    // paquet rejoué" also fixes which reason is given: 0.4.1 is older than the running launcher
    // too, yet the refusal speaks of the difference from the stream.
    const char* refus = nullptr;  // le début du refus ; nul : admis
    std::string version_courante = "0.4.2-1077.gf9f19a053";
  } cas[] = {
      {.nom = "exact", .commentaire = "brisel-launcher 0.4.2-1078.gabc1234 windows-x86_64-nsis"},
      {.nom = "vieux paquet rejoué",
       .commentaire = "brisel-launcher 0.4.1 windows-x86_64-nsis",
       .refus = "version signée 0.4.1 différente de celle du flux"},
      {.nom = "version plus haute que le flux",
       .commentaire = "brisel-launcher 0.5.0 windows-x86_64-nsis",
       .refus = "version signée 0.5.0 différente"},
      {.nom = "pas plus récente que le launcher",
       .commentaire = "brisel-launcher 0.4.2-1078.gabc1234 windows-x86_64-nsis",
       .refus = "version signée 0.4.2-1078.gabc1234 pas plus récente",
       .version_courante = "0.4.2-1078.gabc1234"},
      {.nom = "autre cible",
       .commentaire = "brisel-launcher 0.4.2-1078.gabc1234 windows-x86_64",
       .refus = "paquet signé pour windows-x86_64 et non pour windows-x86_64-nsis"},
      {.nom = "sans cible",
       .commentaire = "brisel-launcher 0.4.2-1078.gabc1234",
       .refus = "commentaire signé inattendu"},
      {.nom = "ancienne forme",
       .commentaire = "timestamp:1700000000\tfile:brisel-launcher-0.4.2",
       .refus = "commentaire signé inattendu"},
      {.nom = "autre produit",
       .commentaire = "brisel-jeu 0.4.2-1078.gabc1234 windows-x86_64-nsis",
       .refus = "commentaire signé inattendu"},
      {.nom = "mot en trop",
       .commentaire = "brisel-launcher 0.4.2-1078.gabc1234 windows-x86_64-nsis x",
       .refus = "commentaire signé inattendu"},
      {.nom = "double espace",
       .commentaire = "brisel-launcher  0.4.2-1078.gabc1234 windows-x86_64-nsis",
       .refus = "commentaire signé inattendu"},
      {.nom = "vide", .commentaire = "", .refus = "commentaire signé inattendu"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Being newer than the launcher is not enough: signed 0.5.0 is above the running 0.4.2-1077
    // but is refused because the stream offered 0.4.2-1078.
    const auto verdict = verifier_le_commentaire_signe(c.commentaire, offre, v(c.version_courante));
    if (c.refus == nullptr) {
      EXPECT_TRUE(verdict.has_value()) << verdict.error();
      continue;
    }
    // Ends the test if the comment was accepted, because there would be no error to read on the
    // next line.
    ASSERT_FALSE(verdict.has_value());
    EXPECT_TRUE(verdict.error().starts_with(c.refus)) << verdict.error();
  }
}

TEST(MiseAJourDuLauncher, ConstruitSansMiseAJourAutomatiqueRienNeSeDemande) {
  // La constante gravée suit l'option de CMake.
  EXPECT_EQ(Configuration::de_construction().mise_a_jour_automatique,
            BRISEL_AUTO_MISE_A_JOUR_ATTENDU);
  // Un hôte qui refuse toute connexion : avec la mise à jour automatique, la tâche le demande
  // et échoue ; sans elle, elle ne demande rien et rien n'est annoncé.
  for (const bool automatique : {true, false}) {
    SCOPED_TRACE(automatique ? "avec" : "sans");
    Configuration configuration{"127.0.0.1:1", ""};
    // Taken from the build's own configuration in both turns, so the two runs differ by the
    // automatic update setting alone.
    configuration.cle_publique_maj = Configuration::de_construction().cle_publique_maj;
    configuration.mise_a_jour_automatique = automatique;
    // Created anew for each turn, so nothing published by the first could be mistaken for a result
    // of the second.
    LauncherEnMiseAJour etat;
    const auto issue = mise_a_jour_du_launcher(
        Contexte{configuration, nullptr, executeur_en_ligne()}, etat, "0.4.2-1077.gf9f19a053");
    EXPECT_EQ(issue, automatique ? IssueDeLaMiseAJour::echec : IssueDeLaMiseAJour::aucune);
    EXPECT_EQ(etat.lire(), std::nullopt);
  }
}

TEST(FluxDuLauncher, EnregistrementEnJson) {
  // The text is compared whole, which fixes the order of the keys and requires empty notes to be
  // written as "" rather than left out.
  EXPECT_EQ(json::ecrire_compact(en_json(MiseAJourDuLauncher{"1.0.0", ""})),
            R"({"version":"1.0.0","notes":""})");
}

}  // namespace
}  // namespace brisel
