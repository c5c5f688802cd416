#include "comptes/discord.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>

#include "commandes/identite.hpp"
#include "commun/json_champs.hpp"
#include "commun/table_de_champs.hpp"
#include "comptes/retour_de_discord.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/ecoute_locale.hpp"
#include "plateforme/navigateur.hpp"

namespace brisel {
namespace {

using Horloge = std::chrono::steady_clock;

ErreurCompte indisponible(std::string_view message) {
  return erreur_compte("discord_indisponible", message);
}

// Has its own code, "annule", so that a cancellation can be told apart from the
// "discord_indisponible" failures.
ErreurCompte annulee() {
  return erreur_compte("annule", "Connexion par Discord annulée.");
}

// Une connexion retenue sur le chemin de retour, avec sa requête.
struct RetourRecu {
  // Kept open with its request because the page to send back depends on the verdict, which
  // connexion_discord reaches later.
  plateforme::ConnexionLocale connexion;
  RequeteDeRetour requete;
};

// Reçoit la requête d'une connexion : jusqu'à la ligne vide qui clôt les en-têtes, au plus
// un peu plus de `taille_max_de_requete` octets, et dans `delai_par_connexion` en tout. Une
// lecture qui échoue, s'arrête ou ne rend rien clôt ce qui a été reçu. L'annulation est
// regardée entre deux lectures : un client lent ne la retient pas.
std::expected<std::string, ErreurCompte> recevoir_la_requete(
    plateforme::ConnexionLocale& connexion) {
  // A single deadline for the whole request, on a steady clock, so that neither many small reads
  // nor a change of system time extends it.
  const auto echeance = Horloge::now() + delai_par_connexion;
  std::string tampon;
  std::array<char, 1024> bloc;
  // The search covers the whole buffer each time, so an end mark split between two reads is still
  // found. The size is tested before a read: at 8191 bytes one more block may come in, giving at
  // most 8191 + 1024 = 9215.
  while (tampon.find("\r\n\r\n") == std::string::npos && tampon.size() <= taille_max_de_requete) {
    if (annulation_demandee.load())
      return std::unexpected(annulee());
    // Rounding up keeps the last fraction of a millisecond as a wait of 1 ms; rounding down would
    // end the reception slightly early.
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now());
    if (reste <= std::chrono::milliseconds::zero())
      break;
    // Each read waits at most one step, so the cancellation flag is seen again soon: with 3 s left
    // it waits up to 100 ms, with 40 ms left only 40.
    auto lu = connexion.lire(bloc, std::min(reste, pas_d_attente));
    // Three cases are told apart: an error or a read of zero bytes ends the reception, while an
    // empty optional means nothing has come yet and the loop goes on.
    if (!lu || (*lu && **lu == 0))
      break;
    if (*lu)
      tampon.append(bloc.data(), **lu);
  }
  // May be an incomplete request; lire_la_requete needs only the first line and copes with a
  // truncated one.
  return tampon;
}

// Attend le retour du navigateur sur l'écoute (non bloquante) jusqu'à l'échéance.
std::expected<RetourRecu, ErreurCompte> attendre_le_retour(plateforme::EcouteLocale& ecoute,
                                                           Horloge::time_point echeance) {
  for (;;) {
    // Tested before the deadline, so a cancellation that coincides with it is reported as a
    // cancellation.
    if (annulation_demandee.load())
      return std::unexpected(annulee());
    // L'échéance est regardée à chaque tour, pas seulement quand rien n'attend : un flot de
    // connexions ne la repousse pas.
    if (Horloge::now() >= echeance) {
      return std::unexpected(indisponible(
          "la connexion n'a pas été confirmée dans le navigateur à temps (5 min) : recommencez"));
    }
    auto acceptee = ecoute.accepter();
    if (!acceptee)
      return std::unexpected(indisponible("écoute du retour : " + acceptee.error()));
    // Nobody is waiting: the pause avoids a busy loop and sets how quickly a cancellation is
    // noticed.
    if (!*acceptee) {
      std::this_thread::sleep_for(pas_d_attente);
      continue;
    }
    // This local owns the connection for one turn, so each `continue` below destroys it before the
    // next one is accepted.
    plateforme::ConnexionLocale connexion = std::move(**acceptee);
    // Un pair d'ailleurs est fermé sans un mot.
    if (!pair_en_boucle_locale(connexion.pair()))
      continue;
    auto octets = recevoir_la_requete(connexion);
    // The only error recevoir_la_requete returns is the cancellation; a slow or broken client
    // yields a partial text instead.
    if (!octets)
      return std::unexpected(octets.error());
    RequeteDeRetour requete = lire_la_requete(*octets);
    if (!vise_le_chemin_de_retour(requete)) {
      // Une icône de site, par exemple : le navigateur reçoit un 404 et l'attente continue.
      (void)connexion.ecrire(reponse_introuvable, delai_par_connexion);
      continue;
    }
    // The first request on the return path ends the wait whatever its parameters say; the state
    // and the code are judged by the caller.
    return RetourRecu{std::move(connexion), std::move(requete)};
  }
}

// Les réponses du service autour de Discord, lues quand leurs clés ont le bon type.
constexpr auto toleree = json::Presence::toleree;

// Le début d'une connexion : l'état de la demande et l'adresse d'autorisation.
struct DebutDeConnexion {
  std::optional<std::string> etat;
  std::optional<std::string> url;
};
constexpr json::Champ champs_du_debut[] = {
    json::champ::texte<&DebutDeConnexion::etat>("etat", toleree),
    json::champ::texte<&DebutDeConnexion::url>("url", toleree),
};
constexpr json::TableDeChamps table_du_debut{champs_du_debut};

// La fin d'une liaison : le compte lié.
struct FinDeLiaison {
  Json compte;
};
constexpr json::Champ champs_de_la_liaison[] = {
    json::champ::valeur<&FinDeLiaison::compte>("compte", toleree),
};
constexpr json::TableDeChamps table_de_la_liaison{champs_de_la_liaison};

// Prend le flux unique, lance le travail, puis rend les deux drapeaux à faux quelle que soit
// l'issue, une exception comprise.
template <typename Travail>
std::expected<Compte, ErreurCompte> dans_le_flux_unique(Travail travail) {
  // The exchange tests and takes the flag in one atomic step, so two threads cannot both enter.
  // The refused caller leaves before `fin` exists and therefore does not lower the flag of the
  // running flow.
  if (connexion_en_cours.exchange(true))
    return std::unexpected(indisponible("Une connexion par Discord est déjà en cours."));
  // A cancellation raised while no flow was running would otherwise stop this one at its first
  // check.
  annulation_demandee.exchange(false);
  struct Fin {
    ~Fin() {
      // The cancellation is lowered while the flow is still marked as running. In the other order,
      // a new flow could start in between and have its own cancellation erased.
      annulation_demandee.exchange(false);
      connexion_en_cours.exchange(false);
    }
  } fin;
  return travail();
}

}  // namespace

// Fails when the random source does, rather than encoding the zeros the array starts with.
std::expected<std::string, ErreurCompte> nouveau_verificateur() {
  std::array<std::uint8_t, 32> alea{};
  if (auto tire = plateforme::octets_aleatoires(alea); !tire)
    return std::unexpected(
        erreur_compte("interne", "aléa du système indisponible : " + tire.error()));
  return coder_le_verificateur(alea);
}

std::expected<Json, ErreurCompte> connexion_discord(const Configuration& configuration,
                                                    std::string_view chemin_de_debut,
                                                    const std::optional<std::string>& jeton,
                                                    const std::optional<std::string>& mot_de_passe,
                                                    std::chrono::milliseconds limite) {
  auto verificateur = nouveau_verificateur();
  if (!verificateur)
    return std::unexpected(verificateur.error());

  // L'écoute vit jusqu'au jugement du retour, ou jusqu'à l'échec qui finit le flux.
  std::optional<plateforme::EcouteLocale> ecoute;
  for (const std::uint16_t port : ports_de_retour) {
    if (auto ouverte = plateforme::EcouteLocale::ouvrir(port)) {
      ecoute.emplace(std::move(*ouverte));
      break;
    }
  }
  if (!ecoute) {
    return std::unexpected(indisponible(
        "les ports de retour 53682 à 53684 sont tous occupés : fermez l'autre launcher ou "
        "réessayez"));
  }

  Json debut = Json::object();
  debut["defi"] = defi_du_verificateur(*verificateur);
  debut["port"] = ecoute->port();
  debut["version_du_launcher"] = identite::version;
  if (mot_de_passe)
    debut["mot_de_passe"] = *mot_de_passe;
  auto reponse = requete_comptes(configuration, "POST", chemin_de_debut, debut, jeton);
  if (!reponse)
    return std::unexpected(vers_erreur_compte_en_oubliant(reponse.error(), jeton));

  const auto lu = json::lire_membres<DebutDeConnexion>(*reponse, table_du_debut);
  if (!lu.etat || !lu.url)
    return std::unexpected(erreur_compte("interne", "réponse illisible du service des comptes"));
  const std::string& adresse = *lu.url;
  if (!adresse.starts_with(prefixe_d_autorisation)) {
    return std::unexpected(erreur_compte(
        "interne",
        "le service des comptes a rendu une adresse qui n'est pas celle de Discord : refusée"));
  }

  if (auto ouvert = plateforme::ouvrir_dans_le_navigateur(adresse); !ouvert) {
    return std::unexpected(
        erreur_compte("interne", "le navigateur n'a pas pu s'ouvrir : " + ouvert.error()));
  }
  if (auto non_bloquante = ecoute->rendre_non_bloquante(); !non_bloquante)
    return std::unexpected(indisponible(non_bloquante.error()));
  const auto echeance = Horloge::now() + limite;

  auto retour = attendre_le_retour(*ecoute, echeance);
  if (!retour)
    return std::unexpected(retour.error());
  const std::uint16_t port = ecoute->port();
  ecoute.reset();

  const Verdict verdict = juger_le_retour(retour->requete, *lu.etat);
  const bool accepte = verdict.genre == Verdict::Genre::accepte;
  (void)retour->connexion.ecrire(reponse_au_navigateur(accepte), delai_par_connexion);
  retour->connexion.fermer();
  if (verdict.genre == Verdict::Genre::refuse)
    return std::unexpected(indisponible("la connexion a été refusée dans Discord"));
  if (!accepte) {
    return std::unexpected(
        indisponible("le retour de Discord est invalide (état différent) : recommencez"));
  }

  Json fin = Json::object();
  fin["etat"] = *lu.etat;
  fin["code"] = verdict.code;
  fin["verificateur"] = *verificateur;
  fin["redirect_uri"] = adresse_de_retour(port);
  fin["version_du_launcher"] = identite::version;
  auto resultat = requete_comptes(configuration, "POST", "/connexion/fin", fin, jeton);
  if (!resultat)
    return std::unexpected(vers_erreur_compte_en_oubliant(resultat.error(), jeton));
  return std::move(*resultat);
}

// Passes neither token nor password, so the opening body has no "mot_de_passe" key. The session is
// opened inside the single flow, before another one may start.
std::expected<Compte, ErreurCompte> connecter_par_discord(const Configuration& configuration,
                                                          std::chrono::milliseconds limite) {
  return dans_le_flux_unique([&]() -> std::expected<Compte, ErreurCompte> {
    auto reponse =
        connexion_discord(configuration, "/connexion/debut", std::nullopt, std::nullopt, limite);
    if (!reponse)
      return std::unexpected(reponse.error());
    return ouvrir_la_session(*reponse, configuration);
  });
}

std::expected<Compte, ErreurCompte> lier_discord(const Configuration& configuration,
                                                 const std::optional<std::string>& mot_de_passe,
                                                 std::chrono::milliseconds limite) {
  return dans_le_flux_unique([&]() -> std::expected<Compte, ErreurCompte> {
    // Sans session gardée, aucun port n'est ouvert.
    auto session = session_ou_erreur();
    if (!session)
      return std::unexpected(session.error());
    auto reponse = connexion_discord(configuration, "/discord/lier/debut", session->session,
                                     mot_de_passe, limite);
    if (!reponse)
      return std::unexpected(reponse.error());
    appliquer_le_compte(*session,
                        json::lire_membres<FinDeLiaison>(*reponse, table_de_la_liaison).compte);
    // Les détails ne vont qu'à la session qui a demandé la liaison ; partie entre-temps, elle
    // ne revient pas.
    auto remplacee = remplacer_la_session(session->session, *session);
    if (!remplacee)
      return std::unexpected(remplacee.error());
    if (!*remplacee)
      return std::unexpected(
          erreur_compte("non_connecte", "Votre session a expiré : reconnectez-vous."));
    return compte_de_la_session(*session);
  });
}

// Only raises the flag and returns at once; the waiting loops notice it at their next check. With
// no flow running it has no effect, since the next flow lowers it on entry.
void annuler_la_connexion() {
  annulation_demandee.exchange(true);
}

}  // namespace brisel
