#pragma once
// Ce qui garde le dossier du jeu et ses voisins avant qu'une course n'y touche : ils doivent
// être à l'utilisateur, dans un parent où personne d'autre n'écrit, hors de la racine d'un
// volume ; et une seule course à la fois, entre processus, y travaille, par le verrou du
// système tenu sur le quatrième voisin « D.verrou ». Bloquant (disque) : depuis un fil de
// travail.

#include <expected>
#include <filesystem>
#include <string>

#include "mise_a_jour/permutation.hpp"
#include "plateforme/verrou.hpp"

namespace brisel {

// Le quatrième voisin : parent de D, nom de D + ".verrou".
[[nodiscard]] std::filesystem::path chemin_du_verrou(const DossiersDeLaMiseAJour& dossiers);

// Le refus d'un dossier que d'autres tiennent : "Le dossier " + chemin + " appartient à un autre
// utilisateur ou d'autres peuvent y écrire : choisissez un dossier à vous."
[[nodiscard]] std::string refus_du_proprietaire(const std::filesystem::path& chemin);

// Refuse D, D.maj, D.ancien ou D.verrou présents et à un autre utilisateur, et le parent de D
// (ou, s'il manque encore, son premier ancêtre présent) où d'autres peuvent écrire, comme chacun
// de ses ancêtres, tels qu'écrits et liens résolus.
[[nodiscard]] std::expected<void, std::string> verifier_les_proprietaires(
    const DossiersDeLaMiseAJour& dossiers);

// Refuse un D qui est la racine d'un volume (un point de montage, ou sur un autre volume que son
// parent) : "Le dossier " + D + " est la racine d'un volume : choisissez un dossier à
// l'intérieur."
[[nodiscard]] std::expected<void, std::string> verifier_le_volume(
    const DossiersDeLaMiseAJour& dossiers);

// Crée le parent de D s'il manque, vérifie les propriétaires, puis prend le verrou de D sans
// attendre. Tenu par une autre course : `message_en_cours`. Le verrou vaut tant que la valeur
// rendue vit.
[[nodiscard]] std::expected<plateforme::VerrouDeFichier, std::string> verrouiller_le_dossier_du_jeu(
    const DossiersDeLaMiseAJour& dossiers, std::string_view message_en_cours);

}  // namespace brisel
