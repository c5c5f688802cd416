#pragma once
// Le moteur WebView2 de la coquille, sous Windows : une fenêtre Win32 sans cadre du système, la
// vue web de WebView2 dedans, le schéma qui sert l'origine du launcher et le canal de messages
// du pont. Ne fait que les crochets ; la logique du pont est celle de `Coquille`. Se construit
// et vit sur le fil principal (appartement COM à fil unique) ; vit autant que le processus.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "coquille/coquille.hpp"

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2;

namespace brisel::coquille {

class CoquilleWebView2 final : public Coquille {
 public:
  // Vérifie la présence du moteur WebView2, crée la fenêtre et lance la création de la vue,
  // qui s'achève dans la boucle.
  [[nodiscard]] static std::expected<std::unique_ptr<CoquilleWebView2>, std::string> creer(
      Configuration configuration, Executeur executeur, Observateur observateur = {});
  ~CoquilleWebView2() override;

  [[nodiscard]] HWND fenetre() const { return m_fenetre; }

 private:
  CoquilleWebView2(Configuration configuration, Executeur executeur, Observateur observateur);
  [[nodiscard]] std::expected<void, std::string> construire();
  void ajuster_au_moniteur();
  [[nodiscard]] std::expected<void, std::string> creer_la_vue();
  void brancher_la_vue(ICoreWebView2Controller* controleur);
  void poser_les_bornes();
  [[nodiscard]] LRESULT traiter(UINT message, WPARAM w, LPARAM l);
  [[nodiscard]] LRESULT toucher_le_bord(LPARAM l) const;
  static LRESULT CALLBACK procedure(HWND fenetre, UINT message, WPARAM w, LPARAM l);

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

  HWND m_fenetre = nullptr;
  ICoreWebView2Environment* m_environnement = nullptr;
  ICoreWebView2Controller* m_controleur = nullptr;
  ICoreWebView2* m_vue = nullptr;
  // La page demandée avant que la vue soit prête est chargée dès qu'elle l'est.
  bool m_page_demandee = false;
};

}  // namespace brisel::coquille
