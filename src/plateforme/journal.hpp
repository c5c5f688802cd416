#pragma once
// Le journal des diagnostics du coeur. Sous Linux, la sortie d'erreur ; un programme sans
// console (Windows) les enverra ailleurs. Appelable depuis n'importe quel fil.

#include <string_view>

namespace brisel::plateforme {

// Écrit la ligne suivie d'un saut de ligne, d'un seul tenant : deux fils qui écrivent en même
// temps ne mêlent pas leurs lignes.
void journal(std::string_view ligne);

}  // namespace brisel::plateforme
