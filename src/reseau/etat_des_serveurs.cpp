/*
 * Downloads the server state, checks it strictly and converts it back to JSON. The document goes
 * through lire_json, then etat_depuis_json, and a failure in either step drops its message and
 * yields the default offline record.
 */
#include "reseau/etat_des_serveurs.hpp"

#include "commun/json_champs.hpp"
#include "reseau/lire_json.hpp"

namespace brisel {
namespace {

// Null ou absent laisse le champ vide ; sinon la valeur doit être du bon type.
template <typename T>
std::expected<void, std::string> lire_facultatif(const Json& document, const char* cle,
                                                 std::optional<T>& champ) {
  auto lu = json::cle_facultative<T>(document, cle);
  if (!lu)
    return std::unexpected(lu.error().message());
  champ = std::move(*lu);
  return {};
}

// Writing null for an empty value keeps the key in the object, and lire_facultatif reads that null
// back as empty.
template <typename T>
Json ou_null(const std::optional<T>& valeur) {
  return valeur ? Json(*valeur) : Json(nullptr);
}

}  // namespace

std::expected<EtatDesServeurs, std::string> etat_depuis_json(const Json& document) {
  if (!document.is_object()) {
    return std::unexpected("l'état des serveurs doit être un objet, pas " +
                           json::nom_du_type(document));
  }
  EtatDesServeurs etat;
  // Absent, « en_ligne » garde sa valeur par défaut ; null n'est pas un booléen.
  if (auto lu = json::cle<bool>(document, "en_ligne"); lu) {
    etat.en_ligne = *lu;
  } else if (lu.error().genre != json::ErreurDeCle::Genre::manquante) {
    // A key of the wrong type ends here: {"en_ligne": null} refuses the document, while {} is
    // accepted and stays offline.
    return std::unexpected(lu.error().message());
  }
  // The braces run all four reads, in the order written, before the loop looks at a result. With
  // several bad values the first in that order is reported, and the partly filled record is
  // discarded.
  for (auto lu : {
           lire_facultatif(document, "joueurs", etat.joueurs),
           lire_facultatif(document, "version", etat.version),
           lire_facultatif(document, "message", etat.message),
           lire_facultatif(document, "version_du_jeu", etat.version_du_jeu),
       }) {
    if (!lu)
      return std::unexpected(lu.error());
  }
  return etat;
}

Json en_json(const EtatDesServeurs& etat) {
  Json objet = Json::object();
  objet["en_ligne"] = etat.en_ligne;
  objet["joueurs"] = ou_null(etat.joueurs);
  objet["version"] = ou_null(etat.version);
  objet["message"] = ou_null(etat.message);
  objet["version_du_jeu"] = ou_null(etat.version_du_jeu);
  return objet;
}

EtatDesServeurs lire_etat_des_serveurs(std::string_view url, const Configuration& configuration) {
  auto document = lire_json(url, delai_de_l_etat, configuration);
  if (!document)
    return {};
  auto etat = etat_depuis_json(*document);
  if (!etat)
    return {};
  return std::move(*etat);
}

}  // namespace brisel
