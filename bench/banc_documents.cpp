// Banc des documents venus de l'extérieur : le temps de lire un objet de n clés (l'état des
// serveurs, le manifeste) et la mémoire de pointe de valider un manifeste dont un chemin a k
// segments, pour n et k qui doublent. Linéaire, le coût par clé ou par segment reste à peu
// près le même d'un bout à l'autre (les caches le font un peu monter) ; quadratique, il croît
// comme la taille. Le code de sortie est 1 si le coût unitaire de la plus grande taille
// dépasse quatre fois celui de la plus petite (une plage de 8 à 16 fois).
//
//   banc_documents [DIVISEUR]   (toutes les tailles divisées : pour mesurer un code quadratique)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commun/json.hpp"
#include "empreinte_en_memoire.hpp"
#include "mesure.hpp"
#include "mise_a_jour/manifeste.hpp"

using namespace brisel;

namespace {

std::string objet_de(int n) {
  std::string texte = "{\"en_ligne\":true";
  for (int i = 0; i < n; ++i)
    texte += ",\"cle_" + std::to_string(i) + "\":" + std::to_string(i);
  return texte + "}";
}

// Le texte d'un manifeste de n fichiers, tel que la publication l'écrit ; chacun nomme sa liste
// de blocs si on le demande.
std::string manifeste_de(int n, bool avec_blocs = false) {
  std::string texte = R"({"format":1,"version":"0.4.2-1077.gf9f19a053",)"
                      R"("base":"https://jeu.exemple/jeu/0.4.2/","executable":"f0.exe",)"
                      R"("commit":"0123456789abcdef0123456789abcdef01234567","fichiers":[)";
  const std::string empreinte(64, 'a');
  for (int i = 0; i < n; ++i) {
    texte += (i == 0 ? "" : ",");
    texte += R"({"chemin":"donnees/dossier_)" + std::to_string(i % 97) + "/f" + std::to_string(i) +
             R"(.pak","taille":)" + std::to_string(i * 1000) + R"(,"empreinte":")" + empreinte +
             "\"";
    if (avec_blocs) {
      texte += R"(,"blocs":{"chemin":".blocs/donnees/dossier_)" + std::to_string(i % 97) + "/f" +
               std::to_string(i) + R"(.pak.json","taille":4321,"empreinte":")" + empreinte + "\"}";
    }
    texte += "}";
  }
  return texte + "]}";
}

Manifeste manifeste_a_chemin_profond(int segments) {
  Manifeste m;
  m.format = 1;
  m.version = "0.4.2-1077.gf9f19a053";
  m.base = "https://jeu.exemple/jeu/";
  m.executable = "Brisel.exe";
  m.commit = std::string(40, 'a');
  std::string chemin = "s";
  for (int i = 1; i < segments; ++i)
    chemin += "/s";
  m.fichiers = {{"Brisel.exe", 1, essai::empreinte_repetee('a')},
                {chemin, 1, essai::empreinte_repetee('b')}};
  return m;
}

// Affiche chaque mesure et le rapport de chaque doublement ; vrai si le coût unitaire de la plus
// grande taille ne dépasse pas quatre fois celui de la plus petite.
bool rapporter(const char* titre, const char* unite, const std::vector<int>& tailles,
               const std::vector<double>& mesures) {
  std::printf("%s\n", titre);
  for (std::size_t i = 0; i < tailles.size(); ++i) {
    std::printf("  %8d : %10.1f %s", tailles[i], mesures[i], unite);
    if (i > 0)
      std::printf("  (x %.2f)", mesures[i] / mesures[i - 1]);
    std::printf("\n");
  }
  const double unitaire_premier = mesures.front() / tailles.front();
  const double unitaire_dernier = mesures.back() / tailles.back();
  const double croissance = unitaire_dernier / unitaire_premier;
  std::printf("  coût unitaire : x %.2f de %d à %d\n", croissance, tailles.front(), tailles.back());
  return croissance <= 4.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int diviseur = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  bool lineaire = true;

  std::vector<int> segments = {32'000, 64'000, 128'000, 256'000, 512'000};
  for (int& k : segments)
    k /= diviseur;
  std::vector<double> pointes;
  // En premier : un processus enfant hérite du tas de son parent, et la mémoire qu'une mesure
  // précédente y aurait libérée serait reprise sans que la pointe résidente ne monte.
  for (const int k : segments) {
    // Chaque mesure dans un processus neuf : sa pointe de mémoire résidente, moins celle d'un
    // processus jumeau qui prépare le même manifeste sans le valider.
    auto pointe = [&](bool valider) {
      const pid_t enfant = fork();
      if (enfant == 0) {
        const Manifeste m = manifeste_a_chemin_profond(k);
        if (valider && !valider_manifeste(m, "https://jeu.exemple/jeu/"))
          std::_Exit(2);
        std::_Exit(0);
      }
      int statut = 0;
      rusage usage{};
      wait4(enfant, &statut, 0, &usage);
      if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
        std::abort();
      return static_cast<double>(usage.ru_maxrss);
    };
    pointes.push_back(std::max(1.0, pointe(true) - pointe(false)));
  }
  lineaire &=
      rapporter("validation d'un manifeste à un chemin de k segments : pointe de mémoire en plus",
                "Kio", segments, pointes);

  std::vector<int> cles = {20'000, 40'000, 80'000, 160'000};
  for (int& n : cles)
    n /= diviseur;
  std::vector<double> temps;
  for (const int n : cles) {
    const std::string texte = objet_de(n);
    std::vector<double> essais;
    for (int i = 0; i < 3; ++i) {
      essais.push_back(banc::millisecondes([&] {
        if (!json::lire(texte, json::Doublons::dernier_gagne))
          std::abort();
      }));
    }
    temps.push_back(banc::mediane(essais));
  }
  lineaire &= rapporter("lecture d'un objet de n clés (médiane de 3)", "ms", cles, temps);

  // La lecture en une passe d'un manifeste de n fichiers, du texte à l'enregistrement.
  std::vector<int> fichiers = {20'000, 40'000, 80'000, 160'000};
  for (int& n : fichiers)
    n /= diviseur;
  std::vector<double> lectures;
  for (const int n : fichiers) {
    const std::string texte = manifeste_de(n);
    std::vector<double> essais;
    for (int i = 0; i < 5; ++i) {
      essais.push_back(banc::millisecondes([&] {
        if (!manifeste_depuis_texte(texte))
          std::abort();
      }));
    }
    lectures.push_back(banc::mediane(essais));
  }
  lineaire &=
      rapporter("lecture d'un manifeste de n fichiers (médiane de 5)", "ms", fichiers, lectures);

  // La même, chaque fichier nommant sa liste de blocs : lue, vérifiée, comparée aux chemins.
  std::vector<double> avec_blocs;
  for (const int n : fichiers) {
    const std::string texte = manifeste_de(n, true);
    std::vector<double> essais;
    for (int i = 0; i < 5; ++i) {
      essais.push_back(banc::millisecondes([&] {
        const auto m = manifeste_depuis_texte(texte);
        if (!m || !m->fichiers.back().blocs)
          std::abort();
      }));
    }
    avec_blocs.push_back(banc::mediane(essais));
  }
  lineaire &= rapporter("lecture d'un manifeste de n fichiers à listes de blocs (médiane de 5)",
                        "ms", fichiers, avec_blocs);

  std::printf(lineaire ? "linéaire\n" : "NON LINÉAIRE\n");
  return lineaire ? 0 : 1;
}
