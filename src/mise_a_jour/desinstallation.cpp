#include "mise_a_jour/desinstallation.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour/garde_du_dossier.hpp"
#include "mise_a_jour/mise_a_jour.hpp"
#include "mise_a_jour/permutation.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/parcours.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::genre_sans_suivre;
using plateforme::GenreDEntree;
using plateforme::texte_lisible;

// Le contenu de l'état d'un dossier dont le jeu a été désinstallé en gardant les fichiers du
// joueur : un format que la lecture de l'état ne prend pas (aucune version installée), mais un
// fichier d'état tout de même, qui laisse le dossier au launcher.
constexpr std::string_view etat_d_un_jeu_desinstalle =
    "{\n  \"format\": 0,\n  \"desinstalle\": true\n}";

std::string refus_etranger(const fs::path& chemin) {
  return "Le dossier " + texte_lisible(chemin) +
         " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
}

// Un nom que le launcher pose à la racine (l'état, le marqueur, leurs noms de travail) : jamais
// un fichier du joueur.
bool nom_du_launcher(std::string_view relatif) {
  for (std::string_view nom : noms_reserves_a_la_racine) {
    if (relatif == nom || plateforme::est_un_nom_de_travail(relatif, nom))
      return true;
  }
  return false;
}

// M n'est retiré que s'il est au launcher : il porte le marqueur ou l'état, ou il est vide.
std::expected<bool, std::string> temporaire_a_retirer(const fs::path& m) {
  auto genre = genre_sans_suivre(m);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre == GenreDEntree::absente)
    return false;
  if (*genre != GenreDEntree::dossier)
    return std::unexpected(refus_etranger(m));
  auto marqueur = plateforme::etat_sans_suivre(m / nom_du_marqueur);
  if (marqueur && marqueur->genre == GenreDEntree::fichier)
    return true;
  if (appartient_au_launcher(m))
    return true;
  auto noms = plateforme::lister_dossier(m);
  if (!noms)
    return std::unexpected("lecture de " + texte_lisible(m) + " : " + noms.error().message);
  if (!noms->empty())
    return std::unexpected(refus_etranger(m));
  return true;
}

std::expected<void, std::string> retirer(const fs::path& chemin) {
  auto retire = plateforme::supprimer_sans_suivre(chemin);
  if (!retire && retire.error().genre != plateforme::GenreDErreur::absent)
    return std::unexpected("retrait de " + texte_lisible(chemin) + " : " + retire.error().message);
  return {};
}

std::string echec_du_parcours(const plateforme::EchecDeParcours& echec) {
  const char* quoi =
      echec.etape == plateforme::EchecDeParcours::Etape::lecture ? "lecture de " : "retrait de ";
  return quoi + texte_lisible(echec.chemin) + " : " + echec.erreur.message;
}

}  // namespace

std::expected<RapportDeDesinstallation, std::string> desinstaller_le_jeu(
    const Configuration& configuration, bool garder_les_fichiers_du_joueur) {
  GardeDeMiseAJour garde;
  if (!garde.pris())
    return std::unexpected(std::string(message_mise_a_jour_en_cours));
  // Un déplacement interrompu est achevé ou défait d'abord : il peut changer le réglage.
  if (auto repris = reprendre_un_deplacement_interrompu(configuration); !repris)
    return std::unexpected(repris.error());

  auto reglage = trouver_dossier_du_jeu(configuration);
  if (!reglage)
    return std::unexpected(reglage.error());
  // Comme la mise à jour : un dossier du jeu qui est un lien désigne la version posée.
  auto cible = cible_du_dossier_du_jeu(*reglage);
  if (!cible)
    return std::unexpected(cible.error());
  auto dossiers = dossiers_voisins(*cible);
  if (!dossiers)
    return std::unexpected(dossiers.error());
  if (auto volume = verifier_le_volume(*dossiers); !volume)
    return std::unexpected(volume.error());

  // Rien à désinstaller : on ne crée pas de verrou pour le dire.
  bool rien = true;
  for (const fs::path& voisin : {dossiers->jeu, dossiers->temporaire, dossiers->ancien}) {
    auto genre = genre_sans_suivre(voisin);
    if (!genre)
      return std::unexpected(genre.error());
    rien = rien && *genre == GenreDEntree::absente;
  }
  if (rien) {
    // Le fichier du verrou qu'une désinstallation tuée à sa toute fin a laissé part aussi, s'il
    // n'est tenu par personne.
    const fs::path fichier_du_verrou = chemin_du_verrou(*dossiers);
    auto laisse = plateforme::etat_sans_suivre(fichier_du_verrou);
    if (laisse && laisse->genre == GenreDEntree::fichier) {
      if (auto pris = verrouiller_le_dossier_du_jeu(*dossiers, message_mise_a_jour_en_cours);
          pris) {
        { auto rendu = std::move(*pris); }
        (void)plateforme::supprimer_fichier(fichier_du_verrou);
      }
    }
    return std::unexpected("Aucun jeu n'est installé dans " + texte_lisible(dossiers->jeu) + ".");
  }

  std::optional<plateforme::VerrouDeFichier> verrou;
  {
    auto pris = verrouiller_le_dossier_du_jeu(*dossiers, message_mise_a_jour_en_cours);
    if (!pris)
      return std::unexpected(pris.error());
    verrou.emplace(std::move(*pris));
  }

  // Une permutation interrompue est d'abord achevée : D est alors la version installée.
  if (auto recupere = recuperer_l_ancien(*dossiers); !recupere)
    return std::unexpected(recupere.error());
  const fs::path& d = dossiers->jeu;
  auto genre = genre_sans_suivre(d);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre != GenreDEntree::absente && *genre != GenreDEntree::dossier)
    return std::unexpected(texte_lisible(d) + " existe et n'est pas un dossier.");
  const bool present = *genre == GenreDEntree::dossier;
  const std::optional<EtatLocal> etat = present ? lire_etat_local(d) : std::nullopt;
  // Un dossier qui porte l'état sans version (une désinstallation qui a gardé les fichiers du
  // joueur) est au launcher : il n'y a plus que ces fichiers.
  if (present && !etat && !appartient_au_launcher(d)) {
    auto noms = plateforme::lister_dossier(d);
    if (!noms)
      return std::unexpected("lecture de " + texte_lisible(d) + " : " + noms.error().message);
    if (!noms->empty()) {
      return std::unexpected("Le dossier " + texte_lisible(d) +
                             " n'a pas été installé par le launcher : il ne sera pas touché.");
    }
  }
  // Tout refus est dit avant le premier retrait.
  auto retirer_m = temporaire_a_retirer(dossiers->temporaire);
  if (!retirer_m)
    return std::unexpected(retirer_m.error());

  // M d'abord : D porte encore l'état, le jeu reste installé.
  if (*retirer_m) {
    if (auto retire = retirer(dossiers->temporaire); !retire)
      return std::unexpected(retire.error());
  }

  RapportDeDesinstallation rapport;
  if (present) {
    std::set<std::string_view> de_la_version;
    if (etat) {
      for (const FichierInstalle& f : etat->fichiers)
        de_la_version.insert(f.chemin);
    }
    // L'état reste jusqu'à ce que la version soit partie : tuée ici, la course laisse un jeu
    // que la mise à jour suivante complète. Les liens ne sont jamais suivis : un lien posé dans
    // le dossier part (ou reste) lui-même, jamais ce qu'il désigne.
    auto elague = plateforme::elaguer_dossier(d, [&](std::string_view relatif) {
      if (relatif == nom_du_fichier_d_etat)
        return true;
      if (!garder_les_fichiers_du_joueur || nom_du_launcher(relatif) ||
          de_la_version.contains(relatif))
        return false;
      rapport.fichiers_gardes.emplace_back(relatif);
      return true;
    });
    if (!elague)
      return std::unexpected(echec_du_parcours(elague.error()));
    if (!rapport.fichiers_gardes.empty()) {
      // Les fichiers gardés restent dans un dossier au launcher : l'état y devient celui d'un jeu
      // désinstallé (sans version, il ne se lit pas comme un état), pour qu'une installation
      // suivante reprenne ce dossier et les fichiers du joueur au lieu de le refuser.
      if (auto ecrit = plateforme::ecrire_par_renommage(d / nom_du_fichier_d_etat,
                                                        etat_d_un_jeu_desinstalle);
          !ecrit) {
        return std::unexpected("écriture de l'état : " + ecrit.error().message);
      }
    } else if (auto retire = retirer(d / nom_du_fichier_d_etat); !retire) {
      return std::unexpected(retire.error());
    }
    if (rapport.fichiers_gardes.empty()) {
      if (auto retire = plateforme::supprimer_dossier_vide(d); !retire) {
        return std::unexpected("retrait de " + texte_lisible(d) + " : " + retire.error().message);
      }
      // Le lien des réglages ne désigne plus rien : il part aussi.
      if (*reglage != d) {
        if (auto retire = retirer(*reglage); !retire)
          return std::unexpected(retire.error());
      }
    }
  }
  std::ranges::sort(rapport.fichiers_gardes);

  // Le verrou est rendu avant que son fichier parte : Windows n'efface pas un fichier ouvert.
  verrou.reset();
  if (auto retire = plateforme::supprimer_fichier(chemin_du_verrou(*dossiers));
      !retire && retire.error().genre != plateforme::GenreDErreur::absent) {
    return std::unexpected("retrait de " + texte_lisible(chemin_du_verrou(*dossiers)) + " : " +
                           retire.error().message);
  }
  return rapport;
}

namespace {

struct ArgumentsDeDesinstallation {
  bool garder_les_fichiers_du_joueur = true;
};
constexpr json::Champ arguments_de_desinstallation[] = {
    json::champ::booleen<&ArgumentsDeDesinstallation::garder_les_fichiers_du_joueur>(
        "garder_les_fichiers_du_joueur"),
};
constexpr json::TableDeChamps table_de_desinstallation{arguments_de_desinstallation};

}  // namespace

Commande commande_de_desinstallation() {
  return commande_avec_arguments<ArgumentsDeDesinstallation>(
      {.nom = "desinstaller_le_jeu",
       .execution = Execution::asynchrone,
       .forme_erreur = FormeErreur::message},
      table_de_desinstallation,
      [](const ArgumentsDeDesinstallation& a, const Contexte& contexte) -> ResultatCommande {
        auto rapport = desinstaller_le_jeu(contexte.configuration, a.garder_les_fichiers_du_joueur);
        if (!rapport)
          return std::unexpected(Json(std::move(rapport.error())));
        Json gardes = Json::array();
        for (const std::string& chemin : rapport->fichiers_gardes)
          gardes.push_back(chemin);
        return Json{{"fichiers_gardes", std::move(gardes)}};
      });
}

}  // namespace brisel
