/*
 * Builds the configuration from the build constants and derives from it the HTTPS addresses and
 * HTTP client settings.
 */
#include "commandes/configuration.hpp"

#include "commandes/identite.hpp"
#include "configuration_de_construction.hpp"

namespace brisel {

Configuration Configuration::de_construction() {
  return Configuration{construction::hote, construction::certificats,
                       construction::cle_publique_maj, construction::mise_a_jour_automatique};
}

std::string Configuration::adresse_https(std::string_view chemin) const {
  return "https://" + hote + std::string(chemin);
}

plateforme::ReglagesHttp Configuration::reglages_http() const {
  return plateforme::ReglagesHttp{identite::agent_utilisateur, certificats};
}

}  // namespace brisel
