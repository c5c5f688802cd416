// Lancement par posix_spawn (vfork et exec, sans copier la mémoire du launcher).
//
// Pas de zombie : un fil détaché attend la fin de chaque enfant par waitpid sur son seul
// numéro. Ignorer SIGCHLD, ou le capter, toucherait tout le processus (GLib et les autres
// lanceurs attendent leurs propres enfants) ; un fil par jeu en cours ne coûte presque rien et
// ne recueille que ce qu'il a lancé. Si le launcher se termine avant le jeu, le système rattache
// l'enfant à init, qui le recueille.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "plateforme/fils.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"
#include "plateforme/processus.hpp"

extern char** environ;

namespace brisel::plateforme {
namespace {

// Libère les actions et attributs quoi qu'il arrive.
struct Preparation {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  Preparation() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributs);
  }
  ~Preparation() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
  }
  Preparation(const Preparation&) = delete;
  Preparation& operator=(const Preparation&) = delete;
};

bool porte_le_nom(std::string_view variable, std::string_view nom) {
  return variable.size() > nom.size() && variable.starts_with(nom) && variable[nom.size()] == '=';
}

}  // namespace

std::expected<int, Erreur> lancer_detache(const ProgrammeALancer& programme) {
  // L'environnement du launcher, moins les variables remplacées, puis les nouvelles.
  std::vector<std::string> variables;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view variable(*e);
    bool remplacee = false;
    for (const auto& [nom, valeur] : programme.variables)
      remplacee = remplacee || porte_le_nom(variable, nom);
    if (!remplacee)
      variables.emplace_back(variable);
  }
  for (const auto& [nom, valeur] : programme.variables) {
    if (nom.empty() || nom.find('=') != std::string::npos || nom.find('\0') != std::string::npos ||
        valeur.find('\0') != std::string::npos) {
      return std::unexpected("variable d'environnement invalide : " + nom);
    }
    variables.push_back(nom + "=" + valeur);
  }
  std::vector<char*> environnement;
  for (auto& v : variables)
    environnement.push_back(v.data());
  environnement.push_back(nullptr);

  std::string chemin = programme.programme.string();
  std::vector<std::string> mots = {chemin};
  for (const auto& a : programme.arguments) {
    if (a.find('\0') != std::string::npos)
      return std::unexpected(std::string("argument invalide : caractère nul"));
    mots.push_back(a);
  }
  std::vector<char*> arguments;
  for (auto& m : mots)
    arguments.push_back(m.data());
  arguments.push_back(nullptr);

  Preparation preparation;
  int code = 0;
  if (!programme.dossier_de_travail.empty()) {
    code = posix_spawn_file_actions_addchdir_np(&preparation.actions,
                                                programme.dossier_de_travail.c_str());
  }
  // Seuls les trois flux standard passent : un descripteur ouvert sans O_CLOEXEC par une
  // bibliothèque (socket, fichier du coffre) ne doit pas vivre dans le jeu.
  if (code == 0)
    code = posix_spawn_file_actions_addclosefrom_np(&preparation.actions, 3);
  // Le masque de signaux du fil appelant et ses signaux ignorés ne regardent pas le jeu.
  sigset_t vide;
  sigemptyset(&vide);
  sigset_t par_defaut;
  sigemptyset(&par_defaut);
  sigaddset(&par_defaut, SIGPIPE);
  if (code == 0)
    code = posix_spawnattr_setsigmask(&preparation.attributs, &vide);
  if (code == 0)
    code = posix_spawnattr_setsigdefault(&preparation.attributs, &par_defaut);
  if (code == 0) {
    code = posix_spawnattr_setflags(&preparation.attributs,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (code != 0)
    return std::unexpected(erreur_du_systeme(code));

  pid_t pid = -1;
  code = posix_spawn(&pid, chemin.c_str(), &preparation.actions, &preparation.attributs,
                     arguments.data(), environnement.data());
  if (code != 0)
    return std::unexpected(erreur_du_systeme(code));
  try {
    demarrer_un_fil("brisel-enfant", [pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Sans fil, l'enfant reste zombie jusqu'à la fin du launcher, qui le rend à init : le jeu
    // est lancé quand même.
  }
  return static_cast<int>(pid);
}

}  // namespace brisel::plateforme
