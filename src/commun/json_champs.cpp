/*
 * Maps each supported C++ type to its typed JSON reader, finds keys without throwing, and words
 * key errors; the header's templates call `trouver` first, then `en<T>` on the value found.
 */
#include "commun/json_champs.hpp"

#include "commun/guillemets.hpp"

namespace brisel::json {

template <>
std::expected<std::string, std::string> en<std::string>(const Json& valeur) {
  return en_texte(valeur);
}
template <>
std::expected<bool, std::string> en<bool>(const Json& valeur) {
  return en_booleen(valeur);
}
template <>
std::expected<std::uint32_t, std::string> en<std::uint32_t>(const Json& valeur) {
  return en_u32(valeur);
}
template <>
std::expected<std::uint64_t, std::string> en<std::uint64_t>(const Json& valeur) {
  return en_u64(valeur);
}
template <>
std::expected<std::int64_t, std::string> en<std::int64_t>(const Json& valeur) {
  return en_i64(valeur);
}

std::string ErreurDeCle::message(std::string_view ou) const {
  if (genre == Genre::manquante)
    return "clé " + texte::guillemets(cle) + " manquante" + std::string(ou);
  return "clé " + texte::guillemets(cle) + std::string(ou) + " : " + raison;
}

// The pointer aims inside `objet`: it is valid only while that object lives and is not modified. A
// key whose value is null still gives a non-null pointer.
const Json* trouver(const Json& objet, std::string_view nom) {
  if (!objet.is_object())
    return nullptr;
  const auto trouve = objet.find(nom);
  return trouve == objet.end() ? nullptr : &*trouve;
}

}  // namespace brisel::json
