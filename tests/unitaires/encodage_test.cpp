// Empreintes et encodages d'octets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "commun/empreinte.hpp"
#include "commun/encodage.hpp"
#include "dossier_temporaire.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {
namespace {

// Les vecteurs de référence, par les deux chemins du launcher : un calcul en flux et un
// fichier lu par blocs.
TEST(Empreinte, Sha256DeReference) {
  const essai::DossierTemporaire dossier("brisel-empreinte");
  const struct {
    std::string contenu;
    std::string attendu;
  } references[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  // Both cases reuse the same path, so each pass must replace the previous content completely; the
  // empty case also covers a zero-length span and a zero-byte file.
  for (const auto& r : references) {
    SCOPED_TRACE("« " + r.contenu + " »");
    plateforme::CalculSha256 en_flux;
    en_flux.ajouter(std::span<const char>(r.contenu.data(), r.contenu.size()));
    EXPECT_EQ(encodage::hexadecimal(en_flux.terminer()), r.attendu);
    const std::filesystem::path fichier = dossier.chemin() / "contenu";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it back.
    std::ofstream(fichier, std::ios::binary | std::ios::trunc) << r.contenu;
    EXPECT_EQ(empreinte_du_fichier(fichier), r.attendu);
  }
  // En flux, par morceaux de tailles diverses, le résultat ne change pas.
  const std::string million(1'000'000, 'a');
  plateforme::CalculSha256 calcul;
  for (std::size_t i = 0; i < million.size();) {
    // Sizes run from 1 to 7919, so the loop always advances: 1, 2, 4 and so on up to 4096, then
    // 273 at i = 8191 (8191 % 7919 = 272). The min trims the last piece to what remains.
    const std::size_t n = std::min<std::size_t>(1 + i % 7919, million.size() - i);
    calcul.ajouter(std::span<const char>(million.data() + i, n));
    i += n;
  }
  EXPECT_EQ(encodage::hexadecimal(calcul.terminer()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The rejected single characters sit next to the accepted ranges in ASCII: '/' before '0', ':'
// after '9', '`' before 'a'. The explicit length 2 keeps the NUL in the string; without it the
// text would be just "a", which is valid.
TEST(Encodage, HexadecimalMinusculeReconnu) {
  const struct {
    std::string texte;
    bool attendu;
  } cas[] = {
      {"", true},
      {"0123456789abcdef", true},
      {"ABCDEF", false},
      {"abcdeg", false},
      {"12 34", false},
      {"/", false},
      {":", false},
      {"`", false},
      {std::string("a\0", 2), false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(encodage::est_hexadecimal_minuscule(c.texte), c.attendu);
  }
  // Ce que le codeur écrit, le test le reconnaît.
  const std::vector<std::uint8_t> octets = {0x00, 0x9f, 0xa0, 0xff};
  // 0x00 checks that leading zeros are kept, while 0x9f and 0xa0 cross from digit to letter in
  // each half-byte.
  EXPECT_EQ(encodage::hexadecimal(octets), "009fa0ff");
  EXPECT_TRUE(encodage::est_hexadecimal_minuscule(encodage::hexadecimal(octets)));
}

TEST(Encodage, Base64urlSansRemplissage) {
  struct Cas {
    std::vector<std::uint8_t> octets;
    std::string attendu;
  };
  // Lengths 1, 2 and 3 give 2, 3 and 4 characters with no '='. The last case splits into the 6-bit
  // values 62, 63, 62, 63, the two that differ from standard base64.
  const Cas cas[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
      {{0xFB, 0xFF, 0xBF}, "-_-_"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    EXPECT_EQ(encodage::base64url(c.octets), c.attendu);
  }
}

TEST(Alea, RemplitEtVarie) {
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(plateforme::octets_aleatoires(a));
  ASSERT_TRUE(plateforme::octets_aleatoires(b));
  // Both buffers start as zeros, so a call that reported success without writing would fail here;
  // two honest 32-byte draws match with probability 2^-256.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brisel
