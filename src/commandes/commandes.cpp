/*
 * Finds a command by its exact name, runs it, and folds what happens into a Reponse of one of
 * three kinds: result, error or refusal. A synchronous command answers before appeler returns; an
 * asynchronous one runs through the context's executor and answers through the main loop. Both
 * paths share the local executer, where an exception thrown by the command goes to
 * reponse_d_echec. Arguments are read inside the command's own closure, which calls
 * lire_les_arguments before the body.
 */
#include "commandes/commandes.hpp"

#include <exception>

#include "commandes/taches.hpp"
#include "commun/guillemets.hpp"
#include "commun/json_champs.hpp"

namespace brisel {
namespace {

using texte::guillemets;

// Lit les arguments et lance la commande : un refus du pont, son résultat ou son erreur.
Reponse executer(const Commande& commande, const Json& arguments, const Contexte& contexte) {
  try {
    auto appel = commande.executer(arguments, contexte);
    // The outer expected fails when the arguments could not be read, so the command body has not
    // run; the inner one carries the command's own error.
    if (!appel)
      return {Reponse::Genre::refus, Json(std::move(appel.error()))};
    if (*appel)
      return {Reponse::Genre::resultat, std::move(**appel)};
    return {Reponse::Genre::erreur, std::move(appel->error())};
  } catch (const std::exception& e) {
    return reponse_d_echec(commande, contexte, e.what());
  } catch (...) {
    return reponse_d_echec(commande, contexte, "erreur inconnue");
  }
}

}  // namespace

std::expected<void, std::string> lire_les_arguments(std::string_view commande,
                                                    const Json& arguments,
                                                    const json::TableDeChamps& table,
                                                    void* enregistrement,
                                                    const Contexte& contexte) {
  // Une commande sans arguments peut être appelée sans objet du tout.
  static const Json vide = Json::object();
  const Json& objet = arguments.is_null() ? vide : arguments;
  if (!objet.is_object()) {
    return std::unexpected("les arguments de la commande " + guillemets(commande) +
                           " doivent former un objet, pas " + json::nom_du_type(objet));
  }
  auto lu = json::lire_valeur_en_detail(objet, table, enregistrement, &contexte);
  if (lu)
    return {};
  const json::ErreurDeLecture& erreur = lu.error();
  // A missing key and an unreadable value are worded differently; the second also carries the
  // reader's reason.
  if (erreur.manquante) {
    return std::unexpected("argument " + guillemets(erreur.cle) + " manquant pour la commande " +
                           guillemets(commande));
  }
  return std::unexpected("argument " + guillemets(erreur.cle) + " de la commande " +
                         guillemets(commande) + " illisible : " + erreur.raison);
}

Commande commande_sans_arguments(DefinitionDeCommande definition,
                                 std::function<ResultatCommande(const Contexte&)> executer) {
  // Static because commande_avec_arguments captures the table by reference, and the returned
  // Commande outlives this call.
  static constexpr json::TableDeChamps aucun{};
  struct Aucun {};
  // With an empty table a null call is accepted, while an array or a string is still refused by
  // lire_les_arguments.
  return commande_avec_arguments<Aucun>(
      std::move(definition), aucun,
      [executer = std::move(executer)](const Aucun&, const Contexte& contexte) {
        return executer(contexte);
      });
}

Reponse reponse_d_echec(const Commande& commande, const Contexte& contexte,
                        std::string_view cause) {
  switch (commande.forme_erreur) {
    case FormeErreur::jamais:
      // A command that is never rejected answers with a result even on failure: its fallback
      // value, or a default-built Json when it has none.
      return {Reponse::Genre::resultat, commande.repli ? commande.repli(contexte) : Json()};
    case FormeErreur::compte: {
      Json erreur = Json::object();
      erreur["code"] = "interne";
      erreur["champ"] = nullptr;
      erreur["message"] = "Erreur interne du launcher : " + std::string(cause);
      return {Reponse::Genre::erreur, std::move(erreur)};
    }
    case FormeErreur::message:
    case FormeErreur::code_ou_message:
      break;
  }
  return {Reponse::Genre::erreur,
          Json("la commande " + std::string(commande.nom) + " a échoué : " + std::string(cause))};
}

SurfaceDeCommandes::SurfaceDeCommandes(Contexte contexte, BouclePrincipale& boucle,
                                       const std::vector<Commande>& index)
    : m_contexte(std::move(contexte)), m_boucle(boucle), m_index(index) {}

void SurfaceDeCommandes::appeler(std::string_view nom, const Json& arguments,
                                 std::function<void(Reponse)> repondre) {
  const Commande* commande = nullptr;
  for (const Commande& candidate : m_index) {
    if (candidate.nom == nom) {
      commande = &candidate;
      break;
    }
  }
  if (!commande) {
    repondre({Reponse::Genre::refus, Json("commande inconnue : " + guillemets(nom))});
    return;
  }
  if (commande->execution == Execution::synchrone) {
    repondre(executer(*commande, arguments, m_contexte));
    return;
  }
  // Asynchrone : la lecture des arguments aussi se fait dans la tâche ; la réponse revient
  // par la boucle principale.
  m_contexte.executeur([this, commande, arguments, repondre = std::move(repondre)]() mutable {
    // commande points into m_index and this is captured raw, so the surface and its index must
    // outlive the task. arguments was copied into the closure because the caller's reference may
    // be gone by now.
    Reponse reponse = executer(*commande, arguments, m_contexte);
    // Both values are moved into the posted work, so repondre runs on the main thread and not on
    // the worker.
    m_boucle.poster([repondre = std::move(repondre), reponse = std::move(reponse)]() mutable {
      repondre(std::move(reponse));
    });
  });
}

}  // namespace brisel
