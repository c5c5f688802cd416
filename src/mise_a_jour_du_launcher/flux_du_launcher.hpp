#pragma once
// Le document du flux de mise à jour du launcher ("/launcher/latest.json") et sa lecture.
// Fonctions pures.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mise_a_jour_du_launcher/version_semantique.hpp"

namespace brisel {

// Le paquet offert pour la cible de ce launcher.
struct MiseAJourOfferte {
  std::string version_texte;
  VersionSemantique version;
  std::string notes;      // vide quand le flux n'en a pas
  std::string url;        // l'adresse du paquet
  std::string signature;  // Base64 du fichier de signature minisign du paquet
  // La clé de `platforms` de l'entrée prise ; sans `platforms`, la première cible cherchée.
  std::string cle;
};

// Les clés de `platforms` cherchées, dans l'ordre, pour le launcher de ce système.
[[nodiscard]] std::span<const std::string_view> cibles_du_launcher();

// Vrai pour une date et heure RFC 3339 (2026-12-15T13:17:03Z, fractions et décalage admis).
[[nodiscard]] bool date_rfc3339_valide(std::string_view texte);

// Lit le flux ; l'erreur décrit pourquoi il est inutilisable.
[[nodiscard]] std::expected<MiseAJourOfferte, std::string> lire_le_flux(
    std::string_view texte, std::span<const std::string_view> cibles);

}  // namespace brisel
