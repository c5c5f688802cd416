// Banc du plan : une version de 20 000 fichiers installée par son fichier d'état et intacte.
// Le plan ne doit lire que les états des entrées ; il est comparé à un `find` qui fait le même
// parcours et imprime taille et date de chaque fichier.
//
//   banc_plan [--entrelace] DOSSIER [REPETITIONS] [BASE]
// DOSSIER est créé s'il n'existe pas (un dossier Jeu, l'état, et manifeste.json à côté pour
// l'hôte local) ; une seconde exécution le réutilise. Avec --entrelace, le manifeste (et l'état
// écrit dans son ordre) passe d'un dossier à l'autre à chaque fichier : le fichier i est dans
// le dossier i modulo 200, comme un manifeste trié autrement que par dossier.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

#include "empreinte_en_memoire.hpp"
#include "jeu/etat_local.hpp"
#include "mesure.hpp"
#include "mise_a_jour/plan.hpp"

namespace fs = std::filesystem;
using namespace brisel;
using essai::sha256;

namespace {

constexpr int nombre_de_fichiers = 20'000;
constexpr int fichiers_par_dossier = 100;
constexpr int nombre_de_dossiers = nombre_de_fichiers / fichiers_par_dossier;
constexpr const char* version = "0.4.2-1077.gf9f19a053";

Manifeste preparer(const fs::path& racine, const std::string& base, bool entrelace) {
  Manifeste m;
  m.format = 1;
  m.version = version;
  m.base = base;
  m.executable = "Brisel.exe";
  m.commit = std::string(40, 'a');
  const fs::path jeu = racine / "Jeu";
  const bool existe = fs::exists(jeu / nom_du_fichier_d_etat);
  EtatLocal etat{1, version, m.executable, {}};
  for (int i = 0; i < nombre_de_fichiers; ++i) {
    const int d = entrelace ? i % nombre_de_dossiers : i / fichiers_par_dossier;
    std::string chemin = i == 0
                             ? std::string("Brisel.exe")
                             : "donnees/d" + std::to_string(d) + "/f" + std::to_string(i) + ".pak";
    // De petits contenus différents : le banc mesure le parcours, pas la lecture.
    const std::string contenu = "contenu " + std::to_string(i);
    const fs::path p = jeu / chemin;
    if (!existe) {
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << contenu;
    }
    m.fichiers.push_back({chemin, contenu.size(), sha256(contenu)});
    const auto e = plateforme::etat_sans_suivre(p).value();
    etat.fichiers.push_back({chemin, e.taille, sha256(contenu), modifie_le(e)});
  }
  if (!existe) {
    if (auto ecrit = ecrire_etat_local(jeu, etat); !ecrit)
      throw std::runtime_error(ecrit.error());
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool entrelace = argc > 1 && std::string_view(argv[1]) == "--entrelace";
  if (entrelace) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::cerr << "usage : banc_plan [--entrelace] DOSSIER [REPETITIONS] [BASE]\n";
    return 2;
  }
  const fs::path racine = argv[1];
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string base = argc > 3 ? argv[3] : "https://brisel.fr/jeu/0.4.2/";
  const Manifeste manifeste = preparer(racine, base, entrelace);
  const fs::path jeu = racine / "Jeu";

  const auto etat = lire_etat_local(jeu);
  if (!etat) {
    std::cerr << "état illisible\n";
    return 1;
  }
  const std::string find = "find '" + jeu.string() + "' -type f -printf '%s %T@\\n' > /dev/null";
  banc::executer(find);  // mise en cache des dossiers
  std::vector<double> temps_find, temps_plan, temps_etat_et_plan;
  CompteursDuPlan compteurs;
  bool a_jour = true;
  for (int i = 0; i < repetitions; ++i) {
    temps_find.push_back(banc::millisecondes([&] { banc::executer(find); }));
    temps_plan.push_back(banc::millisecondes([&] {
      compteurs = {};
      a_jour = calculer_plan(manifeste, jeu, etat, &compteurs).deja_a_jour && a_jour;
    }));
    temps_etat_et_plan.push_back(banc::millisecondes([&] {
      const auto relu = lire_etat_local(jeu);
      a_jour = calculer_plan(manifeste, jeu, relu).deja_a_jour && a_jour;
    }));
  }
  if (!a_jour || compteurs.empreintes_calculees != 0) {
    std::cerr << "le plan n'a pas trouvé l'installation intacte\n";
    return 1;
  }
  const double find_ms = banc::mediane(temps_find);
  const double plan_ms = banc::mediane(temps_plan);
  const double etat_plan_ms = banc::mediane(temps_etat_et_plan);
  std::printf("fichiers                       %d en %d dossiers%s (empreintes calculées : %zu)\n",
              nombre_de_fichiers, nombre_de_dossiers, entrelace ? " entrelacés" : "",
              compteurs.empreintes_calculees);
  std::printf("find -printf '%%s %%T@'          %8.1f ms\n", find_ms);
  std::printf("calculer_plan                  %8.1f ms   rapport %.2f (cible <= 1,5)\n", plan_ms,
              plan_ms / find_ms);
  std::printf("lire_etat_local + calculer_plan %7.1f ms   rapport %.2f\n", etat_plan_ms,
              etat_plan_ms / find_ms);

  // Le manifeste, pour que le script serve la même version par l'hôte local.
  Json fichiers = Json::array();
  for (const auto& f : manifeste.fichiers) {
    fichiers.push_back({{"chemin", f.chemin},
                        {"taille", f.taille},
                        {"empreinte", encodage::hexadecimal(f.empreinte)}});
  }
  std::ofstream(racine / "manifeste.json")
      << json::ecrire_compact(Json{{"format", 1},
                                   {"version", manifeste.version},
                                   {"base", manifeste.base},
                                   {"executable", manifeste.executable},
                                   {"commit", manifeste.commit},
                                   {"fichiers", fichiers}});
  return 0;
}
