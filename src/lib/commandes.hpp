#pragma once
// La surface de commandes : le seul lieu où la page rencontre le coeur.
//
// Une commande est trouvée par son nom exact, ses arguments sont lus selon l'index, puis
// elle tourne sur le fil principal (synchrone) ou sur un fil de travail (asynchrone). Sa
// réponse revient toujours sur la boucle principale. C'est aussi le seul lieu qui change un
// résultat du coeur en réponse JSON pour la page.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commun/json.hpp"
#include "lib/configuration.hpp"
#include "lib/reglages.hpp"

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
};

enum class Execution { synchrone, asynchrone };

// Forme d'erreur d'une commande.
enum class FormeErreur {
  jamais,           // jamais rejetée : une tâche qui échoue rend la valeur de repli
  message,          // un texte français
  code_ou_message,  // un code en capitales ou un texte français
  compte,           // un ErreurCompte
};

enum class TypeArgument {
  texte,             // un texte JSON, obligatoire
  texte_facultatif,  // un texte, absent ou null admis
  reglages,          // un enregistrement Reglages
};

struct Argument {
  std::string_view nom;
  TypeArgument type;
};

// Les arguments d'un appel, déjà lus selon leur type.
class ArgumentsLus {
 public:
  using Valeur = std::variant<std::string, std::optional<std::string>, Reglages>;
  void poser(std::string_view nom, Valeur valeur);
  [[nodiscard]] const std::string& texte(std::string_view nom) const;
  [[nodiscard]] const std::optional<std::string>& texte_facultatif(std::string_view nom) const;
  [[nodiscard]] const Reglages& reglages(std::string_view nom) const;

 private:
  std::map<std::string, Valeur, std::less<>> m_valeurs;
};

// Le résultat d'une commande : une valeur JSON, ou son erreur déjà sous forme JSON.
using ResultatCommande = std::expected<Json, Json>;

struct Commande {
  std::string_view nom;
  std::vector<Argument> arguments;
  Execution execution;
  FormeErreur forme_erreur;
  std::function<ResultatCommande(const ArgumentsLus&, const Contexte&)> executer;
  // Valeur de repli d'une commande jamais rejetée dont la tâche échoue.
  std::function<Json(const Contexte&)> repli = {};
};

// L'index : toutes les commandes de la page.
[[nodiscard]] const std::vector<Commande>& index_des_commandes();

struct Reponse {
  enum class Genre { resultat, erreur, refus };
  Genre genre;
  Json valeur;
};

class SurfaceDeCommandes {
 public:
  SurfaceDeCommandes(Contexte contexte, BouclePrincipale& boucle,
                     const std::vector<Commande>& index = index_des_commandes());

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
