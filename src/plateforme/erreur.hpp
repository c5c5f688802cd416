#pragma once
// L'échec d'une opération de la plateforme : un genre, pour que l'appelant choisisse sa
// conduite sans lire le texte, et la description du système, que le coeur place après ses
// propres préfixes français.

#include <string>

namespace brisel::plateforme {

enum class GenreDErreur {
  absent,              // l'entrée ou un dossier du chemin n'existe pas
  acces_refuse,        // droits insuffisants, ou système de fichiers en lecture seule
  en_usage,            // tenu ouvert ou occupé par un autre programme
  existe_deja,         // le nom est déjà pris
  pas_un_dossier,      // un composant du chemin n'est pas un dossier
  pas_un_fichier,      // l'entrée n'est pas un fichier ordinaire (dossier, tube, lien...)
  espace_insuffisant,  // disque plein, quota ou taille de fichier permise dépassés
  trop_grand,          // au-delà de la taille que l'appelant admet
  autre_proprietaire,  // l'entrée appartient à un autre utilisateur
  autre_volume,        // un renommage vers un autre volume, que le système ne fait pas
  autre,
};

struct Erreur {
  GenreDErreur genre = GenreDErreur::autre;
  std::string message;

  Erreur() = default;
  Erreur(GenreDErreur g, std::string m) : genre(g), message(std::move(m)) {}
  // Un simple texte est une erreur sans genre particulier : les renommages glissés par les
  // essais rendent ainsi leurs échecs.
  Erreur(std::string m) : message(std::move(m)) {}  // NOLINT(google-explicit-constructor)
  Erreur(const char* m) : message(m) {}             // NOLINT(google-explicit-constructor)

  bool operator==(const Erreur&) const = default;
};

}  // namespace brisel::plateforme
