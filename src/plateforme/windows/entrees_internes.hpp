#pragma once
// Ce que les fichiers de windows/ partagent sur les entrées (interne à windows/).

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>

#include "plateforme/entrees.hpp"
#include "plateforme/erreur.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"

namespace brisel::plateforme::windows {

inline constexpr DWORD partage_complet = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Les codes d'erreur qui disent qu'une entrée n'existe pas.
[[nodiscard]] bool est_absent(DWORD code);

// L'état d'une entrée lu sans la suivre ; une entrée absente rend le genre `absente`.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_des_attributs(
    const std::filesystem::path& chemin);

// Ouvre un fichier ordinaire du disque en lecture, liens suivis ; un dossier, un tube ou un
// périphérique est refusé sans jamais être lu.
[[nodiscard]] std::expected<Poignee, Erreur> ouvrir_en_lecture(const std::filesystem::path& chemin,
                                                               std::uint64_t* taille);

// Supprime un fichier ou un lien, même en lecture seule.
[[nodiscard]] std::expected<void, Erreur> retirer_un_fichier(const std::filesystem::path& chemin);

}  // namespace brisel::plateforme::windows
