#pragma once
// Les comptes à mot de passe : lire l'état, s'inscrire, se connecter, changer le mot de
// passe, se déconnecter. Chacune est une courte suite de requêtes au service
// autour de la session gardée. Toutes asynchrones : leur travail bloquant (réseau, coffre)
// tourne sur un fil de travail, appelable depuis n'importe lequel.
//
// Les textes reçus partent au service tels quels : le coeur ne rogne rien et ne vérifie
// aucune longueur ; le service tient les règles des comptes. Un mot de passe n'est ni gardé,
// ni écrit, ni journalisé : il ne vit que dans le corps de sa requête.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "comptes/client.hpp"
#include "comptes/session.hpp"

namespace brisel {

struct EtatDesComptes {
  std::optional<Compte> compte;  // connecté exactement quand il y a un compte
  bool discord_disponible = false;
  // Vrai quand la session ne survivra pas à la fermeture du launcher (gardée en mémoire).
  bool session_passagere = false;
};

// Les clés "connecte", "compte", "discord_disponible" et "session_passagere", dans cet ordre.
[[nodiscard]] Json en_json(const EtatDesComptes& etat);

[[nodiscard]] EtatDesComptes etat_des_comptes(const Configuration& configuration);
[[nodiscard]] std::expected<Compte, ErreurCompte> inscrire(const Configuration& configuration,
                                                           const std::string& identifiant,
                                                           const std::string& courriel,
                                                           const std::string& mot_de_passe);
[[nodiscard]] std::expected<Compte, ErreurCompte> connecter_par_mot_de_passe(
    const Configuration& configuration, const std::string& identifiant,
    const std::string& mot_de_passe);
[[nodiscard]] std::expected<void, ErreurCompte> changer_le_mot_de_passe(
    const Configuration& configuration, const std::string& ancien, const std::string& nouveau);
// Échoue quand la session n'a pas pu être oubliée : le joueur reste alors connecté.
[[nodiscard]] std::expected<void, ErreurCompte> deconnecter(const Configuration& configuration);

}  // namespace brisel
