#include "plateforme/parcours.hpp"

#include <string>
#include <vector>

#include "plateforme/entrees.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::est_absent;
using windows::etat_des_attributs;
using windows::retirer_un_fichier;

std::expected<void, EchecDeParcours> elaguer_dossier(
    const std::filesystem::path& dossier, const std::function<bool(std::string_view)>& garder) {
  // Une pile explicite de dossiers listés : ni récursion ni poignée tenue d'un niveau à l'autre.
  struct Niveau {
    std::filesystem::path relatif;
    std::vector<std::filesystem::path> noms;
    std::size_t suivant = 0;
  };
  auto echec = [](EchecDeParcours::Etape etape, std::filesystem::path chemin, Erreur erreur) {
    return std::unexpected(EchecDeParcours{etape, std::move(chemin), std::move(erreur)});
  };
  auto noms = lister_dossier(dossier);
  if (!noms)
    return echec(EchecDeParcours::Etape::lecture, dossier, noms.error());
  std::vector<Niveau> pile;
  pile.push_back(Niveau{{}, std::move(*noms)});
  while (!pile.empty()) {
    if (pile.back().suivant == pile.back().noms.size()) {
      const std::filesystem::path relatif = std::move(pile.back().relatif);
      pile.pop_back();
      // Un sous-dossier resté vide part ; un dossier qui garde quelque chose reste.
      if (!relatif.empty() && !::RemoveDirectoryW(windows::etendu(dossier / relatif).c_str())) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_DIR_NOT_EMPTY && !est_absent(code))
          return echec(EchecDeParcours::Etape::retrait, dossier / relatif,
                       windows::erreur_du_systeme(code));
      }
      continue;
    }
    Niveau& haut = pile.back();
    std::filesystem::path relatif = haut.relatif / haut.noms[haut.suivant++];
    const std::filesystem::path chemin = dossier / relatif;
    auto etat = etat_des_attributs(chemin);
    if (!etat)
      return echec(EchecDeParcours::Etape::lecture, chemin, etat.error());
    if (etat->genre == GenreDEntree::dossier) {
      auto contenu = lister_dossier(chemin);
      if (!contenu)
        return echec(EchecDeParcours::Etape::lecture, chemin, contenu.error());
      pile.push_back(Niveau{std::move(relatif), std::move(*contenu)});
      continue;
    }
    if (etat->genre == GenreDEntree::absente)
      continue;
    const std::string texte = windows::utf8_depuis_utf16(relatif.generic_wstring());
    if (garder && garder(texte))
      continue;
    // Un lien vers un dossier (jonction) est un dossier pour le système : le lien part, jamais
    // ce qu'il désigne.
    const bool lien_de_dossier =
        etat->genre == GenreDEntree::lien &&
        (::GetFileAttributesW(windows::etendu(chemin).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    if (lien_de_dossier) {
      if (!::RemoveDirectoryW(windows::etendu(chemin).c_str())) {
        const DWORD code = ::GetLastError();
        if (!est_absent(code))
          return echec(EchecDeParcours::Etape::retrait, chemin, windows::erreur_du_systeme(code));
      }
    } else if (auto retire = retirer_un_fichier(chemin);
               !retire && retire.error().genre != GenreDErreur::absent) {
      return echec(EchecDeParcours::Etape::retrait, chemin, retire.error());
    }
  }
  return {};
}

// Le même parcours itératif que l'élagage : un arbre planté très profond ne fait pas déborder
// la pile, et un point d'analyse (jonction, lien) part sans que ce qu'il désigne soit touché.
std::expected<void, Erreur> supprimer_sans_suivre(const std::filesystem::path& chemin) {
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(chemin).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (est_absent(code))
      return {};
    return std::unexpected(windows::erreur_du_systeme(code));
  }
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return retirer_un_fichier(chemin);
  if (!(attributs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (auto elague = elaguer_dossier(chemin, {}); !elague)
      return std::unexpected(elague.error().erreur);
  }
  if (!::RemoveDirectoryW(windows::etendu(chemin).c_str()) && !est_absent(::GetLastError()))
    return echec_du_systeme();
  return {};
}

}  // namespace brisel::plateforme
