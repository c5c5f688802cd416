// La ligne de commande d'un programme Windows : la table des citations sur toutes les
// plateformes, et sous Windows l'aller-retour par le découpage du système lui-même.

#include "commun/ligne_de_commande.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace brisel {
namespace {

// Checks how a Windows command line is quoted and assembled, starting from one table that pairs an
// argument with its expected quoted form. The table serves twice: each row is compared directly
// with the quoting function, then, under Windows, all the arguments are written on one line that
// CommandLineToArgvW splits again. The expected column is thus confronted with the system's own
// rules. The remaining tests fix how the program name is quoted and which inputs give an error
// instead of a line.
struct Citation {
  const char* argument;
  const char* attendu;
};

// Chaque cas montre une règle : blancs, guillemets, barres obliques inverses devant un
// guillemet ou en fin d'argument, et celles qui restent littérales.
const Citation citations[] = {
    {.argument = "client", .attendu = "client"},
    {.argument = "203.0.113.7", .attendu = "203.0.113.7"},
    {.argument = "", .attendu = "\"\""},
    {.argument = "deux mots", .attendu = "\"deux mots\""},
    {.argument = "tab\tulation", .attendu = "\"tab\tulation\""},
    {.argument = "ligne\nneuve", .attendu = "\"ligne\nneuve\""},
    {.argument = "a\"b", .attendu = "\"a\\\"b\""},
    {.argument = "\"", .attendu = "\"\\\"\""},
    {.argument = "a\\b", .attendu = "a\\b"},
    {.argument = "\\\\serveur\\partage", .attendu = "\\\\serveur\\partage"},
    {.argument = "a\\\\b c", .attendu = "\"a\\\\b c\""},
    {.argument = "a\\\"b", .attendu = "\"a\\\\\\\"b\""},
    {.argument = "a\\\\\"b", .attendu = "\"a\\\\\\\\\\\"b\""},
    {.argument = "fin b\\", .attendu = "\"fin b\\\\\""},
    {.argument = "C:\\Program Files\\", .attendu = "\"C:\\Program Files\\\\\""},
    {.argument = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8f\xb0",
     .attendu = "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x8f\xb0\""},
};

TEST(LigneDeCommande, CitationDesArguments) {
  for (const auto& c : citations) {
    SCOPED_TRACE(c.argument);
    // In a\"b the backslash is doubled because a quote follows it, and one more escapes the quote,
    // which makes three. In a\b no quote follows, so the backslash stays single and the argument
    // gets no quotes at all.
    EXPECT_EQ(ligne_de_commande::citer_l_argument(c.argument), c.attendu);
  }
}

TEST(LigneDeCommande, ProgrammeEntreGuillemetsPuisArguments) {
  auto ligne = ligne_de_commande::ecrire(
      "C:\\Jeux\\Brisel du roi\\brisel.exe",
      {"-brisel-mode", "client", "-brisel-adresse", "203.0.113.7", "-brisel-port", "7979"});
  ASSERT_TRUE(ligne) << ligne.error();
  EXPECT_EQ(*ligne,
            "\"C:\\Jeux\\Brisel du roi\\brisel.exe\" -brisel-mode client -brisel-adresse "
            "203.0.113.7 -brisel-port 7979");
  auto seul = ligne_de_commande::ecrire("jeu.exe", {});
  ASSERT_TRUE(seul);
  // The program is quoted even without a blank in it, unlike an argument such as client, and an
  // empty list leaves no trailing space.
  EXPECT_EQ(*seul, "\"jeu.exe\"");
}

TEST(LigneDeCommande, RefusDeCeQuiNeSEcritPas) {
  const struct {
    const char* nom;
    // A std::string with an explicit length keeps the zero byte and what follows it; a C string
    // would end at a.
    std::string programme;
    std::vector<std::string> arguments;
  } cas[] = {
      {.nom = "programme vide", .programme = "", .arguments = {}},
      {.nom = "guillemet dans le programme", .programme = "C:\\a\"b.exe", .arguments = {}},
      {.nom = "caractère nul dans le programme",
       .programme = std::string("a\0b.exe", 7),
       .arguments = {}},
      {.nom = "caractère nul dans un argument",
       .programme = "jeu.exe",
       .arguments = {"ok", std::string("a\0b", 3)}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto ligne = ligne_de_commande::ecrire(c.programme, c.arguments);
    ASSERT_FALSE(ligne);
    EXPECT_FALSE(ligne.error().empty());
  }
}

#ifdef _WIN32
std::wstring large(const std::string& texte) {
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted; an empty argument gives 0 and an empty string.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
  std::wstring sortie(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n);
  return sortie;
}

// Le système relit chaque argument de la table à l'identique, tous sur une même ligne.
TEST(LigneDeCommande, CommandLineToArgvWRelitChaqueArgument) {
  std::vector<std::string> arguments;
  for (const auto& c : citations)
    arguments.emplace_back(c.argument);
  auto ligne = ligne_de_commande::ecrire("C:\\Jeux\\Brisel du roi\\brisel.exe", arguments);
  ASSERT_TRUE(ligne) << ligne.error();
  int nombre = 0;
  wchar_t** relus = CommandLineToArgvW(large(*ligne).c_str(), &nombre);
  ASSERT_NE(relus, nullptr);
  // Entry 0 is the program, hence the extra one. A wrong count must stop the test before the loop
  // indexes the array.
  ASSERT_EQ(nombre, static_cast<int>(arguments.size()) + 1);
  EXPECT_EQ(std::wstring(relus[0]), L"C:\\Jeux\\Brisel du roi\\brisel.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    SCOPED_TRACE(arguments[i]);
    EXPECT_EQ(std::wstring(relus[i + 1]), large(arguments[i]));
  }
  // The pointers and their strings form one block, released by this single call.
  LocalFree(relus);
}
#endif

}  // namespace
}  // namespace brisel
