#pragma once
// Le lancement du jeu : l'adresse du serveur de jeu, un ticket à usage unique demandé au
// service des comptes, puis l'exécutable installé lancé à part, le ticket dans son
// environnement et jamais sur sa ligne de commande. Le launcher n'attend pas le jeu.
//
// Tout ici bloque (résolveur, coffre, réseau) : appelé depuis un fil de travail.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "jeu/etat_local.hpp"

namespace brisel {

inline constexpr int port_du_serveur_de_jeu = 7979;
inline constexpr const char* variable_du_ticket = "BRISEL_TICKET";

// Le nom d'hôte de la configuration, sans son port facultatif ni les crochets d'une adresse
// IPv6 littérale.
[[nodiscard]] std::string nom_du_serveur_de_jeu(const Configuration& configuration);

// La première adresse IPv4 du serveur de jeu, ou le texte d'échec « introuvable ».
[[nodiscard]] std::expected<std::string, std::string> adresse_du_serveur_de_jeu(
    std::string_view nom);

// Un ticket bien formé : 55 caractères de A-Z, a-z, 0-9, "-" et "_".
[[nodiscard]] bool ticket_bien_forme(const Json& valeur);

// Les six arguments du jeu.
[[nodiscard]] std::vector<std::string> arguments_du_jeu(const std::string& adresse);

// Les guillemets tiennent au nom du bouton par des espaces insécables.
inline constexpr std::string_view message_jeu_modifie =
    "le jeu installé a été modifié depuis son installation : réparez-le par «\u00a0Vérifier "
    "les fichiers\u00a0» dans les options";

// Vrai quand l'exécutable de l'état a, dans `dossier`, la taille et la date que l'état a
// relevées, ou à défaut l'empreinte qu'il garantit. Rien d'autre n'est lancé qu'un exécutable
// intact. Bloquant (il peut lire tout l'exécutable).
[[nodiscard]] bool executable_intact(const std::filesystem::path& dossier, const EtatLocal& etat);

// La commande entière ; l'erreur est l'un des textes du lancement ("JEU_ABSENT",
// "NON_CONNECTE", `message_jeu_modifie` ou un autre message).
[[nodiscard]] std::expected<void, std::string> lancer_le_jeu(const Configuration& configuration);

}  // namespace brisel
