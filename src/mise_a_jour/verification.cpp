#include "mise_a_jour/verification.hpp"

#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/garde_du_dossier.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/plan.hpp"

namespace brisel {

ResultatCommande verifier_la_mise_a_jour(const Configuration& configuration) {
  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return std::unexpected(Json(dossier.error()));
  auto manifeste = lire_manifeste(configuration);
  if (!manifeste)
    return std::unexpected(Json(std::string(code_manifeste_injoignable)));
  const std::optional<EtatLocal> etat = lire_etat_local(*dossier);
  const BilanDuPlan plan = bilan_du_plan(*manifeste, *dossier, etat);

  Json reponse = Json::object();
  reponse["disponible"] = !plan.deja_a_jour;
  reponse["version_installee"] = etat ? Json(etat->version) : Json(nullptr);
  reponse["version_disponible"] = manifeste->version;
  reponse["octets_a_telecharger"] = plan.octets_a_telecharger;
  // Un fichier à télécharger dont la version installée peut prêter ses blocs : le téléchargement
  // sera au plus de cette taille.
  bool au_plus = false;
  for (std::size_t i = 0; etat && i < plan.a_telecharger.size(); ++i)
    au_plus = au_plus || (plan.a_telecharger[i] && manifeste->fichiers[i].blocs);
  reponse["telechargement_au_plus"] = au_plus;
  // Ce que le dossier temporaire prendra, et la place qu'il trouvera : null quand le dossier
  // ne se résout pas en voisins, ou que le volume ne dit pas sa place.
  Json necessaires(nullptr);
  Json libres(nullptr);
  if (auto cible = cible_du_dossier_du_jeu(*dossier)) {
    if (auto dossiers = dossiers_voisins(*cible)) {
      necessaires = octets_necessaires_sur_le_disque(plan, *manifeste, dossiers->temporaire);
      if (auto l = octets_libres_pour(dossiers->temporaire))
        libres = *l;
    }
  }
  reponse["octets_necessaires_sur_le_disque"] = necessaires;
  reponse["octets_libres_sur_le_disque"] = libres;
  return reponse;
}

}  // namespace brisel
