#include "mise_a_jour/garde_du_dossier.hpp"

#include <array>

#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/proprietaire.hpp"
#include "plateforme/racine_de_volume.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using plateforme::texte_lisible;

// Le dossier et chacun de ses ancêtres, tels qu'écrits puis liens résolus : un ancêtre où
// d'autres écrivent sans le bit collant leur laisse renommer le dossier qui est à nous et en
// poser un à eux à sa place.
std::expected<void, std::string> verifier_les_ancetres(const fs::path& dossier) {
  auto reel = plateforme::chemin_sans_lien(dossier);
  if (!reel)
    return std::unexpected("lecture de " + texte_lisible(dossier) + " : " + reel.error().message);
  for (const fs::path& depart : {dossier, *reel}) {
    for (fs::path ancetre = depart;; ancetre = ancetre.parent_path()) {
      auto ouvert = plateforme::ouvert_aux_autres(ancetre);
      if (!ouvert)
        return std::unexpected("lecture de " + texte_lisible(ancetre) + " : " +
                               ouvert.error().message);
      if (*ouvert)
        return std::unexpected(refus_du_proprietaire(ancetre));
      if (ancetre == ancetre.parent_path() || ancetre.parent_path().empty())
        break;
    }
  }
  return {};
}

}  // namespace

fs::path chemin_du_verrou(const DossiersDeLaMiseAJour& dossiers) {
  // Tiré du nom de D.maj, pour que les octets non UTF-8 d'un nom y soient remplacés de même.
  fs::path verrou = dossiers.temporaire;
  verrou.replace_extension(fs::path(std::string(suffixe_du_verrou)));
  return verrou;
}

std::string refus_du_proprietaire(const fs::path& chemin) {
  return "Le dossier " + texte_lisible(chemin) +
         " appartient à un autre utilisateur ou d'autres peuvent y écrire : choisissez un "
         "dossier à vous.";
}

std::expected<void, std::string> verifier_les_proprietaires(const DossiersDeLaMiseAJour& dossiers) {
  // Le parent, ou le premier ancêtre présent : ce qui s'y crée ensuite le sera par nous.
  fs::path parent = dossiers.jeu.parent_path();
  for (;;) {
    auto a_qui = plateforme::proprietaire(parent);
    if (!a_qui)
      return std::unexpected("lecture de " + texte_lisible(parent) + " : " + a_qui.error().message);
    if (*a_qui != plateforme::Proprietaire::absente || parent == parent.parent_path() ||
        parent.parent_path().empty()) {
      break;
    }
    parent = parent.parent_path();
  }
  if (auto ancetres = verifier_les_ancetres(parent); !ancetres)
    return ancetres;
  const std::array voisins = {dossiers.jeu, dossiers.temporaire, dossiers.ancien,
                              chemin_du_verrou(dossiers)};
  for (const fs::path& voisin : voisins) {
    auto a_qui = plateforme::proprietaire(voisin);
    if (!a_qui)
      return std::unexpected("lecture de " + texte_lisible(voisin) + " : " + a_qui.error().message);
    if (*a_qui == plateforme::Proprietaire::autre)
      return std::unexpected(refus_du_proprietaire(voisin));
    // Un dossier à nous où d'autres écrivent sans le bit collant leur laisse remplacer ce qu'il
    // contient (l'exécutable, un fichier repris) entre la vérification et l'usage.
    auto etat = plateforme::etat_sans_suivre(voisin);
    if (!etat)
      return std::unexpected("lecture de " + texte_lisible(voisin) + " : " + etat.error().message);
    if (etat->genre != plateforme::GenreDEntree::dossier)
      continue;
    auto ouvert = plateforme::ouvert_aux_autres(voisin);
    if (!ouvert)
      return std::unexpected("lecture de " + texte_lisible(voisin) + " : " +
                             ouvert.error().message);
    if (*ouvert)
      return std::unexpected(refus_du_proprietaire(voisin));
  }
  return {};
}

std::expected<void, std::string> verifier_le_volume(const DossiersDeLaMiseAJour& dossiers) {
  auto racine = plateforme::est_racine_de_volume(dossiers.jeu);
  if (!racine) {
    return std::unexpected("lecture de " + texte_lisible(dossiers.jeu) + " : " +
                           racine.error().message);
  }
  if (*racine) {
    return std::unexpected("Le dossier " + texte_lisible(dossiers.jeu) +
                           " est la racine d'un volume : choisissez un dossier à l'intérieur.");
  }
  return {};
}

std::expected<plateforme::VerrouDeFichier, std::string> verrouiller_le_dossier_du_jeu(
    const DossiersDeLaMiseAJour& dossiers, std::string_view message_en_cours) {
  if (auto verifie = verifier_les_proprietaires(dossiers); !verifie)
    return std::unexpected(verifie.error());
  const fs::path parent = dossiers.jeu.parent_path();
  if (auto cree = plateforme::creer_dossiers(parent); !cree)
    return std::unexpected("création de " + texte_lisible(parent) + " : " + cree.error().message);
  // Le parent vient peut-être d'être créé : c'est lui qu'on juge désormais.
  if (auto verifie = verifier_les_proprietaires(dossiers); !verifie)
    return std::unexpected(verifie.error());
  const fs::path chemin = chemin_du_verrou(dossiers);
  auto verrou = plateforme::prendre_le_verrou(chemin);
  if (!verrou) {
    switch (verrou.error().genre) {
      case plateforme::GenreDErreur::en_usage:
        return std::unexpected(std::string(message_en_cours));
      case plateforme::GenreDErreur::autre_proprietaire:
        return std::unexpected(refus_du_proprietaire(chemin));
      default:
        return std::unexpected("verrou de " + texte_lisible(chemin) + " : " +
                               verrou.error().message);
    }
  }
  return std::move(*verrou);
}

}  // namespace brisel
