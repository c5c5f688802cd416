// La forme étendue « \\?\ » des chemins absolus de Windows, règle pure tenue sur tout système.

#include "commun/chemin_etendu.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisel {
namespace {

std::string en_ascii(const std::wstring& texte) {
  return std::string(texte.begin(), texte.end());
}

TEST(CheminEtendu, FormesDesCheminsAbsolus) {
  struct Cas {
    std::wstring chemin;
    std::wstring attendu;
  };
  const Cas cas[] = {
      // Lecteur.
      {L"C:\\Jeux\\Brisel", L"\\\\?\\C:\\Jeux\\Brisel"},
      {L"d:\\jeux", L"\\\\?\\d:\\jeux"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:/Jeux/Brisel/data/a.pak", L"\\\\?\\C:\\Jeux\\Brisel\\data\\a.pak"},
      {L"C:\\Jeux\\\\Brisel\\", L"\\\\?\\C:\\Jeux\\Brisel\\"},
      {L"C:\\Jeux\\.\\Brisel\\.", L"\\\\?\\C:\\Jeux\\Brisel"},
      {L"C:\\Jeux\\Vieux\\..\\Brisel", L"\\\\?\\C:\\Jeux\\Brisel"},
      {L"C:\\..\\..\\Brisel", L"\\\\?\\C:\\Brisel"},
      {L"C:\\Jeux\\..", L"\\\\?\\C:\\"},
      {L"C:\\Jeux\\...\\a", L"\\\\?\\C:\\Jeux\\...\\a"},  // « ... » est un nom
      // Les points et espaces de queue du dernier nom tombent, ceux d'avant restent.
      {L"D:\\Jeux.", L"\\\\?\\D:\\Jeux"},
      {L"D:\\Jeux . .\\", L"\\\\?\\D:\\Jeux\\"},
      {L"D:\\a.\\b ", L"\\\\?\\D:\\a.\\b"},
      {L"D:\\a\\...", L"\\\\?\\D:\\a"},
      {L"D:\\.a", L"\\\\?\\D:\\.a"},
      {L"C:\\Jeux\\..a\\b", L"\\\\?\\C:\\Jeux\\..a\\b"},
      {L"C:\\Ch\u00e2teau \u2603\\\U0001F3AE", L"\\\\?\\C:\\Ch\u00e2teau \u2603\\\U0001F3AE"},
      // Partage.
      {L"\\\\serveur\\partage\\Jeux\\Brisel", L"\\\\?\\UNC\\serveur\\partage\\Jeux\\Brisel"},
      {L"//serveur/partage/Jeux", L"\\\\?\\UNC\\serveur\\partage\\Jeux"},
      {L"\\\\serveur\\partage", L"\\\\?\\UNC\\serveur\\partage\\"},
      {L"\\\\serveur\\partage\\", L"\\\\?\\UNC\\serveur\\partage\\"},
      {L"\\\\serveur\\partage\\a\\..\\..\\b", L"\\\\?\\UNC\\serveur\\partage\\b"},
      // Déjà étendu ou périphérique : pris à la lettre, jamais retouché.
      {L"\\\\?\\C:\\Jeux\\..\\x", L"\\\\?\\C:\\Jeux\\..\\x"},
      {L"\\\\?\\UNC\\serveur\\partage\\x", L"\\\\?\\UNC\\serveur\\partage\\x"},
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {L"//./pipe/x", L"//./pipe/x"},
      // Ni lecteur ni partage complet : laissés aux règles du système.
      {L"", L""},
      {L"Jeux\\Brisel", L"Jeux\\Brisel"},
      {L"..\\Brisel", L"..\\Brisel"},
      {L"C:Jeux", L"C:Jeux"},
      {L"C:", L"C:"},
      {L"\\Jeux", L"\\Jeux"},
      {L"1:\\Jeux", L"1:\\Jeux"},
      {L"\\\\serveur", L"\\\\serveur"},
      {L"\\\\serveur\\", L"\\\\serveur\\"},
      {L"\\\\\\partage\\x", L"\\\\\\partage\\x"},
      {L"\\\\..\\partage\\x", L"\\\\..\\partage\\x"},
      {L"\\\\serveur\\..\\x", L"\\\\serveur\\..\\x"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(en_ascii(c.chemin));
    EXPECT_EQ(en_ascii(chemin_etendu::forme_etendue(c.chemin)), en_ascii(c.attendu));
    EXPECT_TRUE(chemin_etendu::forme_etendue(c.chemin) == c.attendu);
    // Une forme étendue est un point fixe.
    const std::wstring etendu = chemin_etendu::forme_etendue(c.chemin);
    EXPECT_TRUE(chemin_etendu::forme_etendue(etendu) == etendu);
  }
}

// Au-delà de MAX_PATH, rien n'est tronqué.
TEST(CheminEtendu, UnCheminTresLongResteEntier) {
  std::wstring chemin = L"C:\\Jeux";
  std::wstring attendu = L"\\\\?\\C:\\Jeux";
  for (int i = 0; i < 200; ++i) {
    chemin += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i % 26)) + L"\\.\\x\\..";
    attendu += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i % 26));
  }
  const std::wstring etendu = chemin_etendu::forme_etendue(chemin);
  EXPECT_EQ(etendu.size(), attendu.size());
  EXPECT_TRUE(etendu == attendu);
}

}  // namespace
}  // namespace brisel
