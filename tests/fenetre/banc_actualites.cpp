// Banc d'essai des actualités dans la vraie fenêtre, contre le vrai coeur par le vrai pont,
// sous un serveur X (Xvfb). L'hôte web local sert un document d'actualités à l'adresse que
// porte le fichier de réglages ; le panneau doit le montrer. Puis l'hôte s'arrête et la page
// est rechargée : le panneau doit revenir aux actualités intégrées. Entre les deux, le cadre
// que GTK dessine autour de la fenêtre est lu sur l'écran entier : il doit exister (il porte
// les bords de redimensionnement) et rester sombre. Chaque attente a une échéance.
//
//   banc_actualites --capture FICHIER.png --capture-ecran FICHIER.png
//
// Sort avec 0 quand tout est bon, 1 sinon, après un rapport lisible sur la sortie standard.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "banc_commun.hpp"
#include "coquille/gtk/coquille_gtk.hpp"
#include "hote_local.hpp"
#include "reglages/reglages.hpp"

namespace {

using namespace brisel;
using banc_commun::abandonner;
using banc_commun::aide_js;
using banc_commun::attendre;
using banc_commun::texte;
using banc_commun::verifier;

constexpr unsigned echeance_globale_en_secondes = 90;
// Une attente dans la page : 500 tours de 20 ms au plus.
constexpr int tours_de_page = 500;

// Le document servi : quatre journaux dont trois seulement se montrent, un titre à chevrons
// qui doit rester du texte, des images prises parmi celles de la page.
const Json document_distant = {
    {"a_la_une",
     {{"etiquette", "Essai de la fenêtre"},
      {"titre", "Le siège <b>de</b> Brisel"},
      {"texte", "Les murailles tiennent encore, mais les engins approchent."},
      {"bouton", "Lire les notes"},
      {"lien", "https://brisel.fr/notes"},
      {"image", "mise_a_jour_0_2.jpg"}}},
    {"journaux",
     Json::array({
         {{"titre", "Carnet du bâtisseur"},
          {"texte", "Tours et fossés"},
          {"image", "journal_1.jpg"}},
         {{"titre", "Tournoi de printemps"}, {"texte", "Inscriptions"}, {"image", "journal_2.jpg"}},
         {{"titre", "Chronique des routes"},
          {"texte", "Le col rouvert"},
          {"image", "journal_3.jpg"}},
         {{"titre", "Quatrième, jamais montré"}, {"texte", "—"}, {"image", "journal_1.jpg"}},
     })}};

const Json titres_integres = Json::array({"Sièges", "Routes et bandits", "Le commandement"});
constexpr const char* titre_integre = "Armées en ligne, sièges et bandits";
constexpr const char* chemin_du_document = "/nouvelles/une.json";

struct Banc {
  coquille::CoquilleGtk* coquille = nullptr;
  banc_commun::AppelsVus appels;
  bool page_chargee = false;
  std::filesystem::path capture;
  std::filesystem::path capture_ecran;
  std::filesystem::path dossier_temporaire;
  essai::HoteLocal* hote = nullptr;
  std::string adresse_des_actualites;
};

Banc banc;

void evaluer(const std::string& corps, std::function<void(Json)> suite) {
  banc_commun::evaluer(banc.coquille->vue(), corps, std::move(suite));
}

// Posé au début de chaque document : compte les remplissages de la liste des journaux (un
// remplacement de ses lignes par afficherActualites). Le premier est celui des actualités
// intégrées au démarrage ; le second vient de la fin du chargement distant, réussi ou non.
constexpr const char* compteur_de_remplissages = R"JS(
(() => {
  let remplissages = 0;
  Object.defineProperty(window, '__remplissages', { get: () => remplissages });
  new MutationObserver((lots) => {
    for (const lot of lots) {
      if (lot.target.id === 'journaux' && [...lot.addedNodes].some((n) => n.classList?.contains('journal'))) {
        ++remplissages;
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();
)JS";

// Attend la fin du démarrage de la page et du chargement des actualités, puis rend ce que
// montre le panneau.
constexpr const char* lire_le_panneau = R"JS(
  for (let tours = 0; tours < TOURS; ++tours) {
    if (document.documentElement.dataset.pret === 'oui' && window.__remplissages >= 2) break;
    await new Promise((p) => setTimeout(p, 20));
  }
  const une = document.getElementById('a-la-une');
  const images = [une.querySelector('.a-la-une__image'), ...document.querySelectorAll('#journaux .journal__image')];
  // Les images de la page viennent du contenu embarqué : on les attend, bornées elles aussi.
  const chargee = (i) => !i.hidden && i.getAttribute('src') && i.complete && i.naturalWidth > 0;
  for (let tours = 0; tours < TOURS && !images.every(chargee) && ATTENDRE_IMAGES; ++tours) {
    await new Promise((p) => setTimeout(p, 20));
  }
  const etiquette = une.querySelector('.a-la-une__etiquette');
  const bouton = une.querySelector('.a-la-une__bouton');
  return {
    pret: document.documentElement.dataset.pret ?? null,
    remplissages: window.__remplissages,
    titre: une.querySelector('.a-la-une__titre').textContent,
    titre_sans_balise: une.querySelector('.a-la-une__titre').children.length === 0,
    etiquette: etiquette.hidden ? null : etiquette.textContent,
    bouton: bouton.hidden ? null : bouton.textContent.trim(),
    journaux: [...document.querySelectorAll('#journaux .journal .journal__titre')].map((t) => t.textContent),
    images: images.map((i) => (chargee(i) ? i.getAttribute('src') : null)),
    // De combien les lignes dépassent le bord intérieur droit de la liste (filets, survol).
    depassement: (() => {
      const liste = document.getElementById('journaux');
      const droite = liste.getBoundingClientRect().left + liste.clientLeft + liste.clientWidth;
      return Math.max(0, ...[...liste.querySelectorAll('.journal')].map((j) => j.getBoundingClientRect().right - droite));
    })(),
  };
)JS";

std::string script_du_panneau(bool attendre_les_images) {
  std::string script = lire_le_panneau;
  auto remplacer = [&script](const std::string& mot, const std::string& par) {
    for (auto pos = script.find(mot); pos != std::string::npos;
         pos = script.find(mot, pos + par.size())) {
      script.replace(pos, mot.size(), par);
    }
  };
  remplacer("TOURS", std::to_string(tours_de_page));
  remplacer("ATTENDRE_IMAGES", attendre_les_images ? "true" : "false");
  return script;
}

void etape_cadre();
void etape_repli();
void etape_fermeture();

struct Geometrie {
  GdkRectangle cadre{};   // la fenêtre X entière, cadre compris
  GdkRectangle dedans{};  // la vue, en coordonnées de l'écran
};

Geometrie geometrie() {
  GdkWindow* dehors = gtk_widget_get_window(GTK_WIDGET(banc.coquille->fenetre()));
  Geometrie g;
  gdk_window_get_frame_extents(dehors, &g.cadre);
  int x0 = 0;
  int y0 = 0;
  gdk_window_get_origin(dehors, &x0, &y0);
  GtkAllocation vue{};
  gtk_widget_get_allocation(GTK_WIDGET(banc.coquille->vue()), &vue);
  g.dedans = {x0 + vue.x, y0 + vue.y, vue.width, vue.height};
  return g;
}

// L'écran entier, tel que le serveur X le montre.
std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> lire_l_ecran() {
  gdk_display_sync(gdk_display_get_default());
  GdkWindow* racine = gdk_get_default_root_window();
  GdkPixbuf* ecran = gdk_pixbuf_get_from_window(racine, 0, 0, gdk_window_get_width(racine),
                                                gdk_window_get_height(racine));
  if (!ecran)
    abandonner("lecture de l'écran impossible");
  return {ecran, &g_object_unref};
}

// Le canal le plus clair d'une zone de l'écran, hors d'un rectangle exclu, et où il est.
std::pair<int, std::string> plus_clair(GdkPixbuf* ecran, const GdkRectangle& zone,
                                       const std::optional<GdkRectangle>& exclu) {
  const int largeur = gdk_pixbuf_get_width(ecran);
  const int hauteur = gdk_pixbuf_get_height(ecran);
  const int canaux = gdk_pixbuf_get_n_channels(ecran);
  const int pas = gdk_pixbuf_get_rowstride(ecran);
  const guchar* pixels = gdk_pixbuf_get_pixels(ecran);
  int clarte_max = 0;
  std::string ou;
  for (int y = std::max(zone.y, 0); y < std::min(zone.y + zone.height, hauteur); ++y) {
    for (int x = std::max(zone.x, 0); x < std::min(zone.x + zone.width, largeur); ++x) {
      if (exclu && x >= exclu->x && x < exclu->x + exclu->width && y >= exclu->y &&
          y < exclu->y + exclu->height) {
        continue;
      }
      const guchar* p = pixels + y * pas + x * canaux;
      const int clarte = std::max({p[0], p[1], p[2]});
      if (clarte > clarte_max) {
        clarte_max = clarte;
        ou = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return {clarte_max, ou};
}

// Le cadre de la fenêtre, lu sur l'écran entier : la bande entre le bord extérieur de la
// fenêtre X et la vue. Sans compositeur (Xvfb), GTK y met les bords de redimensionnement.
// On attend d'abord que la page soit à l'écran (ses textes dorés), pour une capture parlante.
void etape_cadre() {
  // L'écran suit la vue avec retard : on attend que la vue y soit claire par endroits et
  // identique sur dix lectures de suite.
  auto empreinte = std::make_shared<std::string>();
  auto stables = std::make_shared<int>(0);
  banc_commun::attendre_au_plus(
      [empreinte, stables] {
        const auto ecran = lire_l_ecran();
        const GdkRectangle vue = geometrie().dedans;
        if (plus_clair(ecran.get(), vue, std::nullopt).first <= 100)
          return false;
        GdkPixbuf* zone =
            gdk_pixbuf_new_subpixbuf(ecran.get(), vue.x, vue.y, vue.width, vue.height);
        // La zone garde le pas de l'écran : sa dernière ligne s'arrête à sa largeur.
        const auto octets = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(zone)) *
                                static_cast<std::size_t>(vue.height - 1) +
                            static_cast<std::size_t>(vue.width * gdk_pixbuf_get_n_channels(zone));
        std::string nouvelle(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(zone)), octets);
        g_object_unref(zone);
        *stables = nouvelle == *empreinte ? *stables + 1 : 0;
        *empreinte = std::move(nouvelle);
        return *stables >= 10;
      },
      500,
      [](bool page_visible) {
        verifier(page_visible, "la page est dessinée à l'écran, et stable");
        const Geometrie g = geometrie();
        const auto ecran = lire_l_ecran();
        GError* erreur = nullptr;
        const bool ecrit =
            gdk_pixbuf_save(ecran.get(), banc.capture_ecran.c_str(), "png", &erreur, nullptr);
        if (erreur)
          g_error_free(erreur);
        verifier(ecrit, "capture de l'écran entier écrite : " + banc.capture_ecran.string());

        const int gauche = g.dedans.x - g.cadre.x;
        const int haut = g.dedans.y - g.cadre.y;
        const int droite = g.cadre.x + g.cadre.width - (g.dedans.x + g.dedans.width);
        const int bas = g.cadre.y + g.cadre.height - (g.dedans.y + g.dedans.height);
        const std::string largeurs = "gauche " + std::to_string(gauche) + ", haut " +
                                     std::to_string(haut) + ", droite " + std::to_string(droite) +
                                     ", bas " + std::to_string(bas);
        verifier(gauche > 0 && haut > 0 && droite > 0 && bas > 0,
                 "un cadre entoure la vue de tous côtés (bords de redimensionnement)", largeurs);
        // Le fond de la page est #0e0b09 ; le liseré clair du thème dépasse largement 40.
        const auto [clarte, ou] = plus_clair(ecran.get(), g.cadre, g.dedans);
        verifier(
            clarte <= 40, "le cadre reste sombre, sans liseré clair",
            "canal le plus clair " + std::to_string(clarte) + " en " + ou + " (" + largeurs + ")");
        etape_repli();
      });
}

void etape_distantes() {
  evaluer(script_du_panneau(true), [](Json r) {
    verifier(r["pret"] == "oui" && r["remplissages"] == 2,
             "démarrage fini, panneau rempli deux fois (intégré puis distant)", texte(r));
    const Json& une = document_distant["a_la_une"];
    verifier(r["titre"] == une["titre"] && r["titre_sans_balise"] == true,
             "à la une : le titre distant, chevrons montrés tels quels", texte(r["titre"]));
    verifier(r["etiquette"] == une["etiquette"] && r["bouton"] == une["bouton"],
             "à la une : étiquette et bouton du document distant",
             texte(r["etiquette"]) + " " + texte(r["bouton"]));
    Json trois = Json::array();
    for (int i = 0; i < 3; ++i)
      trois.push_back(document_distant["journaux"][i]["titre"]);
    verifier(r["journaux"] == trois, "journaux : les trois premiers du document distant",
             texte(r["journaux"]));
    verifier(
        r["images"] == Json::array({"actualites/mise_a_jour_0_2.jpg", "actualites/journal_1.jpg",
                                    "actualites/journal_2.jpg", "actualites/journal_3.jpg"}),
        "images nommées prises parmi celles de la page, et chargées", texte(r["images"]));
    verifier(r["depassement"].is_number() && r["depassement"].get<double>() <= 0.5,
             "journaux : les lignes restent dans le cadre de la liste", texte(r["depassement"]));
    verifier(banc.appels.vu("commande", "actualites_distantes"),
             "la page a appelé actualites_distantes par le pont");
    std::vector<std::string> demandes;
    try {
      demandes = banc.hote->journal();
    } catch (const std::exception& e) {
      abandonner(std::string("journal de l'hôte illisible : ") + e.what());
    }
    verifier(std::ranges::count(demandes, std::string(chemin_du_document)) == 1,
             "l'hôte a servi une fois l'adresse du fichier de réglages", texte(Json(demandes)));
    banc_commun::capturer_ou_abandonner(banc.coquille->vue(), banc.capture,
                                        "capture des actualités distantes écrite", etape_cadre);
  });
}

// L'hôte arrêté, la page rechargée : le chargement distant échoue et le panneau garde les
// actualités intégrées.
void etape_repli() {
  banc.hote->arreter();
  banc.appels.liste.clear();
  banc.page_chargee = false;
  webkit_web_view_reload(banc.coquille->vue());
  attendre([] { return banc.page_chargee && banc.appels.vu("commande", "actualites_distantes"); },
           [] {
             evaluer(script_du_panneau(false), [](Json r) {
               verifier(r["pret"] == "oui" && r["remplissages"] == 2,
                        "après rechargement, panneau rempli deux fois (intégré, puis repli)",
                        texte(r));
               verifier(r["titre"] == titre_integre && r["journaux"] == titres_integres,
                        "hôte arrêté : les actualités intégrées restent",
                        texte(r["titre"]) + " " + texte(r["journaux"]));
               evaluer(std::string(aide_js) +
                           "return await sort(pont.commande('actualites_distantes', { url: " +
                           texte(Json(banc.adresse_des_actualites)) + " }));",
                       [](Json sort) {
                         verifier(sort.contains("rejet") && sort["rejet"].is_string(),
                                  "le coeur rejette bien l'appel vers l'hôte arrêté (texte)",
                                  texte(sort));
                         etape_fermeture();
                       });
             });
           });
}

void etape_fermeture() {
  evaluer("return await window.__BRISEL__.shell('fermer');",
          [](Json r) { verifier(r.is_null(), "shell fermer répond null", texte(r)); });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--capture")
      banc.capture = argv[i + 1];
    else if (option == "--capture-ecran")
      banc.capture_ecran = argv[i + 1];
  }
  if (banc.capture.empty() || banc.capture_ecran.empty())
    abandonner("usage : banc_actualites --capture FICHIER.png --capture-ecran FICHIER.png");

  // Réglages et site servi dans un dossier temporaire, jamais chez l'utilisateur.
  banc.dossier_temporaire = banc_commun::dossier_temporaire("banc_actualites_XXXXXX");
  banc_commun::diriger_les_dossiers(banc.dossier_temporaire);

  const auto site = banc.dossier_temporaire / "site";
  std::filesystem::create_directories(site / "nouvelles");
  std::ofstream(site / "nouvelles" / "une.json") << json::ecrire_compact(document_distant);

  std::optional<essai::HoteLocal> hote;
  banc.hote = &banc_commun::demarrer(hote, "hôte local", site);
  // Le coeur fait confiance à l'autorité de l'hôte ; l'adresse des actualités n'est pas celle
  // par défaut (qui répondrait 404), pour que seul le fichier de réglages y mène.
  const Configuration configuration = hote->configuration();
  banc.adresse_des_actualites = hote->url(chemin_du_document);
  Reglages reglages = reglages_par_defaut(configuration);
  reglages.dossier_du_jeu = (banc.dossier_temporaire / "jeu").string();
  reglages.url_des_actualites = banc.adresse_des_actualites;
  const auto chemin = chemin_des_reglages();
  if (!chemin || !ecrire_reglages(*chemin, reglages))
    abandonner("fichier de réglages impossible à écrire");

  auto coquille = banc_commun::creer_la_coquille(configuration, banc.appels.observateur());
  banc.coquille = coquille.get();

  WebKitUserScript* compteur =
      webkit_user_script_new(compteur_de_remplissages, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(
      webkit_web_view_get_user_content_manager(banc.coquille->vue()), compteur);
  webkit_user_script_unref(compteur);

  banc_commun::armer_l_echeance_globale(echeance_globale_en_secondes);
  banc_commun::noter_les_chargements(banc.coquille->vue(), banc.page_chargee);
  // La page chargée et un premier dessin fait : son démarrage a appelé le pont.
  attendre([] { return banc.page_chargee && banc.appels.vu("commande", "actualites_distantes"); },
           etape_distantes);

  // La boucle s'arrête quand le pont ferme la fenêtre ; sinon l'échéance globale tombe.
  banc.coquille->executer();
  hote.reset();
  std::error_code ignore;
  std::filesystem::remove_all(banc.dossier_temporaire, ignore);
  banc_commun::conclure();
}
