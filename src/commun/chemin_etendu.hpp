#pragma once
// La forme étendue « \\?\ » d'un chemin absolu de Windows, qui lève la limite de MAX_PATH
// (260 unités) jusqu'à 32 767 unités UTF-16. Sous cette forme, le système prend le chemin à la
// lettre : ni « / » ni « . » ni « .. » n'y sont plus compris, d'où leur résolution ici, avant.
// Pure : tenue sur toutes les plateformes. Tout est ici, sans source à lier : la plateforme
// s'en sert sans dépendre du coeur.

#include <string>
#include <string_view>
#include <vector>

namespace brisel::chemin_etendu {

// La longueur la plus grande d'un chemin sous la forme étendue, zéro final compris.
inline constexpr std::size_t longueur_max = 32'767;

// « C:\a\..\b » devient « \\?\C:\b », « \\serveur\partage\a » devient
// « \\?\UNC\serveur\partage\a » (une racine, lecteur ou partage, finit par « \ ») ; « / » se lit «
// \ », les séparateurs répétés comptent pour un, « . » disparaît, « .. » retire le nom d'avant sans
// jamais remonter au-dessus de la racine (le lecteur, ou le partage). Un chemin déjà étendu, un
// chemin de périphérique (« \\.\ »), un chemin relatif ou sans lecteur sont rendus tels quels : le
// système leur applique ses règles.
[[nodiscard]] std::wstring forme_etendue(std::wstring_view chemin);

namespace detail {

inline bool est_separateur(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Ajoute à `racine` les noms de `reste`, « . » et « .. » résolus.
inline std::wstring joindre_les_noms(std::wstring racine, std::wstring_view reste,
                                     bool separateur_final) {
  std::vector<std::wstring_view> noms;
  std::size_t debut = 0;
  while (debut <= reste.size()) {
    std::size_t fin = debut;
    while (fin < reste.size() && !est_separateur(reste[fin]))
      ++fin;
    const std::wstring_view nom = reste.substr(debut, fin - debut);
    if (nom == L"..") {
      if (!noms.empty())
        noms.pop_back();
    } else if (!nom.empty() && nom != L".") {
      noms.push_back(nom);
    }
    debut = fin + 1;
  }
  // Comme le fait le système sans la forme étendue : les points et les espaces qui finissent
  // le dernier nom tombent (« D:\Jeux. » désigne « D:\Jeux »).
  while (!noms.empty()) {
    std::wstring_view& dernier = noms.back();
    while (!dernier.empty() && (dernier.back() == L'.' || dernier.back() == L' '))
      dernier.remove_suffix(1);
    if (!dernier.empty())
      break;
    noms.pop_back();
  }
  for (std::size_t i = 0; i < noms.size(); ++i) {
    if (i > 0)
      racine += L'\\';
    racine += noms[i];
  }
  // Un séparateur de queue désigne le même dossier : il est gardé s'il était là.
  if (separateur_final && !noms.empty())
    racine += L'\\';
  return racine;
}

}  // namespace detail

inline std::wstring forme_etendue(std::wstring_view chemin) {
  using detail::est_separateur;
  // Déjà étendu, ou un périphérique : pris à la lettre par le système, rendu tel quel.
  if (chemin.starts_with(L"\\\\?\\") || chemin.starts_with(L"\\\\.\\") ||
      chemin.starts_with(L"//./") || chemin.starts_with(L"//?/"))
    return std::wstring(chemin);
  const bool separateur_final = !chemin.empty() && est_separateur(chemin.back());
  // Un lecteur : une lettre ASCII, « : », puis un séparateur.
  if (chemin.size() >= 3 &&
      ((chemin[0] >= L'A' && chemin[0] <= L'Z') || (chemin[0] >= L'a' && chemin[0] <= L'z')) &&
      chemin[1] == L':' && est_separateur(chemin[2])) {
    std::wstring racine = L"\\\\?\\";
    racine += chemin.substr(0, 2);
    racine += L'\\';
    return detail::joindre_les_noms(std::move(racine), chemin.substr(3), separateur_final);
  }
  // Un partage : deux séparateurs, le serveur, un séparateur, le partage.
  if (chemin.size() >= 2 && est_separateur(chemin[0]) && est_separateur(chemin[1])) {
    std::size_t fin_serveur = 2;
    while (fin_serveur < chemin.size() && !est_separateur(chemin[fin_serveur]))
      ++fin_serveur;
    std::size_t fin_partage = fin_serveur + 1;
    while (fin_partage < chemin.size() && !est_separateur(chemin[fin_partage]))
      ++fin_partage;
    const std::wstring_view serveur = chemin.substr(2, fin_serveur - 2);
    if (serveur.empty() || serveur == L"." || serveur == L".." || fin_serveur >= chemin.size() ||
        fin_partage == fin_serveur + 1)
      return std::wstring(chemin);
    const std::wstring_view partage = chemin.substr(fin_serveur + 1, fin_partage - fin_serveur - 1);
    if (partage == L"." || partage == L"..")
      return std::wstring(chemin);
    std::wstring racine = L"\\\\?\\UNC\\";
    racine += serveur;
    racine += L'\\';
    racine += partage;
    racine += L'\\';
    if (fin_partage >= chemin.size())
      return racine;
    return detail::joindre_les_noms(std::move(racine), chemin.substr(fin_partage + 1),
                                    separateur_final);
  }
  return std::wstring(chemin);
}

}  // namespace brisel::chemin_etendu
