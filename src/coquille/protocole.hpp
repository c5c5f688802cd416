#pragma once
// Le protocole entre la page et la coquille, le même pour tous les moteurs de vue web : le
// script injecté qui offre à la page l'objet gelé `window.__BRISEL__` (commande, shell,
// ecouter), la lecture des messages qu'il envoie, l'enveloppe {genre, valeur} des réponses,
// la lecture des arguments des opérations de la coquille et le script qui livre un événement
// aux écouteurs de la page. Fonctions pures, appelables de n'importe quel fil.

#include <expected>
#include <string>
#include <string_view>

#include "commandes/commandes.hpp"
#include "commun/json.hpp"

namespace brisel::coquille {

// Le script injecté au début de chaque document de la fenêtre. `transport` est une expression
// JavaScript propre au moteur : une fonction qui poste un texte à la coquille et rend la
// promesse du texte de sa réponse, ou null quand le moteur n'offre pas de pont à ce document.
[[nodiscard]] std::string script_du_pont(std::string_view transport);

// Ce que la page demande : une commande du coeur ou une opération de la coquille.
struct Message {
  enum class Genre { commande, shell };
  Genre genre;
  std::string nom;
  Json arguments;  // null quand la page n'en donne pas
};

// Lit un message du script injecté ; l'erreur est le texte du refus.
[[nodiscard]] std::expected<Message, std::string> lire_message(std::string_view texte);

// Le refus du pont, avec son texte.
[[nodiscard]] Reponse refus(std::string texte);

// La réponse en enveloppe {genre, valeur}, en texte JSON compact : la page reçoit l'erreur JSON
// telle quelle.
[[nodiscard]] std::string enveloppe(const Reponse& reponse);

// Lit un argument texte d'une opération de la coquille ; l'erreur est le texte du refus.
[[nodiscard]] std::expected<std::string, std::string> lire_texte(const Json& arguments,
                                                                 std::string_view cle,
                                                                 std::string_view operation);

// Le script qui livre l'événement `nom` et sa charge aux écouteurs de la page.
[[nodiscard]] std::string script_de_livraison(std::string_view nom, const Json& charge);

}  // namespace brisel::coquille
