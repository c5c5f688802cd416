#pragma once
// La surface de commandes : le seul lieu où la page rencontre le coeur.
//
// Une commande est trouvée par son nom exact, puis elle tourne sur le fil principal
// (synchrone) ou sur un fil de travail (asynchrone) ; elle lit elle-même ses arguments, par la
// table de champs de son domaine, si bien qu'un nom d'argument s'écrit une fois et qu'un type
// faux est un refus du pont, jamais une panne. Sa réponse revient toujours sur la boucle
// principale. C'est aussi le seul lieu qui change un résultat du coeur en réponse JSON.
//
// La surface ne connaît aucun domaine : chacun lui donne sa table de commandes. La couche
// d'application (application/index_des_commandes.hpp) assemble ces tables.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commandes/configuration.hpp"
#include "commandes/taches.hpp"
#include "commun/json.hpp"
#include "commun/table_de_champs.hpp"

namespace brisel {

// Le canal des événements vers la page. `emettre` peut être appelé de n'importe quel fil.
class CanalEvenements {
 public:
  virtual ~CanalEvenements() = default;
  virtual void emettre(std::string_view nom, const Json& charge) = 0;
};

// La boucle du fil principal. `poster` peut être appelé de n'importe quel fil ; le travail
// posté tourne plus tard sur le fil principal, dans l'ordre des envois.
class BouclePrincipale {
 public:
  virtual ~BouclePrincipale() = default;
  virtual void poster(std::function<void()> travail) = 0;
};

// Ce que chaque commande reçoit en plus de ses arguments. Vit aussi longtemps que
// l'application.
struct Contexte {
  Configuration configuration;
  CanalEvenements* evenements = nullptr;
  // Où tournent les commandes asynchrones (et les tâches qu'elles lancent) : la réserve du
  // programme qui bâtit le contexte, ou l'appel même dans un essai. Toujours donné.
  Executeur executeur;
};

enum class Execution { synchrone, asynchrone };

// Forme d'erreur d'une commande.
enum class FormeErreur {
  jamais,           // jamais rejetée : une tâche qui échoue rend la valeur de repli
  message,          // un texte français
  code_ou_message,  // un code en capitales ou un texte français
  compte,           // un ErreurCompte
};

// Le résultat d'une commande : une valeur JSON, ou son erreur déjà sous forme JSON.
using ResultatCommande = std::expected<Json, Json>;

// Un appel lu et lancé : le résultat de la commande, ou le texte du refus du pont quand un
// argument manque ou ne se lit pas.
using ResultatDeLAppel = std::expected<ResultatCommande, std::string>;

struct Commande {
  std::string_view nom;
  Execution execution;
  FormeErreur forme_erreur;
  // Lit les arguments de l'appel par la table de la commande, puis la lance.
  std::function<ResultatDeLAppel(const Json& arguments, const Contexte&)> executer;
  // La table des arguments : leurs noms et leurs types, écrits une fois.
  std::span<const json::Champ> arguments = {};
  // Valeur de repli d'une commande jamais rejetée dont la tâche échoue.
  std::function<Json(const Contexte&)> repli = {};
};

// Ce qui décrit une commande hors de ses arguments.
struct DefinitionDeCommande {
  std::string_view nom;
  Execution execution;
  FormeErreur forme_erreur;
  std::function<Json(const Contexte&)> repli = {};
};

// Lit l'objet des arguments d'un appel (null vaut un objet vide) dans `enregistrement` que
// décrit `table` ; l'erreur est le texte du refus, qui nomme l'argument et la commande.
[[nodiscard]] std::expected<void, std::string> lire_les_arguments(std::string_view commande,
                                                                  const Json& arguments,
                                                                  const json::TableDeChamps& table,
                                                                  void* enregistrement,
                                                                  const Contexte& contexte);

// Une commande sans arguments : l'appel peut n'en porter aucun, ou un objet quelconque.
[[nodiscard]] Commande commande_sans_arguments(
    DefinitionDeCommande definition, std::function<ResultatCommande(const Contexte&)> executer);

// Une commande dont les arguments forment l'enregistrement A, que décrit `table` (une
// constante : la commande la garde par référence).
template <typename A>
[[nodiscard]] Commande commande_avec_arguments(
    DefinitionDeCommande definition, const json::TableDeChamps& table,
    std::function<ResultatCommande(const A&, const Contexte&)> executer) {
  const std::string_view nom = definition.nom;
  return Commande{
      .nom = nom,
      .execution = definition.execution,
      .forme_erreur = definition.forme_erreur,
      .executer = [nom, &table, executer = std::move(executer)](
                      const Json& arguments, const Contexte& contexte) -> ResultatDeLAppel {
        A lus{};
        if (auto lu = lire_les_arguments(nom, arguments, table, &lus, contexte); !lu)
          return std::unexpected(std::move(lu.error()));
        return executer(lus, contexte);
      },
      .arguments = table.champs,
      .repli = std::move(definition.repli),
  };
}

// Un argument que le domaine lit lui-même, avec le contexte de l'appel : `Lecteur(valeur,
// contexte)` rend un std::expected<T, std::string> où T est le type du membre.
template <auto M, auto Lecteur>
constexpr json::Champ argument_lu(std::string_view cle) {
  json::Champ c{.cle = cle, .genre = json::GenreDeChamp::valeur};
  c.lire_valeur = [](void* r, const Json& v, const void* contexte, std::string& raison) {
    auto lu = Lecteur(v, *static_cast<const Contexte*>(contexte));
    if (!lu) {
      raison = std::move(lu.error());
      return false;
    }
    json::champ::Membre_<M>::de(r) = std::move(*lu);
    return true;
  };
  return c;
}

struct Reponse {
  enum class Genre { resultat, erreur, refus };
  Genre genre;
  Json valeur;
};

class SurfaceDeCommandes {
 public:
  // L'index vit aussi longtemps que la surface.
  SurfaceDeCommandes(Contexte contexte, BouclePrincipale& boucle,
                     const std::vector<Commande>& index);

  // À appeler sur le fil principal. `repondre` est appelé exactement une fois, sur le fil
  // principal : tout de suite pour une commande synchrone ou un refus, à la fin de la tâche
  // pour une commande asynchrone.
  void appeler(std::string_view nom, const Json& arguments, std::function<void(Reponse)> repondre);

  [[nodiscard]] const Contexte& contexte() const { return m_contexte; }

 private:
  Contexte m_contexte;
  BouclePrincipale& m_boucle;
  const std::vector<Commande>& m_index;
};

// Ce qu'une commande rend quand sa tâche échoue avant de répondre, selon sa forme d'erreur.
[[nodiscard]] Reponse reponse_d_echec(const Commande& commande, const Contexte& contexte,
                                      std::string_view cause);

}  // namespace brisel
