#pragma once
// Le seul lieu où le launcher démarre un fil. Chaque fil porte un nom que le système montre
// (débogueur, `top -H`, rapports de plantage) : on sait qui tourne et pour quoi.
//
// Appelable de n'importe quel fil.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace brisel::plateforme {

// Donne au fil appelant ce nom, tronqué à ce que le système garde (15 octets sous Linux).
// Sans effet là où le système n'a pas de nom de fil.
void nommer_ce_fil(std::string_view nom);

// Démarre `corps` sur un fil neuf qui porte `nom`. `Fil` est std::thread (à joindre ou
// détacher par l'appelant) ou std::jthread (joint à sa destruction).
template <typename Fil = std::thread>
[[nodiscard]] Fil demarrer_un_fil(std::string nom, std::function<void()> corps) {
  return Fil([nom = std::move(nom), corps = std::move(corps)] {
    nommer_ce_fil(nom);
    corps();
  });
}

}  // namespace brisel::plateforme
