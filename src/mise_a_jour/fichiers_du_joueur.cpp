#include "mise_a_jour/fichiers_du_joueur.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "commun/chemins.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::GenreDEntree;
using plateforme::texte_lisible;

class Conservation {
 public:
  Conservation(const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste,
               const std::optional<EtatLocal>& etat)
      : m_dossiers(dossiers) {
    for (const FichierDuManifeste& f : manifeste.fichiers) {
      (void)m_manifeste.ajouter_fichier(texte::minuscules(f.chemin));
    }
    if (etat) {
      for (const FichierInstalle& f : etat->fichiers)
        m_installes.insert(f.chemin);
    }
  }

  // Parcourt X (relatif `prefixe` dans D) sans suivre les liens.
  std::expected<void, std::string> parcourir(const fs::path& x, const std::string& prefixe) {
    auto noms = plateforme::lister_dossier(x);
    if (!noms)
      return std::unexpected("lecture de " + texte_lisible(x) + " : " + noms.error().message);
    for (const fs::path& nom : *noms) {
      const std::string texte_du_nom = plateforme::texte_du_chemin(nom);
      const std::string relatif = prefixe.empty() ? texte_du_nom : prefixe + "/" + texte_du_nom;
      const fs::path chemin = x / nom;
      auto etat = plateforme::etat_sans_suivre(chemin);
      if (!etat)
        return std::unexpected("lecture de " + texte_lisible(chemin) + " : " +
                               etat.error().message);
      if (etat->genre == GenreDEntree::dossier) {
        if (auto suite = parcourir(chemin, relatif); !suite)
          return suite;
        continue;
      }
      // Un lien du joueur (vers ses mods, par exemple) est gardé comme lien, jamais suivi ni
      // copié ; un tube ou un périphérique n'est rien qu'on puisse garder.
      const bool lien = etat->genre == GenreDEntree::lien;
      if (etat->genre != GenreDEntree::fichier && !lien)
        continue;
      if (prefixe.empty() && std::ranges::find(noms_reserves_a_la_racine, texte_du_nom) !=
                                 noms_reserves_a_la_racine.end()) {
        continue;
      }
      if (m_installes.contains(relatif))
        continue;  // un fichier de la version installée : la nouvelle le remplace
      if (auto garde = garder(chemin, relatif, lien); !garde)
        return garde;
    }
    return {};
  }

 private:
  // Le manifeste prend-il ce chemin (casse ignorée) ? Comme fichier, ou aussi comme dossier
  // pour le dernier segment.
  bool pris(const std::string& minuscule, bool dernier) const {
    const auto genre = m_manifeste.genre(minuscule);
    if (genre == ArbreDesChemins::Genre::absent)
      return false;
    return dernier || genre != ArbreDesChemins::Genre::dossier;
  }

  std::expected<void, std::string> garder(const fs::path& source, const std::string& relatif,
                                          bool lien) {
    std::vector<std::string> segments;
    for (std::size_t debut = 0;;) {
      const std::size_t fin = relatif.find('/', debut);
      segments.push_back(relatif.substr(debut, fin - debut));
      if (fin == std::string::npos)
        break;
      debut = fin + 1;
    }
    std::string minuscule;
    fs::path destination = m_dossiers.temporaire;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const bool dernier = i + 1 == segments.size();
      std::string segment = segments[i];
      auto candidat = [&] {
        return (minuscule.empty() ? "" : minuscule + "/") + texte::minuscules(segment);
      };
      // Un suffixe de plus tant que le manifeste prend le nom, ou, pour le fichier lui-même,
      // qu'un autre fichier du joueur l'a déjà reçu (« save » et « save.avant-mise-a-jour »).
      for (int essai = 0;; ++essai) {
        bool occupe = pris(candidat(), dernier);
        if (!occupe && dernier) {
          auto present =
              plateforme::etat_sans_suivre(destination / plateforme::chemin_depuis_texte(segment));
          if (!present) {
            return std::unexpected("lecture de " + texte_lisible(destination) + " : " +
                                   present.error().message);
          }
          occupe = present->genre != GenreDEntree::absente;
        }
        if (!occupe)
          break;
        if (essai == 64) {
          return std::unexpected("conservation de " + texte_lisible(source) +
                                 " : aucun nom libre à côté");
        }
        segment += suffixe_des_fichiers_du_joueur;
      }
      minuscule = candidat();
      destination /= plateforme::chemin_depuis_texte(segment);
    }
    auto echec = [&](const plateforme::Erreur& erreur) {
      return std::unexpected("conservation de " + texte_lisible(source) + " : " + erreur.message);
    };
    if (auto cree = plateforme::creer_dossiers(destination.parent_path()); !cree)
      return echec(cree.error());
    if (plateforme::lier_en_dur(source, destination))
      return {};
    if (lien) {
      // Le lien seul se perd (ce qu'il désigne reste où il est) : dit, sans arrêter la course.
      plateforme::journal("mise à jour : le lien " + texte_lisible(source) +
                          " n'a pas pu être gardé");
      return {};
    }
    if (auto copie = plateforme::copier_en_gardant_la_date(source, destination); !copie)
      return echec(copie.error());
    return {};
  }

  const DossiersDeLaMiseAJour& m_dossiers;
  std::unordered_set<std::string> m_installes;
  ArbreDesChemins m_manifeste;
};

}  // namespace

std::expected<void, std::string> garder_les_fichiers_du_joueur(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste,
    const std::optional<EtatLocal>& etat) {
  auto genre = plateforme::etat_sans_suivre(dossiers.jeu);
  if (!genre || genre->genre != GenreDEntree::dossier)
    return {};  // une première installation : rien à garder
  Conservation conservation(dossiers, manifeste, etat);
  return conservation.parcourir(dossiers.jeu, "");
}

}  // namespace brisel
