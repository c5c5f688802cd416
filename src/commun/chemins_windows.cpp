#include "commun/chemins_windows.hpp"

namespace brisel {
namespace {

bool est_lettre_ascii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool commence_par_un_lecteur(std::string_view chemin) {
  return chemin.size() >= 2 && est_lettre_ascii(chemin[0]) && chemin[1] == ':';
}

bool commence_par_deux_separateurs(std::string_view chemin) {
  return chemin.size() >= 2 && est_separateur_windows(chemin[0]) &&
         est_separateur_windows(chemin[1]);
}

}  // namespace

std::size_t longueur_du_prefixe_windows(std::string_view chemin) {
  auto sep = [&](std::size_t k) { return k < chemin.size() && est_separateur_windows(chemin[k]); };
  if (commence_par_deux_separateurs(chemin)) {
    // Réseau : la machine puis le partage font partie du préfixe.
    std::size_t i = 2;
    for (int composant = 0; composant < 2; ++composant) {
      while (i < chemin.size() && !sep(i))
        ++i;
      if (composant == 0 && sep(i))
        ++i;
    }
    return i;
  }
  if (commence_par_un_lecteur(chemin))
    return 2;
  return 0;
}

bool est_absolu_windows(std::string_view chemin) {
  // Lecteur : une lettre, « : », puis la racine.
  if (commence_par_un_lecteur(chemin) && chemin.size() >= 3 && est_separateur_windows(chemin[2]))
    return true;
  // Réseau : deux séparateurs, un nom de machine, puis la racine. Trois séparateurs de tête
  // ne font qu'une racine sans préfixe.
  if (chemin.size() >= 4 && commence_par_deux_separateurs(chemin) &&
      !est_separateur_windows(chemin[2])) {
    return chemin.find_first_of("\\/", 2) != std::string_view::npos;
  }
  return false;
}

}  // namespace brisel
