// La référence du banc de la fenêtre : la vue web seule, dans une fenêtre de la taille du
// launcher, montrant une page triviale servie par notre schéma. Réglages de la vue laissés à
// leurs défauts : c'est le plancher de la vue web sur cette machine, mesuré dans la même
// exécution que le launcher. Un bouton en haut à gauche bascule le bloc du milieu, pour la
// mesure du changement de page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "coquille/fenetre.hpp"
#include "coquille/origine.hpp"

namespace {

constexpr const char* page_triviale = R"HTML(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Référence</title><style>
html, body { margin: 0; height: 100%; background: #0e0b09; color: #e4dccf; font: 22px serif; }
#bascule { position: fixed; left: 40px; top: 40px; width: 240px; height: 60px;
           background: #c9a36a; color: #0e0b09; border: 0; font: inherit; }
#bloc { position: fixed; left: 400px; top: 150px; width: 800px; height: 600px;
        background: linear-gradient(#2a2018, #c9a36a); }
#bloc.autre { background: linear-gradient(#c9a36a, #2a2018); }
</style></head><body>
<button id="bascule" type="button">Basculer</button>
<div id="bloc"><h1>Brisel</h1><p>Page triviale de référence.</p></div>
<script>
  document.getElementById('bascule').onclick = () =>
    document.getElementById('bloc').classList.toggle('autre');
</script>
</body></html>)HTML";

void servir(WebKitURISchemeRequest* requete, gpointer) {
  GInputStream* flux = g_memory_input_stream_new_from_data(page_triviale, -1, nullptr);
  webkit_uri_scheme_request_finish(requete, flux, -1, "text/html");
  g_object_unref(flux);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* contexte = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(contexte, brisel::coquille::schema, servir, nullptr,
                                         nullptr);
  GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, nullptr));
  g_object_unref(contexte);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkMonitor* moniteur = gdk_display_get_monitor(gdk_display_get_default(), 0);
  int largeur = brisel::fenetre::largeur_initiale;
  int hauteur = brisel::fenetre::hauteur_initiale;
  if (moniteur) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(moniteur, &g);
    const double echelle = gdk_monitor_get_scale_factor(moniteur);
    if (auto t = brisel::fenetre::ajuster_au_moniteur(
            {g.width * echelle, g.height * echelle, echelle})) {
      largeur = t->largeur;
      hauteur = t->hauteur;
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(fenetre), largeur, hauteur);
  gtk_window_set_position(GTK_WINDOW(fenetre), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), brisel::coquille::adresse_de_la_page);
  gtk_widget_show_all(fenetre);
  gtk_main();
  return 0;
}
