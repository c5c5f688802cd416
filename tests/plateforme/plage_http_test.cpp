// La lecture d'un Content-Range : seule la forme exacte d'un intervalle cohérent est prise ;
// tout le reste fait repartir une reprise de zéro.

#include <gtest/gtest.h>

#include <optional>

#include "plateforme/http.hpp"

namespace brisel {
namespace {

using plateforme::PlageHttp;

TEST(PlageHttp, SeuleLaFormeExacteDUnIntervalleCoherentEstPrise) {
  struct Cas {
    const char* texte;
    std::optional<PlageHttp> attendu;
  };
  const Cas cas[] = {
      {"bytes 100-999/1000", PlageHttp{100, 999, 1000}},
      {"BYTES 0-0/1", PlageHttp{0, 0, 1}},
      {"bytes 5-9/*", PlageHttp{5, 9, std::nullopt}},
      {"bytes 100-1000/1000", std::nullopt},  // la fin atteint le total
      {"bytes 10-9/1000", std::nullopt},      // la fin précède le début
      {"bytes */1000", std::nullopt},         // la forme d'un refus (416)
      {"bytes 1-2", std::nullopt},
      {"octets 1-2/3", std::nullopt},
      {"bytes  1-2/3", std::nullopt},
      {"bytes -1-2/3", std::nullopt},
      {"bytes 1-2/3x", std::nullopt},
      {"bytes 99999999999999999999-1/3", std::nullopt},  // au-delà de 64 bits
      {"", std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(plateforme::lire_plage_http(c.texte), c.attendu);
  }
}

}  // namespace
}  // namespace brisel
