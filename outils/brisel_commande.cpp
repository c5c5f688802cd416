// brisel-commande : exécute une commande de la surface, par le même gestionnaire que la
// fenêtre, sans fenêtre, et écrit des lignes JSON sur la sortie standard :
//   {"evenement":NOM,"charge":...}   une ligne par événement, dans l'ordre d'émission
//   {"resultat":...}                 code de sortie 0
//   {"erreur":...}                   code 1 (la forme d'erreur de la commande)
//   {"refus":"..."}                  code 2 (un refus du pont, ou un appel mal formé)
// --mise-a-jour-du-launcher fait d'abord tourner la tâche de mise à jour du launcher, comme au
// démarrage de la fenêtre, jusqu'à son issue ({"mise_a_jour_du_launcher":"aucune"|"echec"|
// "installateur_lance"}) ; l'installateur lancé, l'outil se termine avec le code 0 comme le
// launcher ; sinon la commande NOM, si elle est donnée, tourne ensuite.
// --essai-deplacement-par-copie, pour les seuls essais, fait passer `deplacer_le_jeu` par la
// copie même quand un renommage suffirait (le chemin d'un autre volume, sans monter de volume).
// Les dossiers viennent de la plateforme (sous Linux XDG_CONFIG_HOME et XDG_DATA_HOME).

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "application/index_des_commandes.hpp"
#include "commandes/taches.hpp"
#include "mise_a_jour_du_launcher/mise_a_jour_du_launcher.hpp"

namespace {

using namespace brisel;

// La boucle principale de l'outil : une file que le fil principal vide.
class BoucleDeLOutil final : public BouclePrincipale {
 public:
  void poster(std::function<void()> travail) override {
    {
      std::lock_guard verrou(m_verrou);
      m_file.push_back(std::move(travail));
    }
    m_reveil.notify_one();
  }

  // Tourne jusqu'à ce que `fini` soit vrai.
  void tourner(const bool& fini) {
    std::unique_lock verrou(m_verrou);
    while (!fini) {
      m_reveil.wait(verrou, [this] { return !m_file.empty(); });
      auto travail = std::move(m_file.front());
      m_file.pop_front();
      verrou.unlock();
      travail();
      verrou.lock();
    }
  }

 private:
  std::mutex m_verrou;
  std::condition_variable m_reveil;
  std::deque<std::function<void()>> m_file;
};

// Les événements passent par la boucle, pour sortir dans l'ordre, avant le résultat.
class CanalDeLOutil final : public CanalEvenements {
 public:
  explicit CanalDeLOutil(BouclePrincipale& boucle) : m_boucle(boucle) {}
  void emettre(std::string_view nom, const Json& charge) override {
    Json ligne = Json::object();
    ligne["evenement"] = std::string(nom);
    ligne["charge"] = charge;
    m_boucle.poster([ligne = std::move(ligne)] {
      std::cout << json::ecrire_compact(ligne) << '\n' << std::flush;
    });
  }

 private:
  BouclePrincipale& m_boucle;
};

[[noreturn]] void sortir(std::string_view cle, const Json& valeur, int code) {
  Json ligne = Json::object();
  ligne[std::string(cle)] = valeur;
  std::cout << json::ecrire_compact(ligne) << '\n' << std::flush;
  // Une réponse ou un événement que personne n'a pu lire (disque plein, tube fermé) : ce n'est
  // pas un succès, le statut 3 le dit. L'échec d'une écriture reste marqué sur le flux.
  if (!std::cout) {
    std::cerr << "brisel-commande : sortie impossible\n";
    std::_Exit(3);
  }
  // Des fils de travail peuvent encore tourner : on sort sans détruire ce qu'ils utilisent.
  std::_Exit(code);
}

[[noreturn]] void usage(std::string_view raison) {
  std::cerr << "brisel-commande : " << raison << "\n"
            << "usage : brisel-commande [--hote HOTE[:PORT]] [--certificats FICHIER.pem] "
               "[--cle-publique BASE64] [--mise-a-jour-du-launcher] NOM [ARGUMENTS_JSON]\n";
  sortir("refus", Json(std::string(raison)), 2);
}

int commande(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
  Configuration configuration = Configuration::de_construction();
  std::string nom;
  std::string texte_des_arguments;
  int position = 0;
  bool mise_a_jour_du_launcher = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view mot = argv[i];
    if ((mot == "--hote" || mot == "--certificats" || mot == "--cle-publique") && position == 0) {
      if (i + 1 >= argc)
        usage("valeur manquante après " + std::string(mot));
      (mot == "--hote"          ? configuration.hote
       : mot == "--certificats" ? configuration.certificats
                                : configuration.cle_publique_maj) = argv[++i];
    } else if (mot == "--mise-a-jour-du-launcher" && position == 0) {
      mise_a_jour_du_launcher = true;
    } else if (mot == "--essai-deplacement-par-copie" && position == 0) {
      configuration.essai_deplacement_par_copie = true;
    } else if (position == 0) {
      nom = mot;
      ++position;
    } else if (position == 1) {
      texte_des_arguments = mot;
      ++position;
    } else {
      usage("trop d'arguments");
    }
  }
  if (nom.empty() && !mise_a_jour_du_launcher)
    usage("nom de commande manquant");

  Json arguments = Json::object();
  if (!texte_des_arguments.empty()) {
    auto lu = json::lire(texte_des_arguments);
    if (!lu)
      usage("arguments illisibles : " + lu.error());
    arguments = std::move(*lu);
  }

  BoucleDeLOutil boucle;
  CanalDeLOutil canal(boucle);
  // Les fils de travail de l'outil, passés par le contexte comme dans le launcher.
  ReserveDeFils reserve;
  if (mise_a_jour_du_launcher) {
    bool tache_finie = false;
    demarrer_la_mise_a_jour_du_launcher(
        Contexte{configuration, &canal, reserve.executeur()}, [&](IssueDeLaMiseAJour issue) {
          boucle.poster([&tache_finie, issue] {
            const char* texte = issue == IssueDeLaMiseAJour::aucune  ? "aucune"
                                : issue == IssueDeLaMiseAJour::echec ? "echec"
                                                                     : "installateur_lance";
            std::cout << json::ecrire_compact(Json{{"mise_a_jour_du_launcher", texte}}) << '\n'
                      << std::flush;
            if (issue == IssueDeLaMiseAJour::installateur_lance)
              quitter_pour_l_installateur();
            tache_finie = true;
          });
        });
    boucle.tourner(tache_finie);
    if (nom.empty())
      return 0;
  }
  SurfaceDeCommandes surface(Contexte{configuration, &canal, reserve.executeur()}, boucle,
                             index_des_commandes());
  bool fini = false;
  surface.appeler(nom, arguments, [&](Reponse reponse) {
    fini = true;
    switch (reponse.genre) {
      case Reponse::Genre::resultat:
        sortir("resultat", reponse.valeur, 0);
      case Reponse::Genre::erreur:
        sortir("erreur", reponse.valeur, 1);
      case Reponse::Genre::refus:
        sortir("refus", reponse.valeur, 2);
    }
  });
  boucle.tourner(fini);
  return 0;
}

}  // namespace

#ifdef _WIN32
// La ligne de commande se lit en UTF-16 puis passe en UTF-8 : par main, Windows la donnerait
// dans la page de code de l'ancien temps, qui perd tout ce qu'elle n'a pas (« Château » sous
// une page qui n'a pas le « â », tout nom d'une autre écriture).
int wmain(int argc, wchar_t** argv) {
  // Des lignes JSON finies par « \n » seul, comme sous Linux : la sortie en mode texte ferait
  // de chaque fin de ligne un « \r\n ».
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> mots;
  for (int i = 0; i < argc; ++i) {
    const int taille = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, nullptr, 0,
                                             nullptr, nullptr);
    if (taille <= 0)
      usage("argument " + std::to_string(i) + " illisible : UTF-16 mal formé");
    std::string mot(static_cast<std::size_t>(taille), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, mot.data(), taille, nullptr,
                          nullptr);
    mot.pop_back();
    mots.push_back(std::move(mot));
  }
  return commande(mots);
}
#else
int main(int argc, char** argv) {
  return commande(std::vector<std::string>(argv, argv + argc));
}
#endif
