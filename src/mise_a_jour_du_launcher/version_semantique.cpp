/*
 * Reads version texts strictly and ranks two parsed versions. The reader peels the text from its
 * right end, first the build part after the plus, then the pre-release after the hyphen, then the
 * three core numbers, and returns nothing as soon as a part breaks a rule. Numbers stay text from
 * end to end, so the ordering is only right for values whose leading zeros the reader has already
 * refused.
 */
#include "mise_a_jour_du_launcher/version_semantique.hpp"

#include <algorithm>

namespace brisel {
namespace {

bool chiffres(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool nombre(std::string_view t) {
  return chiffres(t) && (t.size() == 1 || t[0] != '0');
}

bool identifiant(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// An empty text, or a leading, doubled or final dot, yields an empty part rather than being
// skipped: "1." gives "1" and "". The callers' checks then refuse it.
std::vector<std::string> decouper(std::string_view t) {
  std::vector<std::string> parties;
  std::size_t debut = 0;
  for (;;) {
    const auto point = t.find('.', debut);
    parties.emplace_back(t.substr(debut, point == t.npos ? t.npos : point - debut));
    if (point == t.npos)
      return parties;
    debut = point + 1;
  }
}

// Deux nombres sans zéro de tête : le plus long est le plus grand.
std::strong_ordering comparer_les_nombres(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return a.size() <=> b.size();
  // At equal length, character order is numeric order: "19" comes before "21" here, while "9"
  // against "10" was settled by length.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<VersionSemantique> lire_version_semantique(std::string_view texte) {
  VersionSemantique v;
  // The plus is cut first because build identifiers may hold hyphens: in "1.0.0+a-b" the hyphen
  // must not open a pre-release.
  const auto plus = texte.find('+');
  if (plus != texte.npos) {
    const auto construction = texte.substr(plus + 1);
    for (const auto& p : decouper(construction))
      if (!identifiant(p))
        return std::nullopt;
    v.construction = std::string(construction);
    texte = texte.substr(0, plus);
  }
  const auto tiret = texte.find('-');
  if (tiret != texte.npos) {
    v.pre_version = decouper(texte.substr(tiret + 1));
    for (const auto& p : v.pre_version) {
      // Only all-digit identifiers are held to the leading zero rule: "1.0.0-01" is refused,
      // "1.0.0-01a" is accepted.
      if (!identifiant(p) || (chiffres(p) && !nombre(p)))
        return std::nullopt;
    }
    texte = texte.substr(0, tiret);
  }
  const auto noyau = decouper(texte);
  if (noyau.size() != 3 || !nombre(noyau[0]) || !nombre(noyau[1]) || !nombre(noyau[2]))
    return std::nullopt;
  v.majeure = noyau[0];
  v.mineure = noyau[1];
  v.correctif = noyau[2];
  return v;
}

std::strong_ordering comparer_les_versions(const VersionSemantique& a, const VersionSemantique& b) {
  for (const auto& [x, y] : {std::pair{&a.majeure, &b.majeure}, std::pair{&a.mineure, &b.mineure},
                             std::pair{&a.correctif, &b.correctif}}) {
    if (const auto c = comparer_les_nombres(*x, *y); c != 0)
      return c;
  }
  // Une version sans pré-version passe avant toutes celles qui en ont une.
  if (a.pre_version.empty() || b.pre_version.empty())
    return a.pre_version.empty() <=> b.pre_version.empty();
  const std::size_t commun = std::min(a.pre_version.size(), b.pre_version.size());
  for (std::size_t i = 0; i < commun; ++i) {
    const auto& x = a.pre_version[i];
    const auto& y = b.pre_version[i];
    const bool nx = chiffres(x);
    const bool ny = chiffres(y);
    // Numérique contre numérique : en nombre ; un numérique passe avant un alphanumérique ;
    // sinon l'ordre ASCII.
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny)
      c = comparer_les_nombres(x, y);
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x.compare(y) <=> 0;
    if (c != 0)
      return c;
  }
  // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-a" comes before
  // "1.0.0-a.1".
  return a.pre_version.size() <=> b.pre_version.size();
}

}  // namespace brisel
