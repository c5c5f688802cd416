#include "mise_a_jour/permutation.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "commun/chemins.hpp"
#include "commun/chemins_windows.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/telechargement.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/parcours.hpp"
#include "plateforme/proprietaire.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "plateforme/volume.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::genre_sans_suivre;
using plateforme::GenreDEntree;
using plateforme::texte_lisible;

std::string refus_etranger(const fs::path& dossier) {
  return "Le dossier " + texte_lisible(dossier) +
         " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
}

// Après chaque renommage entre les trois dossiers, leur parent commun est mis sur le disque :
// sans cela, une coupure de courant peut rendre au parent ses noms d'avant, alors que la course
// a déjà annoncé le résultat. Un échec laisse l'un des états que la course suivante reprend.
std::expected<void, std::string> parent_sur_le_disque(const fs::path& dossier) {
  const fs::path parent = dossier.parent_path();
  if (auto fait = plateforme::mettre_le_dossier_sur_le_disque(parent); !fait) {
    return std::unexpected("mise sur le disque de " + texte_lisible(parent) + " : " +
                           fait.error().message);
  }
  return {};
}

// Ce qui se trouve au chemin, liens suivis. Un état illisible (autre qu'une absence) est une
// erreur : agir sur un dossier qu'on ne voit pas pourrait écraser ce qu'il cache.
std::expected<GenreDEntree, std::string> genre_en_suivant(const fs::path& chemin) {
  auto etat = plateforme::etat_en_suivant(chemin);
  if (!etat)
    return std::unexpected("lecture de " + texte_lisible(chemin) + " : " + etat.error().message);
  return etat->genre;
}

std::expected<bool, std::string> est_vide(const fs::path& dossier) {
  auto noms = plateforme::lister_dossier(dossier);
  if (!noms)
    return std::unexpected("lecture de " + texte_lisible(dossier) + " : " + noms.error().message);
  return noms->empty();
}

// Vide, ou ne tenant que des noms de travail du marqueur : ce qu'une course tuée entre la
// création du dossier et le renommage de son marqueur a laissé. L'écriture du marqueur qui suit
// les retire.
bool vide_hors_travail_du_marqueur(const fs::path& dossier) {
  auto noms = plateforme::lister_dossier(dossier);
  return noms && std::ranges::all_of(*noms, [](const fs::path& nom) {
           return plateforme::est_un_nom_de_travail(plateforme::texte_du_chemin(nom),
                                                    nom_du_marqueur);
         });
}

bool est_separateur(char c, RegleDeChemin regle) {
  return c == '/' || (regle == RegleDeChemin::windows && c == '\\');
}

// Longueur du préfixe et de la racine d'un chemin : « D:\ », « \\serveur\partage\ », « / ».
std::size_t longueur_de_la_tete(std::string_view chemin, RegleDeChemin regle) {
  std::size_t i = regle == RegleDeChemin::windows ? longueur_du_prefixe_windows(chemin) : 0;
  while (i < chemin.size() && est_separateur(chemin[i], regle))
    ++i;
  return i;
}

}  // namespace

std::optional<ParentEtNom> parent_et_nom(std::string_view chemin, RegleDeChemin regle) {
  // La règle native est celle du système : sous Windows, « \ » sépare aussi, et « D:\ » comme
  // « \\serveur\partage » sont des racines, qu'un dossier d'installation ne peut pas être.
  if (regle == RegleDeChemin::native && fs::path::preferred_separator == '\\')
    regle = RegleDeChemin::windows;
  const std::size_t tete = longueur_de_la_tete(chemin, regle);
  std::size_t debut_du_dernier = std::string_view::npos;
  std::string_view dernier;
  for (std::size_t i = tete; i < chemin.size();) {
    std::size_t fin = i;
    while (fin < chemin.size() && !est_separateur(chemin[fin], regle))
      ++fin;
    const std::string_view segment = chemin.substr(i, fin - i);
    if (!segment.empty() && segment != ".") {
      debut_du_dernier = i;
      dernier = segment;
    }
    i = fin + 1;
  }
  if (debut_du_dernier == std::string_view::npos || dernier == "..")
    return std::nullopt;
  std::size_t fin_du_parent = debut_du_dernier;
  while (fin_du_parent > tete && est_separateur(chemin[fin_du_parent - 1], regle))
    --fin_du_parent;
  return ParentEtNom{std::string(chemin.substr(0, fin_du_parent)), std::string(dernier)};
}

std::expected<DossiersDeLaMiseAJour, std::string> dossiers_voisins(const fs::path& jeu,
                                                                   RegleDeChemin regle) {
  const std::string octets = plateforme::texte_du_chemin(jeu);
  auto decoupe = parent_et_nom(octets, regle);
  if (!decoupe) {
    return std::unexpected(texte_lisible(jeu) +
                           " ne peut pas servir de dossier d'installation (choisissez un "
                           "sous-dossier)");
  }
  const fs::path parent = plateforme::chemin_depuis_texte(decoupe->parent);
  const std::string nom = texte::remplacer_invalides(decoupe->nom);
  // D réécrit comme parent + nom : un « / » ou un « /. » de queue ferait échouer ses renommages
  // sans rien changer au dossier désigné.
  const fs::path jeu_net =
      regle == RegleDeChemin::native ? parent / plateforme::chemin_depuis_texte(decoupe->nom) : jeu;
  return DossiersDeLaMiseAJour{
      jeu_net,
      parent / plateforme::chemin_depuis_texte(nom + std::string(suffixe_du_dossier_temporaire)),
      parent / plateforme::chemin_depuis_texte(nom + std::string(suffixe_de_l_ancien_dossier))};
}

std::expected<void, std::string> recuperer_l_ancien(const DossiersDeLaMiseAJour& dossiers) {
  const fs::path& a = dossiers.ancien;
  // Un état illisible vaut ici absence : rien n'est touché.
  auto etat = plateforme::etat_sans_suivre(a);
  if (!etat || etat->genre == GenreDEntree::absente)
    return {};
  // Un lien n'est jamais suivi : ce qu'il désigne n'est pas au launcher, même s'il en a l'air.
  if (etat->genre == GenreDEntree::lien)
    return std::unexpected(refus_etranger(a));
  if (!appartient_au_launcher(a)) {
    // Vide, c'est le reste d'un effacement interrompu après son fichier d'état : on le retire.
    if (etat->genre == GenreDEntree::dossier && est_vide(a).value_or(false)) {
      if (auto retire = plateforme::supprimer_dossier_vide(a); !retire) {
        return std::unexpected("retrait de " + texte_lisible(a) +
                               " impossible : " + retire.error().message);
      }
      return {};
    }
    return std::unexpected(refus_etranger(a));
  }
  auto jeu = genre_en_suivant(dossiers.jeu);
  if (!jeu)
    return std::unexpected(jeu.error());
  if (*jeu == GenreDEntree::absente) {
    if (auto renomme = plateforme::renommer(a, dossiers.jeu); !renomme) {
      return std::unexpected("retour de " + texte_lisible(a) +
                             " impossible : " + renomme.error().message);
    }
    return parent_sur_le_disque(dossiers.jeu);
  }
  effacer_l_ancien(a);
  return {};
}

std::expected<void, std::string> verifier_le_dossier_du_jeu(const DossiersDeLaMiseAJour& dossiers) {
  const fs::path& d = dossiers.jeu;
  auto genre = genre_en_suivant(d);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre == GenreDEntree::absente)
    return {};
  if (*genre != GenreDEntree::dossier) {
    return std::unexpected(texte_lisible(d) + " existe et n'est pas un dossier.");
  }
  if (appartient_au_launcher(d))
    return {};
  auto vide = est_vide(d);
  if (!vide)
    return std::unexpected(vide.error());
  if (!*vide) {
    return std::unexpected("Le dossier " + texte_lisible(d) +
                           " n'est pas vide et n'a pas été installé par le launcher : il ne sera "
                           "pas touché. Choisissez un dossier vide (ou laissez le champ vide) "
                           "dans les options.");
  }
  return {};
}

std::expected<void, std::string> preparer_le_dossier_temporaire(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste) {
  const fs::path& m = dossiers.temporaire;
  const fs::path marqueur = m / nom_du_marqueur;
  auto genre = genre_sans_suivre(m);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre != GenreDEntree::absente) {
    // Ni M ni son marqueur ne comptent s'ils sont des liens : ce qu'ils désignent n'a pas été
    // créé par le launcher.
    auto etat_du_marqueur = plateforme::etat_sans_suivre(marqueur);
    const bool marque = etat_du_marqueur && etat_du_marqueur->genre == GenreDEntree::fichier;
    // Un dossier vide (hormis des noms de travail du marqueur) ne contient rien de personne :
    // c'est celui qu'une course tuée entre sa création et l'écriture du marqueur a laissé.
    const bool vide = *genre == GenreDEntree::dossier && vide_hors_travail_du_marqueur(m);
    if (*genre != GenreDEntree::dossier || !(marque || vide || appartient_au_launcher(m))) {
      return std::unexpected(refus_etranger(m));
    }
  } else {
    // Créé en exclusivité : un M apparu depuis le regard ci-dessus n'est jamais adopté.
    std::expected<void, plateforme::Erreur> cree;
    if (m.has_parent_path())
      cree = plateforme::creer_dossiers(m.parent_path());
    if (cree)
      cree = plateforme::creer_dossier_exclusif(m);
    if (!cree)
      return std::unexpected("création de " + texte_lisible(m) + " : " + cree.error().message);
  }
  if (auto ecrit = plateforme::ecrire_par_renommage(marqueur, contenu_du_marqueur); !ecrit) {
    return std::unexpected("écriture dans " + texte_lisible(marqueur) + " : " +
                           ecrit.error().message);
  }
  std::unordered_set<std::string_view> gardes;
  for (const FichierDuManifeste& f : manifeste.fichiers)
    gardes.insert(f.chemin);
  // Le fichier de travail d'un téléchargement coupé garde ce qu'il a reçu : la pose le reprend.
  const std::vector<std::string> travaux = chemins_de_travail(manifeste);
  for (const std::string& t : travaux)
    gardes.insert(t);
  // Les octets des noms tels quels : un nom qui n'est pas de l'UTF-8 valide ne peut égaler aucun
  // chemin du manifeste, alors que sa forme réparée le pourrait.
  auto elague = plateforme::elaguer_dossier(m, [&](std::string_view relatif) {
    return relatif == nom_du_marqueur || gardes.contains(relatif);
  });
  if (!elague) {
    const auto& echec = elague.error();
    return std::unexpected((echec.etape == plateforme::EchecDeParcours::Etape::lecture
                                ? "lecture de "
                                : "retrait de ") +
                           texte_lisible(echec.chemin) + " : " + echec.erreur.message);
  }
  return {};
}

std::expected<void, std::string> sceller_le_dossier_temporaire(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste,
    const std::vector<FichierVerifie>* verifies) {
  const fs::path& m = dossiers.temporaire;
  if (verifies && verifies->size() != manifeste.fichiers.size())
    return std::unexpected(std::string("les vérifications ne correspondent pas au manifeste"));
  EtatLocal etat{format_de_l_etat, manifeste.version, manifeste.executable, {}};
  etat.fichiers.reserve(manifeste.fichiers.size());
  for (std::size_t i = 0; i < manifeste.fichiers.size(); ++i) {
    const FichierDuManifeste& f = manifeste.fichiers[i];
    const fs::path chemin = joindre_chemin_relatif(m, f.chemin);
    auto trouve = plateforme::etat_en_suivant(chemin);
    if (!trouve)
      return std::unexpected(f.chemin + " : " + trouve.error().message);
    if (trouve->genre == GenreDEntree::absente)
      return std::unexpected(f.chemin + " : fichier absent");
    // Un dossier a aussi une taille : il ne doit pas passer pour le fichier attendu.
    if (trouve->genre != GenreDEntree::fichier) {
      return std::unexpected(f.chemin + " : ce n'est pas un fichier");
    }
    if (trouve->taille != f.taille)
      return std::unexpected(f.chemin + " n'a pas la taille attendue");
    // Un fichier repris partage son contenu avec le dossier du jeu, où le jeu ou le joueur
    // peuvent encore écrire : changé depuis sa vérification, il est relu.
    const FichierVerifie vu{trouve->taille, modifie_le(*trouve)};
    if (!verifies || (*verifies)[i] != vu) {
      auto empreinte = empreinte_du_fichier(chemin);
      if (!empreinte || *empreinte != f.empreinte)
        return std::unexpected(f.chemin + " a changé depuis sa vérification");
    }
    etat.fichiers.push_back(
        FichierInstalle{f.chemin, trouve->taille, f.empreinte, modifie_le(*trouve)});
  }
  // Les données des fichiers posés sur le disque avant que l'état ne s'en porte garant : après
  // une coupure de courant, des tailles et des dates justes sur un contenu de zéros ne seraient
  // jamais réparées.
  if (auto sur_le_disque = plateforme::mettre_sur_le_disque(m); !sur_le_disque)
    return std::unexpected("écriture de l'état : " + sur_le_disque.error().message);
  if (auto ecrit = ecrire_etat_local(m, etat); !ecrit)
    return ecrit;
  if (auto retire = plateforme::supprimer_fichier(m / nom_du_marqueur); !retire) {
    return std::unexpected("retrait du marqueur : " + retire.error().message);
  }
  return {};
}

std::expected<void, std::string> permuter(const DossiersDeLaMiseAJour& dossiers,
                                          const Renommage& renommage) {
  const Renommage renommer = renommage ? renommage : Renommage(plateforme::renommer);
  const fs::path& d = dossiers.jeu;
  const fs::path& m = dossiers.temporaire;
  const fs::path& a = dossiers.ancien;
  auto poser = [&]() -> std::expected<void, std::string> {
    if (auto pose = renommer(m, d); !pose) {
      return std::unexpected("La nouvelle version n'a pas pu être posée (" + pose.error().message +
                             "). Le jeu installé est intact.");
    }
    return parent_sur_le_disque(d);
  };

  auto genre = genre_en_suivant(d);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre == GenreDEntree::absente)
    return poser();
  auto vide = est_vide(d);
  if (!vide)
    return std::unexpected(vide.error());
  if (*vide) {
    if (auto retire = plateforme::supprimer_dossier_vide(d); !retire) {
      return std::unexpected("retrait de " + texte_lisible(d) + " : " + retire.error().message);
    }
    return poser();
  }
  if (auto deplace = renommer(d, a); !deplace) {
    return std::unexpected("Le jeu installé n'a pas pu être déplacé (" + deplace.error().message +
                           "). Est-il encore ouvert ? Rien n'a été changé.");
  }
  if (auto sur_le_disque = parent_sur_le_disque(d); !sur_le_disque)
    return sur_le_disque;
  if (auto pose = renommer(m, d); !pose) {
    if (auto retour = renommer(a, d); !retour) {
      return std::unexpected("La nouvelle version n'a pas pu être posée (" + pose.error().message +
                             ") et l'ancienne n'a pas pu revenir (" + retour.error().message +
                             ") : elle est intacte dans " + texte_lisible(a) + ".");
    }
    // Le retour est déjà fait : son échec de mise sur le disque ne change pas ce qui est dit.
    (void)parent_sur_le_disque(d);
    return std::unexpected("La nouvelle version n'a pas pu être posée (" + pose.error().message +
                           "). Le jeu installé est intact.");
  }
  if (auto sur_le_disque = parent_sur_le_disque(d); !sur_le_disque)
    return sur_le_disque;
  effacer_l_ancien(a);
  return {};
}

std::expected<fs::path, std::string> cible_du_dossier_du_jeu(const fs::path& jeu) {
  auto genre = genre_sans_suivre(jeu);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre != GenreDEntree::lien)
    return jeu;
  // Résolu une seule fois, au début : la suite ne traverse plus jamais le lien.
  auto cible = plateforme::chemin_sans_lien(jeu);
  if (!cible)
    return std::unexpected("lecture de " + texte_lisible(jeu) + " : " + cible.error().message);
  return std::move(*cible);
}

void effacer_l_ancien(const fs::path& ancien) {
  // Un lien à ce nom n'est jamais suivi : rien n'est effacé au travers.
  const auto genre = genre_sans_suivre(ancien);
  if (!genre || *genre != GenreDEntree::dossier || !appartient_au_launcher(ancien)) {
    plateforme::journal("mise à jour : " + texte_lisible(ancien) +
                        " ne porte pas l'état, laissé en place");
    return;
  }
  auto signaler = [&](const std::string& cause) {
    plateforme::journal("mise à jour : " + texte_lisible(ancien) +
                        " n'a pas pu être effacé : " + cause);
  };
  // Le fichier d'état part en dernier : tant qu'il reste quelque chose, le dossier porte la
  // preuve qu'il est au launcher, et une course interrompue ici reprend l'effacement.
  auto noms = plateforme::lister_dossier(ancien);
  if (!noms)
    return signaler(noms.error().message);
  for (const fs::path& nom : *noms) {
    if (nom == fs::path(nom_du_fichier_d_etat))
      continue;
    if (auto efface = plateforme::supprimer_sans_suivre(ancien / nom); !efface) {
      return signaler(efface.error().message);
    }
  }
  if (auto efface = plateforme::supprimer_fichier(ancien / nom_du_fichier_d_etat); !efface) {
    return signaler(efface.error().message);
  }
  if (auto efface = plateforme::supprimer_dossier_vide(ancien); !efface)
    signaler(efface.error().message);
}

}  // namespace brisel
