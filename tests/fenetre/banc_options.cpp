// Banc d'essai des options et des sons dans la vraie fenêtre, contre le vrai coeur par le
// vrai pont, sous un serveur X (Xvfb). D'abord chaque son de la page est lu depuis l'origine
// de la page et décodé par la vue web elle-même (le décodeur Ogg Vorbis de GStreamer). Puis
// l'aller-retour des options par le fichier de réglages : la page montre ce que porte le
// fichier, un enregistrement l'écrit (dossier nettoyé de ses guillemets, volume, sons, débit,
// autres champs gardés), un enregistrement refusé par le coeur montre son message et laisse la page
// utilisable, et la page rechargée (un redémarrage) relit les réglages enregistrés. Enfin un
// troisième dossier enregistré alors que le jeu est installé : la boîte propose de l'y déplacer,
// et le vrai coeur le déplace, réglage compris. Chaque attente a une échéance.
//
//   banc_options [--capture FICHIER.png]
//
// Sort avec 0 quand tout est bon, 1 sinon, après un rapport lisible sur la sortie standard.

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "banc_commun.hpp"
#include "coquille/gtk/coquille_gtk.hpp"
#include "reglages/reglages.hpp"

namespace {

using namespace brisel;
using banc_commun::abandonner;
using banc_commun::attendre;
using banc_commun::texte;
using banc_commun::verifier;

constexpr unsigned echeance_globale_en_secondes = 120;

// Les sons de la page et la longueur pour laquelle le moteur règle ses fondus.
const std::vector<std::pair<std::string, double>> sons_attendus = {
    {"survol_1", 0.48},     {"survol_2", 0.48},     {"survol_3", 0.48},
    {"jouer_epee_1", 1.48}, {"jouer_epee_2", 1.48}, {"jouer_cor_1", 2.0},
    {"jouer_cor_2", 2.0},   {"ambiance_1", 30.0},   {"ambiance_2", 30.0},
};

constexpr const char* version_installee = "0.4.2-1077.gf9f19a053";
constexpr const char* adresse_des_actualites = "https://brisel.fr/banc/actualites.json";

struct Banc {
  coquille::CoquilleGtk* coquille = nullptr;
  banc_commun::AppelsVus appels;
  bool page_chargee = false;
  std::filesystem::path dossier_temporaire;
  std::filesystem::path dossier_des_reglages;
  std::filesystem::path premier_jeu;
  std::filesystem::path autre_jeu;
  Configuration configuration = Configuration::de_construction();
  std::filesystem::path capture;
};

Banc banc;

void evaluer(const std::string& corps, std::function<void(Json)> suite) {
  banc_commun::evaluer(banc.coquille->vue(), corps, std::move(suite));
}

// Aide des scripts : attente bornée d'une condition de la page, et lecture du formulaire.
constexpr const char* aide_options = R"JS(
  const $ = (id) => document.getElementById(id);
  const jusqua = async (condition) => {
    for (let tours = 0; tours < 500; ++tours) {
      if (condition()) return true;
      await new Promise((p) => setTimeout(p, 20));
    }
    return false;
  };
  const formulaire = () => ({
    dossier: $('dossier-du-jeu').value,
    indication: $('dossier-du-jeu').placeholder,
    langue: $('langue').value,
    sons: $('sons-actifs').checked,
    volume: $('volume-des-sons').value,
    valeur: $('valeur-volume').textContent,
    curseur_inactif: $('volume-des-sons').disabled,
    eteinte: $('ligne-volume').classList.contains('eteinte'),
    installation: $('etat-installation').textContent,
    installe: $('etat-installation').classList.contains('bon'),
    confirmation: $('confirmation-options').textContent,
    debit: $('debit-max').value,
    nom_du_debit: $('debit-max').selectedOptions[0]?.textContent ?? null,
  });
  const montrerLesOptions = async () => {
    await jusqua(() => document.documentElement.dataset.pret === 'oui');
    $('etat-installation').textContent = '';
    const m = await import('./main.js');
    m.afficherLaPage('options');
    await jusqua(() => $('etat-installation').textContent !== '');
    return formulaire();
  };
)JS";

std::string en_js(const std::string& valeur) {
  return texte(Json(valeur));
}

void etape_decodage();
void etape_lecture();
void etape_enregistrement();
void etape_refus();
void etape_redemarrage();
void etape_deplacement();
void etape_fermeture();

// Une capture de la page des options telle que la vue web la dessine, si elle est demandée.
void capturer_puis(std::function<void()> suite) {
  if (banc.capture.empty()) {
    suite();
    return;
  }
  banc_commun::capturer(banc.coquille->vue(), banc.capture,
                        [suite = std::move(suite)](const banc_commun::Capture& capture) {
                          verifier(capture.ecrite, "capture de la page des options écrite : " +
                                                       banc.capture.string());
                          suite();
                        });
}

// Chaque son, demandé à l'origine de la page et décodé par la vue web.
void etape_decodage() {
  Json noms = Json::array();
  for (const auto& [nom, _] : sons_attendus)
    noms.push_back(nom);
  evaluer("const noms = " + texte(noms) + ";\n" + R"JS(
    const Contexte = window.OfflineAudioContext ?? window.webkitOfflineAudioContext;
    if (typeof Contexte !== 'function') return { absent: 'pas de OfflineAudioContext' };
    const contexte = new Contexte(2, 48000, 48000);
    const r = {};
    // Le moteur de la page les charge aussi, par son propre contexte audio.
    for (let tours = 0; tours < 500 && document.documentElement.dataset.sons === undefined; ++tours) {
      await new Promise((p) => setTimeout(p, 20));
    }
    r.moteur = document.documentElement.dataset.sons ?? null;
    for (const nom of noms) {
      const reponse = await fetch(`sons/${nom}.ogg`);
      const octets = await reponse.arrayBuffer();
      const lu = { statut: reponse.status, type: reponse.headers.get('content-type') };
      try {
        const tampon = await contexte.decodeAudioData(octets);
        Object.assign(lu, { duree: tampon.duration, canaux: tampon.numberOfChannels });
      } catch (e) {
        lu.erreur = String(e);
      }
      r[nom] = lu;
    }
    return r;
  )JS",
          [](Json r) {
            if (r.contains("absent"))
              verifier(false, "la vue web offre un contexte audio", texte(r));
            verifier(r["moteur"] == std::to_string(sons_attendus.size()),
                     "le moteur de sons de la page a décodé chaque fichier", texte(r["moteur"]));
            for (const auto& [nom, duree] : sons_attendus) {
              const Json& lu = r.value(nom, Json());
              const bool decode = lu.contains("duree") && lu["duree"].is_number() &&
                                  std::abs(lu["duree"].get<double>() - duree) < 0.01 &&
                                  lu["canaux"] == 2;
              verifier(lu.value("statut", Json()) == 200 &&
                           lu.value("type", Json()) == "audio/ogg" && decode,
                       "sons/" + nom + ".ogg servi et décodé par la vue web (stéréo, " +
                           std::to_string(duree).substr(0, 4) + " s)",
                       texte(lu));
            }
            etape_lecture();
          });
}

// La page montre ce que porte le fichier de réglages, et l'état de l'installation du
// dossier enregistré (vide : pas encore installé).
void etape_lecture() {
  evaluer(std::string(aide_options) + "return await montrerLesOptions();", [](Json r) {
    verifier(r["dossier"] == banc.premier_jeu.string() && r["langue"] == "fr",
             "options remplies depuis le fichier : dossier et langue", texte(r));
    verifier(r["sons"] == false && r["volume"] == "35" && r["valeur"] == "35 %" &&
                 r["curseur_inactif"] == true && r["eteinte"] == true,
             "sons coupés dans le fichier : interrupteur éteint, volume 35 grisé", texte(r));
    verifier(r["installe"] == false && r["installation"].get<std::string>().starts_with(
                                           "Le jeu n'est pas encore installé dans ce dossier"),
             "dossier vide : « pas encore installé », en orange", texte(r["installation"]));
    verifier(r["indication"].is_string() && !r["indication"].get<std::string>().empty(),
             "le champ montre le dossier par défaut en indication", texte(r["indication"]));
    verifier(r["debit"] == "1500" && r["nom_du_debit"] == "1,5 Mo/s",
             "débit hors de la liste dans le fichier : montré comme son propre choix", texte(r));
    etape_enregistrement();
  });
}

// Enregistrer : un chemin collé avec ses guillemets et des blancs, les sons rallumés, le
// volume à 80. Le nouveau dossier porte une installation : la ligne le dit aussitôt.
void etape_enregistrement() {
  evaluer(
      std::string(aide_options) + "const autre = " + en_js(banc.autre_jeu.string()) + ";\n" +
          R"JS(
    $('dossier-du-jeu').value = `  "${autre}"  `;
    $('sons-actifs').checked = true;
    $('sons-actifs').dispatchEvent(new Event('change', { bubbles: true }));
    $('volume-des-sons').value = '80';
    $('volume-des-sons').dispatchEvent(new Event('input', { bubbles: true }));
    $('debit-max').value = '10000';
    $('formulaire-options').requestSubmit();
    await jusqua(() => $('confirmation-options').textContent !== '' && $('etat-installation').classList.contains('bon'));
    return formulaire();
  )JS",
      [](Json r) {
        verifier(r["confirmation"] == "Réglages enregistrés.", "confirmation affichée",
                 texte(r["confirmation"]));
        verifier(
            r["installe"] == true && r["installation"] == std::string("Jeu installé : version ") +
                                                              version_installee + ".",
            "la ligne d'installation suit le dossier enregistré", texte(r["installation"]));
        const Reglages lus = lire_reglages(banc.configuration);
        verifier(lus.dossier_du_jeu == banc.autre_jeu.string(),
                 "fichier : dossier enregistré sans guillemets ni blancs", lus.dossier_du_jeu);
        verifier(lus.sons_actifs && lus.volume_des_sons == 80 && lus.langue == "fr",
                 "fichier : sons rallumés, volume 80, langue fr",
                 std::to_string(lus.volume_des_sons));
        verifier(lus.debit_max_ko_s == 10000, "fichier : débit de 10 Mo/s, en ko/s",
                 std::to_string(lus.debit_max_ko_s));
        verifier(lus.url_des_actualites == adresse_des_actualites && lus.version_des_reglages == 1,
                 "fichier : les champs que la page ne modifie pas sont gardés",
                 lus.url_des_actualites);
        verifier(banc.appels.vu("commande", "enregistrer_reglages") &&
                     banc.appels.vu("commande", "actualites_distantes"),
                 "enregistré par le pont, puis actualités relues");
        etape_refus();
      });
}

// Le coeur refuse l'enregistrement (le fichier de travail ne peut pas être écrit : la taille
// de fichier permise au processus est bornée à quelques octets, ce qui arrête aussi root). La
// boîte de message donne son texte ; la page reste utilisable et un second essai, l'obstacle
// levé, passe.
void etape_refus() {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit avant{};
  ::getrlimit(RLIMIT_FSIZE, &avant);
  rlimit bornee = avant;
  bornee.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &bornee);
  evaluer(std::string(aide_options) + R"JS(
    $('volume-des-sons').value = '45';
    $('volume-des-sons').dispatchEvent(new Event('input', { bubbles: true }));
    $('formulaire-options').requestSubmit();
    await jusqua(() => !$('voile').hidden);
    const r = { boite: !$('voile').hidden, titre: $('boite-titre').textContent, texte: $('boite-texte').textContent };
    $('boite-ok').click();
    r.formulaire = formulaire();
    return r;
  )JS",
          [avant](Json r) {
            ::setrlimit(RLIMIT_FSIZE, &avant);
            verifier(r["boite"] == true && r["titre"] == "Enregistrement impossible" &&
                         r["texte"].get<std::string>().starts_with("écriture des réglages : "),
                     "refus du coeur montré dans la boîte de message", texte(r));
            verifier(r["formulaire"]["volume"] == "45" && r["formulaire"]["confirmation"] == "",
                     "le formulaire garde ce qui a été saisi", texte(r["formulaire"]));
            verifier(lire_reglages(banc.configuration).volume_des_sons == 80,
                     "le fichier précédent reste intact après le refus");
            evaluer(std::string(aide_options) + R"JS(
              $('formulaire-options').requestSubmit();
              await jusqua(() => $('confirmation-options').textContent !== '');
              return formulaire();
            )JS",
                    [](Json r) {
                      verifier(r["confirmation"] == "Réglages enregistrés." &&
                                   lire_reglages(banc.configuration).volume_des_sons == 45,
                               "après le refus, la page enregistre de nouveau (volume 45)",
                               texte(r));
                      etape_redemarrage();
                    });
          });
}

// La page rechargée repart de zéro : elle relit les réglages enregistrés.
void etape_redemarrage() {
  banc.page_chargee = false;
  banc.appels.liste.clear();
  webkit_web_view_reload(banc.coquille->vue());
  attendre([] { return banc.page_chargee && banc.appels.vu("commande", "lire_reglages"); },
           [] {
             evaluer(std::string(aide_options) + "return await montrerLesOptions();", [](Json r) {
               verifier(r["dossier"] == banc.autre_jeu.string() && r["sons"] == true &&
                            r["volume"] == "45" && r["curseur_inactif"] == false &&
                            r["installe"] == true && r["debit"] == "10000" &&
                            r["nom_du_debit"] == "10 Mo/s",
                        "après rechargement, les options enregistrées reviennent", texte(r));
               capturer_puis(etape_deplacement);
             });
           });
}

// Un troisième dossier enregistré alors que le jeu est installé dans l'autre : la boîte propose
// de l'y déplacer (capturée à côté de la capture demandée), puis le vrai coeur le déplace par
// le vrai pont ; le fichier de réglages pointe alors sur le nouveau dossier.
void etape_deplacement() {
  const std::string vers = (banc.dossier_temporaire / "jeux" / "Brisel").string();
  evaluer(
      std::string(aide_options) + "const vers = " + en_js(vers) + ";\n" + R"JS(
    $('dossier-du-jeu').value = vers;
    $('formulaire-options').requestSubmit();
    await jusqua(() => !$('voile').hidden);
    // L'apparition de la boîte achevée et dessinée, pour la capture.
    await new Promise((p) => setTimeout(p, 300));
    return {
      titre: $('boite-titre').textContent,
      boutons: [...document.querySelectorAll('#boite-choix button')].map((b) => b.textContent.trim()),
    };
  )JS",
      [vers](Json r) {
        verifier(r["titre"] == "Déplacer le jeu ?" &&
                     r["boutons"] == Json::array({"Déplacer le jeu", "Changer sans déplacer"}),
                 "un autre dossier, le jeu installé : la boîte propose de le déplacer", texte(r));
        auto deplacer = [vers] {
          evaluer(std::string(aide_options) + R"JS(
                document.querySelector('#boite-choix button[data-choix="deplacer"]').click();
                await jusqua(() => !$('voile').hidden && $('boite-titre').textContent !== 'Déplacer le jeu ?');
                const r = { titre: $('boite-titre').textContent, texte: $('boite-texte').textContent };
                $('boite-ok').click();
                await jusqua(() => $('confirmation-options').textContent !== '');
                r.formulaire = formulaire();
                return r;
              )JS",
                  [vers](Json r) {
                    verifier(r["titre"] == "Jeu déplacé" &&
                                 r["texte"] == "Le jeu est désormais dans " + vers + ".",
                             "le coeur a déplacé le jeu", texte(r));
                    verifier(lire_reglages(banc.configuration).dossier_du_jeu == vers,
                             "fichier : le dossier du jeu est le nouveau",
                             lire_reglages(banc.configuration).dossier_du_jeu);
                    verifier(std::filesystem::exists(std::filesystem::path(vers) /
                                                     ".brisel_installation.json") &&
                                 !std::filesystem::exists(banc.autre_jeu),
                             "le jeu est dans le nouveau dossier, plus dans l'ancien");
                    verifier(r["formulaire"]["dossier"] == vers &&
                                 r["formulaire"]["installe"] == true &&
                                 banc.appels.vu("commande", "deplacer_le_jeu"),
                             "la page montre le nouveau dossier, le jeu installé",
                             texte(r["formulaire"]));
                    capturer_puis(etape_fermeture);
                  });
        };
        if (banc.capture.empty()) {
          deplacer();
          return;
        }
        std::filesystem::path proposition = banc.capture;
        proposition.replace_filename(banc.capture.stem().string() + "-deplacement.png");
        banc_commun::capturer_ou_abandonner(banc.coquille->vue(), proposition,
                                            "capture de la proposition de déplacement", deplacer);
      });
}

void etape_fermeture() {
  evaluer("return await window.__BRISEL__.shell('fermer');",
          [](Json r) { verifier(r.is_null(), "shell fermer répond null", texte(r)); });
}

// Un dossier que le launcher a installé : son fichier d'état et l'exécutable qu'il nomme.
void preparer_une_installation(const std::filesystem::path& dossier) {
  std::filesystem::create_directories(dossier);
  std::ofstream(dossier / ".brisel_installation.json")
      << R"({"format": 1, "version": ")" << version_installee
      << R"(", "executable": "Brisel.exe", "fichiers": []})";
  std::ofstream(dossier / "Brisel.exe") << "jeu";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--capture")
      banc.capture = argv[i + 1];
  }
  // Réglages et dossiers du jeu dans un dossier temporaire, jamais chez l'utilisateur.
  banc.dossier_temporaire = banc_commun::dossier_temporaire("banc_options_XXXXXX");
  banc_commun::diriger_les_dossiers(banc.dossier_temporaire);

  banc.premier_jeu = banc.dossier_temporaire / "jeu";
  banc.autre_jeu = banc.dossier_temporaire / "autre jeu";
  std::filesystem::create_directories(banc.premier_jeu);
  preparer_une_installation(banc.autre_jeu);

  Reglages reglages = reglages_par_defaut(banc.configuration);
  reglages.dossier_du_jeu = banc.premier_jeu.string();
  reglages.url_des_actualites = adresse_des_actualites;
  reglages.sons_actifs = false;
  reglages.volume_des_sons = 35;
  reglages.debit_max_ko_s = 1500;
  const auto chemin = chemin_des_reglages();
  if (!chemin || !ecrire_reglages(*chemin, reglages))
    abandonner("fichier de réglages impossible à écrire");
  banc.dossier_des_reglages = chemin->parent_path();

  auto coquille = banc_commun::creer_la_coquille(banc.configuration, banc.appels.observateur());
  banc.coquille = coquille.get();

  banc_commun::armer_l_echeance_globale(echeance_globale_en_secondes);
  banc_commun::noter_les_chargements(banc.coquille->vue(), banc.page_chargee);
  attendre([] { return banc.page_chargee && banc.appels.vu("commande", "lire_reglages"); },
           etape_decodage);

  // La boucle s'arrête quand le pont ferme la fenêtre ; sinon l'échéance globale tombe.
  banc.coquille->executer();
  std::error_code ignore;
  std::filesystem::remove_all(banc.dossier_temporaire, ignore);
  banc_commun::conclure();
}
