#pragma once
// Ce qu'il faut aux essais de la mise à jour : publier une version sur l'hôte local (par le
// vrai outils/publier-version) et juger un dossier du jeu contre un manifeste.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "empreinte_en_memoire.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "processus.hpp"

namespace brisel::essai {

namespace fs = std::filesystem;

inline std::string lire_tout(const fs::path& fichier) {
  std::ifstream entree(fichier, std::ios::binary);
  std::ostringstream contenu;
  contenu << entree.rdbuf();
  return contenu.str();
}

inline void ecrire_tout(const fs::path& fichier, const std::string& contenu) {
  fs::create_directories(fichier.parent_path());
  std::ofstream(fichier, std::ios::binary) << contenu;
}

// Une version publiée sous racine/jeu/<nom>/, son manifeste en racine/jeu/manifeste.json.
inline Manifeste publier(const fs::path& racine, const std::string& url_de_l_hote,
                         const std::string& nom, const std::map<std::string, std::string>& fichiers,
                         const std::vector<std::string>& nouveautes = {"Une nouveauté."}) {
  const fs::path dossier = racine / "jeu" / nom;
  fs::remove_all(dossier);
  fs::create_directories(dossier);
  for (const auto& [chemin, contenu] : fichiers)
    ecrire_tout(dossier / fs::u8path(chemin), contenu);
  const std::string commit = sha256_hex(nom).substr(0, 40);
  std::vector<std::string> mots = {
      "python3",
      std::string(BRISEL_RACINE) + "/outils/publier-version",
      dossier.string(),
      "--version",
      "1.0.0-" + std::to_string(nom.size()) + ".g" + commit.substr(0, 9),
      "--base",
      url_de_l_hote + "/jeu/" + nom + "/",
      "--executable",
      "Brisel.exe",
      "--commit",
      commit,
      "--sortie",
      (racine / "jeu" / "manifeste.json").string()};
  for (const auto& n : nouveautes) {
    mots.push_back("--nouveaute");
    mots.push_back(n);
  }
  const Execution publication = executer(mots, std::chrono::seconds(120));
  if (publication.statut != 0)
    throw std::runtime_error("publier-version a échoué : " + publication.erreur);
  auto manifeste = manifeste_depuis_texte(lire_tout(racine / "jeu" / "manifeste.json"));
  if (!manifeste)
    throw std::runtime_error(manifeste.error());
  return *manifeste;
}

// Rien si le dossier est exactement la version du manifeste (chaque fichier à sa taille et son
// empreinte, l'état à sa version), plus les fichiers du joueur donnés (chemin, contenu), et rien
// d'autre ; sinon ce qui cloche.
inline std::optional<std::string> ecart_avec(
    const fs::path& dossier, const Manifeste& manifeste,
    const std::map<std::string, std::string>& du_joueur = {}) {
  auto etat = lire_etat_local(dossier);
  if (!etat)
    return "pas d'état lisible dans " + dossier.string();
  if (etat->version != manifeste.version)
    return "état de la version " + etat->version;
  std::size_t attendus = 1;  // le fichier d'état
  for (const auto& f : manifeste.fichiers) {
    const fs::path p = dossier / fs::u8path(f.chemin);
    std::error_code e;
    if (!fs::is_regular_file(fs::symlink_status(p, e)))
      return f.chemin + " manque";
    const std::string contenu = lire_tout(p);
    if (contenu.size() != f.taille || essai::sha256(contenu) != f.empreinte)
      return f.chemin + " diffère";
    ++attendus;
  }
  for (const auto& [chemin, contenu] : du_joueur) {
    const fs::path p = dossier / fs::u8path(chemin);
    std::error_code e;
    if (!fs::is_regular_file(fs::symlink_status(p, e)))
      return "le fichier du joueur " + chemin + " manque";
    if (lire_tout(p) != contenu)
      return "le fichier du joueur " + chemin + " diffère";
    ++attendus;
  }
  std::size_t trouves = 0;
  for (const auto& entree : fs::recursive_directory_iterator(dossier)) {
    if (!entree.is_directory())
      ++trouves;
  }
  if (trouves != attendus)
    return std::to_string(trouves) + " fichiers au lieu de " + std::to_string(attendus);
  return std::nullopt;
}

}  // namespace brisel::essai
