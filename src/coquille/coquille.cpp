/*
 * Runs the engine-independent half of the launcher window and leaves platform work to the methods
 * ending in _impl. recevoir checks where a page message comes from, then passes it to m_surface as
 * a command or to the operations table, and an Attente carries the reply back. In the other
 * direction, emettre turns an event into a script and queues it through poster, for vider_la_file
 * to run. The page's life is followed too: if its web process dies after loading, the page is
 * reloaded; before that, the program ends.
 */
#include "coquille/coquille.hpp"

#include <cstdlib>
#include <utility>

#include "application/index_des_commandes.hpp"
#include "commandes/identite.hpp"
#include "commun/adresse.hpp"
#include "coquille/origine.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel::coquille {

// Does not return, and callers rely on that. _Exit skips destructors and atexit handlers, so the
// cause is logged first.
void echouer(std::string_view cause) {
  plateforme::journal(std::string(echec_du_demarrage) + " : " + std::string(cause));
  std::_Exit(code_d_echec_du_demarrage);
}

// Une réponse due à la page, envoyée une fois par le moteur.
class Coquille::Attente {
 public:
  // Shared through shared_ptr because a reply may come after recevoir has returned, from a command
  // or a dialog. Nothing here blocks a second call, so each path must answer exactly once.
  explicit Attente(Repondeur repondeur) : m_repondeur(std::move(repondeur)) {}
  void repondre(const Reponse& reponse) const { m_repondeur(enveloppe(reponse)); }

 private:
  Repondeur m_repondeur;
};

namespace {

// The reply of operations with nothing to return, and also of a folder choice that ends without a
// folder.
const Reponse nul{Reponse::Genre::resultat, Json()};

}  // namespace

// Les opérations de la coquille permises à la page ; toute autre est refusée.
const Coquille::EntreeOperation Coquille::operations[] = {
    {"minimiser", &Coquille::operation_minimiser},
    {"basculer_agrandissement", &Coquille::operation_basculer_agrandissement},
    {"fermer", &Coquille::operation_fermer},
    {"commencer_deplacement", &Coquille::operation_commencer_deplacement},
    {"est_agrandie", &Coquille::operation_est_agrandie},
    {"version", &Coquille::operation_version},
    {"choisir_dossier", &Coquille::operation_choisir_dossier},
    {"ouvrir_adresse", &Coquille::operation_ouvrir_adresse},
};

// configuration.hote must be read before configuration is moved into m_surface. Members are
// initialised in declaration order, whatever the order written here, so m_politique has to stay
// declared before m_surface.
Coquille::Coquille(Configuration configuration, Executeur executeur, Observateur observateur)
    : m_observateur(std::move(observateur)),
      m_politique(politique_de_securite(configuration.hote)),
      m_surface(Contexte{std::move(configuration), this, std::move(executeur)}, *this,
                index_des_commandes()) {}

void Coquille::executer() {
  executer_impl();
}

void Coquille::poster(std::function<void()> travail) {
  bool reveiller = false;
  {
    std::lock_guard verrou(m_verrou);
    m_file.push_back(std::move(travail));
    // exchange gives the old value: a first post finds false and wakes the loop, a second one
    // before the queue is emptied finds true and only adds its work.
    reveiller = !std::exchange(m_reveil_prevu, true);
  }
  // Un seul réveil en attente à la fois : l'ordre des envois est celui de la file.
  if (reveiller)
    reveiller_impl();
}

void Coquille::vider_la_file() {
  std::deque<std::function<void()>> lot;
  {
    std::lock_guard verrou(m_verrou);
    // Swapping lets the work run without the lock, so a task may call poster itself; what it adds
    // waits for the next batch. Clearing the flag under the same lock ensures that such work gets
    // its own wake-up.
    lot.swap(m_file);
    m_reveil_prevu = false;
  }
  for (auto& travail : lot)
    travail();
}

void Coquille::emettre(std::string_view nom, const Json& charge) {
  // La mise en texte se fait ici, sur le fil qui émet : la boucle n'a plus qu'à livrer.
  std::string script = script_de_livraison(nom, charge);
  poster([this, script = std::move(script)] { executer_script_impl(script); });
}

// Merges bursts: ten signals before the queued task runs give one event. The flag isn't guarded by
// m_verrou, so calls belong on the thread that runs vider_la_file.
void Coquille::signaler_redimensionnement() {
  if (m_redimensionnement_prevu)
    return;
  m_redimensionnement_prevu = true;
  poster([this] {
    // Cleared before emitting, so a resize that comes later asks for a new event.
    m_redimensionnement_prevu = false;
    emettre("fenetre-redimensionnee", Json());
  });
}

void Coquille::observer(std::string_view genre, std::string_view nom) const {
  if (m_observateur)
    m_observateur(genre, nom);
}

// Each early exit still answers, otherwise the page would wait for a reply that never comes. The
// origin is checked before the text is even parsed.
void Coquille::recevoir(std::string_view adresse_du_document, std::optional<std::string_view> texte,
                        Repondeur repondre) {
  auto attente = std::make_shared<Attente>(std::move(repondre));
  // Seule la page du launcher parle au coeur, jamais un document d'une autre origine.
  if (!navigation_permise(adresse_du_document)) {
    attente->repondre(refus("appel refusé : la page n'est pas celle du launcher"));
    return;
  }
  if (!texte) {
    attente->repondre(refus("message du pont illisible"));
    return;
  }
  auto message = lire_message(*texte);
  if (!message) {
    attente->repondre(refus(message.error()));
    return;
  }
  if (message->genre == Message::Genre::commande) {
    observer("commande", message->nom);
    m_surface.appeler(message->nom, message->arguments,
                      [attente](Reponse r) { attente->repondre(r); });
  } else {
    // Observed before the lookup, so names that executer_operation then refuses are reported too.
    observer("shell", message->nom);
    executer_operation(message->nom, message->arguments, attente);
  }
}

void Coquille::executer_operation(const std::string& nom, const Json& arguments,
                                  const std::shared_ptr<Attente>& attente) {
  for (const EntreeOperation& operation : operations) {
    if (operation.nom == nom) {
      (this->*operation.executer)(nom, arguments, attente);
      return;
    }
  }
  attente->repondre(refus("opération non permise à la page : « " + nom + " »"));
}

void Coquille::operation_minimiser(const std::string&, const Json&,
                                   const std::shared_ptr<Attente>& attente) {
  minimiser_impl();
  attente->repondre(nul);
}

void Coquille::operation_basculer_agrandissement(const std::string&, const Json&,
                                                 const std::shared_ptr<Attente>& attente) {
  // The state is asked of the window each time rather than remembered, so it stays right when the
  // window was enlarged by other means.
  if (est_agrandie_impl()) {
    restaurer_impl();
  } else {
    agrandir_impl();
  }
  attente->repondre(nul);
}

void Coquille::operation_fermer(const std::string&, const Json&,
                                const std::shared_ptr<Attente>& attente) {
  attente->repondre(nul);
  // Après la réponse : la fermeture met fin au processus.
  poster([this] { fermer_impl(); });
}

void Coquille::operation_commencer_deplacement(const std::string&, const Json&,
                                               const std::shared_ptr<Attente>& attente) {
  commencer_deplacement_impl();
  attente->repondre(nul);
}

void Coquille::operation_est_agrandie(const std::string&, const Json&,
                                      const std::shared_ptr<Attente>& attente) {
  attente->repondre({Reponse::Genre::resultat, Json(est_agrandie_impl())});
}

void Coquille::operation_version(const std::string&, const Json&,
                                 const std::shared_ptr<Attente>& attente) {
  attente->repondre({Reponse::Genre::resultat, Json(identite::version)});
}

namespace {

// Où le dialogue s'ouvre : le dossier que propose la page (celui du jeu), ou son plus proche
// parent qui existe, jamais « Récents » ; rien pour un texte vide ou relatif.
std::filesystem::path dossier_de_depart(const std::string& texte) {
  if (texte.empty())
    return {};
  std::filesystem::path chemin = plateforme::chemin_depuis_texte(texte).lexically_normal();
  if (!chemin.is_absolute())
    return {};
  // « /a/b/.. » se normalise en « /a/ » : sans la barre finale.
  if (!chemin.has_filename() && chemin.has_relative_path())
    chemin = chemin.parent_path();
  // With an error_code, is_directory returns false for a folder it can't examine instead of
  // throwing, and the search moves up to the parent.
  std::error_code erreur;
  // For "/home/ana/jeu/absent" where only "/home/ana" exists, tries the full path, then
  // "/home/ana/jeu", then returns "/home/ana".
  for (std::filesystem::path p = chemin; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, erreur))
      return p;
    // The parent of a root is the root itself, so p would never become empty and the loop would
    // not end without this exit.
    if (p == p.parent_path())
      break;
  }
  return {};
}

}  // namespace

void Coquille::operation_choisir_dossier(const std::string& nom, const Json& arguments,
                                         const std::shared_ptr<Attente>& attente) {
  // Arguments are checked before the dialog flag is touched. Bad arguments get a refus, whereas a
  // dialog already open or a failed choice gets a reply of kind erreur.
  auto titre = lire_texte(arguments, "titre", nom);
  if (!titre) {
    attente->repondre(refus(titre.error()));
    return;
  }
  // Facultatif : absent ou nul, le dialogue s'ouvre dans le dossier personnel.
  std::string propose;
  if (arguments.is_object() && arguments.contains("dossier") && !arguments["dossier"].is_null()) {
    auto dossier = lire_texte(arguments, "dossier", nom);
    if (!dossier) {
      attente->repondre(refus(dossier.error()));
      return;
    }
    propose = *dossier;
  }
  if (m_dialogue_ouvert) {
    attente->repondre({Reponse::Genre::erreur, Json("un choix de dossier est déjà ouvert")});
    return;
  }
  // Set before the call: if the callback ran at once, setting it afterwards would leave it true
  // and block later choices.
  m_dialogue_ouvert = true;
  choisir_dossier_impl(*titre, dossier_de_depart(propose), [this, attente](ChoixDeDossier choix) {
    m_dialogue_ouvert = false;
    // Three outcomes: a failure gives its error, an empty choice gives null, and a chosen folder
    // gives its path.
    if (!choix) {
      attente->repondre({Reponse::Genre::erreur, Json(std::move(choix.error()))});
    } else if (!*choix) {
      attente->repondre(nul);
    } else {
      attente->repondre({Reponse::Genre::resultat, Json(std::move(**choix))});
    }
  });
}

void Coquille::operation_ouvrir_adresse(const std::string& nom, const Json& arguments,
                                        const std::shared_ptr<Attente>& attente) {
  auto adresse = lire_texte(arguments, "adresse", nom);
  if (!adresse) {
    attente->repondre(refus(adresse.error()));
    return;
  }
  if (!adresse_ouvrable(*adresse)) {
    attente->repondre(refus("adresse refusée : seules les adresses http et https s'ouvrent"));
    return;
  }
  auto ouverte = ouvrir_adresse_impl(*adresse);
  if (!ouverte) {
    attente->repondre(
        {Reponse::Genre::erreur, Json("impossible d'ouvrir l'adresse : " + ouverte.error())});
    return;
  }
  attente->repondre(nul);
}

// A new window is refused even for an address that navigation_permise accepts. Refusals are
// reported to the observer; a link meant for outside goes through ouvrir_adresse instead.
bool Coquille::accepter_la_navigation(std::string_view adresse, bool nouvelle_fenetre) {
  if (!nouvelle_fenetre && navigation_permise(adresse))
    return true;
  observer("navigation-refusee", adresse);
  return false;
}

ReponseDeContenu Coquille::servir(std::string_view adresse) const {
  return servir_le_contenu(adresse, m_politique);
}

void Coquille::noter_la_page_chargee() {
  m_page_chargee = true;
}

void Coquille::noter_la_chute_de_la_page(std::string_view cause) {
  if (!m_page_chargee)
    echouer("le processus de la vue web s'est arrêté (" + std::string(cause) + ")");
  plateforme::journal("coquille : le processus de la vue web s'est arrêté (" + std::string(cause) +
                      "), la page est rechargée");
  // Cleared until noter_la_page_chargee is called again. A second stop during the reload therefore
  // ends in echouer, which prevents an endless cycle of stops and reloads.
  m_page_chargee = false;
  charger_la_page_impl();
}

}  // namespace brisel::coquille
