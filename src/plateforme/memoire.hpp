#pragma once
// La mémoire du processus : ce que le système peut fournir d'un coup plutôt que page par page.

#include <cstddef>

namespace brisel::plateforme {

// Demande au système les pages d'une zone que l'appelant va remplir en entier (un document de
// taille connue) : chaque page touchée pour la première fois coûterait sinon une interruption.
// Un simple conseil, sans effet sur le contenu, ni là où le système ne le permet pas.
void preparer_les_pages(void* debut, std::size_t taille);

}  // namespace brisel::plateforme
