// Banc d'essai de la vraie fenêtre : la coquille du launcher, avec sa page embarquée, sous un
// serveur X (Xvfb). Pilote la page par des scripts évalués et vérifie, par le seul contrat du
// pont et le titre du document : la page chargée depuis le contenu embarqué, une commande qui
// répond, un événement du coeur livré à un écouteur, un appel réseau bloqué par la politique,
// des opérations refusées, la navigation gardée, puis prend une capture et ferme la fenêtre
// par le pont. Chaque attente a une échéance.
//
//   banc_fenetre --capture FICHIER.png [--taille-attendue LxH]
//
// Sur tout écran, la fenêtre entière tient dans la zone de travail de son moniteur, son
// minimum est 960 × 640 ramené à cette zone, et le bouton « Jouer » avec sa garde restent dans
// la vue.
//
// Sort avec 0 quand tout est bon, 1 sinon, après un rapport lisible sur la sortie standard.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "banc_commun.hpp"
#include "commandes/identite.hpp"
#include "coquille/gtk/coquille_gtk.hpp"
#include "coquille/origine.hpp"
#include "reglages/reglages.hpp"

namespace {

using namespace brisel;

// Bounds the whole chain of steps. It matters most for page scripts that loop with no turn limit
// of their own, such as the wait for events in etape_evenements: if what they wait for never
// comes, this deadline is what ends the run.
constexpr unsigned echeance_globale_en_secondes = 90;

using banc_commun::abandonner;
using banc_commun::aide_js;
using banc_commun::attendre;
using banc_commun::attendre_au_plus;
using banc_commun::texte;
using banc_commun::verifier;

// Un petit serveur HTTP sur 127.0.0.1 qui compte ses connexions et répondrait à la page si
// la politique la laissait faire (il autorise toute origine).
class ServeurTemoin {
 public:
  // Opens the socket and starts the thread that serves it. m_socket and m_port are written before
  // the thread starts and do not change afterwards, so they need no lock; the connection counter
  // is what both threads go on sharing.
  ServeurTemoin() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, so the kernel picks a free port. getsockname then
    // writes the real one into this same structure, and two runs side by side do not compete for a
    // fixed number.
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    // The conditions are evaluated left to right and stop at the first failure, so listen is not
    // called on an unbound socket and the port is not read from one that does not listen.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&adresse), taille) != 0 ||
        ::listen(m_socket, 8) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0) {
      abandonner("serveur témoin impossible à ouvrir");
    }
    m_port = ntohs(adresse.sin_port);
    // The detached thread keeps using this object, which must therefore outlive the main loop.
    // main meets this by holding the server as a local variable until its end.
    std::thread([this] {
      for (;;) {
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0)
          return;
        // Counted as soon as it is accepted, before a byte is read, so a connection that sends
        // nothing is still seen by etape_politique.
        ++m_connexions;
        char tampon[4096];
        // The request is read once and its content ignored, since the answer is the same for all.
        // The read blocks until the client sends or closes, so clients are served one after
        // another.
        [[maybe_unused]] const auto lus = ::read(client, tampon, sizeof tampon);
        // Content-Length matches the two bytes of "ok". Because the answer admits every origin, a
        // rejected fetch cannot be blamed on the cross-origin rules of this server.
        static constexpr char reponse[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\nok";
        // One byte less than the array, to leave out the terminating zero, which would exceed the
        // announced length.
        [[maybe_unused]] const auto ecrits = ::write(client, reponse, sizeof reponse - 1);
        ::close(client);
      }
    }).detach();
  }
  [[nodiscard]] int port() const { return m_port; }
  [[nodiscard]] int connexions() const { return m_connexions.load(); }

 private:
  int m_socket = -1;
  int m_port = 0;
  // Incremented by the accepting thread and read from the main loop, hence atomic.
  std::atomic<int> m_connexions{0};
};

// State shared by the steps. Their callbacks run from the main loop long after the function that
// registered them has returned, so whatever must pass from one step to a later one lives here
// rather than in local variables.
struct Banc {
  // Borrowed: main owns the shell and keeps it for the whole loop.
  coquille::CoquilleGtk* coquille = nullptr;
  // Filled through the observer handed over when the shell is created. etape_chute empties its
  // list so that only calls made after the reload count there.
  banc_commun::AppelsVus appels;
  // Goes back to false in etape_chute just before the web process is ended, so that the wait which
  // follows needs a new load.
  bool page_chargee = false;
  std::filesystem::path capture;
  // Zero means that no size was given on the command line; etape_page then skips the exact
  // comparison.
  int largeur_attendue = 0;
  int hauteur_attendue = 0;
  // Computed by etape_page and compared in etape_minimum, so the first must have run before the
  // second.
  int largeur_minimale = 0;  // lus sur la zone de travail
  int hauteur_minimale = 0;
  // Holds the settings, the trial browser and the address it writes down; main deletes it at the
  // end.
  std::filesystem::path dossier_temporaire;
  ServeurTemoin* temoin = nullptr;
};

// Global so that plain C callbacks can reach it: the lambda given to g_timeout_add must convert to
// a function pointer and so cannot capture anything.
Banc banc;

// Runs corps in the page as the body of an asynchronous function, so await and return are allowed
// in it, and hands the returned value to suite. Steps follow one another by starting the next from
// the last suite, not by returning.
void evaluer(const std::string& corps, std::function<void(Json)> suite) {
  banc_commun::evaluer(banc.coquille->vue(), corps, std::move(suite));
}

// Recognises a refusal that carries a message: {"rejet": "non"} passes, while {"ok": null},
// {"rejet": ""} and a rejection that is not a string do not. The key is tested before it is read
// because sort is const and a missing key could not be added to it.
bool est_refus_texte(const Json& sort) {
  return sort.contains("rejet") && sort["rejet"].is_string() &&
         !sort["rejet"].get<std::string>().empty();
}

// Each step starts the one that follows, defined further down, hence these declarations. The
// running order is page, commandes, evenements, politique, cadres, navigation, dossier, capture,
// ouvreur, minimum, agrandie, chute, clavier, clavier_x, clavier_x_texte, tabulations, fermeture.
// Several steps rely on the window size or the page listeners left by an earlier one, so moving a
// step can break another.
void etape_fermeture();
void etape_capture();
void etape_dossier();
void etape_chute();
void etape_agrandie();
void etape_clavier();
void etape_clavier_x();
void etape_clavier_x_texte();
void etape_tabulations();
void etape_ouvreur();
void etape_minimum();
void etape_navigation();
void etape_politique();
void etape_cadres();
void etape_evenements();
void etape_commandes();

// Checks the native window first, then the document inside it. The size measured on the GTK side
// is captured by the second half and compared with the one the page sees. It also sets the minimum
// that etape_minimum uses.
void etape_page() {
  GtkWindow* fenetre = banc.coquille->fenetre();
  verifier(std::string(gtk_window_get_title(fenetre)) == "Brisel",
           "titre de la fenêtre « Brisel »");
  // Either form is accepted: no decoration at all, or a title bar widget supplied by the
  // application, in which case GTK draws the frame itself.
  verifier(!gtk_window_get_decorated(fenetre) || gtk_window_get_titlebar(fenetre) != nullptr,
           "pas de barre de titre du système (cadre dessiné par GTK, barre vide)");
  int largeur = 0;
  int hauteur = 0;
  gtk_window_get_size(fenetre, &largeur, &hauteur);
  if (banc.largeur_attendue > 0) {
    verifier(largeur == banc.largeur_attendue && hauteur == banc.hauteur_attendue,
             "fenêtre ajustée au moniteur : " + std::to_string(banc.largeur_attendue) + "x" +
                 std::to_string(banc.hauteur_attendue),
             "obtenu " + std::to_string(largeur) + "x" + std::to_string(hauteur));
  }
  // Le cadre entier (bords et ombre comprises) dans la zone de travail du moniteur.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(fenetre));
  // The frame extents cover more than gtk_window_get_size reports. The difference between the two
  // is the margin taken by borders and shadow, which must also fit on the monitor.
  GdkRectangle cadre{};
  gdk_window_get_frame_extents(gdk, &cadre);
  GdkRectangle zone{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk),
                           &zone);
  const auto rectangle = [](const GdkRectangle& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
           "+" + std::to_string(r.y);
  };
  // Le minimum attendu : 960 × 640, sans dépasser la zone moins les bords invisibles du cadre.
  banc.largeur_minimale = std::min(960, zone.width - (cadre.width - largeur));
  // Same rule as for the width. With a frame 52 pixels taller than the window, a work area 768
  // high gives min(640, 716) = 640, while one 600 high gives min(640, 548) = 548.
  banc.hauteur_minimale = std::min(640, zone.height - (cadre.height - hauteur));
  // Both edges are tested on each axis, because a window of an acceptable size can still start
  // before the area or run past its far side. Touching the edge is allowed.
  verifier(cadre.x >= zone.x && cadre.y >= zone.y && cadre.x + cadre.width <= zone.x + zone.width &&
               cadre.y + cadre.height <= zone.y + zone.height,
           "la fenêtre tient dans la zone de travail " + rectangle(zone), rectangle(cadre));
  verifier(banc.appels.vu("commande") || banc.appels.vu("shell"),
           "un module de la page a tourné et appelé le pont de lui-même");

  // Writing to a frozen object throws in strict code and is silently ignored elsewhere. The
  // attempts are therefore wrapped in try, and the verdict comes from comparing identities
  // afterwards. Bridge calls go through sort, which turns a rejection into a value so that one
  // refusal does not end the script.
  evaluer(
      std::string(aide_js) + R"JS(
    const r = {};
    r.titre = document.title;
    r.adresse = location.href;
    r.gele = Object.isFrozen(pont);
    r.cles = Object.keys(pont).sort();
    const original = pont.commande;
    try { window.__BRISEL__ = null; } catch (e) {}
    try { pont.commande = null; } catch (e) {}
    r.intact = window.__BRISEL__ === pont && pont.commande === original;
    r.largeur = innerWidth;
    r.hauteur = innerHeight;
    r.bas = Math.max(...['jouer', 'garde-jouer'].map(
        (id) => document.getElementById(id).getBoundingClientRect().bottom));
    r.version = await sort(pont.shell('version'));
    r.agrandie = await sort(pont.shell('est_agrandie'));
    r.deplacement = await sort(pont.shell('commencer_deplacement'));
    const index = await fetch('index.html');
    r.index = { statut: index.status, type: index.headers.get('content-type'),
                politique: index.headers.get('content-security-policy') };
    const module = await fetch('main.js');
    r.module = { statut: module.status, type: module.headers.get('content-type') };
    r.absent = (await fetch('nulle-part/absent.txt')).status;
    return r;
  )JS",
      [largeur, hauteur](Json r) {
        verifier(r["titre"] == "Brisel", "titre du document « Brisel »", texte(r["titre"]));
        verifier(r["adresse"] == coquille::adresse_de_la_page,
                 "page servie par l'origine brisel://app/", texte(r["adresse"]));
        verifier(r["gele"] == true && r["intact"] == true,
                 "window.__BRISEL__ gelé et non remplaçable");
        // The script sorts the keys, so the comparison does not depend on the order in which they
        // were defined. One extra key is enough to fail it.
        verifier(r["cles"] == Json::array({"commande", "ecouter", "shell"}),
                 "le pont n'offre que commande, shell et ecouter", texte(r["cles"]));
        // Equality in both directions matters: a bar drawn above the view would take its height
        // away from innerHeight.
        verifier(r["largeur"] == largeur && r["hauteur"] == hauteur,
                 "la vue occupe toute la fenêtre, sans barre de titre",
                 texte(r["largeur"]) + "x" + texte(r["hauteur"]));
        // The value is the lower of the two bottom edges, in the same unit as innerHeight; a
        // bottom exactly equal to the height is still in view. The type is tested first because
        // converting something other than a number would throw.
        verifier(r["bas"].is_number() && r["bas"].get<double>() <= r["hauteur"].get<double>(),
                 "« Jouer » et sa garde sont dans la vue",
                 "bas " + texte(r["bas"]) + " pour " + texte(r["hauteur"]));
        verifier(r["version"] == Json{{"ok", identite::version}}, "shell version",
                 texte(r["version"]));
        verifier(r["agrandie"].contains("ok") && r["agrandie"]["ok"].is_boolean(),
                 "shell est_agrandie répond un booléen", texte(r["agrandie"]));
        verifier(r["deplacement"] == Json{{"ok", nullptr}},
                 "shell commencer_deplacement sans bouton tenu répond null",
                 texte(r["deplacement"]));
        // A missing header arrives as null. It becomes an empty string here, so the checks below
        // fail with a readable report instead of throwing on the conversion.
        const std::string politique =
            r["index"]["politique"].is_string() ? r["index"]["politique"].get<std::string>() : "";
        // The whole header is compared with the policy built from the same configuration, so a
        // difference in any directive shows.
        verifier(
            r["index"]["statut"] == 200 && r["index"]["type"] == "text/html; charset=utf-8" &&
                politique == coquille::politique_de_securite(Configuration::de_construction().hote),
            "index.html servi avec son type et la politique en en-tête", texte(r["index"]));
        // These fragments are searched literally, because an error inside politique_de_securite
        // would appear on both sides of the previous comparison. The semicolon counts:
        // "connect-src 'self' https:;" would not match, so 'self' must be the sole source.
        verifier(politique.find("connect-src 'self';") != std::string::npos &&
                     politique.find("https://cdn.discordapp.com") != std::string::npos,
                 "la politique limite les connexions et admet les avatars Discord");
        verifier(r["module"] == Json{{"statut", 200}, {"type", "text/javascript; charset=utf-8"}},
                 "module servi en text/javascript", texte(r["module"]));
        // The fetch has to resolve with a status; a rejected promise would have stopped the script
        // before it returned its results.
        verifier(r["absent"] == 404, "chemin inconnu : 404", texte(r["absent"]));
        etape_commandes();
      });
}

// Makes a full round trip of the settings through the bridge, then sends calls that must be
// refused. The results are gathered by a single script and judged here, with the file on disk read
// again from C++ as a second opinion.
void etape_commandes() {
  const std::string dossier = (banc.dossier_temporaire / "Jeux de Brisel").string();
  // texte turns the JSON string into a quoted and escaped literal, so the space in the folder
  // name, or any quote in the path, cannot break the script. The new record starts from the one
  // just read and changes two fields; the others are sent back as they came.
  evaluer(std::string(aide_js) + "const dossier = " + texte(Json(dossier)) + ";\n" + R"JS(
    const r = {};
    r.lu = await sort(pont.commande('lire_reglages', {}));
    const nouveaux = Object.assign({}, r.lu.ok, { dossier_du_jeu: dossier, volume_des_sons: 35 });
    r.enregistre = await sort(pont.commande('enregistrer_reglages', { reglages: nouveaux }));
    r.relu = await sort(pont.commande('lire_reglages'));
    r.capitales = await sort(pont.commande('LIRE_REGLAGES', {}));
    r.fraction = await sort(pont.commande('enregistrer_reglages',
                                          { reglages: Object.assign({}, nouveaux, { volume_des_sons: 60.5 }) }));
    r.sans_objet = await sort(pont.commande('lire_reglages', 7));
    r.nom_nombre = await sort(pont.commande(42, {}));
    r.creer_fenetre = await sort(pont.shell('creer_fenetre', {}));
    r.mise_a_jour = await sort(pont.shell('installer_la_mise_a_jour', {}));
    r.fichier = await sort(pont.shell('ouvrir_adresse', { adresse: 'file:///etc/passwd' }));
    r.javascript = await sort(pont.shell('ouvrir_adresse', { adresse: 'javascript:alert(1)' }));
    r.sans_adresse = await sort(pont.shell('ouvrir_adresse', {}));
    r.sans_titre = await sort(pont.shell('choisir_dossier', {}));
    return r;
  )JS",
          [dossier](Json r) {
            verifier(r["lu"].contains("ok") && r["lu"]["ok"].is_object() &&
                         r["lu"]["ok"].contains("dossier_du_jeu"),
                     "commande lire_reglages répond un enregistrement", texte(r["lu"]));
            verifier(r["enregistre"] == Json{{"ok", nullptr}}, "commande enregistrer_reglages",
                     texte(r["enregistre"]));
            // This second reading is called without an arguments object, so it also shows that
            // leaving it out is accepted, whereas passing the number 7 is refused further down.
            verifier(r["relu"].contains("ok") && r["relu"]["ok"]["dossier_du_jeu"] == dossier &&
                         r["relu"]["ok"]["volume_des_sons"] == 35,
                     "les réglages enregistrés par le pont se relisent", texte(r["relu"]));
            // Read directly from C++, without the bridge: a value kept in memory and merely
            // repeated to the page would not pass here.
            const Reglages sur_disque = lire_reglages(Configuration::de_construction());
            verifier(sur_disque.dossier_du_jeu == dossier && sur_disque.volume_des_sons == 35,
                     "le fichier de réglages du dossier temporaire a été écrit");
            verifier(est_refus_texte(r["capitales"]), "commande en capitales refusée (texte)",
                     texte(r["capitales"]));
            // The rest of the record is the one accepted a moment ago, so the refusal can come
            // from nothing but the 60.5.
            verifier(est_refus_texte(r["fraction"]), "volume fractionnaire refusé (texte)",
                     texte(r["fraction"]));
            // The saved volume was 35 and the refused one 60.5. Finding 60 or 61 here would mean
            // that a rounded value had been written before the refusal.
            verifier(lire_reglages(Configuration::de_construction()).volume_des_sons == 35,
                     "un appel refusé n'écrit rien");
            verifier(est_refus_texte(r["sans_objet"]), "arguments qui ne sont pas un objet refusés",
                     texte(r["sans_objet"]));
            verifier(est_refus_texte(r["nom_nombre"]), "nom de commande non textuel refusé",
                     texte(r["nom_nombre"]));
            verifier(est_refus_texte(r["creer_fenetre"]) && est_refus_texte(r["mise_a_jour"]),
                     "opérations de la coquille non permises refusées",
                     texte(r["creer_fenetre"]) + " " + texte(r["mise_a_jour"]));
            verifier(est_refus_texte(r["fichier"]) && est_refus_texte(r["javascript"]) &&
                         est_refus_texte(r["sans_adresse"]),
                     "l'ouvreur refuse file:, javascript: et l'adresse absente",
                     texte(r["fichier"]) + " " + texte(r["javascript"]));
            verifier(est_refus_texte(r["sans_titre"]), "choix de dossier sans titre refusé",
                     texte(r["sans_titre"]));
            etape_evenements();
          });
}

// Registers the listeners in a first script and emits from its callback, so that the registration
// is complete before the event leaves. The lists hang on window because the second script has its
// own scope and must find them again.
void etape_evenements() {
  evaluer(std::string(aide_js) + R"JS(
    window.__essai = { recus: [], coupes: [], fenetre: [] };
    pont.ecouter('mise-a-jour-progression', (c) => window.__essai.recus.push(c));
    const couper = pont.ecouter('mise-a-jour-progression', (c) => window.__essai.coupes.push(c));
    couper();
    pont.ecouter('fenetre-redimensionnee', (c) => window.__essai.fenetre.push(c));
    return true;
  )JS",
          [](Json) {
            const Json charge = {{"etape", "telechargement"},
                                 {"octets_faits", 5},
                                 {"octets_total", 10},
                                 {"pourcentage", 50}};
            // Le coeur émet depuis un fil de travail.
            std::thread([charge] {
              // The main thread is blocked in join meanwhile, so emettre must return without
              // waiting for the main loop to turn; otherwise the two threads would wait for each
              // other.
              banc.coquille->canal().emettre("mise-a-jour-progression", charge);
            }).join();
            // Triggers the event of the shell itself. It also sets the 1200 by 800 size on which
            // etape_capture and etape_minimum depend.
            gtk_window_resize(banc.coquille->fenetre(), 1200, 800);
            evaluer(R"JS(
              while (window.__essai.recus.length < 1 || window.__essai.fenetre.length < 1) {
                await new Promise((r) => setTimeout(r, 20));
              }
              return window.__essai;
            )JS",
                    [charge](Json r) {
                      // Compared with a list of exactly one element: a payload altered on the way
                      // fails, and so does an event delivered twice.
                      verifier(r["recus"] == Json::array({charge}),
                               "événement du coeur, émis d'un autre fil, reçu par l'écouteur",
                               texte(r["recus"]));
                      // Meaningful because the neighbouring list did receive the same event: the
                      // empty list then comes from the cut, not from a lost emission.
                      verifier(r["coupes"].empty(), "un écouteur arrêté ne reçoit plus rien",
                               texte(r["coupes"]));
                      // Looks at the first entry alone, since one resize may be reported several
                      // times.
                      verifier(r["fenetre"][0].is_null(),
                               "fenetre-redimensionnee (charge null) après un redimensionnement",
                               texte(r["fenetre"]));
                      etape_politique();
                    });
          });
}

// Crosses three signs: the rejected promise, the name of the directive, and the counter of the
// server. A rejection alone could also come from a server that does not answer.
void etape_politique() {
  const std::string adresse = "http://127.0.0.1:" + std::to_string(banc.temoin->port()) + "/";
  // The violation listener is added before the fetch so that the report cannot slip past. The wait
  // lasts at most 150 turns of 20 ms, about 3 seconds; after that the empty list is returned and
  // the check fails with its report.
  evaluer(std::string(aide_js) + "const adresse = " + texte(Json(adresse)) + ";\n" + R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const r = {};
    r.fetch = await sort(fetch(adresse).then((rep) => rep.status));
    r.fetch = r.fetch.rejet !== undefined ? 'rejeté' : r.fetch;
    // Le rapport de violation suit le blocage de peu ; sans lui, on n'attend pas sans fin.
    for (let tours = 0; violations.length < 1 && tours < 150; ++tours) {
      await new Promise((p) => setTimeout(p, 20));
    }
    r.violations = violations;
    return r;
  )JS",
          [](Json r) {
            // The script replaced the error by a fixed word, so the wording chosen by the engine
            // does not matter.
            verifier(r["fetch"] == "rejeté", "fetch vers 127.0.0.1 rejeté", texte(r["fetch"]));
            verifier(r["violations"] == Json::array({"connect-src"}),
                     "la violation vient de connect-src", texte(r["violations"]));
            verifier(banc.temoin->connexions() == 0,
                     "aucune connexion n'a atteint le serveur témoin",
                     std::to_string(banc.temoin->connexions()) + " connexion(s)");
            etape_cadres();
          });
}

// Le pont n'écoute que le cadre principal à l'origine de la page. Le gestionnaire de messages
// n'est pas dans le monde des scripts de la page, où tournent aussi ceux de tout cadre ; et une
// demande qui arrive d'un autre cadre (sa source) ou d'une autre origine n'est pas relayée. Un
// cadre d'une autre origine ne peut se charger ici (frame-src 'none') : ses messages sont donc
// forgés tels qu'il les posterait, et la même demande venue du cadre principal sert de témoin.
void etape_cadres() {
  // Each request is forged only after its listener is in place. Silence cannot be observed as an
  // event, so the two refused cases use up their 800 ms, while the accepted one returns as soon as
  // the answer comes and has up to 5 seconds for it.
  evaluer(R"JS(
    const r = {};
    const gestionnaires = window.webkit && window.webkit.messageHandlers;
    r.gestionnaire = typeof (gestionnaires && gestionnaires.brisel);
    const numero = 987654321;
    const reponse = (delai) => new Promise((tenir) => {
      const ecoute = (e) => {
        if (e.data && e.data.brisel_reponse === numero) {
          removeEventListener('message', ecoute);
          tenir(true);
        }
      };
      addEventListener('message', ecoute);
      setTimeout(() => { removeEventListener('message', ecoute); tenir(false); }, delai);
    });
    const texte = JSON.stringify({ genre: 'shell', nom: 'version', arguments: null });
    const poster = async (origin, source, delai) => {
      const attendue = reponse(delai);
      dispatchEvent(new MessageEvent('message',
                                     { data: { brisel_demande: numero, texte }, origin, source }));
      return await attendue;
    };
    r.autre_origine = await poster('https://autre.exemple', null, 800);
    r.autre_cadre = await poster(location.origin, null, 800);
    r.cadre_principal = await poster(location.origin, window, 5000);
    return r;
  )JS",
          [](Json r) {
            // The expression also yields "undefined" when window.webkit itself does not exist, so
            // both situations pass.
            verifier(r["gestionnaire"] == "undefined",
                     "le gestionnaire du pont est hors de portée des scripts de la page et des "
                     "cadres",
                     texte(r["gestionnaire"]));
            verifier(r["autre_origine"] == false,
                     "une demande d'une autre origine n'est pas relayée", texte(r));
            verifier(r["autre_cadre"] == false, "une demande d'un autre cadre n'est pas relayée",
                     texte(r));
            // Gives the two silences above their value: a badly formed request would also have
            // stayed without an answer.
            verifier(r["cadre_principal"] == true,
                     "la même demande du cadre principal est relayée et répondue", texte(r));
            etape_navigation();
          });
}

// The marker placed on window lives as long as the document. Finding it again afterwards shows
// that the page was neither replaced nor reloaded, which the address alone would not reveal.
void etape_navigation() {
  const std::string ailleurs = "https://example.invalid/ailleurs";
  // Assigning location.href only starts a navigation, so the script returns at once. The refusal
  // is then awaited in the record of the observer, and the document is questioned after that.
  evaluer("window.__reste = 'même document'; location.href = " + texte(Json(ailleurs)) +
              "; return true;",
          [ailleurs](Json) {
            attendre([ailleurs] { return banc.appels.vu("navigation-refusee", ailleurs); },
                     [] {
                       evaluer("return [window.__reste, location.href];", [](Json r) {
                         verifier(r == Json::array({"même document", coquille::adresse_de_la_page}),
                                  "navigation hors de brisel://app/ refusée", texte(r));
                         etape_dossier();
                       });
                     });
          });
}

// Le dialogue de choix de dossier de la coquille, trouvé parmi les fenêtres par son titre.
GtkWidget* dialogue_titre(const char* titre) {
  // The list belongs to the caller but the windows in it do not. The returned pointer is therefore
  // borrowed and holds only while the dialogue exists; it is null when none matches, which lets
  // the function serve as a waiting condition.
  GList* fenetres = gtk_window_list_toplevels();
  GtkWidget* trouve = nullptr;
  for (GList* f = fenetres; f; f = f->next) {
    auto* fenetre = GTK_WINDOW(f->data);
    const char* t = gtk_window_get_title(fenetre);
    // The title is tested for null before a string is built from it. The mapped test leaves out a
    // dialogue that has been created but is not on screen yet.
    if (GTK_IS_FILE_CHOOSER(fenetre) && GTK_IS_DIALOG(fenetre) && t && std::string(t) == titre &&
        gtk_widget_get_mapped(GTK_WIDGET(fenetre))) {
      trouve = GTK_WIDGET(fenetre);
    }
  }
  // Frees the links of the list, not the windows.
  g_list_free(fenetres);
  return trouve;
}

// Sent to the shell and then searched for among the windows, so both uses must share the same
// text.
constexpr const char* titre_du_choix = "Où installer le jeu ?";

// Opens a first choice without awaiting it and keeps its promise in window.__choix, then asks for
// a second one, whose refusal is awaited. The first dialogue stays open and is answered from C++;
// a later script collects its result. The same path is then taken again with a cancellation.
void etape_dossier() {
  evaluer(
      std::string(aide_js) + "const titre = " + texte(Json(titre_du_choix)) + ";\n" + R"JS(
    // Un dossier qui n'existe pas encore : le dialogue s'ouvre à son plus proche parent.
    const dossier = )JS" +
          texte(Json((banc.dossier_temporaire / "jeu" / "pas-encore").string())) + R"JS(;
    window.__choix = sort(pont.shell('choisir_dossier', { titre, dossier }));
    return await sort(pont.shell('choisir_dossier', { titre: 'Un second choix' }));
  )JS",
      [](Json second) {
        verifier(second.contains("rejet") && second["rejet"].is_string(),
                 "un second choix de dossier pendant le premier est rejeté", texte(second));
        attendre(
            [] { return dialogue_titre(titre_du_choix) != nullptr; },
            [] {
              verifier(true, "dialogue de choix de dossier ouvert avec son titre");
              GtkWidget* dialogue = dialogue_titre(titre_du_choix);
              const std::string dossier = banc.dossier_temporaire.string();
              // The returned string must be freed, and it is null when the dialogue shows no real
              // folder; hence the test before the comparison and the fallback text in the report.
              char* courant = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialogue));
              verifier(courant && dossier == courant,
                       "le dialogue s'ouvre au plus proche parent existant du dossier proposé",
                       courant ? courant : "aucun dossier (Récents)");
              g_free(courant);
              // Le choix se fait comme à la main : le dossier sélectionné, puis « Choisir ».
              gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialogue), dossier.c_str());
              // The file chooser applies a selection asynchronously. Answering straight away could
              // accept the dialogue before the folder is selected, so the response waits until the
              // chooser reports that folder.
              attendre(
                  [dialogue, dossier] {
                    // Each poll receives a newly allocated string, which is freed whether or not
                    // it matches.
                    char* choisi = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogue));
                    const bool pret = choisi && dossier == choisi;
                    g_free(choisi);
                    return pret;
                  },
                  [dialogue] { gtk_dialog_response(GTK_DIALOG(dialogue), GTK_RESPONSE_ACCEPT); });
              // Started while the wait above may still be running. The promise settles only once
              // the dialogue has been answered, and both progress in the same main loop.
              evaluer("return await window.__choix;", [dossier](Json choix) {
                verifier(choix == Json{{"ok", dossier}}, "le dossier choisi revient à la page",
                         texte(choix));
                // Every script has its own scope, so the helpers and the title are supplied again,
                // and declaring titre a second time does not clash with the first.
                evaluer(std::string(aide_js) + "const titre = " + texte(Json(titre_du_choix)) +
                            ";\nwindow.__choix = sort(pont.shell('choisir_dossier', { titre }));"
                            "\nreturn true;",
                        [](Json) {
                          attendre([] { return dialogue_titre(titre_du_choix) != nullptr; },
                                   [] {
                                     // A cancellation must come back as a fulfilled promise
                                     // holding null, not as a rejection: the page can then tell a
                                     // change of mind from a failure.
                                     gtk_dialog_response(GTK_DIALOG(dialogue_titre(titre_du_choix)),
                                                         GTK_RESPONSE_CANCEL);
                                     evaluer("return await window.__choix;", [](Json choix) {
                                       verifier(choix == Json{{"ok", nullptr}},
                                                "un choix annulé répond null", texte(choix));
                                       etape_capture();
                                     });
                                   });
                        });
              });
            });
      });
}

// Runs while the window still has the size requested in etape_evenements; etape_minimum, which
// shrinks it, comes later.
void etape_capture() {
  banc_commun::capturer(banc.coquille->vue(), banc.capture, [](const banc_commun::Capture& c) {
    if (!c.prise)
      abandonner("capture impossible : " + c.cause);
    // La capture est en pixels de l'écran : l'échelle de GDK les multiplie.
    const int echelle = gtk_widget_get_scale_factor(GTK_WIDGET(banc.coquille->vue()));
    // At scale 1 the image must measure 1200 by 800, at scale 2 it must measure 2400 by 1600.
    verifier(c.ecrite && c.largeur == 1200 * echelle && c.hauteur == 800 * echelle,
             "capture de la fenêtre écrite : " + banc.capture.string(),
             std::to_string(c.largeur) + "x" + std::to_string(c.hauteur));
    etape_ouvreur();
  });
}

// L'ouvreur remet une adresse http au navigateur par défaut : ici un faux navigateur, déclaré
// dans les dossiers XDG temporaires, qui écrit l'adresse reçue dans un fichier.
void etape_ouvreur() {
  // The address carries a query string, so one cut short or rewritten on the way to the browser
  // would differ from the line read back.
  const std::string adresse = "https://brisel.fr/guide?page=1";
  evaluer(
      std::string(aide_js) + "return await sort(pont.shell('ouvrir_adresse', { adresse: " +
          texte(Json(adresse)) + " }));",
      [adresse](Json r) {
        verifier(r == Json{{"ok", nullptr}}, "shell ouvrir_adresse https répond null", texte(r));
        // Written by another process, the script created in declarer_un_faux_navigateur. The reply
        // of the bridge does not say that this process has finished, so the appearance of the file
        // is awaited separately.
        const auto trace = banc.dossier_temporaire / "adresse_ouverte";
        attendre_au_plus([trace] { return std::filesystem::exists(trace); }, 250,
                         [adresse, trace](bool vu) {
                           // If the file never appeared, the stream fails to open, the line stays
                           // empty and vu is false: the check fails with its report and the
                           // following steps still run.
                           std::ifstream flux(trace);
                           std::string recue;
                           std::getline(flux, recue);
                           verifier(vu && recue == adresse,
                                    "l'adresse est remise au navigateur par défaut", recue);
                           etape_minimum();
                         });
      });
}

// La taille minimale (ramenée à la zone de travail) borne tout redimensionnement.
void etape_minimum() {
  // Below the minimum on both axes, unless the work area is itself very small, so the size
  // obtained is decided by the bound and not by the request.
  gtk_window_resize(banc.coquille->fenetre(), 500, 300);
  auto taille = [] {
    int largeur = 0;
    int hauteur = 0;
    gtk_window_get_size(banc.coquille->fenetre(), &largeur, &hauteur);
    return std::to_string(largeur) + "x" + std::to_string(hauteur);
  };
  // A resize takes effect later, so the step waits for the size to leave 1200x800. The boolean is
  // ignored: the minimum is at most 960x640, so a size that had not moved would fail the
  // comparison anyway.
  attendre_au_plus([taille] { return taille() != "1200x800"; }, 250,
                   [taille](bool) {
                     const std::string minimum = std::to_string(banc.largeur_minimale) + "x" +
                                                 std::to_string(banc.hauteur_minimale);
                     verifier(taille() == minimum,
                              "la taille minimale " + minimum + " borne un redimensionnement",
                              taille());
                     etape_agrandie();
                   });
}

// Agrandie par le gestionnaire de fenêtres (s'il y en a un), la fenêtre reste dans la zone de
// travail, et « Jouer », sa garde et le bouton de la garde restent dans la vue.
void etape_agrandie() {
  // Depends on a window manager to honour the request. When none does, the step prints a note and
  // goes on to etape_chute without recording a failure.
  GtkWindow* fenetre = banc.coquille->fenetre();
  gtk_window_maximize(fenetre);
  attendre_au_plus(
      [fenetre] { return gtk_window_is_maximized(fenetre) != FALSE; }, 150,
      [fenetre](bool agrandie) {
        if (!agrandie) {
          std::cout << "—      sans gestionnaire de fenêtres, la fenêtre ne s'agrandit pas\n";
          etape_chute();
          return;
        }
        // Le temps que la page reprenne son échelle.
        g_timeout_add(
            300,
            [](gpointer) -> gboolean {
              // This callback captures nothing, as a C function pointer requires, and so finds the
              // window again through banc.
              GtkWindow* f = banc.coquille->fenetre();
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(f));
              GdkRectangle cadre{};
              gdk_window_get_frame_extents(gdk, &cadre);
              GdkRectangle zone{};
              gdk_monitor_get_workarea(
                  gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk), &zone);
              int largeur = 0;
              int hauteur = 0;
              gtk_window_get_size(f, &largeur, &hauteur);
              // Compares sizes alone; the position of the maximised window is not examined.
              verifier(largeur <= zone.width && hauteur <= zone.height,
                       "agrandie, la fenêtre tient dans la zone de travail",
                       std::to_string(largeur) + "x" + std::to_string(hauteur) + " pour " +
                           std::to_string(zone.width) + "x" + std::to_string(zone.height));
              // Shows the button of the guard, then lets two animation frames go by so that the
              // layout includes it before the edges are measured. The change disappears with the
              // document when etape_chute reloads it.
              evaluer(R"JS(
        document.getElementById('garde-jouer-maj').hidden = false;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const bas = Math.max(...['jouer', 'garde-jouer', 'garde-jouer-maj'].map(
            (id) => document.getElementById(id).getBoundingClientRect().bottom));
        return { bas, hauteur: innerHeight };
      )JS",
                      [](Json r) {
                        verifier(r["bas"].get<double>() <= r["hauteur"].get<double>(),
                                 "agrandie, « Jouer », sa garde et son bouton sont dans la vue",
                                 texte(r));
                        gtk_window_unmaximize(banc.coquille->fenetre());
                        etape_chute();
                      });
              // Makes the timer fire once. If it stayed active, it would start the rest of the
              // chain again every 300 ms.
              return G_SOURCE_REMOVE;
            },
            nullptr);
      });
}

// Le processus de la page tombe après le chargement : la coquille recharge la page, qui
// repart et rappelle le pont.
void etape_chute() {
  // Both traces are cleared before the process is ended. Otherwise those of the first load would
  // satisfy the wait at once, and the old page would be questioned instead of the new one.
  banc.page_chargee = false;
  banc.appels.liste.clear();
  webkit_web_view_terminate_web_process(banc.coquille->vue());
  attendre(
      [] { return banc.page_chargee && (banc.appels.vu("commande") || banc.appels.vu("shell")); },
      [] {
        // The document is new, so the listeners and variables set on window by earlier steps are
        // gone. Later steps install their own.
        evaluer("return [document.title, typeof window.__BRISEL__.commande];", [](Json r) {
          verifier(r == Json::array({"Brisel", "function"}),
                   "après la chute du processus de la page, la page est rechargée avec son pont",
                   texte(r));
          etape_clavier();
        });
      });
}

// Une touche envoyée à la vue comme le clavier l'enverrait (pression puis relâche).
void presser(guint touche, GdkModifierType modificateurs) {
  // Builds the GDK event by hand and gives it to GTK directly, without passing through the X
  // server. frapper_au_clavier_x covers the longer path.
  GtkWidget* vue = GTK_WIDGET(banc.coquille->vue());
  gtk_widget_grab_focus(vue);
  GdkDisplay* affichage = gtk_widget_get_display(vue);
  GdkKeymapKey* cles = nullptr;
  gint nombre = 0;
  // Finds a physical key that produces this symbol. The array must be freed; if the keymap has no
  // such key, the event leaves with code 0.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(affichage), touche, &cles, &nombre);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free releases the window held by the event, so a reference is taken for it.
    // Without that, each event would remove one that belongs to the view.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(vue)));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = modificateurs;
    e->key.keyval = touche;
    e->key.hardware_keycode = nombre > 0 ? static_cast<guint16>(cles[0].keycode) : 0;
    // An event created by hand has no source device, so the keyboard of the default seat is
    // attached to it before dispatch.
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(affichage)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(cles);
}

// Une vraie frappe du clavier de X (XTest) : le serveur X la livre à la fenêtre qui a le focus,
// comme celle d'un joueur, par tout le chemin de GDK et de WebKitGTK.
void frapper_au_clavier_x(KeySym touche, bool avec_ctrl) {
  // Works with Xlib identifiers, so GDK must be running on its X11 backend and the window must
  // already be realised.
  GtkWidget* fenetre = GTK_WIDGET(banc.coquille->fenetre());
  Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(fenetre));
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(fenetre));
  XWindowAttributes attributs{};
  XGetWindowAttributes(x, xid, &attributs);
  int ax = 0;
  int ay = 0;
  Window enfant = 0;
  // Converts the centre of the window into screen coordinates. A 1200 by 800 window whose corner
  // is at (40, 20) gives (640, 420).
  XTranslateCoordinates(x, xid, attributs.root, attributs.width / 2, attributs.height / 2, &ax, &ay,
                        &enfant);
  // Le pointeur sur la fenêtre (sans gestionnaire, le focus suit le pointeur) et le focus donné.
  XTestFakeMotionEvent(x, -1, ax, ay, CurrentTime);
  // Gives the focus to the window for X, then to the view inside GTK. Both are needed: the server
  // picks the window that receives the key, and GTK picks the widget within it.
  XSetInputFocus(x, xid, RevertToParent, CurrentTime);
  gtk_widget_grab_focus(GTK_WIDGET(banc.coquille->vue()));
  // XTest sends physical key codes, so the symbols are translated through the current keyboard
  // map.
  const KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(x, touche);
  // Ctrl goes down before the key and comes up after it. Left pressed on the server, it would
  // alter every later stroke, including the Tabs.
  if (avec_ctrl)
    XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  if (avec_ctrl)
    XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
  // Xlib keeps requests in a buffer, and the flush sends them off. It does not wait for their
  // delivery, which is why the callers poll from the page.
  XFlush(x);
}

// Dans WebKitGTK même : la boîte ouverte par script montre l'anneau de son bouton, contrasté,
// et coupe deux empreintes ; Ctrl+A hors d'un champ ne sélectionne rien de la page.
void etape_clavier() {
  // Importing main.js returns the module instance the page already uses, so the box opens in the
  // real interface. The two 64-character words offer no space at which to break, which makes them
  // a strict test of the width.
  evaluer(R"JS(
    const { afficherMessage } = await import('./main.js');
    afficherMessage('Téléchargement impossible',
      'empreinte ' + 'a'.repeat(64) + ' attendue, ' + '0123456789abcdef'.repeat(4) + ' obtenue');
    const boite = document.querySelector('.boite');
    const s = getComputedStyle(document.activeElement);
    return { focus: document.activeElement.id, trait: s.outlineStyle,
             epaisseur: parseFloat(s.outlineWidth), couleur: s.outlineColor, cerne: s.boxShadow,
             deborde: boite.scrollWidth > boite.clientWidth };
  )JS",
          [](Json r) {
            // The style is read from whatever element has the focus, so the box must have moved it
            // to its button for the first comparison to hold.
            verifier(r["focus"] == "boite-ok" && r["trait"] == "solid" &&
                         r["epaisseur"].get<double>() >= 2 &&
                         r["couleur"] == "rgb(255, 248, 234)" &&
                         r["cerne"].get<std::string>().find("rgb(14, 11, 9)") != std::string::npos,
                     "le bouton de la boîte montre son anneau clair cerné de sombre", texte(r));
            verifier(r["deborde"] == false, "deux empreintes de 64 chiffres tiennent dans la boîte",
                     texte(r));
            // Closes the box, puts the caret outside any field and installs the keydown listener.
            // etape_clavier_x and etape_clavier_x_texte rely on that listener: they reset the list
            // but do not register another one.
            evaluer(R"JS(
              (await import('./main.js')).fermerMessage();
              document.activeElement.blur();
              // Le point d'insertion dans un texte de la page, comme après un clic.
              window.getSelection().collapse(document.getElementById('devise').firstChild, 0);
              window.__touches = [];
              document.addEventListener('keydown', (e) => window.__touches.push(
                  (e.ctrlKey ? 'Ctrl+' : '') + e.key));
              return true;
            )JS",
                    [](Json) {
                      presser(GDK_KEY_a, GDK_CONTROL_MASK);
                      evaluer(R"JS(
                        const s = window.getSelection();
                        return { touches: window.__touches, vide: s.rangeCount === 0 || s.isCollapsed,
                                 texte: s.toString().slice(0, 80) };
                      )JS",
                              [](Json r) {
                                // Establishes that the key did reach the page; without it, the
                                // empty selection tested next could simply mean a lost event.
                                verifier(r["touches"] == Json::array({"Ctrl+a"}),
                                         "Ctrl+A arrive à la page", texte(r));
                                verifier(r["vide"] == true,
                                         "Ctrl+A hors d'un champ ne sélectionne rien", texte(r));
                                etape_clavier_x();
                              });
                    });
          });
}

// La même chose par le vrai clavier de X : le point d'insertion dans la devise, Ctrl+A frappé.
void etape_clavier_x() {
  // Empties the list filled by the synthetic key of the previous step, so that only the real
  // stroke can fill it again.
  evaluer(R"JS(
    window.getSelection().collapse(document.getElementById('devise').firstChild, 0);
    window.__touches = [];
    return true;
  )JS",
          [](Json) {
            frapper_au_clavier_x(XK_a, true);
            // The stroke travels through the X server and arrives at an unknown moment, so the
            // script polls for about 3 seconds at most, then returns what it has and leaves the
            // verdict to the checks.
            evaluer(R"JS(
              for (let i = 0; i < 150 && !window.__touches.includes('Ctrl+a'); ++i)
                await new Promise((r) => setTimeout(r, 20));
              const s = window.getSelection();
              // La touche Ctrl arrive aussi, seule, avant le A.
              return { touches: window.__touches.filter((t) => t !== 'Ctrl+Control'),
                       vide: s.rangeCount === 0 || s.isCollapsed, texte: s.toString().slice(0, 80) };
            )JS",
                    [](Json r) {
                      verifier(r["touches"] == Json::array({"Ctrl+a"}),
                               "Ctrl+A frappé au clavier de X arrive à la page", texte(r));
                      verifier(r["vide"] == true && r["texte"] == "",
                               "Ctrl+A frappé au clavier de X ne sélectionne rien de la page",
                               texte(r));
                      etape_clavier_x_texte();
                    });
          });
}

// Dans une page de texte (les crédits), le vrai Ctrl+A en sélectionne le texte, et rien du
// menu ni du reste de la page.
void etape_clavier_x_texte() {
  // The caret is placed only once the credits page is visible, inside its title, so that the
  // stroke applies to that page and not to the home page.
  evaluer(R"JS(
    document.querySelector('.menu__entree[data-page="credits"]').click();
    while (document.getElementById('page-credits').hidden)
      await new Promise((r) => setTimeout(r, 20));
    document.activeElement.blur();
    window.getSelection().collapse(document.getElementById('titre-credits').firstChild, 0);
    window.__touches = [];
    return true;
  )JS",
          [](Json) {
            frapper_au_clavier_x(XK_a, true);
            // The key is noted on keydown, possibly before the selection has changed; the extra 50
            // ms leave time for it. The first dd of the page serves as a sample of the credits,
            // and a few menu words as a sample of what must stay out.
            evaluer(R"JS(
              for (let i = 0; i < 150 && !window.__touches.includes('Ctrl+a'); ++i)
                await new Promise((r) => setTimeout(r, 20));
              await new Promise((r) => setTimeout(r, 50));
              const texte = window.getSelection().toString();
              const page = document.getElementById('page-credits');
              return { touches: window.__touches.includes('Ctrl+a'),
                       credits: texte.includes(page.querySelector('dd')?.textContent.trim() ?? '?'),
                       menu: /quitter|options|jouer/i.test(texte) };
            )JS",
                    [](Json r) {
                      verifier(r == Json{{"touches", true}, {"credits", true}, {"menu", false}},
                               "Ctrl+A frappé dans les crédits n'en sélectionne que le texte",
                               texte(r));
                      // Returns to the home page before the Tab walk, which expects to reach the
                      // guard of the launch button.
                      evaluer(
                          "document.querySelector('.menu__entree[data-page=\"accueil\"]')"
                          ".click(); return true;",
                          [](Json) { etape_tabulations(); });
                    });
          });
}

// L'anneau du focus dans WebKitGTK, arrêt par arrêt, au vrai Tab du clavier de X : un trait
// clair de 2 px au moins ; cerné de sombre hors des champs (qui sont sur fond sombre).
constexpr int nombre_de_tabulations = 30;

// Recursive through callbacks: each call strikes one Tab, records the element reached and calls
// itself with one less, until zero, where the records are judged. The list is held by a shared
// pointer because each call has returned before its callback runs.
void tabuler(int reste, std::shared_ptr<Json> vus) {
  if (reste == 0) {
    std::vector<std::string> fautes;
    std::vector<std::string> atteints;
    for (const Json& a : *vus) {
      const std::string qui = a["qui"].get<std::string>();
      // The focus is on the document itself between two rounds of the controls; there is no ring
      // to judge there.
      if (qui == "BODY")
        continue;
      atteints.push_back(qui);
      const bool champ = a["champ"].get<bool>();
      const bool cerne = a["cerne"].get<std::string>().find("rgb(14, 11, 9)") != std::string::npos;
      // The light outline is required of every stop, the dark surround of those that are not
      // fields. A checkbox or a slider does not count as a field here, so it needs both.
      if (a["trait"] != "solid" || a["epaisseur"].get<double>() < 2 ||
          a["couleur"] != "rgb(255, 248, 234)" || (!champ && !cerne))
        fautes.push_back(texte(a));
    }
    // Requires at least one stop as well as no fault; otherwise a walk that never left the body
    // would pass with nothing examined.
    verifier(fautes.empty() && !atteints.empty(),
             "au vrai Tab, chaque arrêt montre son anneau clair cerné de sombre (" +
                 std::to_string(atteints.size()) + " arrêts)",
             fautes.empty() ? "aucun arrêt" : fautes.front());
    const auto atteint = [&](const std::string& id) {
      return std::ranges::find(atteints, id) != atteints.end();
    };
    verifier(atteint("fenetre-fermer") && atteint("garde-jouer-maj"),
             "le Tab parcourt les boutons de la fenêtre et la garde de « Jouer »",
             texte(Json(atteints)));
    etape_fermeture();
    return;
  }
  // Strikes first, then lets the script wait until the number of released Tabs reaches the
  // expected one: 1 for the first stroke, 2 for the second, and so on. After about 3 seconds it
  // reads the focus anyway.
  frapper_au_clavier_x(XK_Tab, false);
  evaluer(R"JS(
    for (let i = 0; i < 150 && window.__tabs < window.__tabs_attendus; ++i)
      await new Promise((r) => setTimeout(r, 20));
    window.__tabs_attendus += 1;
    const e = document.activeElement;
    const s = getComputedStyle(e);
    return { qui: e.id || e.className || e.tagName, trait: s.outlineStyle,
             epaisseur: parseFloat(s.outlineWidth), couleur: s.outlineColor, cerne: s.boxShadow,
             champ: e.matches('input:not([type=checkbox]):not([type=range]), select, textarea') };
  )JS",
          [reste, vus](Json a) {
            // Recorded before the next call, since the last one judges the complete list.
            vus->push_back(std::move(a));
            tabuler(reste - 1, vus);
          });
}

void etape_tabulations() {
  // Clears the focus and the selection so that the walk does not start from what the previous step
  // left. Releases are counted rather than presses: the focus moves on the press, so it is already
  // in place when the count goes up.
  evaluer(R"JS(
    document.activeElement.blur();
    window.getSelection().removeAllRanges();
    window.__tabs = 0;
    window.__tabs_attendus = 1;
    document.addEventListener('keyup', (e) => { if (e.key === 'Tab') window.__tabs += 1; });
    return true;
  )JS",
          [](Json) { tabuler(nombre_de_tabulations, std::make_shared<Json>(Json::array())); });
}

// Calls the bridge without sort, so the result is the bare value rather than an object with an ok
// key. The reply has to reach the page before the window disappears, or this callback would not
// get its null.
void etape_fermeture() {
  evaluer("return await window.__BRISEL__.shell('fermer');", [](Json r) {
    verifier(r.is_null(), "shell fermer répond null", texte(r));
    // La boucle s'arrête quand la fenêtre est détruite ; sinon l'échéance globale tombe.
  });
}

// Un navigateur par défaut d'essai pour http et https : il écrit l'adresse reçue.
void declarer_un_faux_navigateur() {
  // These two folders take effect only if the XDG variables point to them, so main redirects the
  // folders before calling this function.
  const auto applications = banc.dossier_temporaire / "donnees" / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(banc.dossier_temporaire / "config");
  const auto script = banc.dossier_temporaire / "navigateur.sh";
  // The temporary stream is closed at the end of the statement, so the script is completely
  // written before it is made executable.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \""
                        << (banc.dossier_temporaire / "adresse_ouverte").string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The %u field is replaced by the address, which reaches the script as its first argument.
  std::ofstream(applications / "banc-navigateur.desktop")
      << "[Desktop Entry]\nType=Application\nName=Navigateur du banc\n"
      << "Exec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(banc.dossier_temporaire / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=banc-navigateur.desktop\n"
      << "x-scheme-handler/https=banc-navigateur.desktop\n";
}

}  // namespace

// Prepares the folders, the server and the shell, registers the first wait, then enters the main
// loop, inside which all the steps run. Control comes back here only when the window has been
// closed.
int main(int argc, char** argv) {
  // Options are read in pairs. A last argument without a value is ignored, and an unknown option
  // is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--capture") {
      banc.capture = argv[i + 1];
    } else if (option == "--taille-attendue") {
      // Both numbers must be read: "1280x720" gives 2, while "1280" gives 1 and stops the run.
      if (std::sscanf(argv[i + 1], "%dx%d", &banc.largeur_attendue, &banc.hauteur_attendue) != 2) {
        abandonner("taille attendue illisible");
      }
    }
  }
  if (banc.capture.empty())
    abandonner("usage : banc_fenetre --capture FICHIER.png [--taille-attendue LxH]");

  // Les réglages vont dans un dossier temporaire, jamais dans ceux de l'utilisateur.
  // Les réglages du sélecteur de fichiers restent en mémoire : pas de bus de session ici.
  banc.dossier_temporaire = banc_commun::dossier_temporaire("banc_fenetre_XXXXXX");
  // Must come before the shell is created and before any setting is read, so that every access
  // goes to the temporary folder.
  banc_commun::diriger_les_dossiers(banc.dossier_temporaire);
  declarer_un_faux_navigateur();

  // Declared before the shell and alive until the end of main, because its thread and banc.temoin
  // keep referring to it.
  ServeurTemoin temoin;
  banc.temoin = &temoin;

  auto coquille =
      banc_commun::creer_la_coquille(Configuration::de_construction(), banc.appels.observateur());
  banc.coquille = coquille.get();

  banc_commun::armer_l_echeance_globale(echeance_globale_en_secondes);
  banc_commun::noter_les_chargements(banc.coquille->vue(), banc.page_chargee);
  // Ends the run at once with the cause, instead of letting the wait for the page use up its
  // deadline. The + turns the lambda into the plain function pointer that G_CALLBACK can cast.
  g_signal_connect(
      banc.coquille->vue(), "load-failed",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitLoadEvent, char* adresse, GError* e, gpointer) -> gboolean {
            abandonner(std::string("chargement de ") + adresse + " impossible : " + e->message);
          }),
      nullptr);
  // La page a fini de charger et un de ses modules a déjà appelé le pont.
  attendre(
      [] { return banc.page_chargee && (banc.appels.vu("commande") || banc.appels.vu("shell")); },
      etape_page);

  banc.coquille->executer();
  // Reached only if the loop ended by itself, so recording a success here is enough.
  verifier(true, "fenêtre fermée par le pont, boucle terminée");
  // With an error code, a folder that cannot be deleted does not throw and does not change the
  // outcome.
  std::error_code ignore;
  std::filesystem::remove_all(banc.dossier_temporaire, ignore);
  banc_commun::conclure();
}
