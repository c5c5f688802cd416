#include "jeu/etat_local.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "commun/table_de_champs.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

// La description de l'état et de ses entrées : elle seule mène leur lecture. Une empreinte
// qui n'en est pas une se lit comme rien : l'entrée ne correspond alors à aucun fichier.
constexpr json::Champ champs_de_l_entree[] = {
    json::champ::texte<&FichierInstalle::chemin>("chemin"),
    json::champ::entier<&FichierInstalle::taille>("taille"),
    json::champ::texte_converti<&FichierInstalle::empreinte,
                                &encodage::empreinte_depuis_hexadecimal>("empreinte"),
    json::champ::entier<&FichierInstalle::modifie_le>("modifie_le"),
};
constexpr json::TableDeChamps table_de_l_entree{champs_de_l_entree};

constexpr json::Champ champs_de_l_etat[] = {
    json::champ::entier<&EtatLocal::format>("format"),
    json::champ::texte<&EtatLocal::version>("version"),
    json::champ::texte<&EtatLocal::executable>("executable"),
    // Aucune entrée ne s'écrit en moins de {"chemin":"","taille":0,"empreinte":"",
    // "modifie_le":0}, virgule comprise : de quoi réserver la liste en une fois.
    json::champ::enregistrements<&EtatLocal::fichiers>("fichiers", table_de_l_entree, 55),
};
constexpr json::TableDeChamps table_de_l_etat{champs_de_l_etat, json::Doublons::refuses};

}  // namespace

std::uint64_t modifie_le(const plateforme::EtatDEntree& etat) {
  // A negative date cast directly would become a huge one: -1 would give 18446744073709551615
  // instead of 0.
  return etat.modifie_le_ns < 0 ? 0 : static_cast<std::uint64_t>(etat.modifie_le_ns);
}

std::optional<EtatLocal> etat_local_depuis_texte(std::string_view texte) {
  auto lu = json::lire_texte<EtatLocal>(texte, table_de_l_etat);
  if (!lu || lu->format != format_de_l_etat || !verifier_chemin_relatif(lu->executable))
    return std::nullopt;
  return std::move(*lu);
}

std::string etat_local_en_texte(const EtatLocal& etat) {
  Json fichiers = Json::array();
  for (const FichierInstalle& f : etat.fichiers) {
    // Une entrée sans empreinte (lue d'un état abîmé, jamais écrite par la mise à jour) s'écrit
    // vide, et se relit de même.
    fichiers.push_back(
        Json{{"chemin", f.chemin},
             {"taille", f.taille},
             {"empreinte", f.empreinte ? encodage::hexadecimal(*f.empreinte) : std::string()},
             {"modifie_le", f.modifie_le}});
  }
  const Json objet{{"format", etat.format},
                   {"version", etat.version},
                   {"executable", etat.executable},
                   {"fichiers", std::move(fichiers)}};
  return json::ecrire_indente(objet);
}

std::optional<EtatLocal> lire_etat_local(const std::filesystem::path& dossier) {
  auto texte = plateforme::lire_fichier(dossier / nom_du_fichier_d_etat, taille_max_de_l_etat);
  if (!texte)
    return std::nullopt;
  return etat_local_depuis_texte(*texte);
}

std::expected<void, std::string> ecrire_etat_local(const std::filesystem::path& dossier,
                                                   const EtatLocal& etat) {
  const std::string texte = etat_local_en_texte(etat);
  if (auto ecrit = plateforme::ecrire_par_renommage(dossier / nom_du_fichier_d_etat, texte);
      !ecrit) {
    return std::unexpected("écriture de l'état : " + ecrit.error().message);
  }
  return {};
}

std::optional<std::filesystem::path> executable_de_l_etat(const std::filesystem::path& dossier,
                                                          const EtatLocal& etat) {
  // The join relies on an executable path already accepted by verifier_chemin_relatif. A state
  // from etat_local_depuis_texte has passed that check, one taken straight from
  // etat_local_en_une_passe has not.
  auto chemin = joindre_chemin_relatif(dossier, etat.executable);
  auto statut = plateforme::etat_en_suivant(chemin);
  if (!statut || statut->genre != plateforme::GenreDEntree::fichier)
    return std::nullopt;
  return chemin;
}

// An unresolved folder, an unreadable state and a vanished executable all give the same empty
// result, so the caller cannot tell them apart.
std::optional<std::filesystem::path> executable_installe(const Configuration& configuration) {
  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return std::nullopt;
  auto etat = lire_etat_local(*dossier);
  if (!etat)
    return std::nullopt;
  return executable_de_l_etat(*dossier, *etat);
}

}  // namespace brisel
