/*
 * Fetches a remote document and, when asked, parses it as JSON. `lire_texte_distant` trims the
 * address, stops on an empty one before any request, and returns the body. `lire_json` builds on
 * it and adds the parse, so both pass fetch errors up as the same text.
 */
#include "reseau/lire_json.hpp"

#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {
namespace {

// One delay serves as both the connection limit and the total limit, so time spent connecting is
// taken from the body: with 3 seconds, 2 spent connecting leave 1.
plateforme::DemandeDeDocument demande_de(std::string_view adresse, std::chrono::seconds delai) {
  return {
      .url = std::string(adresse),
      .delais = {.connexion = delai, .total = delai},
      .taille_max = taille_max_d_un_document,
      .message_trop_long = plateforme::reponse_trop_volumineuse(taille_max_d_un_document),
  };
}

}  // namespace

std::expected<std::string, std::string> lire_texte_distant(std::string_view url,
                                                           std::chrono::seconds delai,
                                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");
  auto texte = plateforme::lire_document(configuration.reglages_http(), demande_de(adresse, delai));
  if (!texte)
    return std::unexpected(std::move(texte.error().cause));
  return std::move(*texte);
}

std::expected<Json, std::string> lire_json(std::string_view url, std::chrono::seconds delai,
                                           const Configuration& configuration) {
  auto corps = lire_texte_distant(url, delai, configuration);
  if (!corps)
    return std::unexpected(std::move(corps.error()));
  auto valeur = json::lire(*corps, json::Doublons::dernier_gagne);
  if (!valeur)
    return std::unexpected("réponse illisible : " + valeur.error());
  return std::move(*valeur);
}

}  // namespace brisel
