#pragma once
// Lancer un vrai programme depuis un essai : brisel-commande, publier-version, l'hôte local.
// Sans gtest : le banc de la fenêtre s'en sert aussi, par hote_local.hpp. Une échéance dépassée
// ou un programme qui ne démarre pas lève une exception, que gtest compte comme un échec.
//
// Les fils, la conversion UTF-16 et la ligne de commande de Windows sont ceux de la plateforme
// et du coeur. Le reste ne peut pas l'être : la plateforme ne lance qu'un programme détaché,
// qu'elle recueille elle-même, sans tuyau, sans attente ni fin forcée, car le launcher n'en
// demande pas plus ; un essai, lui, lit les sorties, attend le code et tue à l'échéance.
//
// Sous POSIX, posix_spawn. Sous Windows, un programme « .exe » part par CreateProcessW ; tout
// autre est un programme Linux (python3, un script des outils), que Wine lancerait sans ses
// tuyaux ni poignée pour l'attendre : le relais des essais (outils/relais_essais_windows.py,
// démarré hors de Wine par outils/essais_windows_relais) le lance pour l'essai, et ses chemins
// Windows absolus deviennent ceux que Linux voit.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Après winsock2.h, qui doit le précéder.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "chemins_de_wine.hpp"
#include "commun/ligne_de_commande.hpp"
#include "plateforme/windows/utf16.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commun/json.hpp"
#include "plateforme/fils.hpp"

namespace brisel::essai {

// Où va une sortie de l'enfant : vers un tuyau lu par l'essai, celle de l'essai, ou nulle part.
enum class Flux { capter, heriter, jeter };

#ifdef _WIN32
namespace windows_essai {

// Par la conversion de la plateforme, celle des appels « W » du launcher.
inline std::wstring large(const std::string& texte) {
  auto converti = plateforme::windows::utf16_depuis_utf8(texte);
  if (!converti)
    throw std::runtime_error(converti.error());
  return std::move(*converti);
}

// Le chemin qu'un programme Linux voit pour un chemin Windows absolu (« C:\... », « Z:/... ») ;
// tout autre argument passe tel quel.
inline std::string vu_de_linux(const std::string& argument) {
  const bool absolu = argument.size() >= 3 &&
                      std::isalpha(static_cast<unsigned char>(argument[0])) && argument[1] == ':' &&
                      (argument[2] == '\\' || argument[2] == '/');
  if (!absolu)
    return argument;
  if (!essai::wine::present())
    throw std::runtime_error("programme Linux demandé hors de Wine : " + argument);
  // Wine ne convertit que ce qui existe jusqu'au dernier dossier : la partie encore absente
  // (un dossier que le programme créera) suit telle quelle.
  std::filesystem::path existant = std::filesystem::u8path(argument);
  std::vector<std::wstring> absents;
  for (;;) {
    if (std::string chemin = essai::wine::chemin_sur_l_hote(existant); !chemin.empty()) {
      for (auto nom = absents.rbegin(); nom != absents.rend(); ++nom)
        chemin += "/" + plateforme::windows::utf8_depuis_utf16(*nom);
      return chemin;
    }
    if (existant == existant.root_path() || !existant.has_filename())
      throw std::runtime_error("chemin sans équivalent Linux : " + argument);
    absents.push_back(existant.filename().native());
    existant = existant.parent_path();
  }
}

// Ce que le relais a renvoyé pour un programme, rempli par un fil qui lit ses trames.
struct Releve {
  std::mutex verrou;
  std::string sortie, erreur;
  bool demarre = false, refuse = false, fin = false;
  std::string refus;
  int statut = -1;
};

inline void demarrer_winsock() {
  static const bool pret = [] {
    WSADATA donnees;
    return WSAStartup(MAKEWORD(2, 2), &donnees) == 0;
  }();
  if (!pret)
    throw std::runtime_error("Winsock ne démarre pas");
}

inline bool recevoir(SOCKET prise, char* octets, std::size_t taille) {
  while (taille > 0) {
    const int n = recv(prise, octets, static_cast<int>(std::min<std::size_t>(taille, 1 << 20)), 0);
    if (n <= 0)
      return false;
    octets += n;
    taille -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lit les trames jusqu'à « s » ou la connexion perdue (qui compte comme une fin tuée).
inline void lire_les_trames(SOCKET prise, std::shared_ptr<Releve> releve) {
  for (;;) {
    unsigned char entete[5];
    std::string donnees;
    bool lue = recevoir(prise, reinterpret_cast<char*>(entete), sizeof entete);
    if (lue) {
      const std::uint32_t taille = (std::uint32_t{entete[1]} << 24) |
                                   (std::uint32_t{entete[2]} << 16) |
                                   (std::uint32_t{entete[3]} << 8) | entete[4];
      donnees.resize(taille);
      lue = recevoir(prise, donnees.data(), taille);
    }
    const std::lock_guard garde(releve->verrou);
    if (!lue) {
      if (!releve->demarre) {
        releve->refuse = true;
        releve->refus = "relais des essais perdu";
      }
      releve->fin = true;
      return;
    }
    switch (entete[0]) {
      case 'd':
        releve->demarre = true;
        break;
      case 'x':
        releve->refuse = true;
        releve->refus = donnees;
        releve->fin = true;
        return;
      case 'o':
        releve->sortie += donnees;
        break;
      case 'e':
        releve->erreur += donnees;
        break;
      case 's':
        releve->statut = std::atoi(donnees.c_str());
        releve->fin = true;
        return;
      default:
        break;
    }
  }
}

}  // namespace windows_essai
#endif

// Un programme lancé, à qui il appartient : sa destruction tue le programme s'il tourne encore
// et ferme ses tuyaux. Les sorties captées se lisent sans attendre.
class Enfant {
 public:
  Enfant() = default;
  Enfant(Enfant&& autre) noexcept { *this = std::move(autre); }
  Enfant& operator=(Enfant&& autre) noexcept {
    if (this != &autre) {
      liberer();
#ifdef _WIN32
      m_processus = std::exchange(autre.m_processus, nullptr);
      m_tue = std::exchange(autre.m_tue, false);
      m_sortie = std::exchange(autre.m_sortie, nullptr);
      m_erreur = std::exchange(autre.m_erreur, nullptr);
      m_prise = std::exchange(autre.m_prise, INVALID_SOCKET);
      m_releve = std::move(autre.m_releve);
      m_lecteur = std::move(autre.m_lecteur);
      m_lu_sortie = std::exchange(autre.m_lu_sortie, 0);
      m_lu_erreur = std::exchange(autre.m_lu_erreur, 0);
#else
      m_pid = std::exchange(autre.m_pid, -1);
      m_sortie = std::exchange(autre.m_sortie, -1);
      m_erreur = std::exchange(autre.m_erreur, -1);
#endif
      m_statut = std::exchange(autre.m_statut, std::nullopt);
    }
    return *this;
  }
  ~Enfant() {
    liberer();
  }

  [[nodiscard]] bool demarre() const {
#ifdef _WIN32
    return m_processus != nullptr || m_releve != nullptr;
#else
    return m_pid > 0;
#endif
  }

  // Ajoute à `texte` ce que l'enfant a écrit sur sa sortie (ou son erreur) captée depuis la
  // dernière lecture, sans attendre ; faux une fois le flux fini et vidé (ou jamais capté).
  bool lire_la_sortie(std::string& texte) {
    return lire(true, texte);
  }
  bool lire_l_erreur(std::string& texte) {
    return lire(false, texte);
  }

  // Le code de sortie une fois le programme fini (-1 s'il a été tué), sans attendre.
  std::optional<int> fini() {
    if (m_statut || !demarre())
      return m_statut;
#ifdef _WIN32
    if (m_releve) {
      const std::lock_guard garde(m_releve->verrou);
      if (m_releve->fin)
        m_statut = m_releve->statut;
    } else if (WaitForSingleObject(m_processus, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(m_processus, &code);
      m_statut = m_tue ? -1 : static_cast<int>(code);
    }
#else
    int statut = 0;
    if (waitpid(m_pid, &statut, WNOHANG) == m_pid)
      m_statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
#endif
    return m_statut;
  }

  // Tue le programme et attend sa fin ; vrai s'il tournait encore.
  bool tuer() {
    if (!demarre() || fini())
      return false;
#ifdef _WIN32
    if (m_releve) {
      send(m_prise, "k", 1, 0);
      const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fini() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m_statut = -1;
    } else {
      m_tue = true;
      TerminateProcess(m_processus, 1);
      WaitForSingleObject(m_processus, INFINITE);
      fini();
    }
#else
    kill(m_pid, SIGKILL);
    int statut = 0;
    waitpid(m_pid, &statut, 0);
    m_statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
#endif
    return true;
  }

 private:
  friend Enfant demarrer(std::vector<std::string> mots, Flux sortie, Flux erreur);

  bool lire(bool sortie, std::string& texte) {
#ifdef _WIN32
    if (m_releve) {
      const std::lock_guard garde(m_releve->verrou);
      const std::string& recu = sortie ? m_releve->sortie : m_releve->erreur;
      std::size_t& lu = sortie ? m_lu_sortie : m_lu_erreur;
      texte.append(recu, lu);
      lu = recu.size();
      return !m_releve->fin;
    }
    HANDLE& tuyau = sortie ? m_sortie : m_erreur;
    char bloc[4096];
    for (;;) {
      DWORD disponible = 0;
      if (tuyau == nullptr)
        return false;
      if (!PeekNamedPipe(tuyau, nullptr, 0, nullptr, &disponible, nullptr)) {
        // L'autre bout fermé et tout lu.
        CloseHandle(tuyau);
        tuyau = nullptr;
        return false;
      }
      if (disponible == 0)
        return true;
      DWORD n = 0;
      if (!ReadFile(tuyau, bloc, std::min<DWORD>(disponible, sizeof bloc), &n, nullptr))
        return true;
      texte.append(bloc, n);
    }
#else
    int& tuyau = sortie ? m_sortie : m_erreur;
    char bloc[4096];
    ssize_t n = 0;
    while (tuyau >= 0 && (n = read(tuyau, bloc, sizeof bloc)) > 0)
      texte.append(bloc, static_cast<std::size_t>(n));
    if (tuyau >= 0 && n == 0) {
      close(tuyau);
      tuyau = -1;
    }
    return tuyau >= 0;
#endif
  }

  void liberer() {
    tuer();
#ifdef _WIN32
    for (HANDLE* h : {&m_processus, &m_sortie, &m_erreur}) {
      if (*h != nullptr)
        CloseHandle(*h);
      *h = nullptr;
    }
    if (m_prise != INVALID_SOCKET) {
      closesocket(m_prise);
      m_prise = INVALID_SOCKET;
    }
    if (m_lecteur.joinable())
      m_lecteur.join();
    m_releve.reset();
#else
    for (int* tuyau : {&m_sortie, &m_erreur}) {
      if (*tuyau >= 0)
        close(*tuyau);
      *tuyau = -1;
    }
    m_pid = -1;
#endif
  }

#ifdef _WIN32
  HANDLE m_processus = nullptr;  // un programme Windows
  HANDLE m_sortie = nullptr, m_erreur = nullptr;
  bool m_tue = false;
  SOCKET m_prise = INVALID_SOCKET;  // un programme Linux, par le relais
  std::shared_ptr<windows_essai::Releve> m_releve;
  std::thread m_lecteur;
  std::size_t m_lu_sortie = 0, m_lu_erreur = 0;
#else
  pid_t m_pid = -1;
  int m_sortie = -1, m_erreur = -1;  // bouts de lecture non bloquants, -1 sans tuyau
#endif
  std::optional<int> m_statut;
};

// Lance mots[0], cherché dans PATH, avec l'environnement de l'essai. Un programme qui ne
// démarre pas rend un Enfant dont demarre() est faux.
inline Enfant demarrer(std::vector<std::string> mots, Flux sortie, Flux erreur) {
  Enfant enfant;
#ifdef _WIN32
  if (!mots[0].ends_with(".exe")) {
    const char* port = std::getenv("BRISEL_RELAIS_ESSAIS");
    const char* jeton = std::getenv("BRISEL_RELAIS_JETON");
    if (!port || !jeton)
      throw std::runtime_error(mots[0] +
                               " : programme Linux sans relais des essais (lancer par "
                               "outils/essais_windows_relais)");
    Json::array_t arguments;
    for (const auto& m : mots)
      arguments.emplace_back(windows_essai::vu_de_linux(m));
    const char* noms[] = {"capter", "heriter", "jeter"};
    Json ordre = Json::object();
    ordre["jeton"] = jeton;
    ordre["mots"] = std::move(arguments);
    ordre["sortie"] = noms[static_cast<int>(sortie)];
    ordre["erreur"] = noms[static_cast<int>(erreur)];
    const std::string ligne = json::ecrire_compact(ordre) + "\n";

    windows_essai::demarrer_winsock();
    SOCKET prise = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (prise == INVALID_SOCKET ||
        connect(prise, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        send(prise, ligne.data(), static_cast<int>(ligne.size()), 0) !=
            static_cast<int>(ligne.size())) {
      if (prise != INVALID_SOCKET)
        closesocket(prise);
      throw std::runtime_error("relais des essais injoignable");
    }
    auto releve = std::make_shared<windows_essai::Releve>();
    std::thread lecteur = plateforme::demarrer_un_fil(
        "essai-relais", [prise, releve] { windows_essai::lire_les_trames(prise, releve); });
    // Le relais dit d'abord s'il a pu lancer le programme.
    for (;;) {
      {
        const std::lock_guard garde(releve->verrou);
        if (releve->demarre || releve->refuse)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (releve->refuse) {
      closesocket(prise);
      lecteur.join();
      return enfant;
    }
    enfant.m_prise = prise;
    enfant.m_releve = std::move(releve);
    enfant.m_lecteur = std::move(lecteur);
    return enfant;
  }

  // Un programme Windows : ses bouts de tuyau, et rien d'autre, passent par une liste
  // explicite de poignées à hériter, pour qu'un autre enfant ne garde pas ces tuyaux ouverts.
  std::vector<std::string> arguments(mots.begin() + 1, mots.end());
  auto ligne = ligne_de_commande::ecrire(mots[0], arguments);
  if (!ligne)
    throw std::runtime_error(ligne.error());
  std::wstring ligne_large = windows_essai::large(*ligne);
  SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &heritable, OPEN_EXISTING, 0, nullptr);
  HANDLE ecriture[2] = {nullptr, nullptr};
  HANDLE* lecture[2] = {&enfant.m_sortie, &enfant.m_erreur};
  const Flux flux[2] = {sortie, erreur};
  for (int i = 0; i < 2; ++i) {
    if (flux[i] == Flux::jeter) {
      DuplicateHandle(GetCurrentProcess(), nul, GetCurrentProcess(), &ecriture[i], 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    } else if (flux[i] == Flux::heriter) {
      DuplicateHandle(GetCurrentProcess(),
                      GetStdHandle(i == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                      GetCurrentProcess(), &ecriture[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
    } else if (!CreatePipe(lecture[i], &ecriture[i], &heritable, 0) ||
               !SetHandleInformation(*lecture[i], HANDLE_FLAG_INHERIT, 0)) {
      throw std::runtime_error("CreatePipe");
    }
    if (ecriture[i] == nullptr)
      throw std::runtime_error("poignée de sortie impossible à préparer");
  }
  HANDLE poignees[3] = {nul, ecriture[0], ecriture[1]};
  SIZE_T taille = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &taille);
  auto attributs = std::make_unique<char[]>(taille);
  auto* liste = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributs.get());
  STARTUPINFOEXW demarrage{};
  demarrage.StartupInfo.cb = sizeof demarrage;
  demarrage.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  demarrage.StartupInfo.hStdInput = nul;
  demarrage.StartupInfo.hStdOutput = ecriture[0];
  demarrage.StartupInfo.hStdError = ecriture[1];
  PROCESS_INFORMATION processus{};
  const bool cree = InitializeProcThreadAttributeList(liste, 1, 0, &taille) &&
                    UpdateProcThreadAttribute(liste, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, poignees,
                                              sizeof poignees, nullptr, nullptr) &&
                    (demarrage.lpAttributeList = liste,
                     CreateProcessW(windows_essai::large(mots[0]).c_str(), ligne_large.data(),
                                    nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                    nullptr, &demarrage.StartupInfo, &processus));
  if (demarrage.lpAttributeList)
    DeleteProcThreadAttributeList(liste);
  for (HANDLE h : {nul, ecriture[0], ecriture[1]})
    CloseHandle(h);
  if (!cree) {
    for (HANDLE* h : lecture) {
      if (*h != nullptr)
        CloseHandle(*h);
      *h = nullptr;
    }
    return enfant;
  }
  CloseHandle(processus.hThread);
  enfant.m_processus = processus.hProcess;
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Les bouts d'écriture restent chez l'enfant (dup2 ôte O_CLOEXEC), ceux de lecture non.
  int ecriture[2] = {-1, -1};
  int* lecture[2] = {&enfant.m_sortie, &enfant.m_erreur};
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
  if (posix_spawnp(&enfant.m_pid, mots[0].c_str(), &actions, nullptr, arguments.data(), environ) !=
      0)
    enfant.m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 2; ++i) {
    if (ecriture[i] >= 0)
      close(ecriture[i]);
    if (*lecture[i] >= 0 && enfant.m_pid < 0) {
      close(*lecture[i]);
      *lecture[i] = -1;
    } else if (*lecture[i] >= 0) {
      fcntl(*lecture[i], F_SETFL, O_NONBLOCK);
    }
  }
#endif
  return enfant;
}

// Ce qu'a laissé un programme mené à son terme.
struct Execution {
  int statut = -1;  // le code de sortie ; -1 s'il a été tué
  std::string sortie;
  std::string erreur;
  std::vector<Json> lignes;  // les lignes de la sortie qui sont du JSON, dans l'ordre
};

// Lance un programme, lit ses deux sorties pendant qu'il tourne (un tuyau plein le bloquerait)
// et attend sa fin ; au-delà de l'échéance, il est tué et l'exception dit lequel.
inline Execution executer(const std::vector<std::string>& mots, std::chrono::seconds echeance) {
  Enfant enfant = demarrer(mots, Flux::capter, Flux::capter);
  if (!enfant.demarre())
    throw std::runtime_error(mots[0] + " ne démarre pas");
  Execution fin;
  const auto limite = std::chrono::steady_clock::now() + echeance;
  for (;;) {
    enfant.lire_la_sortie(fin.sortie);
    enfant.lire_l_erreur(fin.erreur);
    if (const auto statut = enfant.fini()) {
      fin.statut = *statut;
      break;
    }
    if (std::chrono::steady_clock::now() > limite) {
      enfant.tuer();
      throw std::runtime_error(mots[0] + " ne s'arrête pas en " + std::to_string(echeance.count()) +
                               " s : tué ; sa sortie d'erreur : " + fin.erreur);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Ce qu'il a écrit juste avant de finir ; un tuyau gardé par un petit-enfant reste ouvert.
  enfant.lire_la_sortie(fin.sortie);
  enfant.lire_l_erreur(fin.erreur);
  std::istringstream texte(fin.sortie);
  for (std::string ligne; std::getline(texte, ligne);) {
    if (auto lue = json::lire(ligne))
      fin.lignes.push_back(std::move(*lue));
  }
  return fin;
}

}  // namespace brisel::essai
