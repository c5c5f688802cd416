#pragma once
// À qui est une entrée, et qui d'autre peut écrire dans un dossier. Les dossiers voisins du jeu
// ne sont adoptés que s'ils sont à l'utilisateur du processus : un autre utilisateur du même
// parent pourrait sinon y glisser son propre programme.

#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

enum class Proprietaire { absente, utilisateur, autre };

// Le propriétaire de l'entrée, lue sans suivre les liens, comparé à l'utilisateur effectif du
// processus. Un système de fichiers sans propriétaires (FAT, exFAT) donne celui que son montage
// prête à toutes ses entrées ; sous Windows, un volume sans listes d'accès compte comme à
// l'utilisateur.
[[nodiscard]] std::expected<Proprietaire, Erreur> proprietaire(const std::filesystem::path& chemin);

// Vrai quand d'autres utilisateurs peuvent ajouter, retirer ou renommer des entrées du dossier
// (liens suivis) : écriture permise au groupe ou à tous sans le bit collant, ou, sous Linux, par
// sa liste d'accès à un autre utilisateur ou groupe. Un groupe qui est celui de l'utilisateur
// lui-même ne compte pas.
[[nodiscard]] std::expected<bool, Erreur> ouvert_aux_autres(const std::filesystem::path& dossier);

// Crée ce seul dossier (son parent doit exister) : un nom déjà pris, par quoi que ce soit,
// échoue avec `existe_deja` au lieu d'être adopté.
[[nodiscard]] std::expected<void, Erreur> creer_dossier_exclusif(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
