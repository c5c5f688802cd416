#include "commandes/commandes.hpp"

#include <exception>

#include "commandes/taches.hpp"
#include "commun/guillemets.hpp"
#include "commun/json_champs.hpp"

namespace brisel {
namespace {

using texte::guillemets;

// Lit un argument selon son type ; l'erreur est le texte de refus du pont.
std::expected<ArgumentsLus::Valeur, std::string> lire_argument(const Argument& argument,
                                                               const Commande& commande,
                                                               const Json& objet,
                                                               const Contexte& contexte) {
  auto manquant = [&] {
    return std::unexpected("argument " + guillemets(argument.nom) + " manquant pour la commande " +
                           guillemets(commande.nom));
  };
  auto refus = [&](const std::string& raison) {
    return std::unexpected("argument " + guillemets(argument.nom) + " de la commande " +
                           guillemets(commande.nom) + " illisible : " + raison);
  };
  switch (argument.type) {
    case TypeArgument::texte: {
      auto lu = json::cle<std::string>(objet, argument.nom);
      if (!lu && lu.error().genre == json::ErreurDeCle::Genre::manquante)
        return manquant();
      if (!lu)
        return refus(lu.error().raison);
      return ArgumentsLus::Valeur{std::move(*lu)};
    }
    case TypeArgument::texte_facultatif: {
      auto lu = json::cle_facultative<std::string>(objet, argument.nom);
      if (!lu)
        return refus(lu.error().raison);
      return ArgumentsLus::Valeur{std::move(*lu)};
    }
    case TypeArgument::enregistrement: {
      const Json* valeur = json::trouver(objet, argument.nom);
      if (!valeur)
        return manquant();
      if (!argument.lire)
        return refus("aucun lecteur pour cet argument");
      auto lu = argument.lire(*valeur, contexte);
      if (!lu)
        return refus(lu.error());
      return ArgumentsLus::Valeur{std::move(lu->valeur)};
    }
  }
  return refus("type d'argument inconnu");
}

std::expected<ArgumentsLus, std::string> lire_arguments(const Commande& commande,
                                                        const Json& arguments,
                                                        const Contexte& contexte) {
  // Une commande sans arguments peut être appelée sans objet du tout.
  static const Json vide = Json::object();
  const Json& objet = arguments.is_null() ? vide : arguments;
  if (!objet.is_object()) {
    return std::unexpected("les arguments de la commande " + guillemets(commande.nom) +
                           " doivent former un objet, pas " + json::nom_du_type(objet));
  }
  ArgumentsLus lus;
  for (const Argument& argument : commande.arguments) {
    auto valeur = lire_argument(argument, commande, objet, contexte);
    if (!valeur)
      return std::unexpected(valeur.error());
    lus.poser(argument.nom, std::move(*valeur));
  }
  return lus;
}

Reponse executer(const Commande& commande, const ArgumentsLus& arguments,
                 const Contexte& contexte) {
  try {
    auto resultat = commande.executer(arguments, contexte);
    if (resultat)
      return {Reponse::Genre::resultat, std::move(*resultat)};
    return {Reponse::Genre::erreur, std::move(resultat.error())};
  } catch (const std::exception& e) {
    return reponse_d_echec(commande, contexte, e.what());
  } catch (...) {
    return reponse_d_echec(commande, contexte, "erreur inconnue");
  }
}

}  // namespace

void ArgumentsLus::poser(std::string_view nom, Valeur valeur) {
  m_valeurs.insert_or_assign(std::string(nom), std::move(valeur));
}

const std::string& ArgumentsLus::texte(std::string_view nom) const {
  return std::get<std::string>(m_valeurs.find(nom)->second);
}

const std::optional<std::string>& ArgumentsLus::texte_facultatif(std::string_view nom) const {
  return std::get<std::optional<std::string>>(m_valeurs.find(nom)->second);
}

const std::any& ArgumentsLus::enregistrement(std::string_view nom) const {
  return std::get<std::any>(m_valeurs.find(nom)->second);
}

Reponse reponse_d_echec(const Commande& commande, const Contexte& contexte,
                        std::string_view cause) {
  switch (commande.forme_erreur) {
    case FormeErreur::jamais:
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
    auto lus = lire_arguments(*commande, arguments, m_contexte);
    if (!lus) {
      repondre({Reponse::Genre::refus, Json(lus.error())});
      return;
    }
    repondre(executer(*commande, *lus, m_contexte));
    return;
  }
  // Asynchrone : la lecture des arguments aussi se fait dans la tâche ; la réponse revient
  // par la boucle principale.
  m_contexte.executeur([this, commande, arguments, repondre = std::move(repondre)]() mutable {
    Reponse reponse = [&]() -> Reponse {
      try {
        auto lus = lire_arguments(*commande, arguments, m_contexte);
        if (!lus)
          return {Reponse::Genre::refus, Json(lus.error())};
        return executer(*commande, *lus, m_contexte);
      } catch (const std::exception& e) {
        return reponse_d_echec(*commande, m_contexte, e.what());
      }
    }();
    m_boucle.poster([repondre = std::move(repondre), reponse = std::move(reponse)]() mutable {
      repondre(std::move(reponse));
    });
  });
}

}  // namespace brisel
