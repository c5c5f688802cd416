/*
 * Runs a repair as one kind of the shared update run, then turns its outcome, report or failure,
 * into JSON for the page's command.
 */
#include "mise_a_jour/reparation.hpp"

#include <utility>

namespace brisel {

Json en_json(const RapportDeReparation& rapport) {
  Json resultat = Json::object();
  resultat["version"] = rapport.version;
  resultat["fichiers_repares"] = rapport.fichiers_repares;
  resultat["octets_telecharges"] = rapport.octets_telecharges;
  return resultat;
}

std::expected<RapportDeReparation, EchecDeMiseAJour> reparer_le_jeu(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer) {
  // Only the run kind sets a repair apart here; a failure is handed back unchanged.
  auto course = mener_la_course(configuration, envoyer, GenreDeCourse::reparation);
  if (!course)
    return std::unexpected(std::move(course.error()));
  // Values fill the report in its declaration order, and both counts are 64-bit integers, so
  // swapping them would still compile.
  return RapportDeReparation{std::move(course->version), course->fichiers_remplaces,
                             course->octets_telecharges};
}

Commande commande_de_reparation() {
  return commande_sans_arguments({.nom = "reparer_le_jeu",
                                  .execution = Execution::asynchrone,
                                  .forme_erreur = FormeErreur::code_ou_message},
                                 [](const Contexte& contexte) -> ResultatCommande {
                                   auto rapport = reparer_le_jeu(contexte.configuration,
                                                                 envoi_vers_la_page(contexte));
                                   // Failures also become JSON, through the en_json overload for
                                   // EchecDeMiseAJour, so the page gets structured data either
                                   // way.
                                   if (!rapport)
                                     return std::unexpected(en_json(rapport.error()));
                                   return en_json(*rapport);
                                 });
}

}  // namespace brisel
