/*
 * Trims the address, describes one size-limited request and turns its outcome into a JSON value or
 * an error text.
 */
#include "reseau/lire_json.hpp"

#include "commun/document_distant.hpp"
#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {

std::expected<Json, std::string> lire_json(std::string_view url, std::chrono::seconds delai,
                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  // Refused before a request is built, so a blank setting costs no network wait.
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");

  // Both limits are equal: with 3 seconds, a connection that takes 2 leaves 1 for the response.
  const DemandeDeDocument demande{
      .url = std::string(adresse),
      .delais = {.connexion = delai, .total = delai},
      .taille_max = taille_max_d_un_document,
      .message_trop_long = plateforme::reponse_trop_volumineuse(taille_max_d_un_document),
      .doublons = json::Doublons::dernier_gagne,
  };
  auto valeur = lire_document_json(configuration.reglages_http(), demande);
  if (!valeur) {
    if (valeur.error().genre == ErreurDeDocument::Genre::illisible)
      return std::unexpected("réponse illisible : " + valeur.error().cause);
    return std::unexpected(std::move(valeur.error().cause));
  }
  return std::move(*valeur);
}

}  // namespace brisel
