#include "commun/json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace brisel::json {

std::expected<Json, std::string> lire(std::string_view texte, Doublons doublons) {
  // nlohmann saute en silence une marque d'ordre des octets : on la refuse avant lui.
  if (texte.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("marque d'ordre des octets interdite en tête du document");
  }
  std::vector<std::set<std::string>> cles_par_objet;
  std::string cle_en_double;
  auto surveiller = [&](int, Json::parse_event_t evenement, Json& valeur) {
    switch (evenement) {
      case Json::parse_event_t::object_start:
        cles_par_objet.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!cles_par_objet.empty()) cles_par_objet.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!cles_par_objet.empty() && !cles_par_objet.back().insert(valeur.get<std::string>()).second &&
            cle_en_double.empty()) {
          cle_en_double = valeur.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json valeur = Json::parse(texte.begin(), texte.end(), surveiller, true, false);
    if (doublons == Doublons::refuses && !cle_en_double.empty()) {
      return std::unexpected("clé en double : \"" + cle_en_double + "\"");
    }
    return valeur;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("JSON invalide : ") + e.what());
  }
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

// Un entier écrit sans fraction ni exposant, lu sur 128 bits pour comparer aux bornes.
std::expected<__int128, std::string> entier(const Json& valeur) {
  if (valeur.is_number_unsigned()) return static_cast<__int128>(valeur.get<std::uint64_t>());
  if (valeur.is_number_integer()) return static_cast<__int128>(valeur.get<std::int64_t>());
  return std::unexpected("entier attendu, trouvé " + nom_du_type(valeur));
}

template <typename T>
std::expected<T, std::string> entier_borne(const Json& valeur) {
  auto lu = entier(valeur);
  if (!lu) return std::unexpected(lu.error());
  if (*lu < static_cast<__int128>(std::numeric_limits<T>::min()) ||
      *lu > static_cast<__int128>(std::numeric_limits<T>::max())) {
    return std::unexpected("entier hors des bornes " + std::to_string(std::numeric_limits<T>::min()) +
                           " à " + std::to_string(std::numeric_limits<T>::max()));
  }
  return static_cast<T>(*lu);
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
  if (!valeur.is_string()) return std::unexpected("texte attendu, trouvé " + nom_du_type(valeur));
  return valeur.get<std::string>();
}

std::expected<bool, std::string> en_booleen(const Json& valeur) {
  if (!valeur.is_boolean()) return std::unexpected("booléen attendu, trouvé " + nom_du_type(valeur));
  return valeur.get<bool>();
}

}  // namespace brisel::json
