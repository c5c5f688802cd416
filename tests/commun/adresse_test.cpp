// Le module d'adresses commun au client HTTP et à la coquille : résolution d'une référence
// contre une base (les exemples de la RFC 3986 et ce que Location donne en pratique) et origine
// d'une adresse http ou https.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commun/adresse.hpp"

namespace brisel {
namespace {

TEST(Adresse, ResoutUneReferenceContreSaBase) {
  struct Cas {
    const char* reference;
    std::optional<std::string> attendue;
  };
  // The base has path /b/c/d;p and query q. A relative path replaces only the last segment, so "g"
  // gives /b/c/g, while an empty reference keeps both path and query. Fragments are dropped from
  // the result. Climbing stops at the root: from /b/c/, "../../../g" has only two levels to remove
  // and gives /g.
  const std::string base = "http://a/b/c/d;p?q";
  const Cas cas[] = {
      {.reference = "g:h", .attendue = "g:h"},
      {.reference = "g", .attendue = "http://a/b/c/g"},
      {.reference = "./g", .attendue = "http://a/b/c/g"},
      {.reference = "g/", .attendue = "http://a/b/c/g/"},
      {.reference = "/g", .attendue = "http://a/g"},
      {.reference = "//g", .attendue = "http://g"},
      {.reference = "?y", .attendue = "http://a/b/c/d;p?y"},
      {.reference = "g?y", .attendue = "http://a/b/c/g?y"},
      {.reference = "#s", .attendue = "http://a/b/c/d;p?q"},
      {.reference = "g#s", .attendue = "http://a/b/c/g"},
      {.reference = "", .attendue = "http://a/b/c/d;p?q"},
      {.reference = ".", .attendue = "http://a/b/c/"},
      {.reference = "..", .attendue = "http://a/b/"},
      {.reference = "../g", .attendue = "http://a/b/g"},
      {.reference = "../../../g", .attendue = "http://a/g"},
      {.reference = "/./g", .attendue = "http://a/g"},
      {.reference = "g/../h", .attendue = "http://a/b/c/h"},
      {.reference = "https://ailleurs:8443/x/../y", .attendue = "https://ailleurs:8443/y"},
      {.reference = "http://127.0.0.1:9/jeu/m.json", .attendue = "http://127.0.0.1:9/jeu/m.json"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resoudre_reference(base, c.reference), c.attendue);
  }
  // A base without a path still needs a slash between host and reference, otherwise "x" would
  // extend the host name.
  EXPECT_EQ(resoudre_reference("https://h", "x"), "https://h/x");
  // Sans schéma, la base n'est pas une adresse absolue : rien à résoudre.
  EXPECT_EQ(resoudre_reference("//h/x", "y"), std::nullopt);
}

TEST(Adresse, OrigineDUneAdresseHttp) {
  struct Cas {
    const char* adresse;
    std::optional<OrigineHttp> attendue;
  };
  // Equal origins must compare equal however they were written, so scheme and host are lowercased,
  // the default port is filled in (443 for https, 80 for http) and the brackets of an IPv6 host
  // are removed. There is no origin without a scheme, with a scheme other than http or https, with
  // an empty host, or with a port above 65535 such as 99999.
  const Cas cas[] = {
      {.adresse = "https://Brisel.FR/jeu/", .attendue = OrigineHttp{"https", "brisel.fr", 443}},
      {.adresse = "HTTP://brisel.fr:8080", .attendue = OrigineHttp{"http", "brisel.fr", 8080}},
      {.adresse = "http://brisel.fr/", .attendue = OrigineHttp{"http", "brisel.fr", 80}},
      {.adresse = "https://[::1]:8443/x", .attendue = OrigineHttp{"https", "::1", 8443}},
      {.adresse = "https://brisel.fr:443/", .attendue = OrigineHttp{"https", "brisel.fr", 443}},
      {.adresse = "brisel.fr/jeu/manifeste.json", .attendue = std::nullopt},
      {.adresse = "//brisel.fr/jeu/", .attendue = std::nullopt},
      {.adresse = "ftp://brisel.fr/", .attendue = std::nullopt},
      {.adresse = "https:///sans-hote", .attendue = std::nullopt},
      {.adresse = "https://brisel.fr:99999/", .attendue = std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(origine_http(c.adresse), c.attendue);
  }
}

}  // namespace
}  // namespace brisel
