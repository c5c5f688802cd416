#include "mise_a_jour/plan.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "commun/encodage.hpp"
#include "mise_a_jour/chemins.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

// Le calcul d'un plan : l'index des entrées de l'état par empreinte, et le cache des
// empreintes calculées (ou de leur échec) par chemin natif.
class Calcul {
 public:
  Calcul(const std::filesystem::path& dossier, const std::optional<EtatLocal>& etat,
         CompteursDuPlan& compteurs)
      : m_dossier(dossier), m_compteurs(compteurs) {
    if (!etat)
      return;
    // Un dossier absent ou illisible : chaque entrée sera lue par son chemin complet.
    if (auto ouvert = plateforme::DossierOuvert::ouvrir(dossier))
      m_ouvert.emplace(std::move(*ouvert));
    m_entrees = &etat->fichiers;
    const std::size_t n = m_entrees->size();
    m_suivante.assign(n, aucune);
    std::vector<std::size_t> derniere(n, aucune);
    std::size_t taille = 16;
    while (taille < 2 * n)
      taille *= 2;
    m_table.assign(taille, aucune);
    // Chaque empreinte mène à sa première entrée ; les suivantes sont chaînées dans l'ordre
    // de l'état. Une table plate, sans allocation par entrée : l'index est refait à chaque
    // calcul et l'état peut compter des dizaines de milliers de fichiers.
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t& case_ = case_de((*m_entrees)[i].empreinte);
      if (case_ == aucune) {
        case_ = i;
        derniere[i] = i;
      } else {
        m_suivante[derniere[case_]] = i;
        derniere[case_] = i;
      }
    }
  }

  // La source installée du fichier du manifeste, s'il en est une.
  std::optional<std::filesystem::path> source_de(const FichierDuManifeste& fichier,
                                                 bool& a_sa_place) {
    if (!m_entrees)
      return std::nullopt;
    const std::size_t premiere = case_de(fichier.empreinte);
    if (premiere == aucune)
      return std::nullopt;
    // L'entrée du même chemin d'abord ; puis les autres dans l'ordre de l'état.
    for (const bool meme_chemin : {true, false}) {
      for (std::size_t i = premiere; i != aucune; i = m_suivante[i]) {
        const FichierInstalle& c = (*m_entrees)[i];
        if (c.taille != fichier.taille || (c.chemin == fichier.chemin) != meme_chemin)
          continue;
        // L'état vient du disque : un chemin qui sortirait du dossier n'est jamais suivi.
        if (!verifier_chemin_relatif(c.chemin))
          continue;
        if (!accepte(c))
          continue;
        a_sa_place = meme_chemin;
        return joindre_chemin_relatif(m_dossier, c.chemin);
      }
    }
    return std::nullopt;
  }

 private:
  // La case de la table pour cette empreinte : celle qui la porte, ou la première libre.
  std::size_t& case_de(std::string_view empreinte) {
    const std::size_t masque = m_table.size() - 1;
    // Les empreintes sont déjà uniformes : leurs seize premiers chiffres suffisent au hachage.
    const std::size_t h = std::hash<std::string_view>{}(empreinte.substr(0, 16));
    for (std::size_t k = h & masque;; k = (k + 1) & masque) {
      std::size_t& case_ = m_table[k];
      if (case_ == aucune || (*m_entrees)[case_].empreinte == empreinte)
        return case_;
    }
  }

  bool accepte(const FichierInstalle& c) {
    ++m_compteurs.etats_lus;
    // Relatif au dossier tenu ouvert : le noyau ne refait pas tout le chemin du dossier du jeu
    // pour chacune des dizaines de milliers d'entrées.
    const auto etat =
        m_ouvert ? m_ouvert->etat_sans_suivre(c.chemin)
                 : plateforme::etat_sans_suivre(joindre_chemin_relatif(m_dossier, c.chemin));
    // Seul un fichier ordinaire compte : ni dossier, ni lien, ni rien qui bloquerait sa
    // lecture (un tube nommé).
    if (!etat || etat->genre != plateforme::GenreDEntree::fichier)
      return false;
    if (etat->taille != c.taille)
      return false;
    // Même taille et même date que lors de l'installation : le contenu est celui de l'état.
    if (modifie_le(*etat) == c.modifie_le)
      return true;
    const std::optional<std::string>& empreinte =
        empreinte_en_cache(joindre_chemin_relatif(m_dossier, c.chemin));
    return empreinte && *empreinte == c.empreinte;
  }

  const std::optional<std::string>& empreinte_en_cache(const std::filesystem::path& p) {
    const auto [position, nouveau] = m_cache.try_emplace(p.native());
    if (nouveau) {
      ++m_compteurs.empreintes_calculees;
      auto empreinte = empreinte_du_fichier(p);
      if (empreinte)
        position->second = std::move(*empreinte);
    }
    return position->second;
  }

  const std::filesystem::path& m_dossier;
  std::optional<plateforme::DossierOuvert> m_ouvert;
  CompteursDuPlan& m_compteurs;
  static constexpr std::size_t aucune = static_cast<std::size_t>(-1);
  const std::vector<FichierInstalle>* m_entrees = nullptr;
  std::vector<std::size_t> m_suivante;  // l'entrée suivante de même empreinte, ou aucune
  std::vector<std::size_t> m_table;     // adressage ouvert, sondage linéaire
  // Le chemin natif vers l'empreinte, ou rien si elle n'a pas pu être calculée.
  std::unordered_map<std::filesystem::path::string_type, std::optional<std::string>> m_cache;
};

}  // namespace

PlanDeMiseAJour calculer_plan(const Manifeste& manifeste, const std::filesystem::path& dossier,
                              const std::optional<EtatLocal>& etat, CompteursDuPlan* compteurs) {
  CompteursDuPlan sans_compteurs;
  Calcul calcul(dossier, etat, compteurs ? *compteurs : sans_compteurs);
  PlanDeMiseAJour plan;
  plan.actions.reserve(manifeste.fichiers.size());
  bool tout_en_place = true;
  for (const FichierDuManifeste& fichier : manifeste.fichiers) {
    bool a_sa_place = false;
    if (auto source = calcul.source_de(fichier, a_sa_place)) {
      plan.actions.emplace_back(Reprendre{fichier.chemin, std::move(*source)});
      if (!a_sa_place)
        tout_en_place = false;
    } else {
      plan.actions.emplace_back(Telecharger{fichier.chemin});
      plan.octets_a_telecharger += fichier.taille;
      tout_en_place = false;
    }
  }
  plan.deja_a_jour = tout_en_place && etat && etat->version == manifeste.version &&
                     etat->executable == manifeste.executable;
  return plan;
}

}  // namespace brisel
