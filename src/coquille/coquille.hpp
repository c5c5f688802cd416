#pragma once
// La coquille du launcher, la même quel que soit le moteur de vue web : la fenêtre `principale`
// et sa page, le pont vers la surface de commandes, les opérations de la coquille permises à la
// page, la garde de l'origine, le contenu embarqué et la livraison des événements du coeur.
//
// Un moteur (gtk/ sous Linux) dérive de `Coquille` et n'écrit que les petits crochets `*_impl`
// ci-dessous ; il appelle en retour les fonctions protégées quand sa vue lui parle (message de
// la page, navigation, adresse du schéma, chargement, chute). Toute la logique du pont est ici.
//
// Fils : tout tourne sur le fil principal (celui de la boucle du moteur), sauf `emettre` et
// `poster`, appelables de n'importe quel fil, qui passent par la file du fil principal.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commandes/commandes.hpp"
#include "commandes/configuration.hpp"
#include "coquille/contenu.hpp"
#include "coquille/protocole.hpp"

namespace brisel::coquille {

// Ce que la coquille signale à qui l'observe (le banc d'essai de la fenêtre) : chaque appel
// reçu du pont ("commande" ou "shell", avec son nom) et chaque navigation refusée
// ("navigation-refusee", avec l'adresse). Appelé sur le fil principal.
using Observateur = std::function<void(std::string_view genre, std::string_view nom)>;

// Envoie à la page le texte d'une réponse (une enveloppe {genre, valeur}). Donné par le moteur
// avec chaque message ; appelé une seule fois, sur le fil principal.
using Repondeur = std::function<void(const std::string& enveloppe)>;

// Le dossier choisi, rien quand le choix est annulé, ou le texte d'une erreur.
using ChoixDeDossier = std::expected<std::optional<std::string>, std::string>;

// Le début de tout message d'échec du démarrage.
inline constexpr const char* echec_du_demarrage = "le launcher n'a pas pu démarrer";
// Le code de sortie d'un démarrage manqué.
inline constexpr int code_d_echec_du_demarrage = 101;

// Écrit l'échec du démarrage sur la sortie d'erreur et termine le processus.
[[noreturn]] void echouer(std::string_view cause);

class Coquille : public CanalEvenements, public BouclePrincipale {
 public:
  ~Coquille() override = default;
  Coquille(const Coquille&) = delete;
  Coquille& operator=(const Coquille&) = delete;

  // Fait tourner la boucle du moteur jusqu'à la fermeture de la fenêtre.
  void executer();

  // Appelable de n'importe quel fil : la livraison se fait sur le fil principal.
  void emettre(std::string_view nom, const Json& charge) override;

  // Appelable de n'importe quel fil. Le travail tourne plus tard sur le fil principal, dans
  // l'ordre des envois. Le seul passage d'un fil de travail vers le fil de la fenêtre.
  void poster(std::function<void()> travail) override;

  [[nodiscard]] CanalEvenements& canal() { return *this; }
  [[nodiscard]] BouclePrincipale& boucle() { return *this; }

 protected:
  Coquille(Configuration configuration, Executeur executeur, Observateur observateur);

  // --- Appelés par le moteur, sur le fil principal ---

  // Un message de la page. `adresse_du_document` est l'adresse du document qui l'envoie ("" si
  // le moteur ne la connaît pas) ; `texte` est absent quand le message n'est pas un texte.
  void recevoir(std::string_view adresse_du_document, std::optional<std::string_view> texte,
                Repondeur repondre);

  // Vrai quand la vue peut aller à cette adresse ; une navigation refusée (ou l'ouverture d'une
  // nouvelle fenêtre, toujours refusée) est signalée à l'observateur.
  [[nodiscard]] bool accepter_la_navigation(std::string_view adresse, bool nouvelle_fenetre);

  // Ce que le schéma de l'origine répond à une adresse.
  [[nodiscard]] ReponseDeContenu servir(std::string_view adresse) const;

  // La fenêtre a changé de taille ou d'état ; les signaux d'une même passe de la boucle ne
  // donnent qu'un événement "fenetre-redimensionnee".
  void signaler_redimensionnement();

  // La page a fini de se charger.
  void noter_la_page_chargee();

  // Le processus de la page est tombé. Avant tout chargement, la vue n'a pas pu être faite :
  // le démarrage échoue. Plus tard, la page est rechargée une fois ; une seconde chute sans
  // page chargée entre-temps est fatale.
  void noter_la_chute_de_la_page(std::string_view cause);

  // Fait tourner le travail posté, dans l'ordre des envois, hors du verrou.
  void vider_la_file();

  [[nodiscard]] const std::string& politique() const { return m_politique; }

  // --- Les crochets du moteur ---

  // Fait tourner la boucle du moteur jusqu'à la fermeture de la fenêtre.
  virtual void executer_impl() = 0;
  // Appelable de n'importe quel fil : fait appeler `vider_la_file` bientôt sur le fil principal.
  virtual void reveiller_impl() = 0;
  // Exécute un script dans le document de la page, sans attendre de résultat.
  virtual void executer_script_impl(const std::string& script) = 0;
  // Charge (ou recharge) la page de l'origine.
  virtual void charger_la_page_impl() = 0;

  virtual void minimiser_impl() = 0;
  virtual void agrandir_impl() = 0;
  virtual void restaurer_impl() = 0;
  [[nodiscard]] virtual bool est_agrandie_impl() const = 0;
  // Ferme la fenêtre, ce qui met fin à la boucle.
  virtual void fermer_impl() = 0;
  // Déplace la fenêtre depuis l'appui en cours sur la vue ; sans bouton tenu, ne fait rien : un
  // déplacement commencé après le relâchement resterait accroché au pointeur.
  virtual void commencer_deplacement_impl() = 0;

  // Ouvre le dialogue modal de choix de dossier, dans `depart` (un dossier qui existe, ou vide :
  // le dossier personnel) ; `fini` est appelé une fois, sur le fil principal, à sa fermeture.
  virtual void choisir_dossier_impl(const std::string& titre, const std::filesystem::path& depart,
                                    std::function<void(ChoixDeDossier)> fini) = 0;
  // Remet une adresse http ou https déjà vérifiée au navigateur par défaut ; l'erreur en dit
  // la cause.
  virtual std::expected<void, std::string> ouvrir_adresse_impl(const std::string& adresse) = 0;

 private:
  class Attente;
  using Operation = void (Coquille::*)(const std::string& nom, const Json& arguments,
                                       const std::shared_ptr<Attente>& attente);
  struct EntreeOperation {
    std::string_view nom;
    Operation executer;
  };
  static const EntreeOperation operations[];

  void observer(std::string_view genre, std::string_view nom) const;
  void executer_operation(const std::string& nom, const Json& arguments,
                          const std::shared_ptr<Attente>& attente);

  void operation_minimiser(const std::string&, const Json&, const std::shared_ptr<Attente>&);
  void operation_basculer_agrandissement(const std::string&, const Json&,
                                         const std::shared_ptr<Attente>&);
  void operation_fermer(const std::string&, const Json&, const std::shared_ptr<Attente>&);
  void operation_commencer_deplacement(const std::string&, const Json&,
                                       const std::shared_ptr<Attente>&);
  void operation_est_agrandie(const std::string&, const Json&, const std::shared_ptr<Attente>&);
  void operation_version(const std::string&, const Json&, const std::shared_ptr<Attente>&);
  void operation_choisir_dossier(const std::string&, const Json&, const std::shared_ptr<Attente>&);
  void operation_ouvrir_adresse(const std::string&, const Json&, const std::shared_ptr<Attente>&);

  Observateur m_observateur;
  std::string m_politique;
  SurfaceDeCommandes m_surface;

  std::mutex m_verrou;
  std::deque<std::function<void()>> m_file;
  bool m_reveil_prevu = false;

  bool m_redimensionnement_prevu = false;
  bool m_dialogue_ouvert = false;
  bool m_page_chargee = false;
};

// La coquille du moteur choisi à la construction : initialise le moteur, crée la fenêtre et la
// vue, charge la page. L'erreur décrit pourquoi la fenêtre ou la vue n'a pas pu être faite
// (aucun affichage, par exemple). Sur le fil principal, une seule fois. Les commandes
// asynchrones tournent sur `executeur`, que le programme possède.
[[nodiscard]] std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(
    Configuration configuration, Executeur executeur, Observateur observateur = {});

}  // namespace brisel::coquille
