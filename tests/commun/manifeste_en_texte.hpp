#pragma once
// Un manifeste lu depuis son texte par les deux étapes du launcher : la lecture stricte du JSON
// (clés en double refusées), puis les clés et leurs types. Le launcher les enchaîne sur le
// corps reçu ; les essais, sur les textes qu'ils écrivent ou que l'outil de publication écrit.

#include <expected>
#include <string>
#include <string_view>

#include "commun/json.hpp"
#include "mise_a_jour/manifeste.hpp"

namespace brisel::essai {

inline std::expected<Manifeste, std::string> lire_le_manifeste(std::string_view texte) {
  auto valeur = json::lire(texte);
  if (!valeur)
    return std::unexpected(std::move(valeur.error()));
  return manifeste_depuis_json(*valeur);
}

}  // namespace brisel::essai
