// Jeu de démonstration : note ce que le launcher lui a donné dans « lancement.json », à côté
// de lui (ses arguments, la présence et la longueur du ticket, jamais le ticket lui-même, son
// dossier de travail et son numéro de processus), puis montre une petite fenêtre qui dit qu'il
// a démarré. Sans affichage, il reste quelques secondes en vie puis s'arrête.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#ifdef BRISEL_JEU_DEMO_FENETRE
#include <gtk/gtk.h>
#endif

namespace fs = std::filesystem;

namespace {

// La durée de vie sans fenêtre : de quoi laisser un essai regarder le processus.
constexpr auto duree_sans_fenetre = std::chrono::seconds(10);

bool ecrire_le_releve(int argc, char** argv) {
  std::error_code erreur;
  const fs::path soi = fs::read_symlink("/proc/self/exe", erreur);
  if (erreur)
    return false;
  nlohmann::ordered_json releve;
  releve["arguments"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i)
    releve["arguments"].push_back(argv[i]);
  const char* ticket = std::getenv("BRISEL_TICKET");
  releve["ticket_present"] = ticket != nullptr;
  releve["longueur_du_ticket"] = ticket ? std::string(ticket).size() : 0;
  releve["dossier_de_travail"] = fs::current_path(erreur).string();
  releve["pid"] = static_cast<long>(getpid());
  // Écrit sous un autre nom puis renommé : un lecteur ne voit jamais un relevé à moitié écrit.
  const fs::path final = soi.parent_path() / "lancement.json";
  const fs::path provisoire = soi.parent_path() / "lancement.json.tmp";
  {
    std::ofstream sortie(provisoire, std::ios::trunc);
    sortie << releve.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    if (!sortie)
      return false;
  }
  fs::rename(provisoire, final, erreur);
  return !erreur;
}

}  // namespace

int main(int argc, char** argv) {
  const bool note = ecrire_le_releve(argc, argv);
#ifdef BRISEL_JEU_DEMO_FENETRE
  if (gtk_init_check(&argc, &argv)) {
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), "Brisel (démonstration)");
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 420, 160);
    GtkWidget* texte = gtk_label_new(
        "Brisel (démonstration) a démarré.\nLe launcher lui a donné l'adresse du serveur, "
        "son port et un ticket.");
    gtk_label_set_justify(GTK_LABEL(texte), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(fenetre), texte);
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(fenetre);
    gtk_main();
    return note ? 0 : 1;
  }
#endif
  std::this_thread::sleep_for(duree_sans_fenetre);
  return note ? 0 : 1;
}
