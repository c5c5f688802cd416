#include "reglages/reglages.hpp"

#include <array>
#include <functional>
#include "commandes/identite.hpp"
#include "commun/guillemets.hpp"
#include "commun/json_champs.hpp"
#include "commun/table_de_champs.hpp"
#include "commun/texte.hpp"
#include "plateforme/debit.hpp"
#include "plateforme/dossiers.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

// L'adresse d'état par défaut de la première disposition : un serveur de test local, jamais
// une vraie adresse de joueur.
constexpr std::string_view ancienne_adresse_d_etat = "http://127.0.0.1:7778/etat.json";

// Bien au-delà de huit champs aux textes les plus longs qu'on puisse vouloir y mettre.
constexpr std::uint64_t taille_max_des_reglages = 4 * 1024 * 1024;

// La description des réglages, dans l'ordre des champs (celui aussi de la forme liste). Toutes
// les clés sont facultatives : absente, une clé garde sa valeur par défaut.
constexpr auto facultative = json::Presence::facultative;
constexpr json::Champ champs_des_reglages[] = {
    json::champ::entier<&Reglages::version_des_reglages>("version_des_reglages", facultative),
    json::champ::texte<&Reglages::dossier_du_jeu>("dossier_du_jeu", facultative),
    json::champ::texte<&Reglages::langue>("langue", facultative),
    json::champ::texte<&Reglages::url_etat_des_serveurs>("url_etat_des_serveurs", facultative),
    json::champ::texte<&Reglages::url_des_actualites>("url_des_actualites", facultative),
    json::champ::booleen<&Reglages::sons_actifs>("sons_actifs", facultative),
    json::champ::entier<&Reglages::volume_des_sons>("volume_des_sons", facultative),
    json::champ::entier<&Reglages::debit_max_ko_s>("debit_max_ko_s", facultative),
};
// La forme liste admet aussi les sept valeurs d'avant le débit : il garde alors son défaut.
constexpr json::TableDeChamps table_des_reglages = [] {
  json::TableDeChamps table{champs_des_reglages, json::Doublons::refuses};
  table.valeurs_min_en_liste = 7;
  return table;
}();

// Le point de départ d'une lecture : les valeurs par défaut, et pour un objet une version 0
// quand la clé manque (elle marque la première disposition). La forme liste donne la version.
Reglages depart(const Configuration& configuration, bool forme_liste) {
  Reglages r = reglages_par_defaut(configuration);
  if (!forme_liste)
    r.version_des_reglages = 0;
  return r;
}

}  // namespace

// Only the two addresses come from the configuration; the other fields keep the initial values of
// the struct, version 1 included.
Reglages reglages_par_defaut(const Configuration& configuration) {
  Reglages r;
  r.url_etat_des_serveurs = configuration.adresse_https("/etat.json");
  r.url_des_actualites = configuration.adresse_https("/actualites.json");
  return r;
}

std::expected<Reglages, std::string> reglages_depuis_json(const Json& valeur,
                                                          const Configuration& configuration) {
  return json::lire_valeur<Reglages>(valeur, table_des_reglages,
                                     depart(configuration, valeur.is_array()),
                                     json::FormeListe::admise);
}

std::expected<Reglages, std::string> reglages_depuis_texte(std::string_view texte,
                                                           const Configuration& configuration) {
  // La forme se voit à la première valeur, après les blancs que JSON admet.
  const std::size_t debut = texte.find_first_not_of(" \t\n\r");
  const bool forme_liste = debut != std::string_view::npos && texte[debut] == '[';
  return json::lire_texte<Reglages>(texte, table_des_reglages, depart(configuration, forme_liste),
                                    json::FormeListe::admise);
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
  objet["debit_max_ko_s"] = r.debit_max_ko_s;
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
  // An unreadable file and one that is not valid UTF-8 end the same way, before any parsing.
  if (!texte || !texte::est_utf8_valide(*texte))
    return defauts;
  auto lu = reglages_depuis_texte(*texte, configuration);
  if (!lu)
    return defauts;
  // Only version 0 is migrated; any other number is returned as read, without a write.
  if (lu->version_des_reglages != 0)
    return *lu;

  // Migration de la première disposition.
  const std::string_view etat = texte::rogner(lu->url_etat_des_serveurs);
  // A blank address or the old local one is replaced; any other address was set on purpose and
  // survives the migration.
  if (etat.empty() || etat == ancienne_adresse_d_etat) {
    lu->url_etat_des_serveurs = defauts.url_etat_des_serveurs;
  }
  if (texte::rogner(lu->url_des_actualites).empty()) {
    lu->url_des_actualites = defauts.url_des_actualites;
  }
  // Set before the write, so that the next read finds version 1 and skips the migration. If the
  // file could not be replaced, the next read migrates again.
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
  if (auto ecrit = ecrire_reglages(*chemin, reglages); !ecrit)
    return ecrit;
  // Un téléchargement en cours suit le nouveau plafond dès son paquet suivant.
  plateforme::limiteur_des_telechargements()->regler(
      plateforme::octets_par_seconde_de_ko(reglages.debit_max_ko_s));
  return {};
}

}  // namespace brisel
