/*
 * Moves the installed game to another folder, by a rename when the volume allows it and otherwise
 * by a copy checked before use. deplacer_le_jeu judges the paths, takes both folder locks, writes
 * a journal beside the settings, puts the game in place, changes the setting, then removes the old
 * copy and the journal. That order lets reprendre_un_deplacement_interrompu finish or undo a
 * killed move from the journal, the setting and the state of the destination. Work folders are
 * deleted only once they are recognised as the launcher's or empty.
 */
#include "mise_a_jour/deplacement.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "commun/chemins.hpp"
#include "commun/json.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/table_de_champs.hpp"
#include "commun/texte.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/garde_du_dossier.hpp"
#include "mise_a_jour/permutation.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/parcours.hpp"
#include "plateforme/proprietaire.hpp"
#include "plateforme/sha256.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "plateforme/volume.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::genre_sans_suivre;
using plateforme::GenreDEntree;
using plateforme::texte_lisible;

std::string refus_etranger(const fs::path& chemin) {
  return "Le dossier " + texte_lisible(chemin) +
         " existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.";
}

// Le dossier de travail de la copie, tiré du nom de T.maj comme le verrou, pour que les octets
// non UTF-8 d'un nom y soient remplacés de même.
fs::path dossier_de_copie(const DossiersDeLaMiseAJour& dossiers) {
  fs::path copie = dossiers.temporaire;
  // Only the last extension is replaced, so a dot in the folder's own name stays: Jeux.v2.maj
  // keeps its Jeux.v2 part.
  copie.replace_extension(fs::path(std::string(suffixe_du_dossier_de_deplacement)));
  return copie;
}

// Un nom que le launcher pose à la racine pendant son travail (le marqueur, les noms de travail
// de l'état) : ni la version ni un fichier du joueur, il ne suit pas le jeu.
bool nom_de_travail_du_launcher(std::string_view relatif) {
  // Decided before the loop, so that a match with a reserved name cannot leave the state file
  // behind: copier_et_verifier reads it back from the copy and cancels the move without it.
  if (relatif == nom_du_fichier_d_etat)
    return false;
  for (std::string_view nom : noms_reserves_a_la_racine) {
    if (relatif == nom || plateforme::est_un_nom_de_travail(relatif, nom))
      return true;
  }
  return false;
}

// Les composants d'un chemin en texte, sans composant vide ; la casse ne compte pas sous Windows.
std::vector<std::string> composants(const fs::path& chemin) {
  std::vector<std::string> parties;
  for (const fs::path& partie : chemin.lexically_normal()) {
    std::string texte = plateforme::texte_du_chemin(partie);
    // A path ending in a separator yields an empty last component; dropping it makes /jeux/brisel/
    // equal to /jeux/brisel.
    if (texte.empty())
      continue;
#ifdef _WIN32
    texte = texte::minuscules(texte);
#endif
    parties.push_back(std::move(texte));
  }
  return parties;
}

// Vrai quand `a` est `b` ou se trouve dessous.
bool dedans_ou_egal(const fs::path& a, const fs::path& b) {
  const auto ca = composants(a);
  const auto cb = composants(b);
  // Compares whole components rather than characters: /jeux/brisel2 is not inside /jeux/brisel,
  // although the text begins the same way. The size test comes first because std::equal would
  // otherwise read past the end of ca. Links are not resolved here, so callers pass results of
  // chemin_reel.
  return ca.size() >= cb.size() && std::equal(cb.begin(), cb.end(), ca.begin());
}

// Le chemin dont la plus longue partie existante a ses liens résolus, le reste ajouté tel quel :
// deux écritures d'un même dossier (par un lien, avec « .. ») se comparent ainsi.
std::expected<fs::path, std::string> chemin_reel(const fs::path& chemin) {
  fs::path existant = chemin.lexically_normal();
  std::vector<fs::path> reste;
  for (;;) {
    // Climbs until an entry can be read, keeping the names left behind. If /lien exists and points
    // to /vol, then /lien/a/b stacks b, then a, resolves /lien and returns /vol/a/b. A state that
    // cannot be read counts as absent, and the climb goes on.
    auto etat = plateforme::etat_sans_suivre(existant);
    if (etat && etat->genre != GenreDEntree::absente)
      break;
    // Nothing exists up to the root, or up to the start of a relative path: there is no link to
    // resolve, so the normalised path is the answer.
    if (!existant.has_parent_path() || existant.parent_path() == existant)
      return chemin.lexically_normal();
    if (!existant.filename().empty())
      reste.push_back(existant.filename());
    existant = existant.parent_path();
  }
  auto reel = plateforme::chemin_sans_lien(existant);
  if (!reel)
    return std::unexpected("lecture de " + texte_lisible(existant) + " : " + reel.error().message);
  fs::path resultat = *reel;
  // The names were stacked from the deepest up, hence the reverse order.
  for (auto it = reste.rbegin(); it != reste.rend(); ++it)
    resultat /= *it;
  return resultat.lexically_normal();
}

// Une copie laissée (dossier de travail, ou D.maj de l'ancien dossier) part si elle est au
// launcher : son marqueur, l'état, ou vide. Sinon refus, sans rien toucher.
std::expected<void, std::string> retirer_le_travail(const fs::path& dossier) {
  auto genre = genre_sans_suivre(dossier);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre == GenreDEntree::absente)
    return {};
  if (*genre != GenreDEntree::dossier)
    return std::unexpected(refus_etranger(dossier));
  // The marker covers a copy in progress; the state covers one killed after its marker was removed
  // but before the rename. An entry of the marker's name that is not a plain file proves nothing.
  auto marqueur = plateforme::etat_sans_suivre(dossier / nom_du_marqueur);
  bool au_launcher =
      (marqueur && marqueur->genre == GenreDEntree::fichier) || appartient_au_launcher(dossier);
  if (!au_launcher) {
    auto noms = plateforme::lister_dossier(dossier);
    if (!noms)
      return std::unexpected("lecture de " + texte_lisible(dossier) + " : " + noms.error().message);
    // A run killed between creating the folder and writing its marker leaves it empty. Deleting an
    // empty folder loses nothing, whoever made it.
    au_launcher = noms->empty();
  }
  if (!au_launcher)
    return std::unexpected(refus_etranger(dossier));
  if (auto retire = plateforme::supprimer_sans_suivre(dossier); !retire)
    return std::unexpected("retrait de " + texte_lisible(dossier) + " : " + retire.error().message);
  return {};
}

std::string echec_du_parcours(const plateforme::EchecDeParcours& echec) {
  const char* quoi =
      echec.etape == plateforme::EchecDeParcours::Etape::lecture ? "lecture de " : "retrait de ";
  return quoi + texte_lisible(echec.chemin) + " : " + echec.erreur.message;
}

// Retire l'ancienne copie du jeu, l'état en dernier : tuée en chemin, la course laisse un dossier
// qui porte encore l'état (la reprise le retire) ou vide. Un dossier qui n'est ni au launcher ni
// vide reste en place.
std::expected<void, std::string> retirer_l_ancienne_copie(const fs::path& ancien) {
  auto genre = genre_sans_suivre(ancien);
  if (!genre)
    return std::unexpected(genre.error());
  if (*genre == GenreDEntree::absente)
    return {};
  if (*genre != GenreDEntree::dossier)
    return std::unexpected(texte_lisible(ancien) + " n'est pas un dossier : laissé en place.");
  // A folder that is not the launcher's skips the pruning and goes straight to the removal of an
  // empty folder, which fails if it still holds something. This function also serves on the
  // destination, to take back a copy whose setting could not be written.
  if (appartient_au_launcher(ancien)) {
    auto elague = plateforme::elaguer_dossier(
        ancien, [](std::string_view relatif) { return relatif == nom_du_fichier_d_etat; });
    if (!elague)
      return std::unexpected(echec_du_parcours(elague.error()));
    if (auto retire = plateforme::supprimer_fichier(ancien / nom_du_fichier_d_etat); !retire) {
      return std::unexpected("retrait de " + texte_lisible(ancien / nom_du_fichier_d_etat) + " : " +
                             retire.error().message);
    }
  }
  if (auto retire = plateforme::supprimer_dossier_vide(ancien); !retire) {
    // Already gone is the result wanted.
    if (retire.error().genre == plateforme::GenreDErreur::absent)
      return {};
    return std::unexpected("retrait de " + texte_lisible(ancien) + " : " + retire.error().message);
  }
  return {};
}

// These keys must match the ones journal_de_deplacement_en_texte writes. A field added on one side
// only would be lost, or would make the journal fail to read when a move is resumed.
constexpr json::Champ champs_du_journal[] = {
    json::champ::texte<&JournalDeDeplacement::source>("source"),
    json::champ::texte<&JournalDeDeplacement::destination>("destination"),
    json::champ::texte<&JournalDeDeplacement::copie>("copie"),
    json::champ::texte<&JournalDeDeplacement::reglage_source>("reglage_source"),
    json::champ::texte<&JournalDeDeplacement::reglage_destination>("reglage_destination"),
    json::champ::texte<&JournalDeDeplacement::lien_source>("lien_source"),
};
constexpr json::TableDeChamps table_du_journal{champs_du_journal};

constexpr std::uint64_t taille_max_du_journal = 256 * 1024;

std::expected<void, std::string> ecrire_le_journal(const fs::path& chemin,
                                                   const JournalDeDeplacement& j) {
  // The settings folder may not exist yet when nothing has been saved in it.
  if (auto cree = plateforme::creer_dossiers(chemin.parent_path()); !cree)
    return std::unexpected("création de " + texte_lisible(chemin.parent_path()) + " : " +
                           cree.error().message);
  if (auto ecrit = plateforme::ecrire_par_renommage(chemin, journal_de_deplacement_en_texte(j));
      !ecrit)
    return std::unexpected("écriture de " + texte_lisible(chemin) + " : " + ecrit.error().message);
  return {};
}

// A failure is only logged, because the outcome of the move is already settled. A journal left
// behind is read again by the next run, whose steps accept work already done: absent folders count
// as removed and the setting is not rewritten.
void retirer_le_journal(const fs::path& chemin) {
  if (auto retire = plateforme::supprimer_fichier(chemin);
      !retire && retire.error().genre != plateforme::GenreDErreur::absent) {
    plateforme::journal("déplacement : " + texte_lisible(chemin) +
                        " n'a pas pu être retiré : " + retire.error().message);
    return;
  }
  (void)plateforme::mettre_le_dossier_sur_le_disque(chemin.parent_path());
}

// Le fichier d'un verrou qu'on vient de rendre : il ne sert plus à rien quand son dossier n'a
// plus de jeu.
void retirer_le_fichier_du_verrou(const DossiersDeLaMiseAJour& dossiers) {
  // The caller must have released this lock first, by resetting its optional.
  const fs::path chemin = chemin_du_verrou(dossiers);
  if (auto retire = plateforme::supprimer_fichier(chemin);
      !retire && retire.error().genre != plateforme::GenreDErreur::absent) {
    plateforme::journal("déplacement : " + texte_lisible(chemin) +
                        " n'a pas pu être retiré : " + retire.error().message);
  }
}

std::expected<void, std::string> poser_le_reglage(const Configuration& configuration,
                                                  const std::string& dossier) {
  auto chemin = chemin_des_reglages();
  if (!chemin)
    return std::unexpected(chemin.error());
  // Reads all the settings back and changes only the folder and the version number, so the
  // player's other choices survive the rewrite.
  Reglages reglages = lire_reglages(configuration);
  reglages.dossier_du_jeu = dossier;
  reglages.version_des_reglages = version_actuelle_des_reglages;
  return ecrire_reglages(*chemin, reglages);
}

// Une entrée de l'ancien dossier, relevée pour la copie.
struct EntreeACopier {
  fs::path relatif;
  std::string texte;  // noms séparés par « / »
  GenreDEntree genre = GenreDEntree::absente;
  std::uint64_t taille = 0;
};

// Tout ce que contient l'ancien dossier, un dossier avant son contenu. Un lien ou un fichier
// spécial ne se copie pas sans être suivi : refusé, pour que rien ne soit perdu en chemin.
std::expected<std::vector<EntreeACopier>, std::string> relever(const fs::path& source) {
  std::vector<EntreeACopier> entrees;
  // An explicit stack instead of recursion. A folder is recorded when its parent is listed and
  // read only once popped, so it comes before its contents in the result, which the copy loop
  // relies on to create folders first.
  std::vector<std::pair<fs::path, std::string>> a_lire{{fs::path(), std::string()}};
  while (!a_lire.empty()) {
    auto [relatif, texte_relatif] = std::move(a_lire.back());
    a_lire.pop_back();
    const fs::path dossier = relatif.empty() ? source : source / relatif;
    auto noms = plateforme::lister_dossier(dossier);
    if (!noms)
      return std::unexpected("lecture de " + texte_lisible(dossier) + " : " + noms.error().message);
    for (const fs::path& nom : *noms) {
      EntreeACopier e;
      e.relatif = relatif.empty() ? nom : relatif / nom;
      const std::string texte_du_nom = plateforme::texte_du_chemin(nom);
      e.texte = texte_relatif.empty() ? texte_du_nom : texte_relatif + "/" + texte_du_nom;
      // Only at the root: the same name deeper down is an ordinary file and gets copied.
      if (relatif.empty() && nom_de_travail_du_launcher(e.texte))
        continue;
      auto etat = plateforme::etat_sans_suivre(source / e.relatif);
      if (!etat) {
        return std::unexpected("lecture de " + texte_lisible(source / e.relatif) + " : " +
                               etat.error().message);
      }
      e.genre = etat->genre;
      e.taille = etat->taille;
      if (e.genre == GenreDEntree::lien || e.genre == GenreDEntree::autre) {
        return std::unexpected("Le dossier du jeu contient " + texte::remplacer_invalides(e.texte) +
                               ", un lien ou un fichier spécial qui ne se copie pas sur un autre "
                               "disque : retirez-le, puis recommencez.");
      }
      // Stacked before the entry is moved into entrees just below, since the move would empty its
      // path and text.
      if (e.genre == GenreDEntree::dossier)
        a_lire.emplace_back(e.relatif, e.texte);
      // An entry that vanished between the listing and this reading is left out.
      if (e.genre != GenreDEntree::absente)
        entrees.push_back(std::move(e));
    }
  }
  return entrees;
}

std::string abime(const std::string& chemin, const fs::path& source) {
  return "Le fichier " + chemin +
         " du jeu installé manque ou est abîmé : le déplacement est "
         "annulé et le jeu reste dans " +
         texte_lisible(source) + ". Vérifiez les fichiers du jeu, puis recommencez.";
}

// Copie l'ancien dossier dans le dossier de travail, puis vérifie chaque fichier de la version
// sur son empreinte et chaque autre sur sa taille. Le dossier de travail porte le marqueur tout
// du long ; il est retiré à la fin, juste avant le renommage en T.
std::expected<void, std::string> copier_et_verifier(const fs::path& source, const fs::path& copie,
                                                    const fs::path& destination,
                                                    const EtatLocal& etat,
                                                    EmetteurDeProgression& emetteur) {
  auto entrees = relever(source);
  if (!entrees)
    return std::unexpected(entrees.error());
  std::uint64_t a_copier = 0;
  for (const EntreeACopier& e : *entrees) {
    if (e.genre == GenreDEntree::fichier)
      a_copier += e.taille;
  }
  std::uint64_t a_verifier = 0;
  // Files of the version are counted twice, once for the copy and once for the reading that checks
  // them. With 900 bytes of version and 100 of other files, the total is 1000 + 900 = 1900; the
  // others are checked on size alone, which costs no reading.
  for (const FichierInstalle& f : etat.fichiers)
    a_verifier += f.taille;
  // An early refusal, before anything is written: 1000 bytes to copy with 600 free reports 400
  // missing. If the free space cannot be measured, the copy goes ahead and its own error reports a
  // full disk.
  if (auto libre = octets_libres_pour(copie); libre && *libre < a_copier) {
    return std::unexpected("espace disque insuffisant : il manque " +
                           std::to_string(a_copier - *libre) + " octets dans " +
                           texte_lisible(destination));
  }
  const std::uint64_t total = a_copier + a_verifier;
  std::uint64_t faits = 0;
  emetteur.signaler_progression(etape_du_deplacement, faits, total);

  // Exclusive, so a folder that appeared since the destination was checked is refused and never
  // merged with the copy.
  if (auto cree = plateforme::creer_dossier_exclusif(copie); !cree) {
    if (cree.error().genre == plateforme::GenreDErreur::existe_deja)
      return std::unexpected(refus_etranger(copie));
    return std::unexpected("création de " + texte_lisible(copie) + " : " + cree.error().message);
  }
  // Written before any game file, so that retirer_le_travail recognises the folder if the run is
  // killed during the copy.
  if (auto ecrit = plateforme::ecrire_fichier(copie / nom_du_marqueur, contenu_du_marqueur);
      !ecrit) {
    return std::unexpected("écriture dans " + texte_lisible(copie / nom_du_marqueur) + " : " +
                           ecrit.error().message);
  }
  for (const EntreeACopier& e : *entrees) {
    const fs::path vers = copie / e.relatif;
    if (e.genre == GenreDEntree::dossier) {
      if (auto cree = plateforme::creer_dossiers(vers); !cree)
        return std::unexpected("création de " + texte_lisible(vers) + " : " + cree.error().message);
      continue;
    }
    if (auto copie_faite = plateforme::copier_en_gardant_la_date(source / e.relatif, vers);
        !copie_faite) {
      if (copie_faite.error().genre == plateforme::GenreDErreur::espace_insuffisant) {
        return std::unexpected("espace disque insuffisant dans " + texte_lisible(destination) +
                               " : " + copie_faite.error().message);
      }
      return std::unexpected("copie de " + texte::remplacer_invalides(e.texte) + " : " +
                             copie_faite.error().message);
    }
    faits += e.taille;
    emetteur.signaler_progression(etape_du_deplacement, faits, total);
  }
  // Les données sur le disque avant d'en répondre : ce qui est vérifié est ce qui restera.
  if (auto sur_le_disque = plateforme::mettre_sur_le_disque(copie); !sur_le_disque) {
    return std::unexpected("écriture dans " + texte_lisible(copie) + " : " +
                           sur_le_disque.error().message);
  }

  std::set<std::string_view> de_la_version;
  for (const FichierInstalle& f : etat.fichiers) {
    // The set holds views into the strings of etat, which is not modified and outlives it.
    de_la_version.insert(f.chemin);
    // The path comes from a file on disk, and joindre_chemin_relatif checks nothing: without this
    // test a path with .. could lead out of the copy. A file with no recorded hash cannot be
    // verified, so it cancels the move like a damaged one.
    if (!verifier_chemin_relatif(f.chemin) || !f.empreinte)
      return std::unexpected(abime(texte::remplacer_invalides(f.chemin), source));
    const fs::path chemin = joindre_chemin_relatif(copie, f.chemin);
    auto present = plateforme::etat_sans_suivre(chemin);
    // Presence and size cost no reading, so a missing or truncated file is refused before it is
    // hashed.
    if (!present || present->genre != GenreDEntree::fichier || present->taille != f.taille)
      return std::unexpected(abime(f.chemin, source));
    // Lu par blocs, chacun compté dans l'avancée : un gros fichier ne fige pas la progression.
    plateforme::CalculSha256 calcul;
    auto lu = plateforme::lire_par_blocs(
        chemin, taille_de_bloc_d_empreinte, [&](std::span<const char> bloc) {
          calcul.ajouter(bloc);
          faits += bloc.size();
          emetteur.signaler_progression(etape_du_deplacement, faits, total);
          return true;
        });
    if (!lu)
      return std::unexpected("lecture de " + texte_lisible(chemin) + " : " + lu.error().message);
    if (calcul.terminer() != *f.empreinte)
      return std::unexpected(abime(f.chemin, source));
  }
  for (const EntreeACopier& e : *entrees) {
    // The files the state does not list, such as those the player added, have no hash to compare
    // with. Their size as noted by relever is the reference.
    if (e.genre != GenreDEntree::fichier || de_la_version.contains(e.texte))
      continue;
    auto present = plateforme::etat_sans_suivre(copie / e.relatif);
    if (!present || present->genre != GenreDEntree::fichier || present->taille != e.taille) {
      return std::unexpected("copie de " + texte::remplacer_invalides(e.texte) +
                             " : la copie n'a pas la taille de l'original");
    }
  }
  // lire_etat_local returns an optional, so a state that is missing or unreadable in the copy also
  // differs from etat and cancels the move.
  if (lire_etat_local(copie) != etat)
    return std::unexpected(abime(std::string(nom_du_fichier_d_etat), source));

  // Last step, once everything is checked: the renamed folder must not carry the marker into the
  // game. From here on, the state file is what identifies the copy.
  if (auto retire = plateforme::supprimer_fichier(copie / nom_du_marqueur); !retire)
    return std::unexpected("retrait du marqueur : " + retire.error().message);
  (void)plateforme::mettre_le_dossier_sur_le_disque(copie);
  return {};
}

// Les verrous des deux dossiers, l'ancien d'abord ; tenus ailleurs, le message d'une course en
// cours.
struct VerrousDuDeplacement {
  std::optional<plateforme::VerrouDeFichier> source;
  std::optional<plateforme::VerrouDeFichier> destination;
};

std::expected<VerrousDuDeplacement, std::string> verrouiller_les_deux(
    const DossiersDeLaMiseAJour& source, const DossiersDeLaMiseAJour& destination) {
  VerrousDuDeplacement verrous;
  auto s = verrouiller_le_dossier_du_jeu(source, message_mise_a_jour_en_cours);
  if (!s)
    return std::unexpected(s.error());
  verrous.source.emplace(std::move(*s));
  auto d = verrouiller_le_dossier_du_jeu(destination, message_mise_a_jour_en_cours);
  // Returning here destroys verrous, which releases the source lock already taken.
  if (!d)
    return std::unexpected(d.error());
  verrous.destination.emplace(std::move(*d));
  return verrous;
}

std::optional<fs::path> chemin_de_texte(const std::string& texte) {
  // An empty text means no path, as with lien_source when the setting named the folder directly.
  // Turned into a path, it would stand for an empty relative one.
  if (texte.empty())
    return std::nullopt;
  return plateforme::chemin_depuis_texte(texte);
}

}  // namespace

std::optional<JournalDeDeplacement> journal_de_deplacement_depuis_texte(std::string_view texte) {
  auto lu = json::lire_texte<JournalDeDeplacement>(texte, table_du_journal);
  if (!lu)
    return std::nullopt;
  return std::move(*lu);
}

std::string journal_de_deplacement_en_texte(const JournalDeDeplacement& j) {
  Json valeur = Json::object();
  valeur["source"] = j.source;
  valeur["destination"] = j.destination;
  valeur["copie"] = j.copie;
  valeur["reglage_source"] = j.reglage_source;
  valeur["reglage_destination"] = j.reglage_destination;
  valeur["lien_source"] = j.lien_source;
  return json::ecrire_indente(valeur);
}

std::expected<fs::path, std::string> chemin_du_journal_de_deplacement() {
  auto reglages = chemin_des_reglages();
  if (!reglages)
    return std::unexpected(reglages.error());
  // Kept beside the settings, outside both game folders, so it outlives the removal or renaming of
  // either.
  return reglages->parent_path() / std::string(nom_du_journal_de_deplacement);
}

std::expected<void, std::string> reprendre_un_deplacement_interrompu(
    const Configuration& configuration, EtendueDeLaReprise etendue) {
  auto chemin = chemin_du_journal_de_deplacement();
  if (!chemin)
    return {};
  auto present = plateforme::etat_sans_suivre(*chemin);
  if (!present || present->genre == GenreDEntree::absente)
    return {};
  auto texte = plateforme::lire_fichier(*chemin, taille_max_du_journal);
  // A failed read and a text that does not parse both give an empty optional, and every path drawn
  // from it below is then empty too.
  const std::optional<JournalDeDeplacement> journal =
      texte ? journal_de_deplacement_depuis_texte(*texte) : std::nullopt;
  const auto source = journal ? chemin_de_texte(journal->source) : std::nullopt;
  const auto destination = journal ? chemin_de_texte(journal->destination) : std::nullopt;
  const auto copie = journal ? chemin_de_texte(journal->copie) : std::nullopt;
  std::optional<DossiersDeLaMiseAJour> voisins_s;
  std::optional<DossiersDeLaMiseAJour> voisins_d;
  if (auto v = source ? dossiers_voisins(*source) : std::unexpected(std::string()); v)
    voisins_s = std::move(*v);
  if (auto v = destination ? dossiers_voisins(*destination) : std::unexpected(std::string()); v)
    voisins_d = std::move(*v);
  // The copy folder is about to be deleted, so its name is recomputed from the destination and
  // must match exactly. A journal naming any other folder is discarded without touching that
  // folder.
  if (!voisins_s || !voisins_d || !copie || *copie != dossier_de_copie(*voisins_d)) {
    // Illisible, il ne dit rien qu'on puisse faire : aucun dossier n'a bougé sur sa foi.
    plateforme::journal("déplacement : " + texte_lisible(*chemin) + " illisible, retiré");
    retirer_le_journal(*chemin);
    return {};
  }
  auto verrous = verrouiller_les_deux(*voisins_s, *voisins_d);
  if (!verrous)
    return std::unexpected(verrous.error());

  // Read under the locks and compared as raw text with the two values in the journal. If the move
  // went from D:/Jeux to E:/Jeux and the setting now says F:/Jeux, the player has chosen again:
  // neither whole game is removed and the setting stays.
  const std::string reglage = lire_reglages(configuration).dossier_du_jeu;
  const bool reglage_connu =
      reglage == journal->reglage_source || reglage == journal->reglage_destination;
  auto genre_d = genre_sans_suivre(voisins_d->jeu);
  if (!genre_d)
    return std::unexpected(genre_d.error());
  // T n'est posé qu'entier et vérifié (renommage de l'ancien, ou de la copie vérifiée).
  const bool destination_entiere =
      *genre_d == GenreDEntree::dossier && appartient_au_launcher(voisins_d->jeu);

  if (etendue == EtendueDeLaReprise::reglage_seulement) {
    // Le réglage seul : les retraits et le journal attendent la course suivante.
    if (destination_entiere && reglage_connu && reglage != journal->reglage_destination) {
      if (auto pose = poser_le_reglage(configuration, journal->reglage_destination); !pose)
        return std::unexpected(pose.error());
    }
    if (!destination_entiere) {
      // Taking the lock may have created its file beside a destination that holds no game, so it
      // is released and then deleted.
      verrous->destination.reset();
      retirer_le_fichier_du_verrou(*voisins_d);
    }
    return {};
  }
  // Once the copy has been renamed into place this folder is absent, and the call does nothing. A
  // failure here does not stop the move from being finished or undone.
  if (auto retire = retirer_le_travail(*copie); !retire)
    plateforme::journal("déplacement : " + retire.error());
  if (destination_entiere && reglage_connu) {
    // Achevé : le réglage passe à T, puis l'ancienne copie part.
    if (reglage != journal->reglage_destination) {
      if (auto pose = poser_le_reglage(configuration, journal->reglage_destination); !pose)
        return std::unexpected(pose.error());
    }
    if (auto retire = retirer_l_ancienne_copie(voisins_s->jeu); !retire) {
      // Le journal reste : la course suivante reprend le retrait.
      plateforme::journal("déplacement : " + retire.error());
      return {};
    }
    if (auto lien = chemin_de_texte(journal->lien_source)) {
      auto genre = plateforme::etat_sans_suivre(*lien);
      // Deleted only if it is still a link; a real folder or file put there since is kept.
      if (genre && genre->genre == GenreDEntree::lien)
        (void)plateforme::supprimer_fichier(*lien);
    }
    retirer_le_journal(*chemin);
    verrous->source.reset();
    retirer_le_fichier_du_verrou(*voisins_s);
    return {};
  }
  // Défait : la copie inachevée est partie, le jeu et le réglage sont restés à l'ancien dossier
  // (ou le joueur a choisi un autre dossier depuis : rien d'entier n'est retiré).
  if (!reglage_connu)
    plateforme::journal("déplacement : le réglage a changé depuis, les dossiers restent");
  retirer_le_journal(*chemin);
  // A destination that does hold a launcher's game keeps its lock file, as does the source, where
  // the game may still be.
  if (!destination_entiere) {
    verrous->destination.reset();
    retirer_le_fichier_du_verrou(*voisins_d);
  }
  return {};
}

void reprendre_un_deplacement_avant_de_lire(const Configuration& configuration) {
  auto chemin = chemin_du_journal_de_deplacement();
  if (!chemin)
    return;
  auto present = plateforme::etat_sans_suivre(*chemin);
  if (!present || present->genre == GenreDEntree::absente)
    return;
  // Le garde pris par une autre course : elle reprend elle-même le déplacement (ou le mène).
  GardeDeMiseAJour garde;
  if (!garde.pris())
    return;
  // Asks for the setting alone, so that a reader finds the right folder without waiting for large
  // deletions. The guard is held during the call, and an error is only logged because the reading
  // that follows must still take place.
  if (auto repris =
          reprendre_un_deplacement_interrompu(configuration, EtendueDeLaReprise::reglage_seulement);
      !repris)
    plateforme::journal("déplacement : reprise avant lecture : " + repris.error());
}

std::expected<RapportDeDeplacement, std::string> deplacer_le_jeu(
    const Configuration& configuration, std::string_view destination,
    const EmetteurDeProgression::Envoi& envoyer) {
  GardeDeMiseAJour garde;
  if (!garde.pris())
    return std::unexpected(std::string(message_mise_a_jour_en_cours));
  // Must come before a new journal is written: that one would overwrite the old, and the earlier
  // move could no longer be finished.
  if (auto repris = reprendre_un_deplacement_interrompu(configuration); !repris)
    return std::unexpected(repris.error());

  // L'ancien dossier, comme la mise à jour le voit : un lien désigne la version posée.
  const std::string reglage_source = lire_reglages(configuration).dossier_du_jeu;
  auto regle_s = trouver_dossier_du_jeu(configuration);
  if (!regle_s)
    return std::unexpected(regle_s.error());
  // regle_s is the path the setting designates and may be a link; cible_s is the folder that
  // really holds the game. The first is used in messages and for the link's removal, the second
  // for everything that moves.
  auto cible_s = cible_du_dossier_du_jeu(*regle_s);
  if (!cible_s)
    return std::unexpected(cible_s.error());
  auto voisins_s = dossiers_voisins(*cible_s);
  if (!voisins_s)
    return std::unexpected(voisins_s.error());

  const std::string reglage_destination = nettoyer_le_reglage_du_dossier(destination);
  // The destination goes through the same cleaning and resolving as a setting, so the folder
  // checked here is the one later runs will find.
  auto regle_d = resoudre_le_dossier_du_jeu(reglage_destination);
  if (!regle_d)
    return std::unexpected(regle_d.error());
  auto cible_d = cible_du_dossier_du_jeu(*regle_d);
  if (!cible_d)
    return std::unexpected(cible_d.error());
  auto voisins_d = dossiers_voisins(*cible_d);
  if (!voisins_d)
    return std::unexpected(voisins_d.error());
  const fs::path& s = voisins_s->jeu;
  const fs::path& d = voisins_d->jeu;
  const fs::path copie = dossier_de_copie(*voisins_d);

  // Ce qui se juge sur les chemins, avant de rien lire de plus.
  auto reel_s = chemin_reel(s);
  if (!reel_s)
    return std::unexpected(reel_s.error());
  auto reel_d = chemin_reel(d);
  if (!reel_d)
    return std::unexpected(reel_d.error());
  // Each inside the other means equal. This case comes first because dedans_ou_egal is also true
  // for equal paths, and the two tests below would give the wrong message.
  if (dedans_ou_egal(*reel_d, *reel_s) && dedans_ou_egal(*reel_s, *reel_d))
    return std::unexpected("Le jeu est déjà dans le dossier " + texte_lisible(*regle_d) + ".");
  if (dedans_ou_egal(*reel_d, *reel_s)) {
    return std::unexpected("Le nouveau dossier " + texte_lisible(*regle_d) +
                           " est à l'intérieur de l'ancien : choisissez un dossier en dehors de " +
                           texte_lisible(s) + ".");
  }
  if (dedans_ou_egal(*reel_s, *reel_d)) {
    return std::unexpected("Le nouveau dossier " + texte_lisible(*regle_d) +
                           " contient l'ancien : choisissez un dossier qui ne le contient pas.");
  }
  // The destination must not lie in the folders the update uses beside the source, since their
  // contents can be deleted or replaced.
  for (const fs::path& voisin :
       {voisins_s->temporaire, voisins_s->ancien, chemin_du_verrou(*voisins_s)}) {
    auto reel = chemin_reel(voisin);
    if (reel && dedans_ou_egal(*reel_d, *reel)) {
      return std::unexpected("Le dossier " + texte_lisible(*regle_d) +
                             " est réservé au launcher : choisissez-en un autre.");
    }
  }
  // The mirror case: the old folder must not be one of the destination's neighbours, or inside
  // one. A neighbour whose real path cannot be found is passed over.
  for (const fs::path& voisin :
       {voisins_d->temporaire, voisins_d->ancien, chemin_du_verrou(*voisins_d), copie}) {
    auto reel = chemin_reel(voisin);
    if (reel && dedans_ou_egal(*reel_s, *reel)) {
      return std::unexpected("Le dossier " + texte_lisible(*regle_d) +
                             " ne peut pas recevoir le jeu : son voisin " + texte_lisible(voisin) +
                             " est l'ancien dossier. Choisissez-en un autre.");
    }
  }
  for (const fs::path& chemin : {s, d, copie}) {
    // The journal stores these paths as JSON text, which must be UTF-8. A path that is not could
    // not be written there and found again by a resumed move.
    if (!texte::est_utf8_valide(plateforme::texte_du_chemin(chemin))) {
      return std::unexpected("Le chemin " + texte_lisible(chemin) +
                             " n'est pas un texte valable : renommez ce dossier, puis "
                             "recommencez.");
    }
  }

  // La destination : absente ou vide, sans voisins laissés, chez l'utilisateur, pas à la racine
  // d'un volume ; puis inscriptible.
  auto verifier_la_destination = [&]() -> std::expected<bool, std::string> {
    auto genre = genre_sans_suivre(d);
    if (!genre)
      return std::unexpected(genre.error());
    if (*genre != GenreDEntree::absente && *genre != GenreDEntree::dossier)
      return std::unexpected(texte_lisible(d) + " existe et n'est pas un dossier.");
    if (*genre == GenreDEntree::dossier) {
      auto noms = plateforme::lister_dossier(d);
      if (!noms)
        return std::unexpected("lecture de " + texte_lisible(d) + " : " + noms.error().message);
      if (!noms->empty()) {
        return std::unexpected("Le dossier " + texte_lisible(*regle_d) +
                               " n'est pas vide : choisissez un dossier vide, ou qui n'existe "
                               "pas encore, pour y déplacer le jeu.");
      }
    }
    for (const fs::path& voisin : {voisins_d->temporaire, voisins_d->ancien, copie}) {
      auto g = genre_sans_suivre(voisin);
      if (!g)
        return std::unexpected(g.error());
      if (*g != GenreDEntree::absente)
        return std::unexpected(refus_etranger(voisin));
    }
    return *genre == GenreDEntree::dossier;
  };
  if (auto verifiee = verifier_la_destination(); !verifiee)
    return std::unexpected(verifiee.error());
  if (auto volume = verifier_le_volume(*voisins_d); !volume)
    return std::unexpected(volume.error());
  if (auto volume = verifier_le_volume(*voisins_s); !volume)
    return std::unexpected(volume.error());
  if (auto proprietaires = verifier_les_proprietaires(*voisins_d); !proprietaires)
    return std::unexpected(proprietaires.error());
  {
    const fs::path parent = d.parent_path();
    // Creating the parent now reports a place where the player cannot write before any lock or
    // copy, and the final rename needs that parent to exist.
    if (auto cree = plateforme::creer_dossiers(parent); !cree) {
      if (cree.error().genre == plateforme::GenreDErreur::acces_refuse) {
        return std::unexpected("Le dossier " + texte_lisible(parent) +
                               " n'est pas accessible en écriture : choisissez un dossier où "
                               "vous pouvez écrire.");
      }
      return std::unexpected("création de " + texte_lisible(parent) + " : " + cree.error().message);
    }
  }
  // Rien à déplacer : on ne crée pas de verrou pour le dire.
  {
    bool rien = true;
    // The set-aside folder counts too: a swap that was interrupted can leave the only copy of the
    // game there, and recuperer_l_ancien restores it under the locks.
    for (const fs::path& voisin : {s, voisins_s->ancien}) {
      auto genre = genre_sans_suivre(voisin);
      if (!genre)
        return std::unexpected(genre.error());
      rien = rien && *genre == GenreDEntree::absente;
    }
    if (rien)
      return std::unexpected("Aucun jeu n'est installé dans " + texte_lisible(*regle_s) + ".");
  }
  auto verrou_existe = [](const DossiersDeLaMiseAJour& dossiers) {
    auto e = plateforme::etat_sans_suivre(chemin_du_verrou(dossiers));
    // A state that cannot be read counts as existing, so that refuser does not delete a lock file
    // this run may not have created.
    return !e || e->genre != GenreDEntree::absente;
  };
  // Noted before the locks are taken, since taking them creates the files.
  const bool verrou_s_existait = verrou_existe(*voisins_s);
  const bool verrou_d_existait = verrou_existe(*voisins_d);
  auto verrous = verrouiller_les_deux(*voisins_s, *voisins_d);
  if (!verrous)
    return std::unexpected(verrous.error());
  // Un refus sous les verrous ne laisse pas derrière lui un fichier de verrou qu'il a créé.
  auto refuser = [&](std::string message) -> std::unexpected<std::string> {
    if (!verrou_d_existait) {
      verrous->destination.reset();
      retirer_le_fichier_du_verrou(*voisins_d);
    }
    if (!verrou_s_existait) {
      verrous->source.reset();
      retirer_le_fichier_du_verrou(*voisins_s);
    }
    return std::unexpected(std::move(message));
  };

  // Sous les verrous : une permutation interrompue de l'ancien dossier est d'abord achevée.
  if (auto recupere = recuperer_l_ancien(*voisins_s); !recupere)
    return refuser(recupere.error());
  auto genre_s = genre_sans_suivre(s);
  if (!genre_s)
    return refuser(genre_s.error());
  const std::optional<EtatLocal> etat =
      *genre_s == GenreDEntree::dossier ? lire_etat_local(s) : std::nullopt;
  if (!etat)
    return refuser("Aucun jeu n'est installé dans " + texte_lisible(*regle_s) + ".");
  // Checked again now that the locks are held; the first answer may be out of date.
  auto vide = verifier_la_destination();
  if (!vide)
    return refuser(vide.error());
  const bool destination_vide_presente = *vide;
  // Une mise à jour inachevée de l'ancien dossier ne suit pas : elle se refera à la destination.
  if (auto retire = retirer_le_travail(voisins_s->temporaire); !retire)
    return refuser(retire.error());

  auto chemin_du_journal = chemin_du_journal_de_deplacement();
  if (!chemin_du_journal)
    return refuser(chemin_du_journal.error());
  JournalDeDeplacement journal{
      .source = plateforme::texte_du_chemin(s),
      .destination = plateforme::texte_du_chemin(d),
      .copie = plateforme::texte_du_chemin(copie),
      .reglage_source = reglage_source,
      .reglage_destination = reglage_destination,
      .lien_source = *regle_s != s ? plateforme::texte_du_chemin(*regle_s) : std::string(),
  };
  // A link whose path is not valid UTF-8 cannot go into the journal. Clearing it only means the
  // link stays, both at the end of this function and in a resumed move.
  if (!texte::est_utf8_valide(journal.lien_source))
    journal.lien_source.clear();
  // Written before the game moves, so that a run killed at any later step leaves something to
  // resume from.
  if (auto ecrit = ecrire_le_journal(*chemin_du_journal, journal); !ecrit)
    return refuser(ecrit.error());
  // Tout échec avant que T ne soit posé défait ce qui a été fait : la copie, puis le journal.
  auto defaire = [&](std::string message) -> std::unexpected<std::string> {
    // The copy goes before the journal: killed between the two, the journal still names what is
    // left to remove.
    if (auto retire = retirer_le_travail(copie); !retire)
      plateforme::journal("déplacement : " + retire.error());
    retirer_le_journal(*chemin_du_journal);
    return refuser(std::move(message));
  };

  EmetteurDeProgression emetteur(envoyer);
  // Windows ne renomme pas un dossier sur un autre, même vide : le dossier vide choisi part
  // d'abord (il est recréé si rien n'a bougé).
  auto poser_en_d = [&](const fs::path& de) -> std::expected<void, plateforme::Erreur> {
    if (destination_vide_presente) {
      if (auto retire = plateforme::supprimer_dossier_vide(d);
          !retire && retire.error().genre != plateforme::GenreDErreur::absent) {
        return std::unexpected(retire.error());
      }
    }
    auto renomme = plateforme::renommer(de, d);
    // Gives the player back the empty folder they had chosen.
    if (!renomme && destination_vide_presente)
      (void)plateforme::creer_dossiers(d);
    if (renomme)
      (void)plateforme::mettre_le_dossier_sur_le_disque(d.parent_path());
    return renomme;
  };
  bool par_renommage = false;
  if (!configuration.essai_deplacement_par_copie) {
    emetteur.signaler_progression(etape_du_deplacement, 0, 0);
    // Tried first, because within one volume a rename moves the whole game without copying it.
    // Only the other-volume error leads on to the copy; any other, such as a file held open,
    // cancels the move.
    auto renomme = poser_en_d(s);
    if (renomme) {
      par_renommage = true;
      (void)plateforme::mettre_le_dossier_sur_le_disque(s.parent_path());
    } else if (renomme.error().genre != plateforme::GenreDErreur::autre_volume) {
      return defaire("Le jeu n'a pas pu être déplacé (" + renomme.error().message +
                     "). Est-il encore ouvert ? Rien n'a été changé.");
    }
  }
  if (!par_renommage) {
    if (auto copie_faite = copier_et_verifier(s, copie, d, *etat, emetteur); !copie_faite)
      return defaire(copie_faite.error());
    // The work folder was named from the destination's own neighbour, so this rename stays beside
    // it and the game appears there whole.
    if (auto pose = poser_en_d(copie); !pose) {
      return defaire("La copie vérifiée n'a pas pu être posée en " + texte_lisible(d) + " (" +
                     pose.error().message + "). Le jeu reste dans " + texte_lisible(s) + ".");
    }
  }

  // T porte le jeu entier : le réglage y passe. S'il ne s'écrit pas, tout revient à l'ancien.
  if (auto pose = poser_le_reglage(configuration, reglage_destination); !pose) {
    if (par_renommage) {
      // After a rename the destination is the only copy, so undoing means renaming it back. After
      // a copy the original has not been touched, and only the new one is removed.
      if (auto retour = plateforme::renommer(d, s); !retour) {
        // Le journal reste : T est entier, la course suivante achèvera le déplacement.
        return std::unexpected(pose.error() + " Le jeu est dans " + texte_lisible(d) +
                               " : il y sera pris à la prochaine course.");
      }
    } else {
      (void)retirer_l_ancienne_copie(d);
    }
    retirer_le_journal(*chemin_du_journal);
    return refuser(pose.error() + " Le jeu reste dans " + texte_lisible(s) + ".");
  }

  if (!par_renommage) {
    // The game is already in use at its new place, so a failed removal still counts as a success
    // for the player. Returning here keeps the journal and both lock files for the next run.
    if (auto retire = retirer_l_ancienne_copie(s); !retire) {
      // Le journal reste : la course suivante reprend le retrait de l'ancienne copie.
      plateforme::journal("déplacement : " + retire.error());
      emetteur.signaler_progression("termine", 0, 0);
      return RapportDeDeplacement{texte_lisible(*regle_d)};
    }
  }
  if (!journal.lien_source.empty()) {
    auto genre = plateforme::etat_sans_suivre(*regle_s);
    if (genre && genre->genre == GenreDEntree::lien)
      (void)plateforme::supprimer_fichier(*regle_s);
  }
  // The journal goes only after the last removal it describes. Then the source lock is released,
  // and its file deleted because no game is left beside it.
  retirer_le_journal(*chemin_du_journal);
  verrous->source.reset();
  retirer_le_fichier_du_verrou(*voisins_s);
  emetteur.signaler_progression("termine", 0, 0);
  return RapportDeDeplacement{texte_lisible(*regle_d)};
}

namespace {

struct ArgumentsDeDeplacement {
  std::string destination;
};
constexpr json::Champ arguments_de_deplacement[] = {
    json::champ::texte<&ArgumentsDeDeplacement::destination>("destination"),
};
constexpr json::TableDeChamps table_de_deplacement{arguments_de_deplacement};

}  // namespace

Commande commande_de_deplacement() {
  return commande_avec_arguments<ArgumentsDeDeplacement>(
      {.nom = "deplacer_le_jeu",
       .execution = Execution::asynchrone,
       .forme_erreur = FormeErreur::message},
      table_de_deplacement,
      [](const ArgumentsDeDeplacement& a, const Contexte& contexte) -> ResultatCommande {
        // The page receives either the error as plain text, in keeping with FormeErreur::message,
        // or an object giving the folder the game is now in.
        auto rapport =
            deplacer_le_jeu(contexte.configuration, a.destination, envoi_vers_la_page(contexte));
        if (!rapport)
          return std::unexpected(Json(std::move(rapport.error())));
        return Json{{"dossier", std::move(rapport->dossier)}};
      });
}

}  // namespace brisel
