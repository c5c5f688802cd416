// Banc du découpeur de blocs : les blocs d'un fichier de 256 Mio par blocs_du_fichier, et leur
// recherche par tranches sur plusieurs fils (retrouver_les_blocs, celle de l'assemblage),
// comparés à sa seule empreinte par empreinte_du_fichier, le fichier en cache. Imprime les
// débits, leur rapport, et l'empreinte de la liste « longueur empreinte » des blocs, que le script
// compare à celle de l'outil de publication.
//
//   banc_blocs FICHIER [REPETITIONS]
// FICHIER est créé (256 Mio d'octets pseudo-aléatoires) s'il n'existe pas.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "commun/encodage.hpp"
#include "mesure.hpp"
#include "mise_a_jour/assemblage.hpp"
#include "mise_a_jour/blocs.hpp"
#include "plateforme/empreinte.hpp"

namespace fs = std::filesystem;
using namespace brisel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage : banc_blocs FICHIER [REPETITIONS]\n";
    return 2;
  }
  const fs::path fichier = argv[1];
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr std::uint64_t taille = 256ull << 20;
  if (!fs::exists(fichier) || fs::file_size(fichier) != taille) {
    std::ofstream sortie(fichier, std::ios::binary | std::ios::trunc);
    std::mt19937_64 alea(42);
    std::vector<std::uint64_t> bloc(1 << 17);
    for (std::uint64_t ecrits = 0; ecrits < taille; ecrits += bloc.size() * 8) {
      for (auto& mot : bloc)
        mot = alea();
      sortie.write(reinterpret_cast<const char*>(bloc.data()), bloc.size() * 8);
    }
  }
  (void)empreinte_du_fichier(fichier);  // mise en cache
  std::vector<double> temps_empreinte, temps_blocs;
  std::vector<Bloc> blocs;
  for (int i = 0; i < repetitions; ++i) {
    temps_empreinte.push_back(banc::millisecondes([&] {
      if (!empreinte_du_fichier(fichier))
        throw std::runtime_error("lecture impossible");
    }));
    temps_blocs.push_back(banc::millisecondes([&] {
      auto lus = blocs_du_fichier(fichier);
      if (!lus)
        throw std::runtime_error(lus.error());
      blocs = std::move(*lus);
    }));
  }
  // La recherche des blocs d'une liste dans le fichier installé, coupé par tranches sur
  // plusieurs fils (celle de l'assemblage), ici avec la liste du fichier lui-même.
  std::vector<double> temps_retrouver;
  for (int i = 0; i < repetitions; ++i) {
    temps_retrouver.push_back(banc::millisecondes([&] {
      auto retrouves = retrouver_les_blocs(fichier, taille, blocs);
      if (!retrouves || retrouves->octets != taille)
        throw std::runtime_error("blocs non retrouvés");
    }));
  }
  plateforme::CalculSha256 liste;
  for (const Bloc& b : blocs) {
    const std::string ligne =
        std::to_string(b.longueur) + " " + encodage::hexadecimal(b.empreinte) + "\n";
    liste.ajouter(std::span<const char>(ligne.data(), ligne.size()));
  }
  const double mio = static_cast<double>(taille) / (1 << 20);
  const double debit_empreinte = mio / (banc::mediane(temps_empreinte) / 1000);
  const double debit_blocs = mio / (banc::mediane(temps_blocs) / 1000);
  std::printf("liste des blocs                %s (%zu blocs)\n",
              encodage::hexadecimal(liste.terminer()).c_str(), blocs.size());
  std::printf("empreinte_du_fichier           %8.0f Mio/s\n", debit_empreinte);
  std::printf("blocs_du_fichier               %8.0f Mio/s   rapport %.2f\n", debit_blocs,
              debit_blocs / debit_empreinte);
  const double debit_retrouver = mio / (banc::mediane(temps_retrouver) / 1000);
  std::printf("retrouver_les_blocs (tranches) %8.0f Mio/s   rapport %.2f\n", debit_retrouver,
              debit_retrouver / debit_empreinte);
  return 0;
}
