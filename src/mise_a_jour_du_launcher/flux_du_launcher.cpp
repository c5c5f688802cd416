/*
 * Turns the text of the launcher's update feed into the one offer that suits this system, or into
 * a message saying why it can't be used. A field table drives the JSON reading into a structure of
 * optionals; lire_le_flux then judges the version, the date, the choice of package and finally its
 * address and signature. Since absence is kept in the optionals, a missing address under another
 * target doesn't spoil the offer. Nothing here touches the network or keeps state.
 */
#include "mise_a_jour_du_launcher/flux_du_launcher.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "commun/table_de_champs.hpp"

namespace brisel {
namespace {

#ifdef _WIN32
// Ce launcher s'installe par un installateur NSIS.
constexpr std::array<std::string_view, 2> cibles = {"windows-x86_64-nsis", "windows-x86_64"};
#else
constexpr std::array<std::string_view, 1> cibles = {"linux-x86_64"};
#endif

// Le paquet d'une cible, ou celui de la racine quand le flux n'a pas de `platforms`. Ses clés
// ne se jugent que pour la cible retenue : d'un autre type, elles valent leur absence.
struct PaquetDuFlux {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct FluxLu {
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Absence has two levels here: an empty outer optional sends lire_le_flux to the root package,
  // while an empty inner one marks a target whose value isn't an object.
  std::optional<std::vector<std::pair<std::string, std::optional<PaquetDuFlux>>>> platforms;
  PaquetDuFlux racine;
};

// Une lecture qui range le paquet de la racine dans `racine`.
constexpr auto toleree = json::Presence::toleree;
constexpr json::Champ champs_du_paquet[] = {
    json::champ::texte<&PaquetDuFlux::url>("url", toleree),
    json::champ::texte<&PaquetDuFlux::signature>("signature", toleree),
};
constexpr json::TableDeChamps table_du_paquet{champs_du_paquet};

std::optional<std::string>& url_de_la_racine(FluxLu& flux) {
  return flux.racine.url;
}
std::optional<std::string>& signature_de_la_racine(FluxLu& flux) {
  return flux.racine.signature;
}
template <auto Acces>
constexpr json::Champ texte_du_paquet_racine(std::string_view cle) {
  json::Champ c{.cle = cle, .genre = json::GenreDeChamp::texte, .presence = toleree};
  // Acces is a template argument, so the lambda captures nothing. The untyped pointer it receives
  // must designate a FluxLu, which ties these fields to table_du_flux.
  c.poser_texte = [](void* r, std::string_view v) { Acces(*static_cast<FluxLu*>(r)).emplace(v); };
  return c;
}

// La description du flux : elle seule mène sa lecture.
constexpr json::Champ champs_du_flux[] = {
    json::champ::texte<&FluxLu::version>("version", toleree),
    json::champ::texte<&FluxLu::notes>("notes"),
    json::champ::texte<&FluxLu::pub_date>("pub_date"),
    json::champ::dictionnaire<&FluxLu::platforms>("platforms", table_du_paquet),
    texte_du_paquet_racine<&url_de_la_racine>("url"),
    texte_du_paquet_racine<&signature_de_la_racine>("signature"),
};
constexpr json::TableDeChamps table_du_flux{champs_du_flux, json::Doublons::refuses};

// Le paquet de la première cible que le flux nomme (une valeur nulle ne la nomme pas), dont
// `cle_trouvee` reçoit le nom ; rien si aucune, ou si sa valeur n'est pas un objet.
const PaquetDuFlux* paquet_des_cibles(const FluxLu& flux,
                                      std::span<const std::string_view> cibles_cherchees,
                                      std::string& cle_trouvee) {
  // Targets drive the outer loop, so their order wins over the feed's: on Windows
  // "windows-x86_64-nsis" is taken even if "windows-x86_64" is listed first. The caller must have
  // checked that platforms is present.
  for (const auto cible : cibles_cherchees) {
    for (const auto& [cle, paquet] : *flux.platforms) {
      if (cle == cible) {
        cle_trouvee = std::string(cible);
        return paquet ? &*paquet : nullptr;
      }
    }
  }
  return nullptr;
}

// Reads exactly longueur ASCII digits, or gives -1 at the first other character or past the end:
// "07" gives 7, "+7" gives -1. The callers' range checks thus reject malformed fields too.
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
  // Second 60 is admitted for leap seconds.
  if (annee < 0 || mois < 1 || mois > 12 || jour < 1 || heure < 0 || heure > 23 || minute < 0 ||
      minute > 59 || seconde < 0 || seconde > 60) {
    return false;
  }
  const bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
  constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is already bounded to 1..12, so the index is valid. For 2024-02-29 the limit is 28 +
  // 1; for 1900-02-29 it stays at 28 and the date is refused.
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
  // An offset takes six characters, as in "+02:00". Testing the length first keeps t[i] and t[i +
  // 3] in bounds, even when a fraction ran to the end of the text.
  if (i + 6 != t.size() || (t[i] != '+' && t[i] != '-') || t[i + 3] != ':')
    return false;
  const int dh = nombre(t, i + 1, 2), dm = nombre(t, i + 4, 2);
  return dh >= 0 && dh <= 23 && dm >= 0 && dm <= 59;
}

std::expected<MiseAJourOfferte, std::string> lire_le_flux(
    std::string_view texte, std::span<const std::string_view> cibles_cherchees) {
  auto lu = json::lire_texte<FluxLu>(texte, table_du_flux);
  if (!lu)
    return std::unexpected("flux illisible : " + lu.error());
  const FluxLu& flux = *lu;
  if (!flux.version)
    return std::unexpected(std::string("« version » manquant ou n'est pas un texte dans le flux"));
  auto semantique = lire_version_semantique(*flux.version);
  if (!semantique)
    return std::unexpected("version illisible dans le flux : " + *flux.version);
  MiseAJourOfferte offre;
  offre.version_texte = *flux.version;
  offre.version = std::move(*semantique);
  offre.notes = flux.notes.value_or("");
  // The offer doesn't carry the date, yet an unreadable one refuses the whole feed; an absent one
  // is accepted.
  if (flux.pub_date && !date_rfc3339_valide(*flux.pub_date))
    return std::unexpected(std::string("« pub_date » illisible dans le flux"));
  const PaquetDuFlux* paquet = &flux.racine;
  if (!cibles_cherchees.empty())
    offre.cle = std::string(cibles_cherchees.front());
  if (flux.platforms) {
    // Once platforms is present the root package no longer serves, even if no target matches. The
    // key found replaces the default in offre.cle, and verifier_le_commentaire_signe later
    // requires it in the signed comment.
    paquet = paquet_des_cibles(flux, cibles_cherchees, offre.cle);
    if (paquet == nullptr)
      return std::unexpected(std::string("aucun paquet pour cette plateforme dans le flux"));
  }
  if (!paquet->url)
    return std::unexpected(
        std::string("« url » manquant ou n'est pas un texte pour cette plateforme"));
  if (!paquet->signature) {
    return std::unexpected(
        std::string("« signature » manquant ou n'est pas un texte pour cette plateforme"));
  }
  offre.url = *paquet->url;
  offre.signature = *paquet->signature;
  return offre;
}

}  // namespace brisel
