#include "reglages/commandes_des_reglages.hpp"

#include "reglages/reglages.hpp"

namespace brisel {
namespace {

struct ArgumentsDEnregistrement {
  Reglages reglages;
};

// Le record reçu se lit par les règles des réglages, avec les valeurs par défaut de l'hôte.
std::expected<Reglages, std::string> reglages_recus(const Json& valeur, const Contexte& contexte) {
  return reglages_depuis_json(valeur, contexte.configuration);
}

constexpr json::Champ arguments_d_enregistrement[] = {
    argument_lu<&ArgumentsDEnregistrement::reglages, &reglages_recus>("reglages"),
};
constexpr json::TableDeChamps table_d_enregistrement{arguments_d_enregistrement};

}  // namespace

std::vector<Commande> commandes_des_reglages() {
  return {
      commande_sans_arguments({.nom = "lire_reglages",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli =
                                   [](const Contexte& contexte) {
                                     return en_json(reglages_par_defaut(contexte.configuration));
                                   }},
                              [](const Contexte& contexte) -> ResultatCommande {
                                return en_json(lire_reglages(contexte.configuration));
                              }),
      commande_avec_arguments<ArgumentsDEnregistrement>(
          {.nom = "enregistrer_reglages",
           .execution = Execution::synchrone,
           .forme_erreur = FormeErreur::message},
          table_d_enregistrement,
          [](const ArgumentsDEnregistrement& arguments, const Contexte&) -> ResultatCommande {
            auto enregistre = enregistrer_reglages(arguments.reglages);
            if (!enregistre)
              return std::unexpected(Json(enregistre.error()));
            return Json(nullptr);
          }),
  };
}

}  // namespace brisel
