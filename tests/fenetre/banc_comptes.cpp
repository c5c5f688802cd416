// Banc d'essai des écrans de compte dans la vraie fenêtre, sous un serveur X (Xvfb), contre le
// vrai coeur, le service des comptes de l'hôte local, un vrai Service des secrets
// (gnome-keyring sur un bus à lui) et un faux navigateur par défaut qui joue Discord. Tout se
// fait par la page, comme un joueur : inscription, déconnexion, connexion refusée puis
// acceptée, changement du mot de passe prouvé par une nouvelle connexion, liaison de Discord,
// connexion par Discord, puis rechargement où l'état du compte est relu au démarrage. Chaque étape
// est lue sur la page ; le trousseau dit si la session est gardée. Chaque attente a une échéance.
//
//   banc_comptes --capture FICHIER.png
//
// Sort avec 0 quand tout est bon, 1 sinon, après un rapport lisible sur la sortie standard.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "banc_commun.hpp"
#include "coquille/gtk/coquille_gtk.hpp"
#include "hote_local.hpp"
#include "reglages/reglages.hpp"
#include "trousseau.hpp"

namespace {

using namespace brisel;
using banc_commun::abandonner;
using banc_commun::attendre;
using banc_commun::texte;
using banc_commun::verifier;

constexpr unsigned echeance_globale_en_secondes = 150;

constexpr const char* identifiant = "Zoé_essai";
constexpr const char* courriel = "zoe@exemple.fr";
constexpr const char* premier_mot_de_passe = "une phrase de passe";
constexpr const char* second_mot_de_passe = "une autre phrase, plus longue";

struct Banc {
  coquille::CoquilleGtk* coquille = nullptr;
  essai::Trousseau* trousseau = nullptr;
  essai::HoteLocal* hote = nullptr;
  std::filesystem::path navigateur;  // le dossier du faux navigateur par défaut
  banc_commun::AppelsVus appels;
  bool page_chargee = false;
  std::filesystem::path capture;
  std::filesystem::path dossier_temporaire;
};

Banc banc;

// Outils de la page : remplir un champ comme au clavier, envoyer un formulaire, attendre une
// condition (15 s au plus), et lire ce que montrent les écrans de compte.
constexpr const char* outils_js = R"JS(
  const $ = (id) => document.getElementById(id);
  const remplir = (id, valeur) => {
    const e = $(id);
    e.focus();
    e.value = valeur;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const envoyer = (form) => $(form).querySelector('[type="submit"]').click();
  const attendreQue = async (condition) => {
    for (let tours = 0; tours < 750; ++tours) {
      if (condition()) return true;
      await new Promise((p) => setTimeout(p, 20));
    }
    return false;
  };
  const vu = () => ({
    pret: document.documentElement.dataset.pret ?? null,
    etat: $('compte').dataset.etat,
    ligne_connexion: !$('compte-connexion').hidden,
    page: !$('page-compte').hidden,
    vue: ['connexion', 'inscription', 'compte'].find((v) => !$(`vue-${v}`).hidden) ?? null,
    pseudo: $('compte-pseudo').textContent,
    fiche: $('fiche-pseudo').textContent,
    initiale: document.querySelector('#compte-portrait .portrait__initiale').textContent,
    confirmation: $('compte-confirmation').textContent,
    bandeau: document.querySelector('#formulaire-connexion .bandeau-erreur__texte').textContent,
    erreur_mot_de_passe: $('connexion-mot-de-passe-erreur').textContent,
    invalide: $('connexion-mot-de-passe').getAttribute('aria-invalid'),
    secrets: [...document.querySelectorAll('[data-secret]')].map((e) => e.value).join(''),
    discord_statut: $('discord-statut').textContent,
    bandeau_lier: document.querySelector('#formulaire-lier .bandeau-erreur__texte').textContent,
    avatar: document.querySelector('#compte-portrait .portrait__image').getAttribute('src'),
  });
)JS";

// Exécute des actions dans la page, attend la condition, puis rend ce que la page montre, avec
// `attendu` vrai quand la condition a été vue.
void agir(const std::string& actions, const std::string& condition,
          std::function<void(Json)> suite) {
  banc_commun::evaluer(banc.coquille->vue(),
                       std::string(outils_js) + actions +
                           "\nconst attendu = await attendreQue(() => " + condition +
                           ");\nreturn { attendu, ...vu() };",
                       std::move(suite));
}

std::string js(const std::string& valeur) {
  return texte(Json(valeur));
}

int elements_du_trousseau() {
  try {
    return banc.trousseau->nombre_d_elements();
  } catch (const std::exception& e) {
    abandonner(std::string("trousseau illisible : ") + e.what());
  }
}

void etape_inscription();
void etape_deconnexion();
void etape_connexion_refusee();
void etape_connexion();
void etape_changement();
void etape_nouvelle_connexion();
void etape_liaison_discord();
void etape_connexion_discord();
void etape_rechargement();
void etape_fermeture();

// Les adresses que le faux navigateur a reçues du launcher, une par ligne.
std::vector<std::string> adresses_ouvertes() {
  std::vector<std::string> lignes;
  std::ifstream flux(banc.navigateur / "adresses");
  for (std::string ligne; std::getline(flux, ligne);)
    if (!ligne.empty())
      lignes.push_back(ligne);
  return lignes;
}

void controler_l_hote(const std::string& chemin, const std::string& corps) {
  auto client = plateforme::ClientHttp::creer({"essai", essai::HoteLocal::autorite()});
  if (!client)
    abandonner("client HTTP d'essai impossible");
  auto reponse = client->envoyer_et_lire(
      {.methode = "POST", .url = banc.hote->url(chemin), .corps = corps}, 1 << 20);
  if (!reponse || reponse->statut != 200)
    abandonner("contrôle de l'hôte refusé : " + chemin);
}

void etape_demarrage() {
  agir("", "$('compte').dataset.etat !== 'inconnu'", [](Json r) {
    verifier(r["attendu"] == true && r["etat"] == "deconnecte" && r["ligne_connexion"] == true,
             "démarrage : l'état du compte est lu, la ligne d'accueil propose la connexion",
             texte(r));
    verifier(banc.appels.vu("commande", "etat_des_comptes"),
             "la page a appelé etat_des_comptes par le pont");
    etape_inscription();
  });
}

void etape_inscription() {
  agir(
      "$('compte-connexion').click();\n"
      "document.querySelector('#vue-connexion [data-vers=\"inscription\"]').click();\n"
      "remplir('inscription-identifiant', " +
          js(identifiant) + ");\nremplir('inscription-courriel', " + js(courriel) +
          ");\nremplir('inscription-mot-de-passe', " + js(premier_mot_de_passe) +
          ");\nremplir('inscription-confirmation', " + js(premier_mot_de_passe) +
          ");\nenvoyer('formulaire-inscription');",
      "$('compte').dataset.etat === 'connecte'", [](Json r) {
        verifier(r["attendu"] == true && r["page"] == true && r["vue"] == "compte",
                 "inscription : le nouveau compte est connecté, sa fiche montrée", texte(r));
        verifier(r["pseudo"] == identifiant && r["fiche"] == identifiant && r["initiale"] == "Z",
                 "inscription : le pseudo du service sur la ligne d'accueil et la fiche", texte(r));
        verifier(r["secrets"] == "", "inscription : tous les mots de passe vidés", texte(r));
        verifier(elements_du_trousseau() == 1, "inscription : la session est gardée au trousseau");
        etape_deconnexion();
      });
}

void etape_deconnexion() {
  agir("$('se-deconnecter').click();", "$('compte').dataset.etat === 'deconnecte'", [](Json r) {
    verifier(r["attendu"] == true && r["vue"] == "connexion" && r["ligne_connexion"] == true,
             "déconnexion : retour à la connexion, la ligne d'accueil le dit", texte(r));
    verifier(elements_du_trousseau() == 0, "déconnexion : la session quitte le trousseau");
    etape_connexion_refusee();
  });
}

void etape_connexion_refusee() {
  agir("remplir('connexion-identifiant', " + js(courriel) +
           ");\nremplir('connexion-mot-de-passe', 'pas le bon mot de passe');\n"
           "envoyer('formulaire-connexion');",
       "$('connexion-mot-de-passe-erreur').textContent !== '' && "
       "!$('formulaire-connexion').hasAttribute('aria-busy')",
       [](Json r) {
         verifier(r["attendu"] == true && r["etat"] == "deconnecte" && r["invalide"] == "true",
                  "connexion refusée : le refus du service sous le mot de passe", texte(r));
         verifier(r["erreur_mot_de_passe"] == "Identifiant ou mot de passe incorrect.",
                  "connexion refusée : le message du service, tel quel",
                  texte(r["erreur_mot_de_passe"]));
         etape_connexion();
       });
}

void etape_connexion() {
  agir("remplir('connexion-identifiant', " + js(courriel) +
           ");\nremplir('connexion-mot-de-passe', " + js(premier_mot_de_passe) +
           ");\nenvoyer('formulaire-connexion');",
       "$('compte').dataset.etat === 'connecte'", [](Json r) {
         verifier(r["attendu"] == true && r["vue"] == "compte" && r["pseudo"] == identifiant,
                  "connexion par le courriel : connecté sous son pseudo", texte(r));
         verifier(r["secrets"] == "", "connexion : tous les mots de passe vidés", texte(r));
         etape_changement();
       });
}

void etape_changement() {
  agir("$('ouvrir-mot-de-passe').click();\nremplir('changer-ancien', " + js(premier_mot_de_passe) +
           ");\nremplir('changer-nouveau', " + js(second_mot_de_passe) +
           ");\nremplir('changer-confirmation', " + js(second_mot_de_passe) +
           ");\nenvoyer('formulaire-mot-de-passe');",
       "$('compte-confirmation').textContent !== ''", [](Json r) {
         verifier(r["attendu"] == true && r["confirmation"] == "Mot de passe changé.",
                  "changement du mot de passe : confirmé sur la page", texte(r));
         verifier(r["secrets"] == "" && r["etat"] == "connecte",
                  "changement : toujours connecté, champs vidés", texte(r));
         etape_nouvelle_connexion();
       });
}

// Le nouveau mot de passe ouvre le compte, l'ancien non : le changement a bien eu lieu.
void etape_nouvelle_connexion() {
  agir(
      "$('se-deconnecter').click();\n"
      "await attendreQue(() => $('compte').dataset.etat === 'deconnecte');\n"
      "remplir('connexion-identifiant', " +
          js(identifiant) + ");\nremplir('connexion-mot-de-passe', " + js(premier_mot_de_passe) +
          ");\nenvoyer('formulaire-connexion');\n"
          "await attendreQue(() => $('connexion-mot-de-passe-erreur').textContent !== '');\n"
          "const ancienRefuse = $('compte').dataset.etat === 'deconnecte' && "
          "$('connexion-mot-de-passe-erreur').textContent !== '';\n"
          "window.__ancien_refuse = ancienRefuse;\n"
          "await attendreQue(() => !$('formulaire-connexion').hasAttribute('aria-busy'));\n"
          "remplir('connexion-mot-de-passe', " +
          js(second_mot_de_passe) + ");\nenvoyer('formulaire-connexion');",
      "$('compte').dataset.etat === 'connecte'", [](Json r) {
        verifier(r["attendu"] == true && r["pseudo"] == identifiant,
                 "après le changement : le nouveau mot de passe ouvre le compte", texte(r));
        etape_liaison_discord();
      });
}

// Liaison : le mot de passe redemandé, puis le navigateur par défaut (le faux) autorise et
// rapporte le retour à l'écoute du launcher.
void etape_liaison_discord() {
  agir("$('lier-discord').click();\nremplir('lier-mot-de-passe', " + js(second_mot_de_passe) +
           ");\nenvoyer('formulaire-lier');",
       "$('compte-confirmation').textContent !== '' || "
       "$('formulaire-lier').querySelector('.bandeau-erreur__texte').textContent !== '' || "
       "$('lier-mot-de-passe-erreur').textContent !== ''",
       [](Json r) {
         verifier(r["attendu"] == true && r["confirmation"] == "Discord est lié à votre compte." &&
                      r["discord_statut"] == "Discord est lié à ce compte.",
                  "liaison Discord par le navigateur : confirmée sur la page", texte(r));
         verifier(r["secrets"] == "", "liaison : le mot de passe vidé", texte(r));
         const auto adresses = adresses_ouvertes();
         verifier(adresses.size() == 1 &&
                      adresses[0].starts_with("https://discord.com/oauth2/authorize?"),
                  "le navigateur par défaut a reçu l'adresse d'autorisation de Discord",
                  texte(Json(adresses)));
         etape_connexion_discord();
       });
}

// Déconnecté, « Se connecter avec Discord » rouvre le compte lié.
void etape_connexion_discord() {
  agir(
      "$('se-deconnecter').click();\n"
      "await attendreQue(() => $('compte').dataset.etat === 'deconnecte');\n"
      "$('connexion-discord').click();",
      "$('compte').dataset.etat === 'connecte' || "
      "$('formulaire-connexion').querySelector('.bandeau-erreur__texte').textContent !== ''",
      [](Json r) {
        verifier(r["attendu"] == true && r["etat"] == "connecte" && r["pseudo"] == identifiant &&
                     r["vue"] == "compte",
                 "connexion par Discord : le compte lié est connecté", texte(r));
        verifier(r["avatar"].is_null() ||
                     r["avatar"].get<std::string>().starts_with("https://cdn.discordapp.com/"),
                 "portrait : seul un avatar du réseau d'images de Discord est chargé",
                 texte(r["avatar"]));
        verifier(adresses_ouvertes().size() == 2,
                 "le navigateur par défaut a reçu une seconde adresse d'autorisation");
        etape_rechargement();
      });
}

// Rechargée, la page relit l'état du compte au démarrage : la session gardée la connecte.
void etape_rechargement() {
  agir("return window.__ancien_refuse === true;", "true", [](Json ancien_refuse) {
    verifier(ancien_refuse == true, "après le changement : l'ancien mot de passe est refusé");
    banc.appels.liste.clear();
    banc.page_chargee = false;
    webkit_web_view_reload(banc.coquille->vue());
    attendre([] { return banc.page_chargee && banc.appels.vu("commande", "etat_des_comptes"); },
             [] {
               agir("",
                    "document.documentElement.dataset.pret === 'oui' && "
                    "$('compte').dataset.etat !== 'inconnu'",
                    [](Json r) {
                      verifier(r["attendu"] == true && r["etat"] == "connecte" &&
                                   r["pseudo"] == identifiant && r["ligne_connexion"] == false,
                               "rechargement : l'état relu au démarrage, toujours connecté",
                               texte(r));
                      // La capture attend la fin des transitions : sinon l'entrée « Accueil »,
                      // qui s'éteint en 0,15 s, y paraît encore à demi allumée.
                      agir("$('compte-ouvrir').click();",
                           "!$('page-compte').hidden && document.getAnimations().every((a) => "
                           "!('transitionProperty' in a))",
                           [](Json r) {
                             verifier(r["vue"] == "compte" && r["fiche"] == identifiant,
                                      "« Mon compte » ouvre la fiche", texte(r));
                             etape_fermeture();
                           });
                    });
             });
  });
}

void etape_fermeture() {
  banc_commun::capturer_ou_abandonner(
      banc.coquille->vue(), banc.capture, "capture de la fiche du compte écrite", [] {
        banc_commun::evaluer(
            banc.coquille->vue(), "return await window.__BRISEL__.shell('fermer');",
            [](Json r) { verifier(r.is_null(), "shell fermer répond null", texte(r)); });
      });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--capture")
      banc.capture = argv[i + 1];
  }
  if (banc.capture.empty())
    abandonner("usage : banc_comptes --capture FICHIER.png");

  // Le Service des secrets d'essai et ses dossiers XDG : le launcher y garde sa session et ses
  // réglages, jamais chez l'utilisateur. L'affichage reste celui de Xvfb.
  std::optional<essai::Trousseau> trousseau;
  banc.trousseau =
      &banc_commun::demarrer(trousseau, "trousseau d'essai", essai::Trousseau::Etat::deverrouille);
  banc_commun::prendre_l_environnement(trousseau->environnement());

  banc.dossier_temporaire = banc_commun::dossier_temporaire("banc_comptes_XXXXXX");
  std::filesystem::create_directories(banc.dossier_temporaire / "site");

  std::optional<essai::HoteLocal> hote;
  banc.hote = &banc_commun::demarrer(hote, "hôte local", banc.dossier_temporaire / "site");
  const Configuration configuration = hote->configuration();
  // Discord disponible, et le faux navigateur déclaré navigateur par défaut du bureau (dans
  // les dossiers XDG du trousseau) : il autorise et rapporte le retour au launcher.
  controler_l_hote("/_controle/comptes/discord", R"({"disponible":true})");
  banc.navigateur = banc.dossier_temporaire / "navigateur";
  const auto installe = essai::executer(
      {"python3", std::string(BRISEL_RACINE) + "/outils/faux_navigateur.py", "installer",
       "--donnees", (trousseau->dossier() / "donnees").string(), "--config",
       (trousseau->dossier() / "config").string(), "--dossier", banc.navigateur.string(), "--hote",
       hote->hote(), "--autorite", essai::HoteLocal::autorite()},
      std::chrono::seconds(60));
  if (installe.statut != 0)
    abandonner("faux navigateur non installé : " + installe.erreur);
  Reglages reglages = reglages_par_defaut(configuration);
  reglages.dossier_du_jeu = (banc.dossier_temporaire / "jeu").string();
  reglages.sons_actifs = false;
  const auto chemin = chemin_des_reglages();
  if (!chemin || !ecrire_reglages(*chemin, reglages))
    abandonner("fichier de réglages impossible à écrire");

  auto coquille = banc_commun::creer_la_coquille(configuration, banc.appels.observateur());
  banc.coquille = coquille.get();

  banc_commun::armer_l_echeance_globale(echeance_globale_en_secondes);
  banc_commun::noter_les_chargements(banc.coquille->vue(), banc.page_chargee);
  attendre([] { return banc.page_chargee && banc.appels.vu("commande", "etat_des_comptes"); },
           etape_demarrage);

  // La boucle s'arrête quand le pont ferme la fenêtre ; sinon l'échéance globale tombe.
  banc.coquille->executer();
  hote.reset();
  trousseau.reset();
  std::error_code ignore;
  std::filesystem::remove_all(banc.dossier_temporaire, ignore);
  banc_commun::conclure();
}
