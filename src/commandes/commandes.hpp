#pragma once
// La surface de commandes : le seul lieu où la page rencontre le coeur.
//
// Une commande est trouvée par son nom exact, ses arguments sont lus selon l'index, puis
// elle tourne sur le fil principal (synchrone) ou sur un fil de travail (asynchrone). Sa
// réponse revient toujours sur la boucle principale. C'est aussi le seul lieu qui change un
// résultat du coeur en réponse JSON pour la page.
//
// La surface ne connaît aucun domaine : chacun lui donne sa table de commandes, et lit
// lui-même ses enregistrements par les lecteurs qu'il attache à ses arguments. La couche
// d'application (application/index_des_commandes.hpp) assemble ces tables.

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commandes/configuration.hpp"
#include "commandes/taches.hpp"
#include "commun/json.hpp"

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
  // Où tournent les commandes asynchrones (et les tâches qu'elles lancent).
  Executeur executeur = executeur_de_la_reserve();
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
  enregistrement,    // une valeur obligatoire, lue par le lecteur que fournit le domaine
};

// L'enregistrement lu, quel que soit son type. Enveloppé plutôt que rendu en std::any nu : un
// std::expected<std::any, ...> fait boucler clang sur la question de savoir si std::any se
// construit à partir de ce même std::expected.
struct EnregistrementLu {
  // Deux paramètres : rien ne peut s'y convertir d'un seul, pas même le std::expected qui
  // l'enveloppe, ce qui coupe la boucle.
  EnregistrementLu(std::in_place_t, std::any v) : valeur(std::move(v)) {}
  std::any valeur;
};

// Le lecteur d'un argument `enregistrement` : il reçoit la valeur JSON présente et rend
// l'enregistrement du domaine, ou la raison du refus.
using LecteurDArgument =
    std::function<std::expected<EnregistrementLu, std::string>(const Json&, const Contexte&)>;

struct Argument {
  std::string_view nom;
  TypeArgument type;
  LecteurDArgument lire = {};
};

// Un argument obligatoire que le domaine lit lui-même : `lire(valeur, contexte)` rend un
// std::expected<T, std::string>, et la commande le retrouve par `ArgumentsLus::valeur<T>`.
template <typename T, typename Lecture>
[[nodiscard]] Argument argument_enregistrement(std::string_view nom, Lecture lire) {
  return {nom, TypeArgument::enregistrement,
          [lire](const Json& valeur,
                 const Contexte& contexte) -> std::expected<EnregistrementLu, std::string> {
            std::expected<T, std::string> lu = lire(valeur, contexte);
            if (!lu)
              return std::unexpected(std::move(lu.error()));
            return EnregistrementLu(std::in_place, std::any(std::move(*lu)));
          }};
}

// Les arguments d'un appel, déjà lus selon leur type.
class ArgumentsLus {
 public:
  using Valeur = std::variant<std::string, std::optional<std::string>, std::any>;
  void poser(std::string_view nom, Valeur valeur);
  [[nodiscard]] const std::string& texte(std::string_view nom) const;
  [[nodiscard]] const std::optional<std::string>& texte_facultatif(std::string_view nom) const;
  // Un argument `enregistrement` ; T est le type que rend son lecteur.
  template <typename T>
  [[nodiscard]] const T& valeur(std::string_view nom) const {
    return std::any_cast<const T&>(enregistrement(nom));
  }

 private:
  [[nodiscard]] const std::any& enregistrement(std::string_view nom) const;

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
