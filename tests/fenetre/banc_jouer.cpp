// Banc d'essai de « Jouer » de bout en bout dans la vraie fenêtre, sous un serveur X (Xvfb),
// contre l'hôte web local : une version du jeu (le vrai jeu de démonstration), le document
// d'état des serveurs, le service des comptes avec son compte de démonstration, connecté par
// la surface de commandes dans un vrai Service des secrets.
//
// 1. Jeu absent, serveur en ligne : un appui sur Jouer installe le jeu, la progression passe
//    dans le bouton, puis le jeu de démonstration démarre et note ce qu'il a reçu.
// 2. Une version plus récente publiée et annoncée par l'état des serveurs : la garde demande
//    « Mettre à jour », la ligne sous Jouer dit ce qui sera téléchargé et la place sur le
//    disque ; son bouton met le jeu à jour en ne téléchargeant que le fichier changé, le
//    détail du téléchargement passant sous Jouer, puis Jouer lance la nouvelle version.
// 3. Une troisième version, au gros fichier servi lentement : le bouton Pause, au bout de la
//    ligne sous Jouer, arrête la mise à jour (« En pause » sous Jouer, « Reprendre » sur le bouton
//    de la garde, la seconde version intacte) ; Reprendre la finit en ne demandant que la suite.
// 4. Un fichier abîmé sans que sa taille ni sa date changent : « Vérifier les fichiers », dans
//    les options, le remplace seul, et le jeu redevient exact.
//
// Outre la capture finale, une capture en pause et une après la réparation, à côté
// (FICHIER-pause.png, FICHIER-reparation.png).
// L'essai lit la page par la page elle-même (attributs et textes) ; chaque attente a une
// échéance.
//
//   banc_jouer --capture FICHIER.png
//
// Sort avec 0 quand tout est bon, 1 sinon, après un rapport lisible sur la sortie standard.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "banc_commun.hpp"
#include "coquille/gtk/coquille_gtk.hpp"
#include "date_gardee.hpp"
#include "hote_local.hpp"
#include "publication.hpp"
#include "trousseau.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using banc_commun::abandonner;
using banc_commun::attendre_au_plus;
using banc_commun::texte;
using banc_commun::verifier;

constexpr unsigned echeance_globale_en_secondes = 240;
// Une attente dans la page : 3000 tours de 20 ms au plus (une installation sur une machine
// chargée prend quelques secondes).
constexpr int tours_de_page = 3000;
constexpr const char* compte_de_demo = "chevalier";
constexpr const char* mot_de_passe_de_demo = "Brisel-2026";
const std::regex texte_de_progression("Mise à jour… (\\d+) %");

struct Banc {
  coquille::CoquilleGtk* coquille = nullptr;
  bool page_chargee = false;
  fs::path capture;
  fs::path site;
  fs::path dossier_du_jeu;
  essai::HoteLocal* hote = nullptr;
  Manifeste premiere;
  Manifeste seconde;
  Manifeste troisieme;
  std::vector<int> jeux_lances;
};

Banc banc;

void evaluer(const std::string& corps, std::function<void(Json)> suite) {
  banc_commun::evaluer(banc.coquille->vue(), corps, std::move(suite));
}

// Posé au début de chaque document : note chaque libellé que prennent le bouton Jouer et le
// bouton de la garde, même ceux qui ne restent qu'un instant à l'écran.
constexpr const char* releveur_de_libelles = R"JS(
(() => {
  const libelles = { jouer: [], garde: [], detail: [] };
  Object.defineProperty(window, '__libelles', { get: () => libelles });
  new MutationObserver((lots) => {
    for (const lot of lots) {
      const element = lot.target.nodeType === Node.TEXT_NODE ? lot.target.parentElement : lot.target;
      const ou = element?.id === 'jouer__texte' ? 'jouer'
        : element?.parentElement?.id === 'garde-jouer-maj' ? 'garde'
        : element?.id === 'maj-detail' ? 'detail' : null;
      if (ou === null) continue;
      if (lot.type === 'characterData') libelles[ou].push(lot.target.data);
      for (const n of lot.addedNodes) if (n.nodeType === Node.TEXT_NODE) libelles[ou].push(n.data);
    }
  }).observe(document, { childList: true, characterData: true, subtree: true });
})();
)JS";

// Ce que montre l'accueil.
constexpr const char* lire_l_accueil = R"JS(
  const $ = (id) => document.getElementById(id);
  const garde = $('garde-jouer');
  const maj = $('garde-jouer-maj');
  return {
    pret: document.documentElement.dataset.pret ?? null,
    jouer_actif: !$('jouer').disabled,
    jouer_occupe: $('jouer').classList.contains('occupe'),
    jouer_texte: $('jouer__texte').textContent,
    garde_cachee: garde.hidden,
    raison: garde.dataset.raison ?? null,
    garde_texte: $('garde-jouer-texte').textContent,
    bouton_cache: maj.hidden,
    bouton_texte: maj.querySelector('span').textContent,
    bouton_or: maj.classList.contains('bouton-cadre--or'),
    bouton_occupe: maj.classList.contains('chargement'),
    pied: $('etat-serveurs').dataset.etat,
    boite_ouverte: !$('voile').hidden,
    boite_titre: $('boite-titre').textContent,
    boite_liste: [...$('boite-liste').children].map((li) => li.textContent),
    libelles_jouer: window.__libelles.jouer,
    libelles_garde: window.__libelles.garde,
    libelles_detail: window.__libelles.detail,
    detail_cache: $('maj-detail').hidden,
    detail_texte: $('maj-detail').textContent,
    pause_cachee: $('maj-pause').hidden,
    verifier_texte: $('verifier-fichiers').textContent.trim(),
    boite_texte: $('boite-texte').textContent,
  };
)JS";

// Attend dans la page que `condition` (une expression JS) soit vraie, puis rend l'accueil.
void attendre_l_accueil(const std::string& condition, std::function<void(Json)> suite) {
  evaluer("for (let tours = 0; tours < " + std::to_string(tours_de_page) + " && !(" + condition +
              "); ++tours)\n"
              "  await new Promise((p) => setTimeout(p, 20));\n" +
              lire_l_accueil,
          std::move(suite));
}

void cliquer(const std::string& id, std::function<void()> suite) {
  evaluer("document.getElementById('" + id + "').click(); return null;",
          [suite = std::move(suite)](Json) { suite(); });
}

fs::path releve() {
  return banc.dossier_du_jeu / "bin" / "lancement.json";
}

// Le relevé du jeu de démonstration : ce qu'il a reçu. Le ticket n'y est pas (sa longueur
// seulement) ; on le lit dans l'environnement du processus et on vérifie qu'il n'est pas sur sa
// ligne de commande.
void verifier_le_lancement(const std::string& quand) {
  auto lu = json::lire(essai::lire_tout(releve()));
  if (!lu)
    abandonner(quand + " : relevé du jeu illisible : " + lu.error());
  // Lu, il est retiré : le dossier du jeu redevient celui de la version, et le prochain
  // lancement se voit à un relevé neuf.
  fs::remove(releve());
  const Json& r = *lu;
  verifier(
      r["arguments"] ==
          Json({"-brisel-mode", "client", "-brisel-adresse", "127.0.0.1", "-brisel-port", "7979"}),
      quand + " : le jeu reçoit ses six arguments, adresse IPv4 et port", texte(r["arguments"]));
  verifier(r["ticket_present"] == true && r["longueur_du_ticket"] == 55,
           quand + " : le jeu reçoit un ticket de 55 caractères", texte(r));
  verifier(r["dossier_de_travail"].is_string() &&
               fs::path(r["dossier_de_travail"].get<std::string>()) == banc.dossier_du_jeu / "bin",
           quand + " : le jeu tourne dans le dossier de son exécutable",
           texte(r["dossier_de_travail"]));
  if (!r["pid"].is_number_integer())
    abandonner(quand + " : relevé sans numéro de processus");
  const int pid = r["pid"].get<int>();
  banc.jeux_lances.push_back(pid);
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string environnement = essai::lire_tout(proc + "/environ");
  const std::string ligne_de_commande = essai::lire_tout(proc + "/cmdline");
  std::smatch trouve;
  const std::regex variable("(?:^|\\x00)BRISEL_TICKET=([A-Za-z0-9_-]{55})(?:\\x00|$)");
  const bool ticket_lu = std::regex_search(environnement, trouve, variable);
  verifier(ticket_lu && !ligne_de_commande.empty() &&
               ligne_de_commande.find(trouve[1].str()) == std::string::npos,
           quand + " : le ticket est dans l'environnement du jeu, pas sur sa ligne de commande");
}

// Les chemins servis par l'hôte depuis son dernier effacement.
std::vector<std::string> demandes() {
  try {
    return banc.hote->journal();
  } catch (const std::exception& e) {
    abandonner(std::string("journal de l'hôte illisible : ") + e.what());
  }
}

void ecrire_l_etat_des_serveurs(const std::string& version_du_jeu) {
  essai::ecrire_tout(banc.site / "etat.json",
                     json::ecrire_compact({{"en_ligne", true},
                                           {"joueurs", 3},
                                           {"version", "1.0.3"},
                                           {"version_du_jeu", version_du_jeu}}));
}

bool progression_vue(const Json& libelles) {
  return std::ranges::any_of(libelles, [](const Json& l) {
    return l.is_string() && std::regex_match(l.get<std::string>(), texte_de_progression);
  });
}

void etape_second_lancement();
void etape_pause();
void etape_fermeture();

// ------------------------------------------------------------------ 1. Installer et jouer

void etape_premier_lancement() {
  attendre_l_accueil(
      "document.documentElement.dataset.pret === 'oui' && "
      "document.getElementById('garde-jouer').hidden",
      [](Json r) {
        verifier(r["pret"] == "oui" && r["jouer_actif"] == true && r["garde_cachee"] == true,
                 "jeu absent, serveur en ligne : Jouer est permis, la garde cachée", texte(r));
        verifier(r["pied"] == "en-ligne", "pied de page : serveurs en ligne", texte(r["pied"]));
        banc.hote->effacer();
        cliquer("jouer", [] {
          attendre_au_plus(
              [] { return fs::exists(releve()); }, tours_de_page,
              [](bool lance) {
                if (!lance)
                  abandonner("le jeu de démonstration n'a pas démarré après l'appui sur Jouer");
                verifier_le_lancement("premier appui");
                const auto ecart = essai::ecart_avec(banc.dossier_du_jeu, banc.premiere);
                verifier(!ecart, "le jeu installé est exactement la version publiée",
                         ecart.value_or(""));
                attendre_l_accueil(
                    "document.getElementById('jouer__texte').textContent === 'Jouer'", [](Json r) {
                      verifier(
                          progression_vue(r["libelles_jouer"]) &&
                              r["libelles_jouer"].back() == "Jouer" && r["jouer_texte"] == "Jouer",
                          "la progression est passée dans le bouton Jouer, puis « Jouer » revient",
                          texte(r["libelles_jouer"]));
                      verifier(
                          r["boite_ouverte"] == true &&
                              r["boite_titre"] == "Nouveautés de Brisel " + banc.premiere.version,
                          "les nouveautés de la version installée s'affichent",
                          texte(r["boite_titre"]));
                      const auto servis = demandes();
                      verifier(std::ranges::count(servis, std::string("/jeu/bin/Brisel.exe")) == 1,
                               "l'exécutable a été téléchargé une fois", texte(Json(servis)));
                      cliquer("boite-ok", etape_second_lancement);
                    });
              });
        });
      });
}

// ------------------------------------------------------------------ 2. Mettre à jour puis jouer

// La seconde version : les fichiers de la première, un seul changé, publiée sous /jeu/v2/ et
// annoncée par le manifeste et l'état des serveurs.
void publier_la_seconde_version() {
  const fs::path avant = banc.site / "jeu";
  const fs::path apres = banc.site / "jeu" / "v2";
  for (const auto& f : banc.premiere.fichiers) {
    fs::create_directories((apres / fs::u8path(f.chemin)).parent_path());
    fs::copy_file(avant / fs::u8path(f.chemin), apres / fs::u8path(f.chemin));
  }
  essai::ecrire_tout(apres / "LISEZMOI.txt", "Brisel, seconde version de démonstration.\n");
  const std::string commit = essai::sha256_hex("seconde").substr(0, 40);
  const auto publication = essai::executer(
      {"python3", std::string(BRISEL_RACINE) + "/outils/publier-version", apres.string(),
       "--version", "0.4.2-1078.g" + commit.substr(0, 9), "--base", banc.hote->url("/jeu/v2/"),
       "--executable", "bin/Brisel.exe", "--commit", commit, "--nouveaute", "Le lisez-moi change.",
       "--sortie", (avant / "manifeste.json").string()},
      std::chrono::seconds(120));
  if (publication.statut != 0)
    abandonner("publier-version a échoué : " + publication.erreur);
  auto manifeste = manifeste_depuis_texte(essai::lire_tout(avant / "manifeste.json"));
  if (!manifeste)
    abandonner("second manifeste illisible : " + manifeste.error());
  banc.seconde = *manifeste;
  ecrire_l_etat_des_serveurs(banc.seconde.version);
}

std::uint64_t taille_du_lisez_moi() {
  for (const auto& f : banc.seconde.fichiers)
    if (f.chemin == "LISEZMOI.txt")
      return f.taille;
  abandonner("LISEZMOI.txt absent du second manifeste");
}

void etape_second_lancement() {
  publier_la_seconde_version();
  banc.hote->effacer();
  // La page rechargée refait son cycle d'état au démarrage, sans attendre les 30 secondes.
  banc.page_chargee = false;
  webkit_web_view_reload(banc.coquille->vue());
  attendre_au_plus(
      [] { return banc.page_chargee; }, tours_de_page,
      [](bool chargee) {
        if (!chargee)
          abandonner("la page ne s'est pas rechargée");
        attendre_l_accueil(
            "document.getElementById('garde-jouer').dataset.raison === 'mise-a-jour' && "
            "!document.getElementById('garde-jouer-maj').hidden && "
            "!document.getElementById('maj-detail').hidden",
            [](Json r) {
              verifier(r["garde_cachee"] == false && r["raison"] == "mise-a-jour" &&
                           r["garde_texte"] == "Mise à jour requise" && r["jouer_actif"] == false,
                       "version plus récente annoncée : la garde demande la mise à jour", texte(r));
              verifier(r["bouton_cache"] == false && r["bouton_texte"] == "Mettre à jour" &&
                           r["bouton_or"] == true,
                       "le bouton de la garde dit « Mettre à jour », mis en avant", texte(r));
              // Seul le lisez-moi change : c'est lui qu'on télécharge, et un lien en dur par
              // fichier repris ne prend rien de plus sur le disque.
              const std::string taille = std::to_string(taille_du_lisez_moi());
              verifier(r["detail_cache"] == false &&
                           r["detail_texte"] == taille + " octets à télécharger · " + taille +
                                                    " octets sur le disque",
                       "avant la mise à jour, la taille à télécharger et la place sur le disque",
                       texte(r));
              cliquer("garde-jouer-maj", [] {
                attendre_l_accueil(
                    "document.getElementById('garde-jouer').hidden && "
                    "!document.getElementById('garde-jouer-maj').classList.contains('chargement')",
                    [](Json r) {
                      verifier(r["garde_cachee"] == true && r["jouer_actif"] == true,
                               "après la mise à jour, la garde s'efface et Jouer est permis",
                               texte(r));
                      verifier(progression_vue(r["libelles_garde"]),
                               "la progression est passée dans le bouton de la garde",
                               texte(r["libelles_garde"]));
                      const std::regex detail("\\d+ octets? sur " +
                                              std::to_string(taille_du_lisez_moi()) + " octets");
                      verifier(std::ranges::any_of(r["libelles_detail"],
                                                   [&](const Json& l) {
                                                     return l.is_string() &&
                                                            std::regex_search(l.get<std::string>(),
                                                                              detail);
                                                   }) &&
                                   r["detail_cache"] == true,
                               "le détail du téléchargement est passé sous Jouer, puis s'efface",
                               texte(r["libelles_detail"]));
                      verifier(
                          r["boite_ouverte"] == true &&
                              r["boite_titre"] == "Nouveautés de Brisel " + banc.seconde.version &&
                              r["boite_liste"] == Json::array({"Le lisez-moi change."}),
                          "les nouveautés de la seconde version s'affichent", texte(r));
                      const auto ecart = essai::ecart_avec(banc.dossier_du_jeu, banc.seconde);
                      verifier(!ecart, "le jeu installé est exactement la seconde version",
                               ecart.value_or(""));
                      std::set<std::string> telecharges;
                      for (const auto& d : demandes())
                        if (d.starts_with("/jeu/v2/"))
                          telecharges.insert(d);
                      verifier(telecharges == std::set<std::string>{"/jeu/v2/LISEZMOI.txt"},
                               "seul le fichier changé est téléchargé, les autres sont repris",
                               texte(Json(telecharges)));
                      cliquer("boite-ok", [] {
                        cliquer("jouer", [] {
                          attendre_au_plus([] { return fs::exists(releve()); }, tours_de_page,
                                           [](bool lance) {
                                             if (!lance)
                                               abandonner("la seconde version n'a pas démarré");
                                             verifier_le_lancement("après la mise à jour");
                                             etape_pause();
                                           });
                        });
                      });
                    });
              });
            });
      });
}

// ------------------------------------------------------------------ 3. Pause et reprise

constexpr std::size_t taille_du_gros = std::size_t{1} << 20;
constexpr const char* chemin_du_gros = "/jeu/v3/donnees/gros.pak";

fs::path capture_a_cote(const std::string& suffixe) {
  return banc.capture.parent_path() / (banc.capture.stem().string() + suffixe + ".png");
}

// La troisième version : la seconde et un gros fichier, servi 1 Kio toutes les 2 ms.
void publier_la_troisieme_version() {
  const fs::path avant = banc.site / "jeu" / "v2";
  const fs::path apres = banc.site / "jeu" / "v3";
  for (const auto& f : banc.seconde.fichiers) {
    fs::create_directories((apres / fs::u8path(f.chemin)).parent_path());
    fs::copy_file(avant / fs::u8path(f.chemin), apres / fs::u8path(f.chemin));
  }
  std::string gros(taille_du_gros, '\0');
  std::uint32_t x = 3;
  for (char& c : gros) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  essai::ecrire_tout(apres / "donnees" / "gros.pak", gros);
  const std::string commit = essai::sha256_hex("troisieme").substr(0, 40);
  const auto publication = essai::executer(
      {"python3", std::string(BRISEL_RACINE) + "/outils/publier-version", apres.string(),
       "--version", "0.4.2-1079.g" + commit.substr(0, 9), "--base", banc.hote->url("/jeu/v3/"),
       "--executable", "bin/Brisel.exe", "--commit", commit, "--nouveaute", "Un gros fichier.",
       "--sortie", (banc.site / "jeu" / "manifeste.json").string()},
      std::chrono::seconds(120));
  if (publication.statut != 0)
    abandonner("publier-version a échoué : " + publication.erreur);
  auto manifeste = manifeste_depuis_texte(essai::lire_tout(banc.site / "jeu" / "manifeste.json"));
  if (!manifeste)
    abandonner("troisième manifeste illisible : " + manifeste.error());
  banc.troisieme = *manifeste;
  ecrire_l_etat_des_serveurs(banc.troisieme.version);
  banc.hote->regle({{"chemin", chemin_du_gros}, {"filet_ms", 2}});
}

void etape_reparation();

void etape_pause() {
  publier_la_troisieme_version();
  banc.hote->effacer();
  banc.hote->regle({{"chemin", chemin_du_gros}, {"filet_ms", 2}});
  banc.page_chargee = false;
  webkit_web_view_reload(banc.coquille->vue());
  attendre_au_plus(
      [] { return banc.page_chargee; }, tours_de_page,
      [](bool chargee) {
        if (!chargee)
          abandonner("la page ne s'est pas rechargée pour la troisième version");
        attendre_l_accueil(
            "!document.getElementById('garde-jouer-maj').hidden && "
            "document.getElementById('garde-jouer').dataset.raison === 'mise-a-jour'",
            [](Json r) {
              verifier(r["bouton_texte"] == "Mettre à jour" && r["pause_cachee"] == true,
                       "troisième version : « Mettre à jour », pas encore de pause", texte(r));
              cliquer("garde-jouer-maj", [] {
                // Le gros fichier arrive : la ligne dit « … sur 1,0 Mo », le bouton de pause est
                // là.
                attendre_l_accueil(
                    "/ sur /.test(document.getElementById('maj-detail').textContent) && "
                    "!document.getElementById('maj-pause').hidden",
                    [](Json r) {
                      verifier(r["pause_cachee"] == false && r["bouton_occupe"] == true,
                               "pendant le téléchargement, le bouton Pause est au bout de la ligne",
                               texte(r));
                      cliquer("maj-pause", [] {
                        attendre_l_accueil(
                            "document.getElementById('maj-detail').textContent === 'En pause' && "
                            "document.querySelector('#garde-jouer-maj span').textContent === "
                            "'Reprendre'",
                            [](Json r) {
                              verifier(
                                  r["detail_texte"] == "En pause" &&
                                      r["bouton_texte"] == "Reprendre" &&
                                      r["bouton_occupe"] == false && r["pause_cachee"] == true &&
                                      r["boite_ouverte"] == false && r["jouer_texte"] == "Jouer",
                                  "en pause : « En pause » sous Jouer, « Reprendre » sur le "
                                  "bouton de la garde, sans boîte",
                                  texte(r));
                              const auto ecart =
                                  essai::ecart_avec(banc.dossier_du_jeu, banc.seconde);
                              verifier(!ecart, "en pause, le jeu installé reste la seconde version",
                                       ecart.value_or(""));
                              const std::uint64_t avant = banc.hote->octets_envoyes(chemin_du_gros);
                              verifier(avant > 0 && avant < taille_du_gros,
                                       "la pause tombe en plein gros fichier",
                                       std::to_string(avant));
                              banc_commun::capturer_ou_abandonner(
                                  banc.coquille->vue(), capture_a_cote("-pause"),
                                  "capture en pause", [avant] {
                                    banc.hote->effacer();
                                    cliquer("garde-jouer-maj", [avant] {
                                      attendre_l_accueil(
                                          "document.getElementById('garde-jouer').hidden && "
                                          "!document.getElementById('voile').hidden",
                                          [avant](Json r) {
                                            verifier(r["boite_titre"] == "Nouveautés de Brisel " +
                                                                             banc.troisieme.version,
                                                     "Reprendre finit la mise à jour", texte(r));
                                            const auto ecart = essai::ecart_avec(
                                                banc.dossier_du_jeu, banc.troisieme);
                                            verifier(!ecart,
                                                     "le jeu est exactement la troisième version",
                                                     ecart.value_or(""));
                                            const std::uint64_t suite =
                                                banc.hote->octets_envoyes(chemin_du_gros);
                                            verifier(suite < taille_du_gros &&
                                                         avant + suite < taille_du_gros * 5 / 4,
                                                     "la reprise ne demande que la suite du gros "
                                                     "fichier",
                                                     std::to_string(avant) + " puis " +
                                                         std::to_string(suite));
                                            cliquer("boite-ok", etape_reparation);
                                          });
                                    });
                                  });
                            });
                      });
                    });
              });
            });
      });
}

// ------------------------------------------------------------------ 4. Vérifier les fichiers

void etape_reparation() {
  // Le lisez-moi abîmé en silence : même taille, même date, autres octets.
  const fs::path lisez_moi = banc.dossier_du_jeu / "LISEZMOI.txt";
  std::string contenu = essai::lire_tout(lisez_moi);
  for (char& c : contenu)
    c = static_cast<char>(c ^ 0x20);
  essai::reecrire_en_gardant_la_date(lisez_moi, contenu);
  banc.hote->effacer();
  evaluer(
      "document.querySelector('.menu__entree[data-page=\"options\"]').click(); return null;",
      [](Json) {
        attendre_l_accueil(
            "!document.getElementById('page-options').hidden && "
            "document.getElementById('etat-installation').textContent !== ''",
            [](Json r) {
              verifier(r["verifier_texte"] == "Vérifier les fichiers",
                       "les options offrent « Vérifier les fichiers »", texte(r));
              cliquer("verifier-fichiers", [] {
                attendre_l_accueil(
                    "!document.getElementById('voile').hidden && "
                    "document.getElementById('boite-titre').textContent === 'Fichiers réparés'",
                    [](Json r) {
                      const std::string taille = std::to_string(
                          essai::lire_tout(banc.site / "jeu" / "v3" / "LISEZMOI.txt").size());
                      verifier(r["boite_texte"] ==
                                   "Un fichier abîmé ou manquant a été "
                                   "remplacé (" +
                                       taille + " octets téléchargés).",
                               "la vérification dit le fichier remplacé", texte(r));
                      const auto ecart = essai::ecart_avec(banc.dossier_du_jeu, banc.troisieme);
                      verifier(!ecart, "après la réparation, le jeu est exact", ecart.value_or(""));
                      std::set<std::string> telecharges;
                      for (const auto& d : demandes())
                        if (d.starts_with("/jeu/v3/"))
                          telecharges.insert(d);
                      verifier(telecharges == std::set<std::string>{"/jeu/v3/LISEZMOI.txt"},
                               "seul le fichier abîmé est téléchargé", texte(Json(telecharges)));
                      // La boîte achève son apparition avant la capture.
                      evaluer("await new Promise((p) => setTimeout(p, 600)); return null;",
                              [](Json) {
                                banc_commun::capturer_ou_abandonner(
                                    banc.coquille->vue(), capture_a_cote("-reparation"),
                                    "capture de la réparation",
                                    [] { cliquer("boite-ok", etape_fermeture); });
                              });
                    });
              });
            });
      });
}

void etape_fermeture() {
  banc_commun::capturer_ou_abandonner(banc.coquille->vue(), banc.capture, "capture écrite", [] {
    evaluer("return await window.__BRISEL__.shell('fermer');",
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
    abandonner("usage : banc_jouer --capture FICHIER.png");

  // Un bus et un trousseau à l'essai, et ses dossiers XDG ; l'affichage reste celui de Xvfb.
  std::optional<essai::Trousseau> trousseau;
  std::optional<essai::HoteLocal> hote;
  // Un abandon (échéance, script en échec) arrête aussi l'hôte, le bus et le trousseau : laissés
  // en vie, ils garderaient ouverts les flux de sortie que lit ctest.
  banc_commun::avant_d_abandonner = [&hote, &trousseau] {
    for (const int pid : banc.jeux_lances)
      kill(pid, SIGTERM);
    hote.reset();
    trousseau.reset();
  };
  banc_commun::demarrer(trousseau, "Service des secrets", essai::Trousseau::Etat::deverrouille);
  banc_commun::prendre_l_environnement(trousseau->environnement());
  // Le dossier du jeu par défaut : données locales, Brisel, Jeu.
  banc.dossier_du_jeu = trousseau->dossier() / "donnees" / "Brisel" / "Jeu";
  banc.site = trousseau->dossier() / "site";
  fs::create_directories(banc.site);

  banc.hote = &banc_commun::demarrer(
      hote, "hôte local", banc.site, essai::HoteLocal::Protocole::https,
      std::vector<std::string>{"--compte-demo",
                               std::string(compte_de_demo) + ":" + mot_de_passe_de_demo});

  // La version de démonstration, publiée par le vrai outil avec le vrai jeu de démonstration.
  const auto publication =
      essai::executer({"python3", std::string(BRISEL_RACINE) + "/outils/publier-version", "--demo",
                       (banc.site / "jeu").string(), hote->url("/jeu/"), BRISEL_JEU_DEMO},
                      std::chrono::seconds(120));
  if (publication.statut != 0)
    abandonner("publier-version --demo a échoué : " + publication.erreur);
  auto manifeste = manifeste_depuis_texte(essai::lire_tout(banc.site / "jeu" / "manifeste.json"));
  if (!manifeste)
    abandonner("manifeste de démonstration illisible : " + manifeste.error());
  banc.premiere = *manifeste;
  ecrire_l_etat_des_serveurs(banc.premiere.version);

  // Le compte de démonstration connecté par la surface de commandes : la session va dans le
  // trousseau, où la fenêtre la lira.
  const auto connexion =
      trousseau->executer({BRISEL_COMMANDE, "--hote", hote->hote(), "--certificats",
                           essai::HoteLocal::autorite(), "connecter_par_mot_de_passe",
                           json::ecrire_compact({{"identifiant", compte_de_demo},
                                                 {"mot_de_passe", mot_de_passe_de_demo}})},
                          std::chrono::seconds(90));
  verifier(connexion.statut == 0, "le compte de démonstration est connecté",
           connexion.sortie + connexion.erreur);

  auto coquille = banc_commun::creer_la_coquille(hote->configuration());
  banc.coquille = coquille.get();
  WebKitUserScript* releveur =
      webkit_user_script_new(releveur_de_libelles, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(
      webkit_web_view_get_user_content_manager(banc.coquille->vue()), releveur);
  webkit_user_script_unref(releveur);

  banc_commun::armer_l_echeance_globale(echeance_globale_en_secondes);
  banc_commun::noter_les_chargements(banc.coquille->vue(), banc.page_chargee);
  attendre_au_plus([] { return banc.page_chargee; }, tours_de_page,
                   [](bool chargee) {
                     if (!chargee)
                       abandonner("la page ne s'est pas chargée");
                     etape_premier_lancement();
                   });

  // La boucle s'arrête quand le pont ferme la fenêtre ; sinon l'échéance globale tombe.
  banc.coquille->executer();
  for (const int pid : banc.jeux_lances)
    kill(pid, SIGTERM);
  hote.reset();
  trousseau.reset();
  banc_commun::conclure();
}
