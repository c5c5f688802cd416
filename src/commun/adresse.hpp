#pragma once
// La lecture des adresses : schéma, autorité, chemin, requête et fragment, la résolution d'une
// référence relative et le retrait des segments « . » et « .. ». La coquille en tire ses règles
// (origine gardée, chemin du contenu demandé, ouvreur), le client HTTP sa politique de
// redirection (adresse visée par Location, origine de chaque saut). Fonctions pures, appelables
// de n'importe quel fil, sans bibliothèque du système ni du moteur.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel {

// Ce que devient le chemin à la lecture : décodé, ou gardé codé (seuls les caractères non
// réservés codés sont remis en clair, pour que « %2E%2E » compte comme « .. »).
enum class LectureDuChemin { decode, code };

struct AdresseLue {
  std::string schema;                 // en minuscules
  std::optional<std::string> hote;    // décodé ; absent quand l'adresse n'a pas d'autorité
  std::optional<std::uint16_t> port;  // absent quand l'autorité n'en écrit pas
  std::string chemin;                 // sans segments « . » ni « .. »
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

// La référence `reference` (absolue, relative au réseau, absolue ou relative en chemin, requête
// seule, vide) résolue contre l'adresse absolue `base`, segments « . » et « .. » retirés, sans
// fragment ; rien quand `base` n'a pas de schéma. Le texte n'est ni décodé ni vérifié : la
// lecture de l'adresse obtenue en décide.
[[nodiscard]] std::optional<std::string> resoudre_reference(std::string_view base,
                                                            std::string_view reference);

// Ce qui fait l'origine d'une adresse http ou https : schéma et hôte en minuscules, port écrit
// ou celui du schéma.
struct OrigineHttp {
  std::string schema;
  std::string hote;
  std::uint16_t port = 0;
  friend bool operator==(const OrigineHttp&, const OrigineHttp&) = default;
};

// L'origine d'une adresse http ou https lisible avec un hôte ; rien pour toute autre adresse,
// une adresse sans schéma comprise.
[[nodiscard]] std::optional<OrigineHttp> origine_http(std::string_view adresse);

}  // namespace brisel
