#pragma once
// La lecture d'une clé typée d'un objet JSON, la même pour tout le coeur. Chaque lecteur
// garde ses propres messages : l'erreur dit si la clé manque ou si sa valeur n'a pas le bon
// type, avec la raison du lecteur typé de json.hpp ; `message` donne la forme commune
// « clé « nom » : raison ».

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commun/json.hpp"

namespace brisel::json {

// Lecture typée d'une valeur déjà analysée, par son type C++ : std::string, bool,
// std::uint32_t, std::uint64_t ou std::int64_t.
template <typename T>
[[nodiscard]] std::expected<T, std::string> en(const Json& valeur);
template <>
[[nodiscard]] std::expected<std::string, std::string> en<std::string>(const Json& valeur);
template <>
[[nodiscard]] std::expected<bool, std::string> en<bool>(const Json& valeur);
template <>
[[nodiscard]] std::expected<std::uint32_t, std::string> en<std::uint32_t>(const Json& valeur);
template <>
[[nodiscard]] std::expected<std::uint64_t, std::string> en<std::uint64_t>(const Json& valeur);
template <>
[[nodiscard]] std::expected<std::int64_t, std::string> en<std::int64_t>(const Json& valeur);

struct ErreurDeCle {
  enum class Genre { manquante, mal_typee };
  Genre genre;
  std::string cle;
  std::string raison;  // pour une valeur mal typée : la raison du lecteur typé

  // « clé « cle » manquante » + ou, ou « clé « cle » » + ou + « : raison ».
  [[nodiscard]] std::string message(std::string_view ou = "") const;
};

// La valeur de la clé `nom`, ou rien quand la clé manque ou que `objet` n'est pas un objet.
[[nodiscard]] const Json* trouver(const Json& objet, std::string_view nom);

// La clé `nom` de l'objet, lue comme un T. Une valeur qui n'est pas un objet n'a aucune clé.
template <typename T>
[[nodiscard]] std::expected<T, ErreurDeCle> cle(const Json& objet, std::string_view nom) {
  const Json* valeur = trouver(objet, nom);
  if (!valeur)
    return std::unexpected(ErreurDeCle{ErreurDeCle::Genre::manquante, std::string(nom), {}});
  auto lu = en<T>(*valeur);
  if (!lu) {
    return std::unexpected(
        ErreurDeCle{ErreurDeCle::Genre::mal_typee, std::string(nom), std::move(lu.error())});
  }
  return std::move(*lu);
}

// Une clé facultative : absente ou null, elle ne donne rien ; présente, elle doit avoir le
// bon type. L'erreur est alors celle d'une valeur mal typée.
template <typename T>
[[nodiscard]] std::expected<std::optional<T>, ErreurDeCle> cle_facultative(const Json& objet,
                                                                           std::string_view nom) {
  const Json* valeur = trouver(objet, nom);
  if (!valeur || valeur->is_null())
    return std::optional<T>{};
  auto lu = en<T>(*valeur);
  if (!lu) {
    return std::unexpected(
        ErreurDeCle{ErreurDeCle::Genre::mal_typee, std::string(nom), std::move(lu.error())});
  }
  return std::optional<T>{std::move(*lu)};
}

}  // namespace brisel::json
