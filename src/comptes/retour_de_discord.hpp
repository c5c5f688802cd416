#pragma once
// Les règles pures de la connexion par Discord : le vérificateur et son défi (S256), les
// adresses, et le jugement de ce que le navigateur rapporte sur l'écoute locale, avec les
// deux pages qu'on lui rend.
//
// L'écoute locale est un terrain hostile : n'importe quel programme de la machine peut s'y
// connecter et y écrire n'importe quoi. Rien ici ne fait confiance à la requête ; un retour
// forgé ne donne jamais de code accepté. Fonctions sans état, appelables de tout fil.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/ecoute_locale.hpp"

namespace brisel {

// Essayés dans cet ordre ; le premier libre sert.
inline constexpr std::array<std::uint16_t, 3> ports_de_retour{53682, 53683, 53684};
inline constexpr std::string_view chemin_de_retour = "/brisel/rappel";
// L'adresse rendue par le service doit commencer ainsi, octet pour octet.
inline constexpr std::string_view prefixe_d_autorisation = "https://discord.com/oauth2/authorize?";
static_assert(prefixe_d_autorisation.size() == 37);
// Plus long code admis, en octets.
inline constexpr std::size_t longueur_max_du_code = 256;

// Le vérificateur : ses 32 octets d'aléa en base64url sans remplissage (43 caractères).
[[nodiscard]] std::string coder_le_verificateur(std::span<const std::uint8_t, 32> alea);
// Le défi : base64url sans remplissage de l'empreinte SHA-256 des caractères du vérificateur.
[[nodiscard]] std::string defi_du_verificateur(std::string_view verificateur);
// "http://127.0.0.1:<port>/brisel/rappel".
[[nodiscard]] std::string adresse_de_retour(std::uint16_t port);

// Un pair de la boucle locale : IPv4 127.0.0.0/8, ou IPv6 ::1.
[[nodiscard]] bool pair_en_boucle_locale(const plateforme::AdresseDuPair& pair);

// La première ligne d'une requête reçue, lue comme de l'UTF-8 réparé puis coupée aux espaces.
struct RequeteDeRetour {
  std::string methode;
  std::optional<std::string> cible;  // absente quand la ligne n'a pas de deuxième morceau
};
[[nodiscard]] RequeteDeRetour lire_la_requete(std::string_view octets);
// Le chemin de la cible (jusqu'au premier "?") est exactement le chemin de retour.
[[nodiscard]] bool vise_le_chemin_de_retour(const RequeteDeRetour& requete);

struct Verdict {
  enum class Genre { accepte, refuse, invalide };
  Genre genre = Genre::invalide;
  std::string code;  // le code d'autorisation, quand il est accepté

  bool operator==(const Verdict&) const = default;
};
// Juge un retour qui vise le chemin de retour, face à l'état que le service a donné.
[[nodiscard]] Verdict juger_le_retour(const RequeteDeRetour& requete, std::string_view etat);

// Même durée quelle que soit la place de la première différence (les longueurs d'abord).
[[nodiscard]] bool egaux_en_temps_constant(std::string_view a, std::string_view b);

// Les pages montrées dans le navigateur, d'une ligne chacune.
extern const std::string_view page_connexion_recue;
extern const std::string_view page_connexion_interrompue;
// La réponse complète, en-têtes compris, pour un retour accepté ou non.
[[nodiscard]] std::string reponse_au_navigateur(bool accepte);
// La réponse à une requête pour un autre chemin.
inline constexpr std::string_view reponse_introuvable =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace brisel
