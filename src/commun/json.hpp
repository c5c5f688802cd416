#pragma once
// Lecture stricte et écriture du JSON, au-dessus de nlohmann/json.
//
// La lecture n'accepte qu'une seule valeur entourée d'espaces JSON, refuse la marque d'ordre
// des octets et, par défaut, les clés en double ; les entiers entiers sont distingués des
// nombres écrits avec une fraction ou un exposant. Les objets gardent l'ordre de leurs clés,
// ce qui permet d'écrire chaque enregistrement dans l'ordre de ses champs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisel {

using Json = nlohmann::ordered_json;

namespace json {

enum class Doublons { refuses, dernier_gagne };

// Profondeur maximale des listes et objets imbriqués d'un document lu : bien au-delà de tout
// document réel, bien en deçà de la pile, car copier, comparer, détruire ou écrire une valeur
// descend récursivement dans ses niveaux.
inline constexpr std::size_t profondeur_max = 512;

// Lit exactement une valeur JSON. L'erreur est une description française. Le temps et la
// mémoire sont linéaires en la taille du texte, quel que soit le nombre de clés d'un objet.
[[nodiscard]] std::expected<Json, std::string> lire(std::string_view texte,
                                                    Doublons doublons = Doublons::refuses);

// Écriture compacte, ou indentée de deux espaces (une clé par ligne, ": " entre clé et
// valeur, pas de saut de ligne final). Les caractères non ASCII sont écrits tels quels.
[[nodiscard]] std::string ecrire_compact(const Json& valeur);
[[nodiscard]] std::string ecrire_indente(const Json& valeur);

// Lectures typées d'une valeur déjà analysée. Les entiers doivent avoir été écrits sans
// fraction ni exposant et tenir dans le type demandé.
[[nodiscard]] std::expected<std::uint32_t, std::string> en_u32(const Json& valeur);
[[nodiscard]] std::expected<std::uint64_t, std::string> en_u64(const Json& valeur);
[[nodiscard]] std::expected<std::int64_t, std::string> en_i64(const Json& valeur);
[[nodiscard]] std::expected<std::string, std::string> en_texte(const Json& valeur);
[[nodiscard]] std::expected<bool, std::string> en_booleen(const Json& valeur);

// Nom français du type d'une valeur, pour les messages ("un texte", "null"...).
[[nodiscard]] std::string nom_du_type(const Json& valeur);

}  // namespace json
}  // namespace brisel
