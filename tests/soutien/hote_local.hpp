#pragma once
// Démarre l'hôte web local (outils/hote_local.py) pour un test, et l'arrête à la fin.
// Les certificats de test sont créés une fois par processus de test, dans un dossier
// temporaire ; l'autorité est rendue par `autorite()` pour la Configuration du test.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commandes/configuration.hpp"
#include "commun/json.hpp"
#include "plateforme/http.hpp"
#include "processus.hpp"

namespace brisel::essai {

// Partagé par tous les processus d'essai d'une même construction : l'autorité n'est créée
// qu'une fois (l'hôte sérialise sa création).
inline std::filesystem::path dossier_des_certificats() {
  return std::filesystem::path(BRISEL_DOSSIER_ESSAIS) / "certificats";
}

class HoteLocal {
 public:
  enum class Protocole { https, http };

  // `options` s'ajoutent à la ligne de commande de l'hôte (--compte-demo IDENTIFIANT:MOT...).
  explicit HoteLocal(const std::filesystem::path& racine, Protocole protocole = Protocole::https,
                     const std::vector<std::string>& options = {})
      : m_protocole(protocole) {
    const std::string script = std::string(BRISEL_RACINE) + "/outils/hote_local.py";
    std::vector<std::string> mots = {"python3", script, "--racine", racine.string()};
    mots.insert(mots.end(), options.begin(), options.end());
    if (protocole == Protocole::http) {
      mots.push_back("--http");
    } else {
      mots.push_back("--certificats");
      mots.push_back(dossier_des_certificats().string());
    }
    // Ses erreurs Python vont au journal de l'essai ; un tuyau jamais lu finirait par le bloquer.
    m_enfant = demarrer(mots, Flux::capter, Flux::heriter);
    if (!m_enfant.demarre())
      throw std::runtime_error("impossible de lancer l'hôte local");
    // L'hôte écrit « PORT <n> » une fois prêt, en moins d'une seconde d'habitude ; une machine
    // très chargée (essais en parallèle, constructions) a vu son démarrage dépasser vingt
    // secondes : on l'attend une minute au plus.
    std::string ligne;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const bool ouverte = m_enfant.lire_la_sortie(ligne);
      if (ligne.find('\n') != std::string::npos)
        break;
      if (!ouverte || std::chrono::steady_clock::now() > limite) {
        arreter();
        throw std::runtime_error("l'hôte local n'a pas démarré");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_port = std::stoi(ligne.substr(ligne.find(' ') + 1));
    if (const auto clair = ligne.find("EN_CLAIR "); clair != std::string::npos)
      m_port_en_clair = std::stoi(ligne.substr(clair + 9));
  }

  ~HoteLocal() { arreter(); }
  HoteLocal(const HoteLocal&) = delete;
  HoteLocal& operator=(const HoteLocal&) = delete;

  void arreter() { m_enfant.tuer(); }

  [[nodiscard]] int port() const { return m_port; }
  [[nodiscard]] std::string hote() const { return "127.0.0.1:" + std::to_string(m_port); }
  [[nodiscard]] std::string url(const std::string& chemin) const {
    return (m_protocole == Protocole::https ? "https://" : "http://") + hote() + chemin;
  }
  // Le second port, en HTTP en clair (option --en-clair) : le même contenu, les mêmes règles.
  [[nodiscard]] std::string url_en_clair(const std::string& chemin) const {
    return "http://127.0.0.1:" + std::to_string(m_port_en_clair) + chemin;
  }
  // Les requêtes que le port en clair a reçues depuis le dernier effacement.
  [[nodiscard]] Json requetes_en_clair() const {
    auto reponse = client().envoyer_et_lire({.url = url("/_controle/en_clair")}, 1 << 24);
    if (!reponse)
      throw std::runtime_error(reponse.error().message);
    return json::lire(reponse->corps).value();
  }
  [[nodiscard]] static std::string autorite() {
    return (dossier_des_certificats() / "autorite.pem").string();
  }
  // Une configuration qui vise cet hôte et reconnaît son autorité.
  [[nodiscard]] Configuration configuration() const { return Configuration{hote(), autorite()}; }

  // Pose une règle de mauvaise conduite (voir outils/hote_local.py).
  void regle(const Json& regle) const {
    controler("/_controle/regle", json::ecrire_compact(regle));
  }
  void effacer() const { controler("/_controle/effacer", "{}"); }
  // Les chemins demandés depuis le dernier effacement.
  [[nodiscard]] std::vector<std::string> journal() const {
    auto reponse = client().envoyer_et_lire({.url = url("/_controle/journal")}, 1 << 24);
    if (!reponse)
      throw std::runtime_error(reponse.error().message);
    return json::lire(reponse->corps).value().get<std::vector<std::string>>();
  }
  // Les octets de corps envoyés pour ce chemin depuis le dernier effacement.
  [[nodiscard]] std::uint64_t octets_envoyes(const std::string& chemin) const {
    auto reponse = client().envoyer_et_lire({.url = url("/_controle/octets")}, 1 << 24);
    if (!reponse)
      throw std::runtime_error(reponse.error().message);
    const Json octets = json::lire(reponse->corps).value();
    return octets.contains(chemin) ? octets.at(chemin).get<std::uint64_t>() : 0;
  }

  // Le plus de requêtes servies en même temps, et les connexions ouvertes, depuis le dernier
  // effacement.
  struct Simultanees {
    std::uint64_t max = 0;
    std::uint64_t connexions = 0;
  };
  [[nodiscard]] Simultanees simultanees() const {
    auto reponse = client().envoyer_et_lire({.url = url("/_controle/simultanees")}, 1 << 20);
    if (!reponse)
      throw std::runtime_error(reponse.error().message);
    const Json vu = json::lire(reponse->corps).value();
    return {vu.at("max").get<std::uint64_t>(), vu.at("connexions").get<std::uint64_t>()};
  }

 private:
  [[nodiscard]] plateforme::ClientHttp client() const {
    return plateforme::ClientHttp::creer({"essai", autorite()}).value();
  }
  void controler(const std::string& chemin, const std::string& corps) const {
    auto reponse =
        client().envoyer_et_lire({.methode = "POST", .url = url(chemin), .corps = corps}, 1 << 20);
    if (!reponse || reponse->statut != 200)
      throw std::runtime_error("contrôle de l'hôte refusé");
  }

  Protocole m_protocole;
  Enfant m_enfant;
  int m_port = 0;
  int m_port_en_clair = 0;
};

}  // namespace brisel::essai
