#pragma once
// Les fichiers d'essais qu'un programme ne construit pas sur ce système, annoncés sautés un par
// un avec leur raison : la liste vient de CMake, qui les écarte, par BRISEL_ESSAIS_ECARTES
// (« nom=raison », séparés par « | »). Un fichier d'essais l'inclut une fois par programme.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#ifdef BRISEL_ESSAIS_ECARTES
namespace brisel::essai {

inline std::vector<std::pair<std::string, std::string>> essais_ecartes() {
  std::vector<std::pair<std::string, std::string>> ecartes;
  const std::string texte = BRISEL_ESSAIS_ECARTES;
  for (std::size_t debut = 0; debut < texte.size();) {
    const std::size_t fin = std::min(texte.find('|', debut), texte.size());
    const std::string element = texte.substr(debut, fin - debut);
    const std::size_t egal = element.find('=');
    ecartes.emplace_back(element.substr(0, egal),
                         egal == std::string::npos ? "" : element.substr(egal + 1));
    debut = fin + 1;
  }
  return ecartes;
}

class EssaisEcartes : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(EssaisEcartes, SautesSurCeSysteme) {
  GTEST_SKIP() << GetParam().first << ".cpp : " << GetParam().second;
}

INSTANTIATE_TEST_SUITE_P(
    Systeme, EssaisEcartes, ::testing::ValuesIn(essais_ecartes()),
    [](const ::testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
      return info.param.first;
    });

}  // namespace brisel::essai
#endif
