#include "reseau/etat_des_serveurs.hpp"

#include "reseau/lire_json.hpp"

namespace brisel {
namespace {

// Null ou absent laisse le champ vide ; sinon la valeur doit être du bon type.
template <typename T, typename Lecture>
std::expected<void, std::string> lire_facultatif(const Json& document, const char* cle,
                                                 std::optional<T>& champ, Lecture lecture) {
  const auto trouve = document.find(cle);
  if (trouve == document.end() || trouve->is_null())
    return {};
  auto lu = lecture(*trouve);
  if (!lu)
    return std::unexpected("clé « " + std::string(cle) + " » : " + lu.error());
  champ = std::move(*lu);
  return {};
}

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
  if (const auto trouve = document.find("en_ligne"); trouve != document.end()) {
    auto lu = json::en_booleen(*trouve);
    if (!lu)
      return std::unexpected("clé « en_ligne » : " + lu.error());
    etat.en_ligne = *lu;
  }
  for (auto lu : {
           lire_facultatif(document, "joueurs", etat.joueurs, json::en_u32),
           lire_facultatif(document, "version", etat.version, json::en_texte),
           lire_facultatif(document, "message", etat.message, json::en_texte),
           lire_facultatif(document, "version_du_jeu", etat.version_du_jeu, json::en_texte),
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
