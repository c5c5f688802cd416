#include "mise_a_jour_du_launcher/flux_du_launcher.hpp"

#include <array>

#include "commun/json.hpp"

namespace brisel {
namespace {

#ifdef _WIN32
// Ce launcher s'installe par un installateur NSIS.
constexpr std::array<std::string_view, 2> cibles = {"windows-x86_64-nsis", "windows-x86_64"};
#else
constexpr std::array<std::string_view, 1> cibles = {"linux-x86_64"};
#endif

// Un membre facultatif : absent ou null, rien.
const Json* membre(const Json& objet, std::string_view cle) {
  const auto trouve = objet.find(cle);
  if (trouve == objet.end() || trouve->is_null())
    return nullptr;
  return &*trouve;
}

std::expected<std::string, std::string> texte_requis(const Json& objet, std::string_view cle,
                                                     std::string_view ou) {
  const Json* valeur = membre(objet, cle);
  if (valeur == nullptr)
    return std::unexpected("« " + std::string(cle) + " » manquant " + std::string(ou));
  if (!valeur->is_string())
    return std::unexpected("« " + std::string(cle) + " » n'est pas un texte " + std::string(ou));
  return valeur->get<std::string>();
}

int nombre(std::string_view t, std::size_t debut, std::size_t longueur) {
  int n = 0;
  for (std::size_t i = debut; i < debut + longueur; ++i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9')
      return -1;
    n = n * 10 + (t[i] - '0');
  }
  return n;
}

}  // namespace

std::span<const std::string_view> cibles_du_launcher() {
  return cibles;
}

bool date_rfc3339_valide(std::string_view t) {
  // AAAA-MM-JJTHH:MM:SS[.f+](Z|±HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':') {
    return false;
  }
  const int annee = nombre(t, 0, 4), mois = nombre(t, 5, 2), jour = nombre(t, 8, 2);
  const int heure = nombre(t, 11, 2), minute = nombre(t, 14, 2), seconde = nombre(t, 17, 2);
  if (annee < 0 || mois < 1 || mois > 12 || jour < 1 || heure < 0 || heure > 23 || minute < 0 ||
      minute > 59 || seconde < 0 || seconde > 60) {
    return false;
  }
  const bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
  constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (jour > jours[mois - 1] + (mois == 2 && bissextile ? 1 : 0))
    return false;
  std::size_t i = 19;
  if (t[i] == '.') {
    const std::size_t debut = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
      ++i;
    if (i == debut)
      return false;
  }
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z'))
    return i + 1 == t.size();
  if (i + 6 != t.size() || (t[i] != '+' && t[i] != '-') || t[i + 3] != ':')
    return false;
  const int dh = nombre(t, i + 1, 2), dm = nombre(t, i + 4, 2);
  return dh >= 0 && dh <= 23 && dm >= 0 && dm <= 59;
}

std::expected<MiseAJourOfferte, std::string> lire_le_flux(
    std::string_view texte, std::span<const std::string_view> cibles_cherchees) {
  auto lu = json::lire(texte);
  if (!lu)
    return std::unexpected("flux illisible : " + lu.error());
  const Json& flux = *lu;
  if (!flux.is_object())
    return std::unexpected("flux illisible : un objet est attendu");
  MiseAJourOfferte offre;
  auto version = texte_requis(flux, "version", "dans le flux");
  if (!version)
    return std::unexpected(version.error());
  auto semantique = lire_version_semantique(*version);
  if (!semantique)
    return std::unexpected("version illisible dans le flux : " + *version);
  offre.version_texte = std::move(*version);
  offre.version = std::move(*semantique);
  if (const Json* notes = membre(flux, "notes")) {
    if (!notes->is_string())
      return std::unexpected(std::string("« notes » n'est pas un texte dans le flux"));
    offre.notes = notes->get<std::string>();
  }
  if (const Json* date = membre(flux, "pub_date")) {
    if (!date->is_string() || !date_rfc3339_valide(date->get_ref<const std::string&>()))
      return std::unexpected(std::string("« pub_date » illisible dans le flux"));
  }
  const Json* entree = &flux;
  if (!cibles_cherchees.empty())
    offre.cle = std::string(cibles_cherchees.front());
  if (const Json* plateformes = membre(flux, "platforms")) {
    if (!plateformes->is_object())
      return std::unexpected(std::string("« platforms » n'est pas un objet dans le flux"));
    entree = nullptr;
    for (const auto cible : cibles_cherchees) {
      if (const Json* trouvee = membre(*plateformes, cible)) {
        entree = trouvee;
        offre.cle = std::string(cible);
        break;
      }
    }
    if (entree == nullptr || !entree->is_object())
      return std::unexpected(std::string("aucun paquet pour cette plateforme dans le flux"));
  }
  auto url = texte_requis(*entree, "url", "pour cette plateforme");
  if (!url)
    return std::unexpected(url.error());
  auto signature = texte_requis(*entree, "signature", "pour cette plateforme");
  if (!signature)
    return std::unexpected(signature.error());
  offre.url = std::move(*url);
  offre.signature = std::move(*signature);
  return offre;
}

}  // namespace brisel
