#include "reseau/lire_json.hpp"

#include "commun/document_distant.hpp"
#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {
namespace {

DemandeDeDocument demande_de(std::string_view adresse, std::chrono::seconds delai) {
  return {
      .url = std::string(adresse),
      .delais = {.connexion = delai, .total = delai},
      .taille_max = taille_max_d_un_document,
      .message_trop_long = plateforme::reponse_trop_volumineuse(taille_max_d_un_document),
      .doublons = json::Doublons::dernier_gagne,
  };
}

}  // namespace

std::expected<std::string, std::string> lire_texte_distant(std::string_view url,
                                                           std::chrono::seconds delai,
                                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");
  auto texte = lire_document_texte(configuration.reglages_http(), demande_de(adresse, delai));
  if (!texte)
    return std::unexpected(std::move(texte.error().cause));
  return std::move(*texte);
}

std::expected<Json, std::string> lire_json(std::string_view url, std::chrono::seconds delai,
                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");

  auto valeur = lire_document_json(configuration.reglages_http(), demande_de(adresse, delai));
  if (!valeur) {
    if (valeur.error().genre == ErreurDeDocument::Genre::illisible)
      return std::unexpected("réponse illisible : " + valeur.error().cause);
    return std::unexpected(std::move(valeur.error().cause));
  }
  return std::move(*valeur);
}

}  // namespace brisel
