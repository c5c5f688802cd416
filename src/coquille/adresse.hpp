#pragma once
// La lecture des adresses absolues dont la coquille tire ses règles (origine gardée, chemin du
// contenu demandé, ouvreur) : schéma, autorité, chemin, requête et fragment. Fonctions pures,
// appelables de n'importe quel fil, sans bibliothèque du moteur.

#include <optional>
#include <string>
#include <string_view>

namespace brisel::coquille {

// Ce que devient le chemin à la lecture : décodé, ou gardé codé (seuls les caractères non
// réservés codés sont remis en clair, pour que « %2E%2E » compte comme « .. »).
enum class LectureDuChemin { decode, code };

struct AdresseLue {
  std::string schema;               // en minuscules
  std::optional<std::string> hote;  // décodé ; absent quand l'adresse n'a pas d'autorité
  std::string chemin;               // sans segments « . » ni « .. »
};

// L'adresse lue, ou rien quand elle est illisible : sans schéma, avec un codage % invalide, un
// élément décodé qui n'est pas de l'UTF-8 ou contient un nul (le chemin décodé compris), un port
// qui n'est pas un nombre jusqu'à 65535, une adresse IPv6 entre crochets mal formée. Le texte
// s'arrête à un éventuel octet nul, comme une chaîne C.
[[nodiscard]] std::optional<AdresseLue> lire_adresse(std::string_view adresse,
                                                     LectureDuChemin lecture);

// Le chemin codé, décodé ; rien pour un codage invalide ou qui donnerait une barre ou un nul.
[[nodiscard]] std::optional<std::string> decoder_le_chemin(std::string_view chemin);

// Vrai pour une adresse que l'ouvreur accepte : http ou https, avec un hôte, sans espace ni
// caractère de commande.
[[nodiscard]] bool adresse_ouvrable(std::string_view adresse);

}  // namespace brisel::coquille
