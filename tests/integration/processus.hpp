#pragma once
// Lancer un vrai programme depuis un essai : brisel-commande, publier-version, l'hôte local.
// Sans gtest : le banc de la fenêtre s'en sert aussi, par hote_local.hpp. Une échéance dépassée
// ou un programme qui ne démarre pas lève une exception, que gtest compte comme un échec.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commun/json.hpp"

extern char** environ;

namespace brisel::essai {

// Où va une sortie de l'enfant : vers un tuyau lu par l'essai, celle de l'essai, ou nulle part.
enum class Flux { capter, heriter, jeter };

// Un programme lancé : son numéro (-1 s'il n'a pas démarré) et, pour les flux captés, le bout
// de lecture du tuyau, non bloquant (-1 sinon).
struct Enfant {
  pid_t pid = -1;
  int sortie = -1;
  int erreur = -1;
};

// Lance mots[0], cherché dans PATH, avec l'environnement de l'essai.
inline Enfant demarrer(std::vector<std::string> mots, Flux sortie, Flux erreur) {
  Enfant enfant;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Les bouts d'écriture restent chez l'enfant (dup2 ôte O_CLOEXEC), ceux de lecture non.
  int ecriture[2] = {-1, -1};
  int* lecture[2] = {&enfant.sortie, &enfant.erreur};
  const Flux flux[2] = {sortie, erreur};
  for (int i = 0; i < 2; ++i) {
    const int cible = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    if (flux[i] == Flux::jeter) {
      posix_spawn_file_actions_addopen(&actions, cible, "/dev/null", O_WRONLY, 0);
    } else if (flux[i] == Flux::capter) {
      int tuyau[2];
      if (pipe2(tuyau, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
      *lecture[i] = tuyau[0];
      ecriture[i] = tuyau[1];
      posix_spawn_file_actions_adddup2(&actions, tuyau[1], cible);
    }
  }
  std::vector<char*> arguments;
  for (auto& m : mots)
    arguments.push_back(m.data());
  arguments.push_back(nullptr);
  if (posix_spawnp(&enfant.pid, mots[0].c_str(), &actions, nullptr, arguments.data(), environ) != 0)
    enfant.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 2; ++i) {
    if (ecriture[i] >= 0)
      close(ecriture[i]);
    if (*lecture[i] >= 0 && enfant.pid < 0) {
      close(*lecture[i]);
      *lecture[i] = -1;
    } else if (*lecture[i] >= 0) {
      fcntl(*lecture[i], F_SETFL, O_NONBLOCK);
    }
  }
  return enfant;
}

// Ce qu'a laissé un programme mené à son terme.
struct Execution {
  int statut = -1;  // le code de sortie ; -1 s'il est mort d'un signal
  std::string sortie;
  std::string erreur;
  std::vector<Json> lignes;  // les lignes de la sortie qui sont du JSON, dans l'ordre
};

// Lit ce qui attend sur un tuyau non bloquant ; le ferme (et le met à -1) à sa fin.
inline void lire_le_tuyau(int& tuyau, std::string& texte) {
  char bloc[4096];
  ssize_t n = 0;
  while (tuyau >= 0 && (n = read(tuyau, bloc, sizeof bloc)) > 0)
    texte.append(bloc, static_cast<std::size_t>(n));
  if (tuyau >= 0 && n == 0) {
    close(tuyau);
    tuyau = -1;
  }
}

// Lance un programme, lit ses deux sorties pendant qu'il tourne (un tuyau plein le bloquerait)
// et attend sa fin ; au-delà de l'échéance, il est tué et l'exception dit lequel.
inline Execution executer(const std::vector<std::string>& mots, std::chrono::seconds echeance) {
  Enfant enfant = demarrer(mots, Flux::capter, Flux::capter);
  if (enfant.pid < 0)
    throw std::runtime_error(mots[0] + " ne démarre pas");
  Execution fin;
  const auto limite = std::chrono::steady_clock::now() + echeance;
  int statut = 0;
  for (;;) {
    pollfd attente[2] = {{enfant.sortie, POLLIN, 0}, {enfant.erreur, POLLIN, 0}};
    poll(attente, 2, 10);
    lire_le_tuyau(enfant.sortie, fin.sortie);
    lire_le_tuyau(enfant.erreur, fin.erreur);
    if (waitpid(enfant.pid, &statut, WNOHANG) == enfant.pid)
      break;
    if (std::chrono::steady_clock::now() > limite) {
      kill(enfant.pid, SIGKILL);
      waitpid(enfant.pid, &statut, 0);
      for (int tuyau : {enfant.sortie, enfant.erreur})
        if (tuyau >= 0)
          close(tuyau);
      throw std::runtime_error(mots[0] + " ne s'arrête pas en " + std::to_string(echeance.count()) +
                               " s : tué ; sa sortie d'erreur : " + fin.erreur);
    }
  }
  // Ce qu'il a écrit juste avant de finir ; un tuyau gardé par un petit-enfant reste ouvert.
  lire_le_tuyau(enfant.sortie, fin.sortie);
  lire_le_tuyau(enfant.erreur, fin.erreur);
  for (int tuyau : {enfant.sortie, enfant.erreur})
    if (tuyau >= 0)
      close(tuyau);
  fin.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  std::istringstream texte(fin.sortie);
  for (std::string ligne; std::getline(texte, ligne);) {
    if (auto lue = json::lire(ligne))
      fin.lignes.push_back(std::move(*lue));
  }
  return fin;
}

}  // namespace brisel::essai
