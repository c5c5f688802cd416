#include "coquille/gtk/coquille_gtk.hpp"

#include <algorithm>

#include <libsoup/soup.h>

#include <utility>

#include "commandes/identite.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/gtk/rendu.hpp"
#include "coquille/origine.hpp"
#include "plateforme/navigateur.hpp"

namespace brisel::coquille {
namespace {

// Fond de la page, montré avant le premier dessin pour éviter un éclair blanc.
constexpr GdkRGBA fond_de_la_page{14 / 255.0, 11 / 255.0, 9 / 255.0, 1.0};

// Sans compositeur, GTK donne à la fenêtre la classe « solid-csd » et entoure la page d'un cadre
// clair de 5 pixels qui porte les bords de redimensionnement. On le teint comme le fond de la
// page : mêmes largeurs (les bords restent), plus de liseré ni d'ombre intérieure. Avec un
// compositeur la classe disparaît et GTK garde son ombre ; la règle suit GTK quand le
// compositeur arrive ou s'en va, mieux qu'un seul gdk_screen_is_composited au démarrage.
constexpr const char* style_de_la_fenetre = R"CSS(
window.principale { background-color: #0e0b09; }
window.principale.solid-csd decoration {
  background-color: #0e0b09;
  border-color: #0e0b09;
  border-radius: 0;
  box-shadow: none;
}
)CSS";

void teindre_le_cadre(GtkWindow* fenetre) {
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, style_de_la_fenetre, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(fenetre)),
                                            GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(fenetre)), fenetre::libelle);
}

// Le monde de scripts isolé où vit seul le gestionnaire de messages « brisel ». WebKitGTK ne dit
// pas de quel cadre vient un message ; or un gestionnaire du monde de la page serait à la portée
// de tout cadre, d'une autre origine compris. Celui-ci n'existe que dans ce monde, où rien
// d'autre que le relais ci-dessous ne tourne, et le relais n'est posé que dans le cadre
// principal.
constexpr const char* monde_du_pont = "brisel-pont";

// Le relais, dans le monde isolé du cadre principal : il ne transmet que les demandes postées
// par le cadre principal lui-même, à l'origine de la page ; un autre cadre (`source`) ou une
// autre origine est ignoré. Les réponses reviennent par la même fenêtre.
constexpr const char* relais_webkit = R"JS((() => {
  'use strict';
  const gestionnaire = window.webkit.messageHandlers.brisel;
  const poster = gestionnaire.postMessage.bind(gestionnaire);
  const repondre = window.postMessage.bind(window);
  const moi = window;
  const origine = location.origin;
  window.addEventListener('message', (e) => {
    if (e.source !== moi || e.origin !== origine) return;
    const d = e.data;
    if (!d || typeof d !== 'object' || typeof d.brisel_demande !== 'number' ||
        typeof d.texte !== 'string') return;
    const numero = d.brisel_demande;
    poster(d.texte).then(
      (texte) => repondre({ brisel_reponse: numero, texte }, '*'),
      (erreur) => repondre({ brisel_reponse: numero, erreur: String(erreur) }, '*'));
  });
})();)JS";

// Le transport du pont dans WebKitGTK, dans le monde de la page : chaque demande, numérotée, est
// postée à la fenêtre pour le relais, et sa promesse tenue par la réponse de même numéro venue
// de la fenêtre elle-même.
constexpr const char* transport_webkit = R"JS((() => {
    const moi = window;
    const envoyer = window.postMessage.bind(window);
    const attente = new Map();
    let dernier = 0;
    window.addEventListener('message', (e) => {
      const d = e.data;
      if (e.source !== moi || !d || typeof d !== 'object' || typeof d.brisel_reponse !== 'number')
        return;
      const promesse = attente.get(d.brisel_reponse);
      if (!promesse) return;
      attente.delete(d.brisel_reponse);
      if (typeof d.texte === 'string') promesse.tenir(d.texte);
      else promesse.rompre(d.erreur);
    });
    return (texte) => new Promise((tenir, rompre) => {
      const numero = ++dernier;
      attente.set(numero, { tenir, rompre });
      envoyer({ brisel_demande: numero, texte }, location.origin === 'null' ? '*' : location.origin);
    });
  })())JS";

// Une réponse due à la page. Garde le contexte JavaScript de l'appel, où la réponse est faite.
class ReponseWebKit {
 public:
  ReponseWebKit(WebKitScriptMessageReply* r, JSCContext* c)
      : m_reponse(webkit_script_message_reply_ref(r)), m_contexte(JSC_CONTEXT(g_object_ref(c))) {}
  ReponseWebKit(const ReponseWebKit&) = delete;
  ReponseWebKit& operator=(const ReponseWebKit&) = delete;
  ~ReponseWebKit() {
    webkit_script_message_reply_unref(m_reponse);
    g_object_unref(m_contexte);
  }

  void envoyer(const std::string& texte) const {
    JSCValue* valeur = jsc_value_new_string(m_contexte, texte.c_str());
    webkit_script_message_reply_return_value(m_reponse, valeur);
    g_object_unref(valeur);
  }

 private:
  WebKitScriptMessageReply* m_reponse;
  JSCContext* m_contexte;
};

}  // namespace

CoquilleGtk::CoquilleGtk(Configuration configuration, Executeur executeur, Observateur observateur)
    : Coquille(std::move(configuration), std::move(executeur), std::move(observateur)) {}

std::expected<std::unique_ptr<CoquilleGtk>, std::string> CoquilleGtk::creer(
    Configuration configuration, Executeur executeur, Observateur observateur) {
  // Aucune option de la ligne de commande n'est lue : le launcher n'en a pas.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("aucun affichage graphique n'est disponible");
  }
  g_set_prgname(identite::paquet);
  g_set_application_name(identite::produit);
  std::unique_ptr<CoquilleGtk> coquille(
      new CoquilleGtk(std::move(configuration), std::move(executeur), std::move(observateur)));
  coquille->construire();
  if (!coquille->m_fenetre || !coquille->m_vue) {
    return std::unexpected("la fenêtre ou la vue web n'a pas pu être créée");
  }
  return coquille;
}

std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(Configuration configuration,
                                                                     Executeur executeur,
                                                                     Observateur observateur) {
  auto coquille =
      CoquilleGtk::creer(std::move(configuration), std::move(executeur), std::move(observateur));
  if (!coquille)
    return std::unexpected(std::move(coquille.error()));
  return std::unique_ptr<Coquille>(std::move(*coquille));
}

// La mémoire d'une seule page locale : au-delà de la limite, le processus web et le processus
// réseau vident leurs caches (images décodées, polices, code compilé) plutôt que de grossir.
// La page tient sous cette limite ; seul un contenu distant (actualités) peut l'approcher.
constexpr guint limite_memoire_mio = 160;

WebKitMemoryPressureSettings* reglages_de_memoire() {
  WebKitMemoryPressureSettings* memoire = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memoire, limite_memoire_mio);
  // Seuils en fraction de la limite : d'abord les caches, puis tout ce qui se libère. Le seuil
  // strict d'abord : WebKit refuse un seuil prudent qui ne serait pas sous le strict en place.
  webkit_memory_pressure_settings_set_strict_threshold(memoire, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(memoire, 0.5);
  return memoire;
}

void CoquilleGtk::construire() {
  // Le processus réseau lit ses réglages de mémoire à son lancement, avant tout contexte.
  WebKitMemoryPressureSettings* memoire = reglages_de_memoire();
  webkit_website_data_manager_set_memory_pressure_settings(memoire);
  // Un contexte éphémère : la page ne garde rien sur le disque, le coeur tient les réglages.
  WebKitWebsiteDataManager* donnees = webkit_website_data_manager_new_ephemeral();
  auto* contexte =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", donnees,
                                      "memory-pressure-settings", memoire, nullptr));
  g_object_unref(donnees);
  webkit_memory_pressure_settings_free(memoire);
  // Une seule page, servie de la mémoire du programme : aucun cache de pages ni de ressources
  // n'y gagne rien.
  webkit_web_context_set_cache_model(contexte, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  enregistrer_le_schema(contexte);

  WebKitSettings* reglages = webkit_settings_new();
  g_object_set(reglages, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE,
               "enable-back-forward-navigation-gestures", FALSE,
               "media-playback-requires-user-gesture", FALSE, "enable-page-cache", FALSE, nullptr);
  // Sans processeur graphique, la composition peint chaque calque puis les compose, deux fois
  // sur le processeur : la page se dessine plus vite et tient moins de mémoire sans elle. Les
  // variables de WebKitGTK (WEBKIT_FORCE_COMPOSITING_MODE…) gardent le dernier mot.
  if (rendu_opengl() == RenduOpenGL::logiciel) {
    webkit_settings_set_hardware_acceleration_policy(reglages,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // L'ambiance sonore démarre avec la page, sans geste de l'utilisateur.
  WebKitWebsitePolicies* politiques =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* contenu = webkit_user_content_manager_new();

  m_vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "settings",
                                       reglages, "user-content-manager", contenu,
                                       "website-policies", politiques, nullptr));
  g_object_unref(politiques);
  g_object_unref(reglages);
  g_object_unref(contexte);
  if (!m_vue)
    return;
  webkit_web_view_set_background_color(m_vue, &fond_de_la_page);
  gtk_widget_set_size_request(GTK_WIDGET(m_vue), fenetre::largeur_minimale,
                              fenetre::hauteur_minimale);

  m_fenetre = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(m_fenetre, identite::produit);
  gtk_window_set_role(m_fenetre, fenetre::libelle);
  gtk_window_set_default_size(m_fenetre, fenetre::largeur_initiale, fenetre::hauteur_initiale);
  gtk_window_set_position(m_fenetre, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(m_fenetre, TRUE);
  // Une barre de titre vide et cachée : GTK dessine alors lui-même le cadre, sans barre du
  // système, avec l'ombre et les bords qui redimensionnent ; la page dessine sa barre.
  GtkWidget* barre = gtk_fixed_new();
  gtk_widget_set_no_show_all(barre, TRUE);
  gtk_window_set_titlebar(m_fenetre, barre);
  gtk_container_add(GTK_CONTAINER(m_fenetre), GTK_WIDGET(m_vue));
  teindre_le_cadre(m_fenetre);
  // Le fond de la fenêtre tenu par le serveur d'affichage : la toute première image, avant que
  // GTK ou la vue web n'aient rien peint, a déjà la couleur de la page, jamais du noir ni du
  // blanc. GTK 3 n'a que cette fonction, dépréciée, pour le dire au serveur.
  g_signal_connect(m_fenetre, "realize", G_CALLBACK(+[](GtkWidget* fenetre, gpointer) {
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     gdk_window_set_background_rgba(gtk_widget_get_window(fenetre),
                                                    &fond_de_la_page);
                     G_GNUC_END_IGNORE_DEPRECATIONS
                   }),
                   nullptr);

  brancher_le_pont(contenu);
  relier_les_signaux();
  ajuster_au_moniteur();

  charger_la_page_impl();
  gtk_widget_show_all(GTK_WIDGET(m_fenetre));
  gtk_widget_grab_focus(GTK_WIDGET(m_vue));
}

// Le crochet de démarrage. Il tourne avant la première apparition de la fenêtre, sur le
// moniteur où GTK la centrera (celui du pointeur), pour qu'elle n'apparaisse pas grande puis
// réduite. Tout échec laisse la fenêtre à sa taille de création.
void CoquilleGtk::ajuster_au_moniteur() {
  GdkDisplay* affichage = gtk_widget_get_display(GTK_WIDGET(m_fenetre));
  GdkMonitor* moniteur = nullptr;
  GdkSeat* siege = affichage ? gdk_display_get_default_seat(affichage) : nullptr;
  GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
  if (pointeur) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointeur, nullptr, &x, &y);
    moniteur = gdk_display_get_monitor_at_point(affichage, x, y);
  }
  if (!moniteur && affichage)
    moniteur = gdk_display_get_primary_monitor(affichage);
  if (!moniteur && affichage && gdk_display_get_n_monitors(affichage) > 0) {
    moniteur = gdk_display_get_monitor(affichage, 0);
  }
  if (!moniteur)
    return;
  GdkRectangle geometrie{};
  gdk_monitor_get_geometry(moniteur, &geometrie);
  const int echelle = gdk_monitor_get_scale_factor(moniteur);
  // La zone de travail : le moniteur sans les panneaux du bureau. Ni la fenêtre ni son minimum
  // ne la dépassent, sans quoi le bas de la page (la garde de « Jouer ») sortirait de l'écran.
  GdkRectangle zone{};
  gdk_monitor_get_workarea(moniteur, &zone);
  const fenetre::Taille travail{zone.width, zone.height};
  const fenetre::Taille minimum = fenetre::minimum_dans_la_zone(travail);
  gtk_widget_set_size_request(GTK_WIDGET(m_vue), minimum.largeur, minimum.hauteur);
  // GTK donne la géométrie en pixels logiques ; le calcul part des pixels physiques.
  const auto taille = fenetre::ajuster_au_moniteur({static_cast<double>(geometrie.width) * echelle,
                                                    static_cast<double>(geometrie.height) * echelle,
                                                    static_cast<double>(echelle)});
  const fenetre::Taille retenue = fenetre::borner_a_la_zone(
      taille.value_or(fenetre::Taille{fenetre::largeur_initiale, fenetre::hauteur_initiale}),
      travail);
  gtk_window_set_default_size(m_fenetre, retenue.largeur, retenue.hauteur);
}

// Une fois la fenêtre montrée, ses bords invisibles (les poignées du cadre que GTK dessine)
// sont connus : la fenêtre et son minimum cèdent encore de leur largeur, et la fenêtre revient
// dans la zone de travail si le gestionnaire de fenêtres l'a posée en partie au-dehors.
void CoquilleGtk::tenir_dans_la_zone_de_travail() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_fenetre));
  if (!gdk || gtk_window_is_maximized(m_fenetre))
    return;
  GdkMonitor* moniteur = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!moniteur)
    return;
  GdkRectangle zone{};
  gdk_monitor_get_workarea(moniteur, &zone);
  GdkRectangle cadre{};
  gdk_window_get_frame_extents(gdk, &cadre);
  int largeur = 0;
  int hauteur = 0;
  gtk_window_get_size(m_fenetre, &largeur, &hauteur);
  const int bord_l = std::max(0, cadre.width - largeur);
  const int bord_h = std::max(0, cadre.height - hauteur);
  const fenetre::Taille travail{zone.width - bord_l, zone.height - bord_h};
  const fenetre::Taille minimum = fenetre::minimum_dans_la_zone(travail);
  gtk_widget_set_size_request(GTK_WIDGET(m_vue), minimum.largeur, minimum.hauteur);
  const fenetre::Taille retenue = fenetre::borner_a_la_zone({largeur, hauteur}, travail);
  if (retenue != fenetre::Taille{largeur, hauteur})
    gtk_window_resize(m_fenetre, retenue.largeur, retenue.hauteur);
  const int l = retenue.largeur + bord_l;
  const int h = retenue.hauteur + bord_h;
  const int x = std::clamp(cadre.x, zone.x, std::max(zone.x, zone.x + zone.width - l));
  const int y = std::clamp(cadre.y, zone.y, std::max(zone.y, zone.y + zone.height - h));
  if (x != cadre.x || y != cadre.y)
    gdk_window_move(gdk, x, y);
}

// Le script du pont au début du document du cadre principal, son relais dans le monde isolé, et
// le gestionnaire de messages à réponse de ce seul monde.
void CoquilleGtk::brancher_le_pont(WebKitUserContentManager* contenu) {
  const std::string script = script_du_pont(transport_webkit);
  WebKitUserScript* injecte =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenu, injecte);
  webkit_user_script_unref(injecte);
  WebKitUserScript* relais = webkit_user_script_new_for_world(
      relais_webkit, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde_du_pont, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenu, relais);
  webkit_user_script_unref(relais);
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "brisel",
                                                                         monde_du_pont);
  g_signal_connect(
      contenu, "script-message-with-reply-received::brisel",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* r,
                     gpointer moi) -> gboolean {
        auto* c = static_cast<CoquilleGtk*>(moi);
        auto reponse = std::make_shared<ReponseWebKit>(r, jsc_value_get_context(valeur));
        const char* adresse = c->m_vue ? webkit_web_view_get_uri(c->m_vue) : nullptr;
        std::optional<std::string> texte;
        if (jsc_value_is_string(valeur)) {
          char* brut = jsc_value_to_string(valeur);
          texte = brut ? brut : "";
          g_free(brut);
        }
        c->recevoir(adresse ? adresse : "", texte,
                    [reponse](const std::string& enveloppe) { reponse->envoyer(enveloppe); });
        return TRUE;  // la réponse peut venir plus tard
      }),
      this);
}

// Le schéma de l'origine, déclaré sûr (les modules ES s'y chargent), servi par la coquille.
void CoquilleGtk::enregistrer_le_schema(WebKitWebContext* contexte) {
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(contexte), schema);
  webkit_web_context_register_uri_scheme(
      contexte, schema,
      +[](WebKitURISchemeRequest* requete, gpointer moi) {
        const char* adresse = webkit_uri_scheme_request_get_uri(requete);
        ReponseDeContenu servie = static_cast<CoquilleGtk*>(moi)->servir(adresse ? adresse : "");
        // Le corps passe à GLib sans copie : les octets vivent autant que le GBytes.
        auto* corps = new std::string(std::move(servie.corps));
        GBytes* octets = g_bytes_new_with_free_func(
            corps->data(), corps->size(),
            [](gpointer donnees) { delete static_cast<std::string*>(donnees); }, corps);
        GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
        WebKitURISchemeResponse* reponse =
            webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(octets)));
        webkit_uri_scheme_response_set_status(reponse, static_cast<guint>(servie.statut),
                                              std::string(servie.raison).c_str());
        webkit_uri_scheme_response_set_content_type(reponse, std::string(servie.type).c_str());
        SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const EnTete& entete : servie.en_tetes) {
          soup_message_headers_append(entetes, std::string(entete.nom).c_str(),
                                      entete.valeur.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(reponse, entetes);  // prend les en-têtes
        webkit_uri_scheme_request_finish_with_response(requete, reponse);
        g_object_unref(reponse);
        g_object_unref(flux);
        g_bytes_unref(octets);
      },
      this, nullptr);
}

void CoquilleGtk::relier_les_signaux() {
  g_signal_connect(m_fenetre, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);

  g_signal_connect(m_fenetre, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer moi) -> gboolean {
                     static_cast<CoquilleGtk*>(moi)->tenir_dans_la_zone_de_travail();
                     return FALSE;
                   }),
                   this);

  // Redimensionné, agrandi ou rendu : la page recalcule son échelle.
  g_signal_connect(m_fenetre, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer moi) -> gboolean {
                     auto* c = static_cast<CoquilleGtk*>(moi);
                     if (e->width != c->m_largeur || e->height != c->m_hauteur) {
                       c->m_largeur = e->width;
                       c->m_hauteur = e->height;
                       c->signaler_redimensionnement();
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_fenetre, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer moi) -> gboolean {
                     constexpr auto etats = GDK_WINDOW_STATE_MAXIMIZED |
                                            GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
                     if (e->changed_mask & etats)
                       static_cast<CoquilleGtk*>(moi)->signaler_redimensionnement();
                     return FALSE;
                   }),
                   this);

  // Le dernier appui sur la vue, d'où part un déplacement demandé par la page.
  g_signal_connect(m_vue, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer moi) -> gboolean {
                     if (e->type == GDK_BUTTON_PRESS) {
                       auto* c = static_cast<CoquilleGtk*>(moi);
                       c->m_dernier_appui = *e;
                       c->m_bouton_enfonce = true;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_vue, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer moi) -> gboolean {
                     static_cast<CoquilleGtk*>(moi)->m_bouton_enfonce = false;
                     return FALSE;
                   }),
                   this);

  // La vue reste sur l'origine du launcher : pas d'autre page, pas de nouvelle fenêtre.
  g_signal_connect(m_vue, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer moi) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                       return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* adresse =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const bool nouvelle_fenetre =
                         type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
                     if (static_cast<CoquilleGtk*>(moi)->accepter_la_navigation(
                             adresse ? adresse : "", nouvelle_fenetre)) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_vue, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // Pas de menu contextuel : ni « recharger » ni « inspecter » dans le launcher.
  g_signal_connect(m_vue, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  g_signal_connect(m_vue, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent evenement, gpointer moi) {
                     if (evenement == WEBKIT_LOAD_FINISHED)
                       static_cast<CoquilleGtk*>(moi)->noter_la_page_chargee();
                   }),
                   this);
  g_signal_connect(
      m_vue, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason raison, gpointer moi) {
        static_cast<CoquilleGtk*>(moi)->noter_la_chute_de_la_page(
            raison == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire épuisée"
                                                               : "arrêt inattendu");
      }),
      this);
}

void CoquilleGtk::executer_impl() {
  gtk_main();
}

void CoquilleGtk::reveiller_impl() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer moi) -> gboolean {
        static_cast<CoquilleGtk*>(moi)->vider_la_file();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void CoquilleGtk::executer_script_impl(const std::string& script) {
  if (!m_vue)
    return;
  webkit_web_view_evaluate_javascript(m_vue, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void CoquilleGtk::charger_la_page_impl() {
  webkit_web_view_load_uri(m_vue, adresse_de_la_page);
}

void CoquilleGtk::minimiser_impl() {
  gtk_window_iconify(m_fenetre);
}

void CoquilleGtk::agrandir_impl() {
  gtk_window_maximize(m_fenetre);
}

void CoquilleGtk::restaurer_impl() {
  gtk_window_unmaximize(m_fenetre);
}

bool CoquilleGtk::est_agrandie_impl() const {
  return gtk_window_is_maximized(m_fenetre) != 0;
}

void CoquilleGtk::fermer_impl() {
  gtk_window_close(m_fenetre);
}

void CoquilleGtk::commencer_deplacement_impl() {
  if (!m_bouton_enfonce)
    return;
  gtk_window_begin_move_drag(m_fenetre, static_cast<gint>(m_dernier_appui.button),
                             static_cast<gint>(m_dernier_appui.x_root),
                             static_cast<gint>(m_dernier_appui.y_root), m_dernier_appui.time);
}

void CoquilleGtk::choisir_dossier_impl(const std::string& titre,
                                       const std::filesystem::path& depart,
                                       std::function<void(ChoixDeDossier)> fini) {
  GtkFileChooserNative* dialogue = gtk_file_chooser_native_new(
      titre.c_str(), m_fenetre, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choisir", "Annuler");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogue), TRUE);
  // Sans dossier de départ, GTK ouvre « Récents » : le dossier du jeu, ou le dossier personnel.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialogue),
                                      depart.empty() ? g_get_home_dir() : depart.c_str());
  auto sur_reponse = +[](GtkNativeDialog* d, gint code, gpointer donnees) {
    std::unique_ptr<std::function<void(ChoixDeDossier)>> fini(
        static_cast<std::function<void(ChoixDeDossier)>*>(donnees));
    ChoixDeDossier choix{std::nullopt};
    if (code == GTK_RESPONSE_ACCEPT) {
      char* nom = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      char* utf8 = nom ? g_filename_to_utf8(nom, -1, nullptr, nullptr, nullptr) : nullptr;
      if (utf8) {
        choix = std::string(utf8);
      } else {
        choix = std::unexpected("le dossier choisi n'a pas de chemin local lisible");
      }
      g_free(utf8);
      g_free(nom);
    }
    g_object_unref(d);
    (*fini)(std::move(choix));
  };
  g_signal_connect(dialogue, "response", G_CALLBACK(sur_reponse),
                   new std::function<void(ChoixDeDossier)>(std::move(fini)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogue));
}

std::expected<void, std::string> CoquilleGtk::ouvrir_adresse_impl(const std::string& adresse) {
  // Le même service que le launcher sans fenêtre : le navigateur par défaut du bureau.
  return plateforme::ouvrir_dans_le_navigateur(adresse);
}

}  // namespace brisel::coquille
