#pragma once
// Le moteur GTK 3 + WebKitGTK 4.1 de la coquille : la fenêtre, sa vue web, le schéma qui sert
// l'origine du launcher et le gestionnaire de messages du pont. Ne fait que les crochets ; la
// logique du pont est celle de `Coquille`. Se construit et vit sur le fil principal ; vit
// autant que le processus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>

#include "coquille/coquille.hpp"

namespace brisel::coquille {

class CoquilleGtk final : public Coquille {
 public:
  // Initialise GTK, crée la fenêtre et la vue, charge la page.
  [[nodiscard]] static std::expected<std::unique_ptr<CoquilleGtk>, std::string> creer(
      Configuration configuration, Executeur executeur, Observateur observateur = {});

  [[nodiscard]] GtkWindow* fenetre() const { return m_fenetre; }
  [[nodiscard]] WebKitWebView* vue() const { return m_vue; }

 private:
  CoquilleGtk(Configuration configuration, Executeur executeur, Observateur observateur);
  void construire();
  void ajuster_au_moniteur();
  void tenir_dans_la_zone_de_travail();
  void relier_les_signaux();
  void brancher_le_pont(WebKitUserContentManager* contenu);
  void enregistrer_le_schema(WebKitWebContext* contexte);

  void executer_impl() override;
  void reveiller_impl() override;
  void executer_script_impl(const std::string& script) override;
  void charger_la_page_impl() override;
  void minimiser_impl() override;
  void agrandir_impl() override;
  void restaurer_impl() override;
  [[nodiscard]] bool est_agrandie_impl() const override;
  void fermer_impl() override;
  void commencer_deplacement_impl() override;
  void choisir_dossier_impl(const std::string& titre, const std::filesystem::path& depart,
                            std::function<void(ChoixDeDossier)> fini) override;
  std::expected<void, std::string> ouvrir_adresse_impl(const std::string& adresse) override;

  GtkWindow* m_fenetre = nullptr;
  WebKitWebView* m_vue = nullptr;
  int m_largeur = 0;
  int m_hauteur = 0;
  bool m_bouton_enfonce = false;
  GdkEventButton m_dernier_appui{};
};

}  // namespace brisel::coquille
