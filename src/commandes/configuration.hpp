#pragma once
// La configuration de construction, passée de l'application à chaque module. Les tests et
// l'outil en ligne de commande en bâtissent une autre (hôte local, autorité de test) sans
// reconstruire.

#include <string>
#include <string_view>

#include "plateforme/http.hpp"

namespace brisel {

struct Configuration {
  std::string hote;         // hôte web du jeu, avec un port facultatif
  std::string certificats;  // fichier PEM d'autorités en plus de celles du système, ou vide
  std::string cle_publique_maj = {};  // clé minisign du flux du launcher (Base64 du fichier)
  // Faux dans un launcher construit sans mise à jour par lui-même (BRISEL_AUTO_MISE_A_JOUR).
  bool mise_a_jour_automatique = true;
  // Pour les seuls essais (l'outil en ligne de commande le met) : le déplacement du jeu copie
  // même sur un seul volume, pour éprouver le chemin d'un autre disque sans en monter un.
  bool essai_deplacement_par_copie = false;

  // Les valeurs gravées par CMake.
  [[nodiscard]] static Configuration de_construction();

  // "https://" + hôte + chemin ; le chemin commence par "/".
  [[nodiscard]] std::string adresse_https(std::string_view chemin) const;

  // Agent utilisateur et autorités supplémentaires de chaque client HTTP du coeur.
  [[nodiscard]] plateforme::ReglagesHttp reglages_http() const;
};

}  // namespace brisel
