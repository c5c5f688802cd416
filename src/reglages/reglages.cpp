#include "reglages/reglages.hpp"

#include <array>
#include <functional>

#include "commandes/identite.hpp"
#include "commun/guillemets.hpp"
#include "commun/json_champs.hpp"
#include "commun/texte.hpp"
#include "plateforme/dossiers.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

// L'adresse d'état par défaut de la première disposition : un serveur de test local, jamais
// une vraie adresse de joueur.
constexpr std::string_view ancienne_adresse_d_etat = "http://127.0.0.1:7778/etat.json";

// Bien au-delà de sept champs aux textes les plus longs qu'on puisse vouloir y mettre.
constexpr std::uint64_t taille_max_des_reglages = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 7> noms_des_champs = {
    "version_des_reglages", "dossier_du_jeu", "langue",          "url_etat_des_serveurs",
    "url_des_actualites",   "sons_actifs",    "volume_des_sons",
};

std::expected<void, std::string> lire_champ(Reglages& r, std::size_t index, const Json& valeur) {
  auto dans = [&]<typename T>(T& champ) -> std::expected<void, std::string> {
    auto lu = json::en<T>(valeur);
    if (!lu) {
      return std::unexpected("champ " + texte::guillemets(noms_des_champs[index]) + " : " +
                             lu.error());
    }
    champ = std::move(*lu);
    return {};
  };
  switch (index) {
    case 0:
      return dans(r.version_des_reglages);
    case 1:
      return dans(r.dossier_du_jeu);
    case 2:
      return dans(r.langue);
    case 3:
      return dans(r.url_etat_des_serveurs);
    case 4:
      return dans(r.url_des_actualites);
    case 5:
      return dans(r.sons_actifs);
    default:
      return dans(r.volume_des_sons);
  }
}

}  // namespace

Reglages reglages_par_defaut(const Configuration& configuration) {
  Reglages r;
  r.url_etat_des_serveurs = configuration.adresse_https("/etat.json");
  r.url_des_actualites = configuration.adresse_https("/actualites.json");
  return r;
}

std::expected<Reglages, std::string> reglages_depuis_json(const Json& valeur,
                                                          const Configuration& configuration) {
  Reglages r = reglages_par_defaut(configuration);
  if (valeur.is_array()) {
    if (valeur.size() != noms_des_champs.size()) {
      return std::unexpected("liste de " + std::to_string(valeur.size()) + " valeurs au lieu de 7");
    }
    for (std::size_t i = 0; i < noms_des_champs.size(); ++i) {
      if (auto lu = lire_champ(r, i, valeur[i]); !lu)
        return std::unexpected(lu.error());
    }
    return r;
  }
  if (!valeur.is_object()) {
    return std::unexpected("objet attendu, trouvé " + json::nom_du_type(valeur));
  }
  // Une version absente marque la première disposition.
  r.version_des_reglages = 0;
  for (std::size_t i = 0; i < noms_des_champs.size(); ++i) {
    const Json* trouve = json::trouver(valeur, noms_des_champs[i]);
    if (!trouve)
      continue;
    if (auto lu = lire_champ(r, i, *trouve); !lu)
      return std::unexpected(lu.error());
  }
  return r;
}

std::expected<Reglages, std::string> reglages_depuis_texte(std::string_view texte,
                                                           const Configuration& configuration) {
  auto valeur = json::lire(texte);
  if (!valeur)
    return std::unexpected(valeur.error());
  return reglages_depuis_json(*valeur, configuration);
}

Json en_json(const Reglages& r) {
  Json objet = Json::object();
  objet["version_des_reglages"] = r.version_des_reglages;
  objet["dossier_du_jeu"] = r.dossier_du_jeu;
  objet["langue"] = r.langue;
  objet["url_etat_des_serveurs"] = r.url_etat_des_serveurs;
  objet["url_des_actualites"] = r.url_des_actualites;
  objet["sons_actifs"] = r.sons_actifs;
  objet["volume_des_sons"] = r.volume_des_sons;
  return objet;
}

std::expected<std::filesystem::path, std::string> chemin_des_reglages() {
  auto dossier = plateforme::dossier_donnees_itinerantes();
  if (!dossier)
    return std::unexpected("dossier de configuration introuvable : " + dossier.error());
  return *dossier / identite::identifiant / "reglages.json";
}

Reglages lire_reglages(const Configuration& configuration) {
  const Reglages defauts = reglages_par_defaut(configuration);
  const auto chemin = chemin_des_reglages();
  if (!chemin)
    return defauts;
  const auto texte = plateforme::lire_fichier(*chemin, taille_max_des_reglages);
  if (!texte || !texte::est_utf8_valide(*texte))
    return defauts;
  auto lu = reglages_depuis_texte(*texte, configuration);
  if (!lu)
    return defauts;
  if (lu->version_des_reglages != 0)
    return *lu;

  // Migration de la première disposition.
  const std::string_view etat = texte::rogner(lu->url_etat_des_serveurs);
  if (etat.empty() || etat == ancienne_adresse_d_etat) {
    lu->url_etat_des_serveurs = defauts.url_etat_des_serveurs;
  }
  if (texte::rogner(lu->url_des_actualites).empty()) {
    lu->url_des_actualites = defauts.url_des_actualites;
  }
  lu->version_des_reglages = version_actuelle_des_reglages;
  // Un échec de cette réécriture n'empêche pas de rendre les réglages migrés.
  (void)ecrire_reglages(*chemin, *lu);
  return *lu;
}

std::expected<void, std::string> ecrire_reglages(const std::filesystem::path& chemin,
                                                 const Reglages& reglages) {
  if (chemin.has_parent_path()) {
    if (auto cree = plateforme::creer_dossiers(chemin.parent_path()); !cree) {
      return std::unexpected("création du dossier : " + cree.error().message);
    }
  }
  const std::string texte = json::ecrire_indente(en_json(reglages));
  if (auto ecrit = plateforme::ecrire_par_renommage(chemin, texte); !ecrit) {
    return std::unexpected("écriture des réglages : " + ecrit.error().message);
  }
  return {};
}

std::expected<void, std::string> enregistrer_reglages(Reglages reglages) {
  reglages.version_des_reglages = version_actuelle_des_reglages;
  if (reglages.volume_des_sons > volume_maximal)
    reglages.volume_des_sons = volume_maximal;
  const auto chemin = chemin_des_reglages();
  if (!chemin)
    return std::unexpected(chemin.error());
  return ecrire_reglages(*chemin, reglages);
}

}  // namespace brisel
