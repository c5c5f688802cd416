#pragma once
// Création de processus : un programme lancé à part, que le launcher n'attend pas et ne
// surveille pas. Sous Linux, posix_spawn. Appelable depuis n'importe quel fil.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brisel::plateforme {

struct ProgrammeALancer {
  std::filesystem::path programme;           // chemin complet, jamais cherché dans PATH
  std::filesystem::path dossier_de_travail;  // vide : celui du launcher
  std::vector<std::string> arguments;        // sans le nom du programme
  // Ajoutées à l'environnement du launcher, en remplaçant une variable de même nom.
  std::vector<std::pair<std::string, std::string>> variables;
};

// Lance le programme et rend la main dès qu'il est créé ; son numéro de processus. L'enfant
// hérite des trois flux standard et de rien d'autre. Il ne laisse pas de zombie : sa fin est
// recueillie sans que l'appelant ait à s'en occuper. L'erreur est la description du système.
[[nodiscard]] std::expected<int, std::string> lancer_detache(const ProgrammeALancer& programme);

}  // namespace brisel::plateforme
