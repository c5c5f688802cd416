/*
 * Reads, checks and resolves web addresses without any network access. lire_adresse splits an
 * address into scheme, host, port and path, and gives nothing as soon as one part is malformed;
 * adresse_ouvrable and origine_http build on it and keep http and https addresses with a host.
 * resoudre_reference works apart from it: it cuts both texts into raw views, picks parts from one
 * or the other and joins them again without decoding. Both routes share retirer_les_points to
 * flatten the path.
 */
#include "commun/adresse.hpp"

#include <algorithm>
#include <cstddef>

#include "commun/encodage.hpp"
#include "commun/texte.hpp"

namespace brisel {
namespace {

bool est_lettre(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool est_chiffre(char c) {
  return c >= '0' && c <= '9';
}

// The characters RFC 3986 calls unreserved: they mean the same whether written plainly or as %XX.
bool non_reserve(char c) {
  return est_lettre(c) || est_chiffre(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Décode les %XX. `garder` dit quels octets décodés restent codés ; rien sur un % mal formé.
template <typename Garder>
std::optional<std::string> decoder(std::string_view texte, Garder garder) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if (texte[i] != '%') {
      sortie += texte[i];
      continue;
    }
    // Two digits must follow the percent sign. "%41" has length 3, so 2 >= 3 is false and it
    // decodes to 4 * 16 + 1 = 65, "A"; "%4" has length 2 and is refused.
    if (i + 2 >= texte.size())
      return std::nullopt;
    const int fort = encodage::valeur_hexadecimale(texte[i + 1]);
    const int faible = encodage::valeur_hexadecimale(texte[i + 2]);
    if (fort < 0 || faible < 0)
      return std::nullopt;
    const char octet = static_cast<char>(fort * 16 + faible);
    if (garder(octet)) {
      // A kept escape is copied as written, including the case of its hexadecimal digits.
      sortie.append(texte.substr(i, 3));
    } else {
      sortie += octet;
    }
    i += 2;
  }
  return sortie;
}

std::optional<std::string> decoder_tout(std::string_view texte) {
  return decoder(texte, [](char) { return false; });
}

// Un élément décodé doit être du texte : de l'UTF-8 sans octet nul.
bool texte_sain(std::string_view texte) {
  return texte.find('\0') == std::string_view::npos && texte::est_utf8_valide(texte);
}

// Serves both to obtain a part and merely to check one: lire_adresse calls it on the user
// information, query and fragment and drops the text.
std::optional<std::string> decoder_en_texte(std::string_view texte) {
  auto decode = decoder_tout(texte);
  if (!decode || !texte_sain(*decode))
    return std::nullopt;
  return decode;
}

// Retire les segments « . » et « .. » d'un chemin, à la manière de la RFC 3986.
std::string retirer_les_points(std::string_view entree) {
  std::string sortie;
  // Drops the last segment together with its slash: "/a/b" becomes "/a". Without a slash the whole
  // output goes, so a surplus ".." cannot climb above the root.
  auto couper_le_dernier = [&sortie] {
    const auto barre = sortie.rfind('/');
    sortie.erase(barre == std::string::npos ? 0 : barre);
  };
  while (!entree.empty()) {
    if (entree.starts_with("../")) {
      entree.remove_prefix(3);
    } else if (entree.starts_with("./")) {
      entree.remove_prefix(2);
    } else if (entree.starts_with("/./")) {
      entree.remove_prefix(2);
    } else if (entree == "/.") {
      entree = "/";
    } else if (entree.starts_with("/../")) {
      // Three characters go and the second slash stays, to open the next segment. For "/a/b/../c"
      // the output is "/a/b" when "/../c" is met; it is cut to "/a", then "/c" is appended, giving
      // "/a/c".
      entree.remove_prefix(3);
      couper_le_dernier();
    } else if (entree == "/..") {
      entree = "/";
      couper_le_dernier();
    } else if (entree == "." || entree == "..") {
      entree = {};
    } else {
      // A segment takes its leading slash with it and stops before the next one, hence the search
      // from position 1 when the input starts with a slash.
      const auto fin = entree.find('/', entree.front() == '/' ? 1 : 0);
      const auto segment = entree.substr(0, fin);
      sortie.append(segment);
      entree.remove_prefix(segment.size());
    }
  }
  return sortie;
}

// Vrai pour un port vide ou un nombre jusqu'à 65535, rangé dans `lu` quand il est écrit.
bool port_lisible(std::string_view port, std::optional<std::uint16_t>& lu) {
  unsigned long valeur = 0;
  for (const char c : port) {
    if (!est_chiffre(c))
      return false;
    valeur = valeur * 10 + static_cast<unsigned long>(c - '0');
    // Testing after each digit keeps valeur from overflowing, however long the text is. 65535
    // passes, 65536 is refused.
    if (valeur > 65535)
      return false;
  }
  // An empty port, as in "host:", is accepted but leaves lu unset, so the caller sees the same
  // thing as with no port at all.
  if (!port.empty())
    lu = static_cast<std::uint16_t>(valeur);
  return true;
}

bool ipv4_lisible(std::string_view texte) {
  int octets = 0;
  while (true) {
    std::size_t n = 0;
    int valeur = 0;
    // Reads up to four digits: the fourth is enough to show the number is too long, and valeur
    // stays small.
    while (n < texte.size() && est_chiffre(texte[n]) && n < 4) {
      valeur = valeur * 10 + (texte[n] - '0');
      ++n;
    }
    // Ni vide, ni zéro en tête, ni au-delà de 255.
    if (n == 0 || n > 3 || valeur > 255 || (n > 1 && texte[0] == '0'))
      return false;
    ++octets;
    texte.remove_prefix(n);
    // The text must end right after the fourth number. "1.2.3" ends with octets at 3 and is
    // refused; in "1.2.3." the final dot leads to an empty number, refused on the next turn.
    if (texte.empty())
      return octets == 4;
    if (texte.front() != '.' || octets == 4)
      return false;
    texte.remove_prefix(1);
  }
}

bool ipv6_lisible(std::string_view texte) {
  int groupes = 0;
  // The double colon stands for a run of zero groups and may appear once, otherwise the length of
  // each run would be ambiguous.
  bool double_deux_points = false;
  if (texte.starts_with("::")) {
    double_deux_points = true;
    texte.remove_prefix(2);
    if (texte.empty())
      return true;
  } else if (texte.starts_with(":")) {
    return false;
  }
  while (true) {
    std::size_t n = 0;
    while (n < texte.size() && encodage::valeur_hexadecimale(texte[n]) >= 0)
      ++n;
    if (n < texte.size() && texte[n] == '.') {
      // Une adresse IPv4 finit l'adresse et compte pour deux groupes.
      if (!ipv4_lisible(texte))
        return false;
      groupes += 2;
      break;
    }
    if (n == 0 || n > 4)
      return false;
    ++groupes;
    texte.remove_prefix(n);
    if (texte.empty())
      break;
    if (texte.front() != ':')
      return false;
    texte.remove_prefix(1);
    if (texte.starts_with(":")) {
      if (double_deux_points)
        return false;
      double_deux_points = true;
      texte.remove_prefix(1);
      // An address may end with a double colon, as "fe80::" does, but not with a single one, which
      // the branch below refuses.
      if (texte.empty())
        break;
    } else if (texte.empty()) {
      return false;
    }
  }
  // A full address has eight groups. With a double colon at most seven may be written, since it
  // replaces at least one.
  return double_deux_points ? groupes <= 7 : groupes == 8;
}

// L'hôte décodé d'une autorité (sans les informations d'utilisateur), ou rien si l'autorité
// est illisible.
std::optional<std::string> lire_hote_et_port(std::string_view autorite,
                                             std::optional<std::uint16_t>& port_lu) {
  std::string_view port;
  if (autorite.starts_with("[")) {
    const auto fin = autorite.find(']');
    if (fin == std::string_view::npos)
      return std::nullopt;
    const std::string_view reste = autorite.substr(fin + 1);
    if (!reste.empty()) {
      if (reste.front() != ':')
        return std::nullopt;
      port = reste.substr(1);
    }
    if (!port_lisible(port, port_lu))
      return std::nullopt;
    const std::string_view litteral = autorite.substr(1, fin - 1);
    // The zone separator is a percent sign, itself written %25 in an address. "[fe80::1%25eth0]"
    // gives the host "fe80::1%eth0", without brackets; an empty zone name is refused.
    const auto zone = litteral.find("%25");
    if (!ipv6_lisible(litteral.substr(0, zone)))
      return std::nullopt;
    if (zone == std::string_view::npos)
      return std::string(litteral);
    auto nom_de_zone = decoder_en_texte(litteral.substr(zone + 3));
    if (!nom_de_zone || nom_de_zone->empty())
      return std::nullopt;
    return std::string(litteral.substr(0, zone)) + "%" + *nom_de_zone;
  }
  // The split comes before decoding, so an encoded colon cannot start a port. A second plain colon
  // falls into the port text and port_lisible refuses it, which is why IPv6 needs its brackets.
  const auto deux_points = autorite.find(':');
  if (deux_points != std::string_view::npos) {
    port = autorite.substr(deux_points + 1);
    autorite = autorite.substr(0, deux_points);
  }
  if (!port_lisible(port, port_lu))
    return std::nullopt;
  auto hote = decoder_en_texte(autorite);
  if (!hote)
    return std::nullopt;
  // Un nom international ne porte ni espace ni caractère de commande.
  const bool international =
      std::ranges::any_of(*hote, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (international && std::ranges::any_of(*hote, [](char c) {
        const auto octet = static_cast<unsigned char>(c);
        return octet <= 0x20 || octet == 0x7F;
      })) {
    return std::nullopt;
  }
  return hote;
}

// Les cinq parties d'une référence (RFC 3986, annexe B), sans rien décoder.
struct Parties {
  std::optional<std::string_view> schema;
  std::optional<std::string_view> autorite;
  std::string_view chemin;
  std::optional<std::string_view> requete;
};

Parties decouper_reference(std::string_view texte) {
  Parties p;
  // The fragment is dropped here, so a resolved address carries none, whether it came from the
  // base or from the reference.
  texte = texte.substr(0, texte.find('#'));
  std::size_t i = 0;
  while (i < texte.size() &&
         (est_lettre(texte[i]) || (i > 0 && (est_chiffre(texte[i]) || texte[i] == '+' ||
                                             texte[i] == '-' || texte[i] == '.')))) {
    ++i;
  }
  // The leading name is a scheme only if a colon follows directly. In "a/b:c" the scan stops at
  // the slash, so the whole text is a path.
  if (i > 0 && i < texte.size() && texte[i] == ':') {
    p.schema = texte.substr(0, i);
    texte.remove_prefix(i + 1);
  }
  if (texte.starts_with("//")) {
    texte.remove_prefix(2);
    const auto fin = texte.find_first_of("/?");
    p.autorite = texte.substr(0, fin);
    texte.remove_prefix(p.autorite->size());
  }
  const auto point_d_interrogation = texte.find('?');
  p.chemin = texte.substr(0, point_d_interrogation);
  if (point_d_interrogation != std::string_view::npos)
    p.requete = texte.substr(point_d_interrogation + 1);
  return p;
}

std::string recomposer(std::string_view schema, std::optional<std::string_view> autorite,
                       std::string_view chemin, std::optional<std::string_view> requete) {
  std::string sortie(schema);
  sortie += ':';
  if (autorite)
    sortie.append("//").append(*autorite);
  sortie.append(chemin);
  if (requete)
    sortie.append("?").append(*requete);
  return sortie;
}

}  // namespace

std::optional<AdresseLue> lire_adresse(std::string_view adresse, LectureDuChemin lecture) {
  // Anything from the first null byte onwards is ignored.
  adresse = adresse.substr(0, adresse.find('\0'));
  // Le schéma : une lettre, puis lettres, chiffres, « + », « - » ou « . », jusqu'aux deux-points.
  std::size_t i = 0;
  while (i < adresse.size() &&
         (est_lettre(adresse[i]) || (i > 0 && (est_chiffre(adresse[i]) || adresse[i] == '+' ||
                                               adresse[i] == '-' || adresse[i] == '.')))) {
    ++i;
  }
  if (i == 0 || i >= adresse.size() || adresse[i] != ':')
    return std::nullopt;
  AdresseLue lue;
  // Schemes ignore case, so they are stored in lowercase and callers can compare them directly.
  for (const char c : adresse.substr(0, i))
    lue.schema += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::string_view reste = adresse.substr(i + 1);

  if (reste.starts_with("//")) {
    reste.remove_prefix(2);
    const auto fin = reste.find_first_of("/?#");
    std::string_view autorite = reste.substr(0, fin);
    reste.remove_prefix(autorite.size());
    const auto arobase = autorite.find('@');
    if (arobase != std::string_view::npos) {
      if (!decoder_en_texte(autorite.substr(0, arobase)))
        return std::nullopt;
      autorite.remove_prefix(arobase + 1);
    }
    lue.hote = lire_hote_et_port(autorite, lue.port);
    if (!lue.hote)
      return std::nullopt;
  }

  const auto fin_du_chemin = reste.find_first_of("?#");
  const std::string_view chemin = reste.substr(0, fin_du_chemin);
  reste.remove_prefix(chemin.size());
  if (reste.starts_with("?")) {
    const auto diese = reste.find('#');
    // The view starts after the question mark, so its length is one less than the position of the
    // hash. In "?a=1#f" the hash is at 4 and 3 characters, "a=1", are checked.
    if (!decoder_en_texte(reste.substr(1, diese == std::string_view::npos ? diese : diese - 1)))
      return std::nullopt;
    reste.remove_prefix(diese == std::string_view::npos ? reste.size() : diese);
  }
  if (reste.starts_with("#") && !decoder_en_texte(reste.substr(1)))
    return std::nullopt;

  if (lecture == LectureDuChemin::decode) {
    auto decode = decoder_en_texte(chemin);
    if (!decode)
      return std::nullopt;
    // Dots are removed after decoding, so encoded ones count too: "/a/%2e%2e/b" becomes "/a/../b",
    // then "/b".
    lue.chemin = retirer_les_points(*decode);
  } else {
    // Only unreserved characters are decoded. "%41" becomes "A", while "%2F" stays encoded and so
    // does not create a new segment.
    auto normalise = decoder(chemin, [](char octet) { return !non_reserve(octet); });
    if (!normalise)
      return std::nullopt;
    lue.chemin = retirer_les_points(*normalise);
  }
  return lue;
}

std::optional<std::string> decoder_le_chemin(std::string_view chemin) {
  auto decode = decoder_tout(chemin);
  if (!decode)
    return std::nullopt;
  // Une barre ou un nul codés ne désignent rien ; une barre en clair sépare les dossiers.
  std::size_t barres = 0;
  for (const char c : chemin)
    barres += c == '/' ? 1 : 0;
  std::size_t barres_decodees = 0;
  for (const char c : *decode) {
    if (c == '\0')
      return std::nullopt;
    barres_decodees += c == '/' ? 1 : 0;
  }
  // More slashes after decoding means one was encoded inside a name. "a/b%20c" has 1 and 1 and
  // gives "a/b c"; "a%2Fb" has 0 and 1 and gives nothing.
  if (barres_decodees != barres)
    return std::nullopt;
  return decode;
}

bool adresse_ouvrable(std::string_view adresse) {
  // Une adresse bien formée n'a ni espace ni caractère de commande ; la lecture en laisserait
  // passer dans le nom d'hôte.
  for (const char c : adresse) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= 0x20 || octet == 0x7F)
      return false;
  }
  const auto lue = lire_adresse(adresse, LectureDuChemin::decode);
  return lue && (lue->schema == "http" || lue->schema == "https") && lue->hote &&
         !lue->hote->empty();
}

}  // namespace brisel

namespace brisel {

std::optional<std::string> resoudre_reference(std::string_view base, std::string_view reference) {
  const Parties b = decouper_reference(base);
  // A base without a scheme is not absolute, so nothing can be resolved against it, even a
  // reference that is complete by itself.
  if (!b.schema)
    return std::nullopt;
  const Parties r = decouper_reference(reference);
  if (r.schema)
    return recomposer(*r.schema, r.autorite, retirer_les_points(r.chemin), r.requete);
  if (r.autorite)
    return recomposer(*b.schema, r.autorite, retirer_les_points(r.chemin), r.requete);
  if (r.chemin.empty())
    return recomposer(*b.schema, b.autorite, b.chemin, r.requete ? r.requete : b.requete);
  if (r.chemin.starts_with("/"))
    return recomposer(*b.schema, b.autorite, retirer_les_points(r.chemin), r.requete);
  // Fusion : le chemin de la base jusqu'à sa dernière barre, puis la référence.
  std::string fusion;
  if (b.autorite && b.chemin.empty()) {
    fusion = "/";
  } else {
    const auto barre = b.chemin.rfind('/');
    if (barre != std::string_view::npos)
      fusion = b.chemin.substr(0, barre + 1);
  }
  // With the base path "/a/b" and the reference "../c", the merge gives "/a/../c", which
  // retirer_les_points reduces to "/c".
  fusion.append(r.chemin);
  return recomposer(*b.schema, b.autorite, retirer_les_points(fusion), r.requete);
}

std::optional<OrigineHttp> origine_http(std::string_view adresse) {
  auto lue = lire_adresse(adresse, LectureDuChemin::code);
  if (!lue || (lue->schema != "http" && lue->schema != "https") || !lue->hote ||
      lue->hote->empty()) {
    return std::nullopt;
  }
  OrigineHttp origine{.schema = lue->schema, .hote = std::move(*lue->hote)};
  // Host names ignore ASCII case, so "Exemple.fr" and "exemple.fr" give the same origin; bytes
  // outside A to Z are left as they are.
  for (char& c : origine.hote)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  origine.port = lue->port ? *lue->port : (origine.schema == "https" ? 443 : 80);
  return origine;
}

}  // namespace brisel
