// Les fichiers d'essais d'intégration que ce système ne construit pas, annoncés sautés.

#include "essais_ecartes.hpp"
