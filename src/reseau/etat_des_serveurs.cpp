#include "reseau/etat_des_serveurs.hpp"

#include "commun/table_de_champs.hpp"
#include "reseau/lire_json.hpp"

namespace brisel {
namespace {

// La description de l'état : elle seule mène sa lecture, du texte publié comme d'une valeur.
// Toutes les clés sont facultatives ; null vaut l'absence, sauf pour `en_ligne`.
constexpr auto facultative = json::Presence::facultative;
constexpr json::Champ champs_de_l_etat[] = {
    json::champ::booleen<&EtatDesServeurs::en_ligne>("en_ligne", facultative),
    json::champ::entier<&EtatDesServeurs::joueurs>("joueurs", facultative),
    json::champ::texte<&EtatDesServeurs::version>("version", facultative),
    json::champ::texte<&EtatDesServeurs::message>("message", facultative),
    json::champ::texte<&EtatDesServeurs::version_du_jeu>("version_du_jeu", facultative),
};
// Une clé répétée garde sa dernière valeur, comme le lit la page.
constexpr json::TableDeChamps table_de_l_etat{champs_de_l_etat, json::Doublons::dernier_gagne};

// Writing null for an empty value keeps the key in the object, and lire_facultatif reads that null
// back as empty.
template <typename T>
Json ou_null(const std::optional<T>& valeur) {
  return valeur ? Json(*valeur) : Json(nullptr);
}

}  // namespace

std::expected<EtatDesServeurs, std::string> etat_depuis_json(const Json& document) {
  return json::lire_valeur<EtatDesServeurs>(document, table_de_l_etat);
}

std::expected<EtatDesServeurs, std::string> etat_depuis_texte(std::string_view texte) {
  return json::lire_texte<EtatDesServeurs>(texte, table_de_l_etat);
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
  auto document = lire_texte_distant(url, delai_de_l_etat, configuration);
  if (!document)
    return {};
  auto etat = etat_depuis_texte(*document);
  if (!etat)
    return {};
  return std::move(*etat);
}

}  // namespace brisel
