#pragma once
// Le pont entre la page et le coeur. Injecte, avant tout script de la page, l'objet gelé
// `window.__BRISEL__` (commande, shell, ecouter) ; reçoit ses messages par un gestionnaire à
// réponse ; passe les commandes à la surface, exécute lui-même les opérations de la coquille
// permises, et livre aux écouteurs de la page les événements du coeur et de la fenêtre.
//
// Fils : tout tourne sur le fil principal, sauf `emettre`, appelable de n'importe quel fil,
// qui passe par la boucle principale.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "coquille/gtk/boucle.hpp"
#include "lib/commandes.hpp"

namespace brisel::coquille {

// Ce que la coquille signale à qui l'observe (le banc d'essai de la fenêtre) : chaque appel
// reçu du pont ("commande" ou "shell", avec son nom) et chaque navigation refusée
// ("navigation-refusee", avec l'adresse). Appelé sur le fil principal.
using Observateur = std::function<void(std::string_view genre, std::string_view nom)>;

class Pont final : public CanalEvenements {
 public:
  Pont(BoucleGtk& boucle, Observateur observateur);
  Pont(const Pont&) = delete;
  Pont& operator=(const Pont&) = delete;

  // Le texte du script injecté au début de chaque document de la fenêtre.
  [[nodiscard]] static std::string script_d_injection();

  // Relie le pont à la surface, à la fenêtre et à la vue, puis installe le script et le
  // gestionnaire de messages sur le gestionnaire de contenu de la vue.
  void brancher(SurfaceDeCommandes& surface, GtkWindow* fenetre, WebKitWebView* vue,
                WebKitUserContentManager* contenu);

  // Appelable de n'importe quel fil : la livraison se fait sur le fil principal.
  void emettre(std::string_view nom, const Json& charge) override;

  // Fil principal : la fenêtre a changé de taille ou d'état ; les signaux d'une même passe
  // de la boucle ne donnent qu'un événement "fenetre-redimensionnee".
  void signaler_redimensionnement();

  // Fil principal : le dernier appui de bouton sur la vue, dont part un déplacement.
  void noter_appui(const GdkEventButton& appui);
  void noter_relachement();

  void observer(std::string_view genre, std::string_view nom) const;

 private:
  struct Attente;

  static gboolean sur_message(WebKitUserContentManager*, JSCValue* valeur,
                              WebKitScriptMessageReply* reponse, gpointer moi);
  void recevoir(JSCValue* valeur, WebKitScriptMessageReply* reponse);
  void executer_operation(const std::string& operation, const Json& arguments,
                          std::shared_ptr<Attente> attente);
  void choisir_dossier(const std::string& titre, std::shared_ptr<Attente> attente);
  void livrer(const std::string& script);

  BoucleGtk& m_boucle;
  Observateur m_observateur;
  SurfaceDeCommandes* m_surface = nullptr;
  GtkWindow* m_fenetre = nullptr;
  WebKitWebView* m_vue = nullptr;

  bool m_redimensionnement_prevu = false;
  bool m_dialogue_ouvert = false;
  bool m_bouton_enfonce = false;
  GdkEventButton m_dernier_appui{};
};

// Vrai pour une adresse que l'ouvreur accepte : http ou https, avec un hôte.
[[nodiscard]] bool adresse_ouvrable(std::string_view adresse);

}  // namespace brisel::coquille
