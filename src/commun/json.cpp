#include "commun/json.hpp"

#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisel::json {

namespace {

// Un objet au-delà de cette taille tient ses clés dans un index : en dessous, un coup d'oeil
// sur ses clés coûte moins que le hachage.
constexpr std::size_t seuil_de_l_index = 32;

// Construit la valeur au fil de l'analyse et relève la première clé en double. Tenu à la main
// plutôt que par le rappel de nlohmann, dix fois plus lent sur un gros manifeste.
//
// Tout y est linéaire en la taille du document : une clé s'ajoute au bout des clés de son
// objet sans y être cherchée (la recherche de ordered_map est linéaire, et la faire à chaque
// clé coûtait un temps quadratique), les doublons se voient par un index des clés de l'objet.
// L'imbrication est bornée : copier, comparer ou écrire une valeur sont récursifs.
class Constructeur final : public nlohmann::json_sax<Json> {
 public:
  Json racine;
  std::optional<std::string> cle_en_double;
  bool trop_profond = false;
  std::string erreur;

  explicit Constructeur(Doublons doublons) : m_doublons(doublons) {}

  bool null() override { return placer(Json()); }
  bool boolean(bool v) override { return placer(Json(v)); }
  bool number_integer(number_integer_t v) override { return placer(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return placer(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return placer(Json(v)); }
  bool string(string_t& v) override { return placer(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return ouvrir(Json::object()); }
  bool key(string_t& cle) override {
    Cadre& cadre = m_pile.back();
    auto& cles = cadre.valeur->get_ref<Json::object_t&>();
    // Le vecteur sous-jacent : y ajouter ne cherche pas la clé, contrairement à emplace.
    auto& elements = static_cast<Json::object_t::Container&>(cles);
    std::optional<std::size_t> rang = rang_de(cadre, elements, cle);
    if (rang) {
      if (m_doublons == Doublons::refuses) {
        cle_en_double = cle;
        return false;
      }
      // La dernière valeur gagne, à la place de la première.
      m_cible = &elements[*rang].second;
      return true;
    }
    if (cadre.index)
      cadre.index->emplace(cle, elements.size());
    elements.emplace_back(std::move(cle), Json());
    if (!cadre.index && elements.size() >= seuil_de_l_index) {
      cadre.index.emplace();
      cadre.index->reserve(elements.size() * 2);
      for (std::size_t i = 0; i < elements.size(); ++i)
        cadre.index->emplace(elements[i].first, i);
    }
    m_cible = &elements.back().second;
    return true;
  }
  bool end_object() override {
    m_pile.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return ouvrir(Json::array()); }
  bool end_array() override {
    m_pile.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    erreur = e.what();
    return false;
  }

 private:
  struct Cadre {
    Json* valeur;
    // Clé -> rang dans l'objet, seulement pour les grands objets.
    std::optional<std::unordered_map<std::string, std::size_t>> index;
  };

  static std::optional<std::size_t> rang_de(const Cadre& cadre,
                                            const Json::object_t::Container& elements,
                                            const std::string& cle) {
    if (cadre.index) {
      const auto trouve = cadre.index->find(cle);
      if (trouve == cadre.index->end())
        return std::nullopt;
      return trouve->second;
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].first == cle)
        return i;
    }
    return std::nullopt;
  }

  bool ouvrir(Json conteneur) {
    if (m_pile.size() >= profondeur_max) {
      trop_profond = true;
      return false;
    }
    Json* place = placer_conteneur(std::move(conteneur));
    m_pile.push_back({place, std::nullopt});
    return true;
  }

  // Pose une valeur là où l'analyse en est, et rend son adresse. Les adresses gardées dans la
  // pile sont celles des ancêtres, que l'ajout d'un enfant ne déplace pas.
  Json* placer_conteneur(Json valeur) {
    if (m_pile.empty()) {
      racine = std::move(valeur);
      return &racine;
    }
    Json* haut = m_pile.back().valeur;
    if (haut->is_array()) {
      haut->push_back(std::move(valeur));
      return &haut->back();
    }
    *m_cible = std::move(valeur);
    return m_cible;
  }
  bool placer(Json valeur) {
    placer_conteneur(std::move(valeur));
    return true;
  }

  Doublons m_doublons;
  std::vector<Cadre> m_pile;
  Json* m_cible = nullptr;
};

}  // namespace

std::expected<Json, std::string> lire(std::string_view texte, Doublons doublons) {
  // nlohmann saute en silence une marque d'ordre des octets : on la refuse avant lui.
  if (texte.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("marque d'ordre des octets interdite en tête du document");
  }
  Constructeur constructeur(doublons);
  const bool lu = Json::sax_parse(texte.begin(), texte.end(), &constructeur,
                                  nlohmann::detail::input_format_t::json, true);
  if (constructeur.trop_profond) {
    return std::unexpected("document trop imbriqué : plus de " + std::to_string(profondeur_max) +
                           " niveaux de listes et d'objets");
  }
  if (constructeur.cle_en_double) {
    return std::unexpected("clé en double : \"" + *constructeur.cle_en_double + "\"");
  }
  if (!lu)
    return std::unexpected("JSON invalide : " + constructeur.erreur);
  // nlohmann prend un octet nul pour la fin du texte : ce qui le suit échapperait à l'analyse.
  // Dans un texte il est refusé (caractère de contrôle) : admis, il suit donc la valeur.
  if (texte.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("JSON invalide : octet nul après la valeur"));
  return std::move(constructeur.racine);
}

std::string ecrire_compact(const Json& valeur) {
  return valeur.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ecrire_indente(const Json& valeur) {
  return valeur.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string nom_du_type(const Json& valeur) {
  switch (valeur.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "un booléen";
    case Json::value_t::string:
      return "un texte";
    case Json::value_t::array:
      return "une liste";
    case Json::value_t::object:
      return "un objet";
    case Json::value_t::number_float:
      return "un nombre non entier";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "un entier";
    default:
      return "une valeur inattendue";
  }
}

namespace {

// Un entier écrit sans fraction ni exposant, comparé aux bornes du type demandé sans passer
// par un type plus large : le lecteur le rend soit non signé, soit signé et négatif.
template <typename T>
std::expected<T, std::string> entier_borne(const Json& valeur) {
  using Limites = std::numeric_limits<T>;
  bool dans_les_bornes = false;
  T resultat{};
  if (valeur.is_number_unsigned()) {
    const std::uint64_t lu = valeur.get<std::uint64_t>();
    dans_les_bornes = std::cmp_less_equal(lu, Limites::max());
    resultat = static_cast<T>(lu);
  } else if (valeur.is_number_integer()) {
    const std::int64_t lu = valeur.get<std::int64_t>();
    dans_les_bornes =
        std::cmp_greater_equal(lu, Limites::min()) && std::cmp_less_equal(lu, Limites::max());
    resultat = static_cast<T>(lu);
  } else {
    return std::unexpected("entier attendu, trouvé " + nom_du_type(valeur));
  }
  if (!dans_les_bornes) {
    return std::unexpected("entier hors des bornes " + std::to_string(Limites::min()) + " à " +
                           std::to_string(Limites::max()));
  }
  return resultat;
}

}  // namespace

std::expected<std::uint32_t, std::string> en_u32(const Json& valeur) {
  return entier_borne<std::uint32_t>(valeur);
}
std::expected<std::uint64_t, std::string> en_u64(const Json& valeur) {
  return entier_borne<std::uint64_t>(valeur);
}
std::expected<std::int64_t, std::string> en_i64(const Json& valeur) {
  return entier_borne<std::int64_t>(valeur);
}

std::expected<std::string, std::string> en_texte(const Json& valeur) {
  if (!valeur.is_string())
    return std::unexpected("texte attendu, trouvé " + nom_du_type(valeur));
  return valeur.get<std::string>();
}

std::expected<bool, std::string> en_booleen(const Json& valeur) {
  if (!valeur.is_boolean())
    return std::unexpected("booléen attendu, trouvé " + nom_du_type(valeur));
  return valeur.get<bool>();
}

}  // namespace brisel::json
