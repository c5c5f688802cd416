#pragma once
// Le propriétaire d'un fichier ou d'un dossier ouvert (interne à windows/).

#include <windows.h>

#include <expected>

#include "plateforme/erreur.hpp"
#include "plateforme/proprietaire.hpp"

namespace brisel::plateforme::windows {

// Compare le SID propriétaire de l'entrée à l'utilisateur du jeton du processus, ou au
// propriétaire que ce jeton donne à ce qu'il crée (les Administrateurs, pour un processus
// élevé). Un volume qui ne garde pas de listes d'accès (FAT, exFAT) compte comme à l'utilisateur.
[[nodiscard]] std::expected<Proprietaire, Erreur> proprietaire_de_poignee(HANDLE poignee);

}  // namespace brisel::plateforme::windows
