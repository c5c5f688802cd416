#include "coquille/gtk/coquille.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "application/index_des_commandes.hpp"
#include "coquille/gtk/schema.hpp"
#include "lib/fenetre.hpp"
#include "lib/identite.hpp"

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

[[noreturn]] void echouer(std::string_view cause) {
  std::cerr << echec_du_demarrage << " : " << cause << std::endl;
  std::_Exit(code_d_echec_du_demarrage);
}

}  // namespace

Coquille::Coquille(Configuration configuration, Observateur observateur)
    : m_pont(m_boucle, std::move(observateur)),
      m_surface(Contexte{std::move(configuration), &m_pont}, m_boucle, index_des_commandes()) {}

std::expected<std::unique_ptr<Coquille>, std::string> Coquille::creer(Configuration configuration,
                                                                      Observateur observateur) {
  // Aucune option de la ligne de commande n'est lue : le launcher n'en a pas.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("aucun affichage graphique n'est disponible");
  }
  g_set_prgname(identite::paquet);
  g_set_application_name(identite::produit);
  std::unique_ptr<Coquille> coquille(new Coquille(configuration, std::move(observateur)));
  coquille->construire(configuration);
  if (!coquille->m_fenetre || !coquille->m_vue) {
    return std::unexpected("la fenêtre ou la vue web n'a pas pu être créée");
  }
  return coquille;
}

void Coquille::construire(const Configuration& configuration) {
  // Un contexte éphémère : la page ne garde rien sur le disque, le coeur tient les réglages.
  WebKitWebContext* contexte = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(contexte, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  enregistrer_le_schema(contexte, politique_de_securite(configuration.hote));

  WebKitSettings* reglages = webkit_settings_new();
  g_object_set(reglages, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE,
               "enable-back-forward-navigation-gestures", FALSE,
               "media-playback-requires-user-gesture", FALSE, nullptr);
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

  m_pont.brancher(m_surface, m_fenetre, m_vue, contenu);
  relier_les_signaux();
  ajuster_au_moniteur();

  webkit_web_view_load_uri(m_vue, adresse_de_la_page);
  gtk_widget_show_all(GTK_WIDGET(m_fenetre));
  gtk_widget_grab_focus(GTK_WIDGET(m_vue));
}

// Le crochet de démarrage. Il tourne avant la première apparition de la fenêtre, sur le
// moniteur où GTK la centrera (celui du pointeur), pour qu'elle n'apparaisse pas grande puis
// réduite. Tout échec laisse la fenêtre à sa taille de création.
void Coquille::ajuster_au_moniteur() {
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
  // GTK donne la géométrie en pixels logiques ; le calcul part des pixels physiques.
  const auto taille = fenetre::ajuster_au_moniteur({static_cast<double>(geometrie.width) * echelle,
                                                    static_cast<double>(geometrie.height) * echelle,
                                                    static_cast<double>(echelle)});
  if (taille)
    gtk_window_set_default_size(m_fenetre, taille->largeur, taille->hauteur);
}

void Coquille::relier_les_signaux() {
  g_signal_connect(m_fenetre, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);

  // Redimensionné, agrandi ou rendu : la page recalcule son échelle.
  g_signal_connect(m_fenetre, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer moi) -> gboolean {
                     auto* c = static_cast<Coquille*>(moi);
                     if (e->width != c->m_largeur || e->height != c->m_hauteur) {
                       c->m_largeur = e->width;
                       c->m_hauteur = e->height;
                       c->m_pont.signaler_redimensionnement();
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_fenetre, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer moi) -> gboolean {
                     constexpr auto etats = GDK_WINDOW_STATE_MAXIMIZED |
                                            GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
                     if (e->changed_mask & etats) {
                       static_cast<Coquille*>(moi)->m_pont.signaler_redimensionnement();
                     }
                     return FALSE;
                   }),
                   this);

  // Le dernier appui sur la vue, d'où part un déplacement demandé par la page.
  g_signal_connect(m_vue, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer moi) -> gboolean {
                     if (e->type == GDK_BUTTON_PRESS)
                       static_cast<Pont*>(moi)->noter_appui(*e);
                     return FALSE;
                   }),
                   &m_pont);
  g_signal_connect(m_vue, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer moi) -> gboolean {
                     static_cast<Pont*>(moi)->noter_relachement();
                     return FALSE;
                   }),
                   &m_pont);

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
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && adresse &&
                         navigation_permise(adresse)) {
                       return FALSE;
                     }
                     static_cast<Pont*>(moi)->observer("navigation-refusee",
                                                       adresse ? adresse : "");
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   &m_pont);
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
                     if (evenement == WEBKIT_LOAD_FINISHED) {
                       static_cast<Coquille*>(moi)->m_page_chargee = true;
                     }
                   }),
                   this);
  // Le processus de la page qui tombe avant d'avoir montré la page : la vue web n'a pas pu
  // être faite. Plus tard, la page est rechargée une fois, pour ne pas laisser une fenêtre
  // vide que rien ne ferme ; une seconde chute sans page chargée entre-temps est fatale.
  g_signal_connect(
      m_vue, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* vue, WebKitWebProcessTerminationReason raison, gpointer moi) {
        auto* c = static_cast<Coquille*>(moi);
        const char* cause = raison == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire épuisée"
                                                                               : "arrêt inattendu";
        if (!c->m_page_chargee) {
          echouer(std::string("le processus de la vue web s'est arrêté (") + cause + ")");
        }
        std::cerr << "coquille : le processus de la vue web s'est arrêté (" << cause
                  << "), la page est rechargée\n";
        c->m_page_chargee = false;
        webkit_web_view_load_uri(vue, adresse_de_la_page);
      }),
      this);
}

void Coquille::executer() {
  gtk_main();
}

}  // namespace brisel::coquille
