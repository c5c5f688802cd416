#include "jeu/lancement.hpp"

#include "commun/table_de_champs.hpp"
#include "comptes/client.hpp"
#include "comptes/session.hpp"
#include "jeu/etat_local.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/resolution.hpp"

namespace brisel {
namespace {

// La réponse du service à la demande d'un ticket ; le ticket se juge entier (ticket_bien_forme).
struct ReponseDuTicket {
  Json ticket;
};
constexpr json::Champ champs_du_ticket[] = {
    json::champ::valeur<&ReponseDuTicket::ticket>("ticket", json::Presence::toleree),
};
constexpr json::TableDeChamps table_du_ticket{champs_du_ticket};

}  // namespace

std::string nom_du_serveur_de_jeu(const Configuration& configuration) {
  const std::string_view hote = configuration.hote;
  if (hote.starts_with('[')) {
    const auto fin = hote.find(']');
    return std::string(hote.substr(1, fin == std::string_view::npos ? hote.npos : fin - 1));
  }
  // Un seul « : » sépare le port ; plusieurs font une adresse IPv6 nue, gardée entière.
  const auto deux_points = hote.find(':');
  if (deux_points != std::string_view::npos && hote.find(':', deux_points + 1) == hote.npos)
    return std::string(hote.substr(0, deux_points));
  return std::string(hote);
}

std::expected<std::string, std::string> adresse_du_serveur_de_jeu(std::string_view nom) {
  const std::string debut = "le serveur de jeu est introuvable (" + std::string(nom) + ")";
  auto adresse = plateforme::premiere_adresse_ipv4(nom, port_du_serveur_de_jeu);
  if (!adresse)
    return std::unexpected(debut + " : " + adresse.error().message);
  if (!adresse->has_value())
    return std::unexpected(debut);
  return std::move(**adresse);
}

bool ticket_bien_forme(const Json& valeur) {
  if (!valeur.is_string())
    return false;
  const auto& texte = valeur.get_ref<const std::string&>();
  if (texte.size() != 55)
    return false;
  for (const char c : texte) {
    const bool admis = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!admis)
      return false;
  }
  return true;
}

std::vector<std::string> arguments_du_jeu(const std::string& adresse) {
  return {"-brisel-mode", "client",       "-brisel-adresse",
          adresse,        "-brisel-port", std::to_string(port_du_serveur_de_jeu)};
}

std::expected<void, std::string> lancer_le_jeu(const Configuration& configuration) {
  const auto executable = executable_installe(configuration);
  if (!executable)
    return std::unexpected(std::string("JEU_ABSENT"));

  auto adresse = adresse_du_serveur_de_jeu(nom_du_serveur_de_jeu(configuration));
  if (!adresse)
    return std::unexpected(std::move(adresse.error()));

  const auto session = charger_la_session();
  if (!session)
    return std::unexpected(std::string("NON_CONNECTE"));

  auto reponse = requete_comptes(configuration, "POST", "/ticket", std::nullopt, session->session);
  if (!reponse) {
    if (reponse.error().cas == ErreurRequete::Cas::non_connecte) {
      oublier_la_session();
      return std::unexpected(std::string("NON_CONNECTE"));
    }
    return std::unexpected(vers_erreur_compte(reponse.error()).message);
  }
  const Json ticket = json::lire_membres<ReponseDuTicket>(*reponse, table_du_ticket).ticket;
  if (!ticket_bien_forme(ticket))
    return std::unexpected(std::string("le service des comptes a rendu un ticket illisible"));

  plateforme::ProgrammeALancer jeu;
  jeu.programme = *executable;
  jeu.dossier_de_travail = executable->parent_path();
  jeu.arguments = arguments_du_jeu(*adresse);
  jeu.variables.emplace_back(variable_du_ticket, ticket.get<std::string>());
  auto lance = plateforme::lancer_detache(jeu);
  if (!lance)
    return std::unexpected("le jeu n'a pas pu être lancé : " + lance.error().message);
  return {};
}

}  // namespace brisel
