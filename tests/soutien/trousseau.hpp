#pragma once
// Un vrai Service des secrets pour les essais : un bus de session à lui (dbus-daemon, sans
// activation de services, pour que rien d'autre ne s'y lance) et, au choix, le démon de
// gnome-keyring avec un trousseau « login » créé et déverrouillé sans invite (son mot de
// passe lui arrive sur l'entrée standard, puisqu'il n'y a pas d'invite sans bureau), ce même
// trousseau verrouillé, ou le démon seul sans aucun trousseau (une session neuve).
//
// Tout vit dans un dossier temporaire (dossiers XDG, trousseau, socket du bus). Les programmes
// lancés par l'essai reçoivent ces variables par `environnement()` ; `installer_dans_le_processus`
// les pose aussi pour l'essai lui-même, avant le premier appel de libsecret (qui garde sa
// connexion au bus pour toute la vie du processus).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dossier_temporaire.hpp"
#include "processus.hpp"

namespace brisel::essai {

class Trousseau {
 public:
  enum class Etat { deverrouille, verrouille, sans_collection, sans_service };

  explicit Trousseau(Etat etat) {
    for (const char* sous : {"donnees", "config", "cache", "execution", "maison"})
      std::filesystem::create_directories(m_dossier / sous);
    std::filesystem::permissions(m_dossier / "execution", std::filesystem::perms::owner_all);
    demarrer_le_bus();
    if (etat == Etat::deverrouille || etat == Etat::verrouille)
      demarrer_le_trousseau(Login::cree);
    if (etat == Etat::sans_collection)
      demarrer_le_trousseau(Login::absent);
    if (etat == Etat::verrouille)
      verrouiller();
  }

  ~Trousseau() {
    if (m_trousseau > 0) {
      kill(m_trousseau, SIGTERM);
      waitpid(m_trousseau, nullptr, 0);
    }
    m_bus.tuer();
    // Le dossier part ensuite, avec son gardien, une fois les démons arrêtés.
  }
  Trousseau(const Trousseau&) = delete;
  Trousseau& operator=(const Trousseau&) = delete;

  [[nodiscard]] const std::filesystem::path& dossier() const { return m_dossier; }

  // Les variables à donner à un programme lancé par l'essai ("NOM=valeur").
  [[nodiscard]] std::vector<std::string> environnement() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + m_adresse,
            "XDG_DATA_HOME=" + (m_dossier / "donnees").string(),
            "XDG_CONFIG_HOME=" + (m_dossier / "config").string(),
            "XDG_CACHE_HOME=" + (m_dossier / "cache").string(),
            "XDG_RUNTIME_DIR=" + (m_dossier / "execution").string(),
            "HOME=" + (m_dossier / "maison").string()};
  }

  void installer_dans_le_processus() const {
    for (const auto& variable : environnement()) {
      const auto egal = variable.find('=');
      setenv(variable.substr(0, egal).c_str(), variable.substr(egal + 1).c_str(), 1);
    }
    // Sans affichage, GLib ne tente pas de lancer un bus de lui-même.
    unsetenv("DISPLAY");
  }

  // Lance un programme avec cet environnement ("env" le pose avant d'exécuter).
  [[nodiscard]] Execution executer(const std::vector<std::string>& mots,
                                   std::chrono::seconds echeance) const {
    std::vector<std::string> tous = {"env", "-u", "DISPLAY"};
    for (const auto& v : environnement())
      tous.push_back(v);
    tous.insert(tous.end(), mots.begin(), mots.end());
    return essai::executer(tous, echeance);
  }

  // Arrête le démon du trousseau (le bus reste) : le coffre ne répond plus, mais ce qu'il
  // gardait reste sur le disque, et `redemarrer` le rouvre.
  void arreter_le_demon() {
    if (m_trousseau > 0) {
      kill(m_trousseau, SIGTERM);
      waitpid(m_trousseau, nullptr, 0);
      m_trousseau = -1;
    }
  }
  void redemarrer() {
    arreter_le_demon();
    demarrer_le_trousseau(Login::cree);
  }

  // Verrouille le trousseau « login » ; sans invite, personne ne pourra le rouvrir.
  void verrouiller() const {
    const auto fin = executer(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"},
        std::chrono::seconds(20));
    if (fin.statut != 0)
      throw std::runtime_error("verrouillage refusé : " + fin.erreur);
  }

  // Les éléments du service "fr.brisel.launcher", vus par un outil indépendant (secret-tool).
  [[nodiscard]] int nombre_d_elements() const {
    const auto fin = executer({"secret-tool", "search", "--all", "service", "fr.brisel.launcher"},
                              std::chrono::seconds(20));
    int elements = 0;
    for (const std::string* flux : {&fin.sortie, &fin.erreur}) {
      for (std::size_t i = flux->find("\n[/"); i != std::string::npos;
           i = flux->find("\n[/", i + 1))
        ++elements;
      if (flux->starts_with("[/"))
        ++elements;
    }
    return elements;
  }

 private:
  void demarrer_le_bus() {
    const auto configuration = m_dossier / "bus.conf";
    std::ofstream(configuration)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>\n"
           "<listen>unix:path="
        << (m_dossier / "bus").string()
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    m_bus = demarrer(
        {"dbus-daemon", "--config-file=" + configuration.string(), "--nofork", "--print-address=1"},
        Flux::capter, Flux::jeter);
    if (!m_bus.demarre())
      throw std::runtime_error("dbus-daemon ne démarre pas");
    std::string ligne;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const bool ouverte = m_bus.lire_la_sortie(ligne);
      if (ligne.find('\n') != std::string::npos)
        break;
      if (!ouverte || std::chrono::steady_clock::now() > limite)
        throw std::runtime_error("le bus n'a pas donné son adresse");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_adresse = ligne.substr(0, ligne.find('\n'));
  }

  enum class Login { cree, absent };

  void demarrer_le_trousseau(Login login) {
    int tuyau[2];
    if (pipe2(tuyau, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tuyau[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> mots = {"env", "-u", "DISPLAY"};
    for (const auto& v : environnement())
      mots.push_back(v);
    for (const char* m : {"gnome-keyring-daemon", "--foreground", "--components=secrets"})
      mots.push_back(m);
    // Sans --unlock, le démon ne lit aucun mot de passe et ne crée aucun trousseau.
    if (login == Login::cree)
      mots.push_back("--unlock");
    std::vector<char*> arguments;
    for (auto& m : mots)
      arguments.push_back(m.data());
    arguments.push_back(nullptr);
    const int echec =
        posix_spawnp(&m_trousseau, "env", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(tuyau[0]);
    if (echec != 0) {
      close(tuyau[1]);
      m_trousseau = -1;
      throw std::runtime_error("gnome-keyring-daemon ne démarre pas");
    }
    // Le mot de passe du trousseau d'essai, puis la fin du flux : le démon crée et ouvre
    // « login » avec lui.
    const std::string mot_de_passe = "trousseau-d-essai";
    if (login == Login::cree && write(tuyau[1], mot_de_passe.data(), mot_de_passe.size()) < 0) {
      close(tuyau[1]);
      throw std::runtime_error("mot de passe du trousseau non transmis");
    }
    close(tuyau[1]);
    if (login == Login::absent) {
      attendre_le_service();
      return;
    }
    // Prêt quand le trousseau « login » existe et se dit ouvert.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto fin = executer(
          {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           "/org/freedesktop/secrets/collection/login", "--method",
           "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"},
          std::chrono::seconds(20));
      if (fin.statut == 0 && fin.sortie.find("false") != std::string::npos)
        return;
      if (std::chrono::steady_clock::now() > limite)
        throw std::runtime_error("le trousseau ne s'ouvre pas : " + fin.erreur);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Prêt quand le service répond sur le bus (il n'y a pas de trousseau à attendre).
  void attendre_le_service() const {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto fin = executer(
          {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           "/org/freedesktop/secrets", "--method", "org.freedesktop.DBus.Properties.Get",
           "org.freedesktop.Secret.Service", "Collections"},
          std::chrono::seconds(20));
      if (fin.statut == 0)
        return;
      if (std::chrono::steady_clock::now() > limite)
        throw std::runtime_error("le service des secrets ne répond pas : " + fin.erreur);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  DossierTemporaire m_temporaire{"brisel-trousseau"};
  std::filesystem::path m_dossier = m_temporaire.chemin();
  std::string m_adresse;
  Enfant m_bus;
  pid_t m_trousseau = -1;
};

}  // namespace brisel::essai
