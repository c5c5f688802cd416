#pragma once
// Outils communs des bancs : chronométrer, lancer une commande de référence, médiane.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisel::banc {

inline double millisecondes(const std::function<void()>& travail) {
  const auto debut = std::chrono::steady_clock::now();
  travail();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut)
      .count();
}

// Lance une commande du shell ; un échec arrête le banc.
inline void executer(const std::string& commande) {
  if (std::system(commande.c_str()) != 0)
    throw std::runtime_error("échec : " + commande);
}

inline double mediane(std::vector<double> valeurs) {
  std::sort(valeurs.begin(), valeurs.end());
  return valeurs[valeurs.size() / 2];
}

}  // namespace brisel::banc
