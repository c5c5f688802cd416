/*
 * Keeps the launcher itself up to date: it reads the feed, announces a newer version, downloads
 * its package, verifies it and starts the installer. The work runs as one background task, while a
 * synchronous command lets the page ask what has been announced. The two share a single
 * process-wide object guarded by a mutex. Order matters: the announcement is stored before the
 * event goes out, and the installer is written only after both the signature and the signed
 * comment have been accepted.
 */
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "commandes/identite.hpp"
#include "commandes/taches.hpp"
#include "mise_a_jour_du_launcher/flux_du_launcher.hpp"
#include "mise_a_jour_du_launcher/minisign.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/http.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/temporaire.hpp"

namespace brisel {
namespace {

#ifdef _WIN32
constexpr const char* argument_passif = "/P";
constexpr const char* nom_de_l_installateur = "brisel-launcher-installateur.exe";
#else
constexpr const char* argument_passif = "--passif";
constexpr const char* nom_de_l_installateur = "brisel-launcher-installateur";
#endif

// Pas de délai total : un paquet lent mais vivant passe ; un hôte muet est abandonné.
constexpr plateforme::DelaisHttp delais{std::chrono::seconds(30), std::chrono::milliseconds(0),
                                        std::chrono::seconds(60)};

void journaliser(std::string_view description) {
  plateforme::journal(std::string(prefixe_du_journal_du_launcher) + std::string(description));
}

// Holds the whole body in memory, with taille_max handed to the HTTP client as its limit. The feed
// and the package both pass through here; paquet merely adds the Accept header. A status outside
// 200..299 becomes an error, so an error page is never taken for content.
std::expected<std::string, std::string> telecharger(const Configuration& configuration,
                                                    const std::string& url,
                                                    std::uint64_t taille_max, bool paquet) {
  auto client = plateforme::ClientHttp::creer(configuration.reglages_http());
  if (!client)
    return std::unexpected(client.error());
  plateforme::RequeteHttp requete{.url = url, .delais = delais};
  if (paquet)
    requete.entetes.emplace_back("Accept", "application/octet-stream");
  auto reponse = client->envoyer_et_lire(requete, taille_max);
  if (!reponse)
    return std::unexpected(reponse.error().message);
  if (reponse->statut < 200 || reponse->statut > 299)
    return std::unexpected(url + " : statut " + std::to_string(reponse->statut));
  return std::move(reponse->corps);
}

// Écrit l'installateur dans un dossier privé et le lance à part, en mode passif.
std::expected<void, std::string> lancer_l_installateur(const std::string& octets) {
  auto dossier = plateforme::creer_dossier_temporaire_prive("brisel-launcher");
  if (!dossier)
    return std::unexpected("dossier temporaire : " + dossier.error().message);
  const auto chemin = *dossier / nom_de_l_installateur;
  auto fichier = plateforme::FichierEnEcriture::creer(chemin, plateforme::Droits::executable);
  if (!fichier)
    return std::unexpected("écriture de l'installateur : " + fichier.error().message);
  if (auto ecrit = fichier->ecrire(octets); !ecrit)
    return std::unexpected("écriture de l'installateur : " + ecrit.error().message);
  // The file must be closed before the launch: Linux refuses to execute a file still open for
  // writing. Closing can also report a write error, which must stop the launch.
  if (auto ferme = fichier->fermer(); !ferme)
    return std::unexpected("écriture de l'installateur : " + ferme.error().message);
  plateforme::ProgrammeALancer installateur;
  installateur.programme = chemin;
  installateur.dossier_de_travail = *dossier;
  installateur.arguments = {argument_passif};
  auto lance = plateforme::lancer_detache(installateur);
  if (!lance)
    return std::unexpected("lancement de l'installateur : " + lance.error().message);
  return {};
}

}  // namespace

// Serves both the event and the launcher_en_mise_a_jour command, so the page gets the same shape
// by either route.
Json en_json(const MiseAJourDuLauncher& mise_a_jour) {
  Json objet = Json::object();
  objet["version"] = mise_a_jour.version;
  objet["notes"] = mise_a_jour.notes;
  return objet;
}

void LauncherEnMiseAJour::poser(MiseAJourDuLauncher mise_a_jour) {
  std::lock_guard verrou(m_verrou);
  m_mise_a_jour = std::move(mise_a_jour);
}

void LauncherEnMiseAJour::effacer() {
  std::lock_guard verrou(m_verrou);
  m_mise_a_jour.reset();
}

// Ties the signed package to what the feed announced. The signature covers the package and its
// comment but not the feed, so the version and target are compared with the signed words. An
// accepted comment has three words: nom_signe_du_launcher, the version, then the key of the entry
// taken, for example "linux-x86_64".
std::expected<void, std::string> verifier_le_commentaire_signe(std::string_view commentaire,
                                                               const MiseAJourOfferte& offre,
                                                               const VersionSemantique& courante) {
  std::vector<std::string_view> mots;
  for (std::string_view reste = commentaire;;) {
    const auto espace = reste.find(' ');
    // Each single space cuts, so a doubled, leading or trailing space produces an empty word and
    // the comment is refused below. The views point into commentaire.
    mots.push_back(reste.substr(0, espace));
    if (espace == std::string_view::npos)
      break;
    reste.remove_prefix(espace + 1);
  }
  const std::string cite = "« " + std::string(commentaire) + " »";
  if (mots.size() != 3 || mots[0] != nom_signe_du_launcher || mots[1].empty() || mots[2].empty())
    return std::unexpected("commentaire signé inattendu : " + cite);
  // The texts are compared, not the parsed versions: two spellings that would rank as equal still
  // differ here.
  if (mots[1] != offre.version_texte) {
    return std::unexpected("version signée " + std::string(mots[1]) +
                           " différente de celle du flux, " + offre.version_texte);
  }
  // The signed version must itself be newer than the running one, so a correctly signed package of
  // the same or an older version is refused.
  const auto signee = lire_version_semantique(mots[1]);
  if (!signee || comparer_les_versions(*signee, courante) <= 0)
    return std::unexpected("version signée " + std::string(mots[1]) +
                           " pas plus récente que le launcher");
  // Equality is exact: a package signed for "windows-x86_64" but listed under
  // "windows-x86_64-nsis" is refused.
  if (mots[2] != offre.cle) {
    return std::unexpected("paquet signé pour " + std::string(mots[2]) + " et non pour " +
                           offre.cle);
  }
  return {};
}

// Returns a copy made under the lock, so the caller can use it while the background task sets or
// clears the state.
std::optional<MiseAJourDuLauncher> LauncherEnMiseAJour::lire() const {
  std::lock_guard verrou(m_verrou);
  return m_mise_a_jour;
}

// The initialisation of a local static is thread-safe, so the background task and the command get
// the same object even if both arrive first.
LauncherEnMiseAJour& LauncherEnMiseAJour::du_processus() {
  // Jamais détruit : la tâche de fond peut encore s'en servir à la sortie.
  static auto* etat = new LauncherEnMiseAJour;
  return *etat;
}

// Runs one full attempt and blocks on the network, hence its place in a background task. It
// returns aucune when updates are turned off or the feed has nothing newer, and installateur_lance
// once the installer has started. Failures go to the journal; those handled after the announcement
// also clear the state and notify the page.
IssueDeLaMiseAJour mise_a_jour_du_launcher(const Contexte& contexte, LauncherEnMiseAJour& etat,
                                           std::string_view version_courante) {
  const auto echec = [](std::string_view description) {
    journaliser(description);
    return IssueDeLaMiseAJour::echec;
  };
  // Construit sans mise à jour automatique (paquets des distributions) : aucune requête.
  if (!contexte.configuration.mise_a_jour_automatique)
    return IssueDeLaMiseAJour::aucune;
  const auto cle = lire_la_cle_publique(contexte.configuration.cle_publique_maj);
  if (!cle)
    return echec(cle.error());
  const auto courante = lire_version_semantique(version_courante);
  if (!courante)
    return echec("version du launcher illisible : " + std::string(version_courante));

  auto texte = telecharger(contexte.configuration,
                           contexte.configuration.adresse_https(chemin_du_flux_du_launcher),
                           taille_max_du_flux, false);
  if (!texte)
    return echec(texte.error());
  auto offre = lire_le_flux(*texte, cibles_du_launcher());
  if (!offre)
    return echec(offre.error());
  // An equal version counts as nothing new; without that, the launcher would reinstall itself at
  // each check.
  if (comparer_les_versions(offre->version, *courante) <= 0)
    return IssueDeLaMiseAJour::aucune;

  // Enregistré avant l'événement : une page chargée plus tard l'apprend par la commande.
  MiseAJourDuLauncher annonce{offre->version_texte, offre->notes};
  // The state is set even when there is no event receiver, so the command can still answer.
  etat.poser(annonce);
  if (contexte.evenements != nullptr)
    contexte.evenements->emettre(evenement_launcher_mise_a_jour, en_json(annonce));

  // Annoncée puis manquée : le bandeau, qui promet un redémarrage, est retiré.
  const auto echec_annonce = [&](const std::string& description) {
    etat.effacer();
    if (contexte.evenements != nullptr)
      contexte.evenements->emettre(evenement_launcher_mise_a_jour_echec,
                                   Json{{"message", description}});
    return echec(description);
  };
  auto paquet = telecharger(contexte.configuration, offre->url, taille_max_du_paquet, true);
  if (!paquet)
    return echec_annonce(paquet.error());
  // A view without a copy: paquet must stay alive and unchanged, because the bytes verified here
  // are the very ones lancer_l_installateur writes.
  const std::span<const std::uint8_t> octets(reinterpret_cast<const std::uint8_t*>(paquet->data()),
                                             paquet->size());
  auto commentaire = verifier_minisign(octets, offre->signature, *cle);
  if (!commentaire)
    return echec_annonce(commentaire.error());
  // Comes after verifier_minisign, since the comment can be relied on only once the global
  // signature has covered it.
  if (auto signe = verifier_le_commentaire_signe(*commentaire, *offre, *courante); !signe)
    return echec_annonce(signe.error());
  if (auto lance = lancer_l_installateur(*paquet); !lance)
    return echec_annonce(lance.error());
  return IssueDeLaMiseAJour::installateur_lance;
}

void demarrer_la_mise_a_jour_du_launcher(const Contexte& contexte,
                                         std::function<void(IssueDeLaMiseAJour)> fin) {
  // The context is copied into the task and fin moved into it, because the task may run after this
  // function has returned.
  contexte.executeur([contexte, fin = std::move(fin)] {
    // Starting from echec means that an exception caught below still reports a failure to fin,
    // which is called outside the try block.
    IssueDeLaMiseAJour issue = IssueDeLaMiseAJour::echec;
    try {
      issue =
          mise_a_jour_du_launcher(contexte, LauncherEnMiseAJour::du_processus(), identite::version);
    } catch (const std::exception& e) {
      journaliser(e.what());
    }
    if (fin)
      fin(issue);
  });
}

void quitter_pour_l_installateur() {
  // _Exit runs neither destructors nor atexit handlers and need not flush C streams, so they are
  // flushed first. Skipping that cleanup lets the process end at once, whatever its other threads
  // are doing.
  std::fflush(nullptr);
  std::_Exit(0);
}

std::vector<Commande> commandes_du_launcher() {
  return {
      commande_sans_arguments({.nom = "launcher_en_mise_a_jour",
                               .execution = Execution::synchrone,
                               .forme_erreur = FormeErreur::jamais,
                               .repli = [](const Contexte&) { return Json(nullptr); }},
                              [](const Contexte&) -> ResultatCommande {
                                // Null means no update is currently announced: none was found yet,
                                // or the announced one failed and was withdrawn.
                                const auto mise_a_jour = LauncherEnMiseAJour::du_processus().lire();
                                return mise_a_jour ? en_json(*mise_a_jour) : Json(nullptr);
                              }),
  };
}

}  // namespace brisel
