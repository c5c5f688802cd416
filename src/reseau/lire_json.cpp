#include "reseau/lire_json.hpp"

#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace brisel {

std::expected<Json, std::string> lire_json(std::string_view url, std::chrono::seconds delai,
                                           const Configuration& configuration) {
  const std::string_view adresse = texte::rogner(url);
  if (adresse.empty())
    return std::unexpected("aucune adresse réglée");

  auto client = plateforme::ClientHttp::creer(configuration.reglages_http());
  if (!client)
    return std::unexpected(client.error());
  plateforme::RequeteHttp requete{.url = std::string(adresse)};
  requete.delais.connexion = delai;
  requete.delais.total = delai;
  auto reponse = client->envoyer_et_lire(requete, taille_max_d_un_document);
  if (!reponse)
    return std::unexpected(reponse.error().message);
  if (reponse->statut >= 400) {
    return std::unexpected("le serveur a répondu " + std::to_string(reponse->statut));
  }

  auto valeur = json::lire(reponse->corps, json::Doublons::dernier_gagne);
  if (!valeur)
    return std::unexpected("réponse illisible : " + valeur.error());
  return std::move(*valeur);
}

}  // namespace brisel
