#pragma once
// La connexion et la liaison par Discord. Le service des comptes mène l'échange avec Discord :
// il donne l'adresse d'autorisation à ouvrir et un état, puis échange le code contre le
// résultat ; le launcher prouve par un vérificateur (PKCE, S256) que le code qu'il rend vient
// bien de lui. Le code revient par le navigateur jusqu'à une écoute sur 127.0.0.1.
//
// Un seul flux à la fois dans tout le processus, pour les deux commandes ensemble. Le flux
// tourne en entier sur le fil de travail de sa commande ; `annuler_la_connexion` peut être
// appelée de n'importe quel fil, à tout moment.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "comptes/client.hpp"
#include "comptes/session.hpp"

namespace brisel {

// Un flux tourne ; l'utilisateur a demandé d'arrêter d'attendre. Tous deux faux au repos :
// chaque sortie d'un flux les remet à faux.
inline std::atomic<bool> connexion_en_cours{false};
inline std::atomic<bool> annulation_demandee{false};

// L'attente du retour, comptée depuis la demande d'ouverture du navigateur.
inline constexpr std::chrono::milliseconds limite_d_attente{std::chrono::seconds(300)};
// L'écoute est interrogée à ce pas ; une annulation ou la limite sont vues dans ce délai.
inline constexpr std::chrono::milliseconds pas_d_attente{100};
// Le temps qu'une connexion a, en tout, pour livrer sa requête : un client qui enverrait un
// octet de temps en temps ne retient pas l'attente plus longtemps.
inline constexpr std::chrono::milliseconds delai_par_connexion{std::chrono::seconds(3)};
// Une requête qui dépasse cette taille est jugée telle quelle (lue par blocs de 1024 octets).
inline constexpr std::size_t taille_max_de_requete = 8191;

// 32 octets de l'aléa sûr du système, codés ; un nouveau pour chaque flux, jamais gardé.
[[nodiscard]] std::expected<std::string, ErreurCompte> nouveau_verificateur();

// Le flux commun : ports, début, navigateur, attente, jugement, fin. Rend la réponse JSON de
// la demande de fin. `limite` est l'attente admise du retour (les essais la raccourcissent).
[[nodiscard]] std::expected<Json, ErreurCompte> connexion_discord(
    const Configuration& configuration, std::string_view chemin_de_debut,
    const std::optional<std::string>& jeton, const std::optional<std::string>& mot_de_passe,
    std::chrono::milliseconds limite = limite_d_attente);

// Les trois commandes, appelables sans la surface. Les deux premières bloquent (fil de
// travail) et prennent le flux unique ; la troisième ne fait que lever le drapeau.
[[nodiscard]] std::expected<Compte, ErreurCompte> connecter_par_discord(
    const Configuration& configuration, std::chrono::milliseconds limite = limite_d_attente);
[[nodiscard]] std::expected<Compte, ErreurCompte> lier_discord(
    const Configuration& configuration, const std::optional<std::string>& mot_de_passe,
    std::chrono::milliseconds limite = limite_d_attente);
void annuler_la_connexion();

}  // namespace brisel
