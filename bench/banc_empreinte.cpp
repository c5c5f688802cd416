// Banc de l'empreinte : SHA-256 d'un fichier de 1 Gio par empreinte_du_fichier, comparé à
// `openssl dgst -sha256` sur le même fichier, tous deux avec le fichier en cache.
//
//   banc_empreinte FICHIER [REPETITIONS]
// FICHIER est créé (1 Gio d'octets pseudo-aléatoires) s'il n'existe pas.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "commun/encodage.hpp"
#include "mesure.hpp"
#include "mise_a_jour/plan.hpp"

namespace fs = std::filesystem;
using namespace brisel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage : banc_empreinte FICHIER [REPETITIONS]\n";
    return 2;
  }
  const fs::path fichier = argv[1];
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  constexpr std::uint64_t taille = 1ull << 30;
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
  const std::string openssl = "openssl dgst -sha256 '" + fichier.string() + "' > /dev/null";
  banc::executer(openssl);  // mise en cache
  std::vector<double> temps_openssl, temps_empreinte;
  std::string empreinte;
  for (int i = 0; i < repetitions; ++i) {
    temps_openssl.push_back(banc::millisecondes([&] { banc::executer(openssl); }));
    temps_empreinte.push_back(banc::millisecondes([&] {
      auto e = empreinte_du_fichier(fichier);
      if (!e)
        throw std::runtime_error(e.error());
      empreinte = encodage::hexadecimal(*e);
    }));
  }
  // Le même résultat que la référence, sinon la mesure ne vaut rien.
  const std::string reference = "openssl dgst -sha256 -r '" + fichier.string() + "'";
  std::string sortie(64, '\0');
  FILE* flux = popen(reference.c_str(), "r");
  const bool lu = flux && std::fread(sortie.data(), 1, sortie.size(), flux) == sortie.size();
  if (flux)
    pclose(flux);
  if (!lu || sortie != empreinte) {
    std::cerr << "empreinte différente de celle d'openssl : " << sortie << "\n";
    return 1;
  }
  const double mio = static_cast<double>(taille) / (1 << 20);
  const double debit_openssl = mio / (banc::mediane(temps_openssl) / 1000);
  const double debit_empreinte = mio / (banc::mediane(temps_empreinte) / 1000);
  std::printf("empreinte                      %s\n", empreinte.c_str());
  std::printf("openssl dgst -sha256           %8.0f Mio/s\n", debit_openssl);
  std::printf("empreinte_du_fichier           %8.0f Mio/s   rapport %.2f (cible >= 0,9)\n",
              debit_empreinte, debit_empreinte / debit_openssl);
  return 0;
}
