/*
 * Starts the game after a chain of checks, each of which ends the launch with its own error. The
 * installed executable is found and compared with the recorded state, the server address is
 * resolved, then the saved session is exchanged for a ticket. The program is started detached with
 * the address among its arguments and the ticket in a variable.
 */
#include "jeu/lancement.hpp"

#include "commun/chemins.hpp"
#include "commun/table_de_champs.hpp"
#include "comptes/client.hpp"
#include "comptes/session.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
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
    // For `[::1]:8080`, the bracket closes at index 4, so three characters are taken from index 1,
    // giving `::1`. Without a closing bracket, everything after the opening one is kept.
    const auto fin = hote.find(']');
    return std::string(hote.substr(1, fin == std::string_view::npos ? hote.npos : fin - 1));
  }
  // Un seul « : » sépare le port ; plusieurs font une adresse IPv6 nue, gardée entière.
  const auto deux_points = hote.find(':');
  // `jeu.exemple:8080` gives `jeu.exemple`, while `::1` has a second colon and stays whole.
  if (deux_points != std::string_view::npos && hote.find(':', deux_points + 1) == hote.npos)
    return std::string(hote.substr(0, deux_points));
  return std::string(hote);
}

std::expected<std::string, std::string> adresse_du_serveur_de_jeu(std::string_view nom) {
  const std::string debut = "le serveur de jeu est introuvable (" + std::string(nom) + ")";
  auto adresse = plateforme::premiere_adresse_ipv4(nom, port_du_serveur_de_jeu);
  if (!adresse)
    return std::unexpected(debut + " : " + adresse.error().message);
  // The lookup can succeed and still find no IPv4 address; there is then no cause to add to the
  // message.
  if (!adresse->has_value())
    return std::unexpected(debut);
  return std::move(**adresse);
}

bool ticket_bien_forme(const Json& valeur) {
  if (!valeur.is_string())
    return false;
  // The type test above must come first: `get_ref` throws when the value is not a string.
  const auto& texte = valeur.get_ref<const std::string&>();
  if (texte.size() != 55)
    return false;
  for (const char c : texte) {
    // Explicit ASCII ranges do not depend on the locale and accept no accented letter.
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

// Le joueur répare un jeu modifié par le bouton des options qui porte ce nom.
static_assert(message_jeu_modifie.find("Vérifier les fichiers") != std::string_view::npos);

// Compares the executable on disk with its entry in the state, cheapest test first: size and date,
// then the content hash only if one of them differs.
bool executable_intact(const std::filesystem::path& dossier, const EtatLocal& etat) {
  const FichierInstalle* entree = nullptr;
  for (const FichierInstalle& f : etat.fichiers) {
    if (f.chemin == etat.executable) {
      entree = &f;
      break;
    }
  }
  // Without an entry or a recorded hash there is nothing to compare with, so the executable counts
  // as modified.
  if (entree == nullptr || !entree->empreinte)
    return false;
  const auto chemin = joindre_chemin_relatif(dossier, etat.executable);
  // Sans suivre : l'installation ne pose jamais un lien à la place de l'exécutable.
  auto statut = plateforme::etat_sans_suivre(chemin);
  if (!statut || statut->genre != plateforme::GenreDEntree::fichier)
    return false;
  // An unchanged size and date spare reading the whole file at each launch.
  if (statut->taille == entree->taille && modifie_le(*statut) == entree->modifie_le)
    return true;
  // Taille ou date changées : seul le contenu peut encore en répondre.
  auto empreinte = empreinte_du_fichier(chemin);
  // A copied or restored file with a new date still passes if its content is the same. A file that
  // cannot be read gives false.
  return empreinte && *empreinte == *entree->empreinte;
}

std::expected<void, std::string> lancer_le_jeu(const Configuration& configuration) {
  auto dossier = trouver_dossier_du_jeu(configuration);
  // Each step runs only if the one before gave a value, so `*dossier` and `*etat` are valid once
  // `executable` is set. An unusable folder, an unreadable state and a missing executable all end
  // as `JEU_ABSENT`.
  const auto etat = dossier ? lire_etat_local(*dossier) : std::nullopt;
  const auto executable = etat ? executable_de_l_etat(*dossier, *etat) : std::nullopt;
  if (!executable)
    return std::unexpected(std::string("JEU_ABSENT"));
  if (!executable_intact(*dossier, *etat))
    return std::unexpected(std::string(message_jeu_modifie));

  // Resolved before the accounts service is called, so no ticket is requested when the server
  // cannot be found.
  auto adresse = adresse_du_serveur_de_jeu(nom_du_serveur_de_jeu(configuration));
  if (!adresse)
    return std::unexpected(std::move(adresse.error()));

  const auto session = charger_la_session();
  if (!session)
    return std::unexpected(std::string("NON_CONNECTE"));

  // A saved session may no longer be accepted; only this request tells.
  auto reponse = requete_comptes(configuration, "POST", "/ticket", std::nullopt, session->session);
  if (!reponse) {
    if (reponse.error().cas == ErreurRequete::Cas::non_connecte) {
      // Seule la session de ce jeton est oubliée : une autre gardée entre-temps reste.
      (void)oublier_la_session_de(session->session);
      return std::unexpected(std::string("NON_CONNECTE"));
    }
    return std::unexpected(vers_erreur_compte(reponse.error()).message);
  }
  // The member is kept as raw `Json` so that a wrong type reaches `ticket_bien_forme` and gets the
  // message below.
  const Json ticket = json::lire_membres<ReponseDuTicket>(*reponse, table_du_ticket).ticket;
  if (!ticket_bien_forme(ticket))
    return std::unexpected(std::string("le service des comptes a rendu un ticket illisible"));

  plateforme::ProgrammeALancer jeu;
  jeu.programme = *executable;
  // The game runs from the folder of its executable, which is not the root of the game folder when
  // the state names something like `bin/jeu.exe`.
  jeu.dossier_de_travail = executable->parent_path();
  jeu.arguments = arguments_du_jeu(*adresse);
  // The ticket travels apart from the arguments, so it does not appear on the command line. `get`
  // cannot throw here, the value having been checked as a string.
  jeu.variables.emplace_back(variable_du_ticket, ticket.get<std::string>());
  auto lance = plateforme::lancer_detache(jeu);
  if (!lance)
    return std::unexpected("le jeu n'a pas pu être lancé : " + lance.error().message);
  return {};
}

}  // namespace brisel
