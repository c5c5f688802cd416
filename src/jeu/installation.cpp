/*
 * Gathers what the page shows about the installation from the two folder lookups and the state
 * file. Both questions answered here rest on the same test: a readable state whose executable
 * exists as an ordinary file.
 */
#include "jeu/installation.hpp"

#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

// Le chemin tel que la page l'affiche et le renvoie dans les réglages.
Json en_texte(const std::filesystem::path& chemin) {
  return Json(plateforme::texte_du_chemin(chemin));
}

}  // namespace

std::expected<Json, std::string> etat_de_l_installation(const Configuration& configuration) {
  // The default folder is part of the answer, so failing to find it fails the whole call even when
  // the setting names another folder.
  auto par_defaut = trouver_dossier_par_defaut();
  if (!par_defaut)
    return std::unexpected(par_defaut.error());
  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return std::unexpected(dossier.error());
  const auto etat = lire_etat_local(*dossier);
  // A readable state whose executable has gone gives a version together with `installe` false.
  const bool installe = etat && executable_de_l_etat(*dossier, *etat).has_value();
  return Json{{"dossier", en_texte(*dossier)},
              {"dossier_par_defaut", en_texte(*par_defaut)},
              {"version_installee", etat ? Json(etat->version) : Json(nullptr)},
              {"installe", installe}};
}

bool le_jeu_est_installe(const Configuration& configuration) {
  return executable_installe(configuration).has_value();
}

}  // namespace brisel
