// La forme étendue « \\?\ » des chemins absolus de Windows, règle pure tenue sur tout système.

#include "commun/chemin_etendu.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisel {
namespace {

// Narrows each character only to make failure messages readable. Those outside ASCII, such as
// U+2603, lose their value, so two different paths can give the same text.
std::string en_ascii(const std::wstring& texte) {
  return std::string(texte.begin(), texte.end());
}

TEST(CheminEtendu, FormesDesCheminsAbsolus) {
  struct Cas {
    std::wstring chemin;
    std::wstring attendu;
  };
  // Windows does not normalise a path that carries the extended prefix, so slashes, doubled
  // separators, "." and ".." have to be resolved before it is added. ".." stops at the root:
  // C:\..\..\Brisel becomes C:\Brisel behind the prefix, and on a share the server and share names
  // cannot be climbed over. A bare share gains a final backslash, which makes it a root like C:\.
  const Cas cas[] = {
      // Lecteur.
      {.chemin = L"C:\\Jeux\\Brisel", .attendu = L"\\\\?\\C:\\Jeux\\Brisel"},
      {.chemin = L"d:\\jeux", .attendu = L"\\\\?\\d:\\jeux"},
      {.chemin = L"C:\\", .attendu = L"\\\\?\\C:\\"},
      {.chemin = L"C:/Jeux/Brisel/data/a.pak", .attendu = L"\\\\?\\C:\\Jeux\\Brisel\\data\\a.pak"},
      {.chemin = L"C:\\Jeux\\\\Brisel\\", .attendu = L"\\\\?\\C:\\Jeux\\Brisel\\"},
      {.chemin = L"C:\\Jeux\\.\\Brisel\\.", .attendu = L"\\\\?\\C:\\Jeux\\Brisel"},
      {.chemin = L"C:\\Jeux\\Vieux\\..\\Brisel", .attendu = L"\\\\?\\C:\\Jeux\\Brisel"},
      {.chemin = L"C:\\..\\..\\Brisel", .attendu = L"\\\\?\\C:\\Brisel"},
      {.chemin = L"C:\\Jeux\\..", .attendu = L"\\\\?\\C:\\"},
      {.chemin = L"C:\\Jeux\\...\\a", .attendu = L"\\\\?\\C:\\Jeux\\...\\a"},  // « ... » est un nom
      // Les points et espaces de queue du dernier nom tombent, ceux d'avant restent.
      {.chemin = L"D:\\Jeux.", .attendu = L"\\\\?\\D:\\Jeux"},
      {.chemin = L"D:\\Jeux . .\\", .attendu = L"\\\\?\\D:\\Jeux\\"},
      {.chemin = L"D:\\a.\\b ", .attendu = L"\\\\?\\D:\\a.\\b"},
      {.chemin = L"D:\\a\\...", .attendu = L"\\\\?\\D:\\a"},
      {.chemin = L"D:\\.a", .attendu = L"\\\\?\\D:\\.a"},
      {.chemin = L"C:\\Jeux\\..a\\b", .attendu = L"\\\\?\\C:\\Jeux\\..a\\b"},
      {.chemin = L"C:\\Ch\u00e2teau \u2603\\\U0001F3AE",
       .attendu = L"\\\\?\\C:\\Ch\u00e2teau \u2603\\\U0001F3AE"},
      // Partage.
      {.chemin = L"\\\\serveur\\partage\\Jeux\\Brisel",
       .attendu = L"\\\\?\\UNC\\serveur\\partage\\Jeux\\Brisel"},
      {.chemin = L"//serveur/partage/Jeux", .attendu = L"\\\\?\\UNC\\serveur\\partage\\Jeux"},
      {.chemin = L"\\\\serveur\\partage", .attendu = L"\\\\?\\UNC\\serveur\\partage\\"},
      {.chemin = L"\\\\serveur\\partage\\", .attendu = L"\\\\?\\UNC\\serveur\\partage\\"},
      {.chemin = L"\\\\serveur\\partage\\a\\..\\..\\b",
       .attendu = L"\\\\?\\UNC\\serveur\\partage\\b"},
      // Déjà étendu ou périphérique : pris à la lettre, jamais retouché.
      {.chemin = L"\\\\?\\C:\\Jeux\\..\\x", .attendu = L"\\\\?\\C:\\Jeux\\..\\x"},
      {.chemin = L"\\\\?\\UNC\\serveur\\partage\\x", .attendu = L"\\\\?\\UNC\\serveur\\partage\\x"},
      {.chemin = L"\\\\.\\COM1", .attendu = L"\\\\.\\COM1"},
      {.chemin = L"//./pipe/x", .attendu = L"//./pipe/x"},
      // Ni lecteur ni partage complet : laissés aux règles du système.
      {.chemin = L"", .attendu = L""},
      {.chemin = L"Jeux\\Brisel", .attendu = L"Jeux\\Brisel"},
      {.chemin = L"..\\Brisel", .attendu = L"..\\Brisel"},
      {.chemin = L"C:Jeux", .attendu = L"C:Jeux"},
      {.chemin = L"C:", .attendu = L"C:"},
      {.chemin = L"\\Jeux", .attendu = L"\\Jeux"},
      {.chemin = L"1:\\Jeux", .attendu = L"1:\\Jeux"},
      {.chemin = L"\\\\serveur", .attendu = L"\\\\serveur"},
      {.chemin = L"\\\\serveur\\", .attendu = L"\\\\serveur\\"},
      {.chemin = L"\\\\\\partage\\x", .attendu = L"\\\\\\partage\\x"},
      {.chemin = L"\\\\..\\partage\\x", .attendu = L"\\\\..\\partage\\x"},
      {.chemin = L"\\\\serveur\\..\\x", .attendu = L"\\\\serveur\\..\\x"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(en_ascii(c.chemin));
    EXPECT_EQ(en_ascii(chemin_etendu::forme_etendue(c.chemin)), en_ascii(c.attendu));
    // Compares the wide strings themselves, since the narrowed comparison above could miss a
    // difference outside ASCII. That one is kept for its readable output.
    EXPECT_TRUE(chemin_etendu::forme_etendue(c.chemin) == c.attendu);
    // Une forme étendue est un point fixe.
    const std::wstring etendu = chemin_etendu::forme_etendue(c.chemin);
    // This also holds for the rows left alone: a relative path such as Jeux\Brisel comes back
    // unchanged both times.
    EXPECT_TRUE(chemin_etendu::forme_etendue(etendu) == etendu);
  }
}

// Au-delà de MAX_PATH, rien n'est tronqué.
TEST(CheminEtendu, UnCheminTresLongResteEntier) {
  std::wstring chemin = L"C:\\Jeux";
  std::wstring attendu = L"\\\\?\\C:\\Jeux";
  for (int i = 0; i < 200; ++i) {
    // Each round adds a 100-character name, then a tail that must vanish: "." is dropped and ".."
    // cancels the "x" before it. The letter cycles from a to z, so a lost or swapped segment
    // changes the text.
    chemin += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i % 26)) + L"\\.\\x\\..";
    attendu += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i % 26));
  }
  // The input has 7 + 200 × 108 = 21607 characters and the expected form 11 + 200 × 101 = 20211,
  // both far beyond the 260 of MAX_PATH.
  const std::wstring etendu = chemin_etendu::forme_etendue(chemin);
  // Sizes are compared first because a mismatch prints two numbers, whereas the full comparison
  // only reports false.
  EXPECT_EQ(etendu.size(), attendu.size());
  EXPECT_TRUE(etendu == attendu);
}

}  // namespace
}  // namespace brisel
