// Les primitives de signature de la plateforme contre les vecteurs publiés : Ed25519 (RFC 8032,
// essais 1 et 2) et BLAKE2b-512 (RFC 7693). Sous Windows, elles passent par la DLL de libsodium :
// une DLL mal liée ou des en-têtes d'une autre interface se voient ici. Une construction sans
// libsodium doit tout refuser, et le dire.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commun/encodage.hpp"
#include "mise_a_jour_du_launcher/minisign.hpp"
#include "plateforme/signature.hpp"

namespace brisel {
namespace {

// Reads two hexadecimal digits at a time: "72" gives the single byte 0x72, and an empty text gives
// no bytes. An odd final digit would be dropped silently, so the Ed25519 test checks the sizes of
// keys and signatures before using them.
std::vector<std::uint8_t> octets(std::string_view hex) {
  std::vector<std::uint8_t> sortie;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    sortie.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return sortie;
}

// 64 digits, hence 32 bytes for a key, and 128 digits, hence 64 bytes, for a signature. The first
// pair signs the empty message, the second the single byte 0x72.
const std::string cle_1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string signature_1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";
const std::string cle_2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string signature_2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c387b2eaeb4302aeeb00d291612bb0c00";

// Replaces one hexadecimal digit with a different one: "0" becomes "1", and anything else becomes
// "0". The result therefore always differs from the input and keeps its length. More than one bit
// may change, as with "9" becoming "0". The rank counts digits, not bytes, and must lie within the
// text.
std::string inverser_un_bit(std::string hex, std::size_t rang) {
  hex[rang] = hex[rang] == '0' ? '1' : '0';
  return hex;
}

struct CasEd25519 {
  const char* nom;
  // All three are in hexadecimal and converted by octets() inside the loop.
  std::string cle, message, signature;
  bool valide;
};

// One valid signature per key, then variants that each alter a single element. In a signature,
// digits 0 to 63 hold R and 64 to 127 hold S, so rank 0 touches the first half and rank 100, in
// byte 50, the second.
TEST(Signature, Ed25519VecteursPublies) {
  const CasEd25519 cas[] = {
      {.nom = "essai 1, message vide",
       .cle = cle_1,
       .message = "",
       .signature = signature_1,
       .valide = true},
      {.nom = "essai 2, un octet",
       .cle = cle_2,
       .message = "72",
       .signature = signature_2,
       .valide = true},
      {.nom = "message altéré",
       .cle = cle_2,
       .message = "73",
       .signature = signature_2,
       .valide = false},
      {.nom = "signature altérée (R)",
       .cle = cle_2,
       .message = "72",
       .signature = inverser_un_bit(signature_2, 0),
       .valide = false},
      {.nom = "signature altérée (S)",
       .cle = cle_2,
       .message = "72",
       .signature = inverser_un_bit(signature_2, 100),
       .valide = false},
      {.nom = "autre clé",
       .cle = cle_1,
       .message = "72",
       .signature = signature_2,
       .valide = false},
      {.nom = "message de plus",
       .cle = cle_1,
       .message = "00",
       .signature = signature_1,
       .valide = false},
  };
  // Read once and combined with each expected result, so the same table serves both builds: with
  // libsodium the valid cases must pass, without it every case must be refused.
  const bool possible = plateforme::verification_possible().has_value();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto cle = octets(c.cle);
    const auto signature = octets(c.signature);
    const auto message = octets(c.message);
    // These two checks must come before the call: building a fixed-size span from a vector of
    // another size is undefined behaviour, so the test has to stop first.
    ASSERT_EQ(cle.size(), 32u);
    ASSERT_EQ(signature.size(), 64u);
    // Sans libsodium, rien ne passe, pas même une signature valide.
    EXPECT_EQ(plateforme::verifier_ed25519(message, std::span<const std::uint8_t, 64>(signature),
                                           std::span<const std::uint8_t, 32>(cle)),
              c.valide && possible);
  }
  // The skip comes after the loop so that a build without libsodium still checks its refusals
  // before being reported as skipped.
  if (!possible)
    GTEST_SKIP() << "construction sans libsodium : tout est refusé ("
                 << plateforme::verification_possible().error() << ")";
}

TEST(Signature, Blake2b512VecteursPublies) {
  if (auto possible = plateforme::verification_possible(); !possible)
    GTEST_SKIP() << "construction sans libsodium : " << possible.error();
  // 4096 rounds of the 256 byte values make 1,048,576 bytes, a message far longer than one
  // 128-byte BLAKE2b block.
  std::vector<std::uint8_t> grand;
  for (int tour = 0; tour < 4096; ++tour)
    for (int i = 0; i < 256; ++i)
      grand.push_back(static_cast<std::uint8_t>(i));
  const struct {
    const char* nom;
    std::vector<std::uint8_t> message;
    const char* empreinte;
  } cas[] = {
      {.nom = "vide",
       .message = {},
       .empreinte = "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee58"
                    "5313896444934"
                    "e"
                    "b04b903a685b1448b755d56f701afe9be2ce"},
      {.nom = "abc",
       .message = {'a', 'b', 'c'},
       .empreinte = "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab79"
                    "2dc252d5de453"
                    "3"
                    "cc9518d38aa8dbf1925ab92386edd4009923"},
      {.nom = "1 Mio",
       .message = grand,
       .empreinte = "988b9f48e713f594ab9d5bbac2de5f1f04714169d0ff806844089dfed9d7dcad92d90e5c7d9d06"
                    "76042e059ab23"
                    "1"
                    "b6839113f2d2b8abf631ee0a49c593d4491d"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The comparison is on text, so the encoder must produce lower-case digits like those in the
    // table.
    EXPECT_EQ(encodage::hexadecimal(plateforme::blake2b_512(c.message)), c.empreinte);
  }
}

// The counterpart of the tests above: it runs only when verification is impossible, and requires
// the reason to reach the caller of verifier_minisign.
TEST(Signature, SansLibsodiumLaRaisonEstDite) {
  const auto possible = plateforme::verification_possible();
  if (possible)
    GTEST_SKIP() << "libsodium est là : le refus de la construction sans elle n'a pas lieu";
  // Une signature minisign bien formée (clé et identifiant concordants) : seul le manque de
  // libsodium peut la refuser, et le message le dit.
  const std::vector<std::uint8_t> cle_du_fichier = [] {
    // Two letters for the algorithm, eight bytes of identifier, then the 32 bytes of the key: 42
    // bytes in all. The signature built below repeats the first ten, so that the identifiers
    // match.
    std::vector<std::uint8_t> v = {'E', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
    const auto cle = octets(cle_1);
    v.insert(v.end(), cle.begin(), cle.end());
    return v;
  }();
  std::string ligne_de_cle, ligne_de_signature;
  const auto en_base64 = [](const std::vector<std::uint8_t>& v) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < v.size(); i += 3) {
      // Packs up to three bytes into 24 bits, with zeros for those missing at the end. The bytes
      // 'E', 'd', 1 give 0x456401, which is then cut into four groups of six bits: "RWQB".
      const unsigned n =
          (v[i] << 16) | (i + 1 < v.size() ? v[i + 1] << 8 : 0) | (i + 2 < v.size() ? v[i + 2] : 0);
      // A final group of r bytes yields r + 1 characters, then "=". The 74-byte signature ends
      // with two bytes at i = 72: j from 0 to 2 gives characters, and j = 3 gives the padding.
      for (std::size_t j = 0; j < 4; ++j)
        s += i + j <= v.size() ? table[(n >> (18 - 6 * j)) & 63] : '=';
    }
    return s;
  };
  auto cle = lire_la_cle_publique(en_base64(cle_du_fichier));
  ASSERT_TRUE(cle.has_value()) << cle.error();
  std::vector<std::uint8_t> signature = {'E', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
  const auto s1 = octets(signature_1);
  signature.insert(signature.end(), s1.begin(), s1.end());
  // The four lines of a minisign file: comment, signature with its identifier, trusted comment,
  // and the second signature, for which the same 64 bytes are reused to give the right length.
  const std::string fichier = "untrusted comment: essai\n" + en_base64(signature) +
                              "\ntrusted comment: essai\n" + en_base64(s1) + "\n";
  const std::vector<std::uint8_t> fichier_octets(fichier.begin(), fichier.end());
  // The whole file is encoded in base64 once more, on top of its already encoded lines, because
  // that is the form passed to the verifier. The empty message is the one signature_1 really
  // signs.
  const auto verifie = verifier_minisign({}, en_base64(fichier_octets), *cle);
  ASSERT_FALSE(verifie.has_value());
  EXPECT_EQ(verifie.error(), "vérification de la signature impossible : " + possible.error());
}

}  // namespace
}  // namespace brisel
