#pragma once
// Identité de l'application, fixée à la construction.

namespace brisel::identite {

inline constexpr const char* identifiant = "fr.brisel.launcher";
inline constexpr const char* produit = "Brisel";
inline constexpr const char* version = "0.4.2-1077.gf9f19a053";
inline constexpr const char* description = "Launcher de Brisel";
inline constexpr const char* paquet = "brisel-launcher";
// Porté par chaque requête HTTP du coeur.
inline constexpr const char* agent_utilisateur = "BriselLauncher/0.2.2";

}  // namespace brisel::identite
