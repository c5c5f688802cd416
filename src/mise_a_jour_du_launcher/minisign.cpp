/*
 * Decodes minisign keys and signatures and checks a package held in memory against them. Both
 * inputs arrive as Base64 of a whole file, whose lines hold Base64 again, so decoding happens
 * twice. verifier_minisign settles format and key identifier before any cryptography, then checks
 * the package signature, then the global one, and only then hands back the trusted comment. No
 * state is kept between calls.
 */
#include "mise_a_jour_du_launcher/minisign.hpp"

#include <algorithm>
#include <cstring>

#include "plateforme/signature.hpp"

namespace brisel {
namespace {

int valeur_base64(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  // The padding sign, spaces and line breaks land here too, so depuis_base64 refuses them inside a
  // text.
  return -1;
}

// The views point into the given text, which must outlive them. A final line break adds no empty
// line, but an empty line in the middle is kept, so positions stay meaningful.
std::vector<std::string_view> lignes(std::string_view texte) {
  std::vector<std::string_view> resultat;
  while (!texte.empty()) {
    const auto fin = texte.find('\n');
    auto ligne = texte.substr(0, fin);
    if (!ligne.empty() && ligne.back() == '\r')
      ligne.remove_suffix(1);
    resultat.push_back(ligne);
    if (fin == texte.npos)
      break;
    texte.remove_prefix(fin + 1);
  }
  return resultat;
}

std::string_view en_texte(const std::vector<std::uint8_t>& octets) {
  return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> depuis_base64(std::string_view texte) {
  while (!texte.empty() && texte.back() == '=')
    texte.remove_suffix(1);
  // One leftover character carries 6 bits, too few for a byte; remainders of 2 or 3 give one or
  // two bytes.
  if (texte.size() % 4 == 1)
    return std::nullopt;
  std::vector<std::uint8_t> octets;
  octets.reserve(texte.size() * 3 / 4);
  std::uint32_t accumulateur = 0;
  int bits = 0;
  for (const char c : texte) {
    const int v = valeur_base64(c);
    if (v < 0)
      return std::nullopt;
    accumulateur = (accumulateur << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte leaves as soon as 8 bits are waiting. For "TWE=", T and W make 12 bits: 0x4D goes out
    // and 4 stay; E brings them to 10: 0x61 goes out and the last 2 are dropped. Older bits
    // shifted out of the accumulator have already been written.
    if (bits >= 8) {
      bits -= 8;
      octets.push_back(static_cast<std::uint8_t>(accumulateur >> bits));
    }
  }
  return octets;
}

std::expected<ClePubliqueMinisign, std::string> lire_la_cle_publique(std::string_view base64) {
  auto decode = depuis_base64(base64);
  if (!decode)
    return std::unexpected(std::string("clé publique illisible : pas du Base64"));
  // La dernière ligne non vide du fichier porte la clé ; un texte d'une ligne est la clé même.
  std::optional<std::vector<std::uint8_t>> cle;
  // 42 bytes are 2 of algorithm, 8 of identifier and 32 of key, which is also how they are cut up
  // below.
  if (decode->size() == 42) {
    cle = std::move(decode);
  } else {
    const auto l = lignes(en_texte(*decode));
    auto derniere = std::find_if(l.rbegin(), l.rend(), [](auto x) { return !x.empty(); });
    if (derniere != l.rend())
      cle = depuis_base64(*derniere);
  }
  if (!cle || cle->size() != 42 || (*cle)[0] != 'E' || (*cle)[1] != 'd')
    return std::unexpected(std::string("clé publique illisible : ce n'est pas une clé minisign"));
  ClePubliqueMinisign lue;
  std::copy_n(cle->begin() + 2, 8, lue.identifiant.begin());
  std::copy_n(cle->begin() + 10, 32, lue.cle.begin());
  return lue;
}

std::expected<std::string, std::string> verifier_minisign(std::span<const std::uint8_t> octets,
                                                          std::string_view base64_de_la_signature,
                                                          const ClePubliqueMinisign& cle) {
  const auto fichier = depuis_base64(base64_de_la_signature);
  if (!fichier)
    return std::unexpected(std::string("signature illisible : pas du Base64"));
  // Commentaire non fiable, signature, commentaire de confiance, signature globale.
  const auto l = lignes(en_texte(*fichier));
  constexpr std::string_view prefixe_de_confiance = "trusted comment: ";
  if (l.size() < 4 || !l[2].starts_with(prefixe_de_confiance))
    return std::unexpected(std::string("signature illisible : fichier minisign mal formé"));
  const auto signature = depuis_base64(l[1]);
  const auto globale = depuis_base64(l[3]);
  // 74 bytes are 2 of algorithm, 8 of key identifier and 64 of Ed25519 signature; the global
  // signature is the bare 64.
  if (!signature || signature->size() != 74 || !globale || globale->size() != 64)
    return std::unexpected(std::string("signature illisible : fichier minisign mal formé"));
  const std::uint8_t a = (*signature)[0];
  const std::uint8_t b = (*signature)[1];
  const bool prehache = a == 'E' && b == 'D';
  if (a != 'E' || (b != 'd' && b != 'D'))
    return std::unexpected(std::string("signature illisible : algorithme inconnu"));
  // Comparing identifiers first gives a wrong key its own message instead of a plain mismatch.
  if (!std::equal(cle.identifiant.begin(), cle.identifiant.end(), signature->begin() + 2))
    return std::unexpected(std::string("signature faite avec une autre clé"));

  if (auto possible = plateforme::verification_possible(); !possible)
    return std::unexpected("vérification de la signature impossible : " + possible.error());

  std::span<const std::uint8_t, 64> ed25519(signature->data() + 10, 64);
  const auto empreinte =
      prehache ? plateforme::blake2b_512(octets) : std::array<std::uint8_t, 64>{};
  // In "Ed" mode the message is the package itself and the array above is just filler. In "ED"
  // mode the view points into empreinte, which must therefore stay alive until the check.
  const std::span<const std::uint8_t> message =
      prehache ? std::span<const std::uint8_t>(empreinte) : octets;
  if (!plateforme::verifier_ed25519(message, ed25519, cle.cle))
    return std::unexpected(std::string("la signature ne correspond pas au paquet"));

  // La signature globale couvre la signature et le commentaire de confiance.
  const auto commentaire = l[2].substr(prefixe_de_confiance.size());
  // The covered bytes are the 64 of the signature followed by the comment without its "trusted
  // comment: " prefix; including the prefix would make the check fail.
  std::vector<std::uint8_t> couvert(ed25519.begin(), ed25519.end());
  couvert.insert(couvert.end(), commentaire.begin(), commentaire.end());
  if (!plateforme::verifier_ed25519(couvert, std::span<const std::uint8_t, 64>(globale->data(), 64),
                                    cle.cle)) {
    return std::unexpected(std::string("le commentaire de confiance a été altéré"));
  }
  return std::string(commentaire);
}

}  // namespace brisel
