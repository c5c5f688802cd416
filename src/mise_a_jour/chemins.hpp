#pragma once
// Les règles des chemins relatifs venus de l'extérieur (manifeste, fichier d'état). Un chemin
// qui les passe peut être joint sous le dossier du jeu ou le dossier temporaire sans en sortir.
// Les règles refusent, elles ne réparent jamais. Fonctions pures : appelables de tout fil.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisel {

// Rien en cas de succès ; sinon le message de la première règle enfreinte, suivi du chemin tel
// qu'il a été reçu (sauf pour le chemin vide : "chemin vide").
[[nodiscard]] std::expected<void, std::string> verifier_chemin_relatif(std::string_view chemin);

// Le dossier, puis chaque segment du chemin comme un composant. Ne vérifie rien : l'appelant ne
// passe que des chemins admis par verifier_chemin_relatif.
[[nodiscard]] std::filesystem::path joindre_chemin_relatif(const std::filesystem::path& dossier,
                                                           std::string_view chemin);

}  // namespace brisel
