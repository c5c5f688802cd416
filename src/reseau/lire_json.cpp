#include "reseau/lire_json.hpp"

#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {

std::expected<Json, std::string> lire_json(std::string_view url, std::chrono::seconds delai,
                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");

  const plateforme::DemandeDeDocument demande{
      .url = std::string(adresse),
      .delais = {.connexion = delai, .total = delai},
      .taille_max = taille_max_d_un_document,
      .message_trop_long = plateforme::reponse_trop_volumineuse(taille_max_d_un_document),
  };
  auto corps = plateforme::lire_document(configuration.reglages_http(), demande);
  if (!corps)
    return std::unexpected(std::move(corps.error().cause));
  auto valeur = json::lire(*corps, json::Doublons::dernier_gagne);
  if (!valeur)
    return std::unexpected("réponse illisible : " + valeur.error());
  return std::move(*valeur);
}

}  // namespace brisel
