// Banc de la fenêtre : lance le vrai launcher, puis la vue web seule sur une page triviale
// (la référence), sur l'affichage X courant (Xvfb), et mesure de l'extérieur, comme un
// utilisateur le verrait :
// - fenêtre : du lancement à la première fenêtre visible ;
// - page dessinée : du lancement à la première image qui ressemble (90 % des points d'une
//   grille) à la page posée (plus unie, sans changement depuis 2 s), et le temps processeur de
//   tous les processus jusque-là (moins sensible que le temps écoulé à la charge de la machine) ;
// - bascule : d'un clic synthétique (XTest) sur une entrée du menu à la première image où la
//   zone des pages a changé, et le temps processeur de tous les processus pendant ce temps ;
// - mémoire : RSS et PSS de chaque processus (launcher, processus web, réseau), page posée ;
// - repos : le processeur consommé par tous les processus pendant une durée donnée, la page
//   interrogeant l'état des serveurs comme d'habitude ; mesuré deux fois, avant tout clic et
//   après les bascules. La vue web du launcher laisse jouer l'ambiance dès le départ quand les
//   sons sont audibles ; sons coupés, le graphe audio dort.
// Chaque mesure est faite avec la composition de la vue web forcée, coupée, et laissée au choix
// du programme ; les variables d'environnement sont celles de WebKitGTK.
//
//   banc_ouverture [--essais N] [--repos SECONDES] [--composition auto|forcee|coupee]
//                  LAUNCHER REFERENCE

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesure.hpp"

extern char** environ;

namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_depuis(Horloge::time_point debut) {
  return std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
}

// Un rectangle en pixels de l'écran.
struct Zone {
  int x = 0, y = 0, l = 0, h = 0;
};

// Ce que le banc sait de la mise en page de chaque sujet : où cliquer, où regarder.
struct Sujet {
  std::string nom;
  std::string programme;
  bool scene = false;  // vrai : la scène de 1536 × 1024 mise à l'échelle de la fenêtre
};

// ------------------------------------------------------------------ Processus

std::vector<pid_t> descendants(pid_t racine) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entree : std::filesystem::directory_iterator("/proc")) {
    const std::string nom = entree.path().filename();
    if (nom.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entree.path() / "stat");
    std::string ligne;
    if (!std::getline(stat, ligne))
      continue;
    const auto fin = ligne.rfind(')');
    if (fin == std::string::npos)
      continue;
    std::istringstream reste(ligne.substr(fin + 2));
    char etat = 0;
    pid_t parent = 0;
    reste >> etat >> parent;
    parents[std::stoi(nom)] = parent;
  }
  std::vector<pid_t> tous{racine};
  for (std::size_t i = 0; i < tous.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tous[i])
        tous.push_back(pid);
    }
  }
  return tous;
}

std::string nom_du_processus(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string nom;
  std::getline(f, nom);
  return nom;
}

// Temps processeur (utilisateur + système) d'un processus, en secondes.
double processeur(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string ligne;
  if (!std::getline(stat, ligne))
    return 0;
  std::istringstream reste(ligne.substr(ligne.rfind(')') + 2));
  std::string champ;
  double utilisateur = 0, systeme = 0;
  for (int i = 3; i <= 15 && reste >> champ; ++i) {
    if (i == 14)
      utilisateur = std::stod(champ);
    if (i == 15)
      systeme = std::stod(champ);
  }
  return (utilisateur + systeme) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double processeur_de_l_arbre(pid_t racine) {
  double total = 0;
  for (pid_t p : descendants(racine))
    total += processeur(p);
  return total;
}

struct Memoire {
  std::string nom;
  double rss_mio = 0, pss_mio = 0;
};

std::vector<Memoire> memoire_de_l_arbre(pid_t racine) {
  std::vector<Memoire> liste;
  for (pid_t p : descendants(racine)) {
    std::ifstream f("/proc/" + std::to_string(p) + "/smaps_rollup");
    Memoire m{nom_du_processus(p)};
    std::string cle;
    double kio = 0;
    std::string unite;
    while (f >> cle) {
      if (cle == "Rss:" || cle == "Pss:") {
        f >> kio >> unite;
        (cle == "Rss:" ? m.rss_mio : m.pss_mio) = kio / 1024;
      } else {
        f.ignore(1 << 20, '\n');
      }
    }
    liste.push_back(m);
  }
  return liste;
}

pid_t lancer(const std::string& programme, const std::vector<std::string>& variables) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("WEBKIT_DISABLE_COMPOSITING_MODE=") ||
        v.starts_with("WEBKIT_FORCE_COMPOSITING_MODE="))
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (auto& v : env)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string copie = programme;
  char* argv[] = {copie.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, programme.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("lancement impossible : " + programme);
  return pid;
}

void arreter(pid_t pid) {
  const auto tous = descendants(pid);
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      break;
    std::this_thread::sleep_for(20ms);
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  for (pid_t p : tous) {
    if (p != pid)
      kill(p, SIGKILL);
  }
  std::this_thread::sleep_for(300ms);
}

// ------------------------------------------------------------------ Écran

class Ecran {
 public:
  Ecran() : m_affichage(XOpenDisplay(nullptr)) {
    if (!m_affichage)
      throw std::runtime_error("pas d'affichage X (lancer sous xvfb-run)");
    m_racine = DefaultRootWindow(m_affichage);
    // Une fenêtre qui disparaît entre deux questions (le sujet précédent qui se ferme) n'est
    // pas une faute du banc : l'erreur X est ignorée, la question suivante la voit partie.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Ecran() { XCloseDisplay(m_affichage); }

  // La plus grande fenêtre visible de premier niveau, s'il y en a une.
  std::optional<Zone> fenetre_visible() {
    Window racine = 0, parent = 0, *enfants = nullptr;
    unsigned n = 0;
    std::optional<Zone> trouvee;
    if (!XQueryTree(m_affichage, m_racine, &racine, &parent, &enfants, &n))
      return trouvee;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(m_affichage, enfants[i], &a) || a.map_state != IsViewable)
        continue;
      if (a.width < 400 || a.height < 300)
        continue;
      if (!trouvee || a.width * a.height > trouvee->l * trouvee->h)
        trouvee = Zone{a.x, a.y, a.width, a.height};
    }
    if (enfants)
      XFree(enfants);
    return trouvee;
  }

  // Une grille de points de la zone (couleurs 24 bits).
  std::vector<unsigned long> grille(const Zone& z, int colonnes = 64, int lignes = 40) {
    std::vector<unsigned long> points;
    XImage* image = XGetImage(m_affichage, m_racine, z.x, z.y, static_cast<unsigned>(z.l),
                              static_cast<unsigned>(z.h), AllPlanes, ZPixmap);
    if (!image)
      return points;
    points.reserve(static_cast<std::size_t>(colonnes * lignes));
    for (int j = 0; j < lignes; ++j) {
      for (int i = 0; i < colonnes; ++i) {
        const int x = (2 * i + 1) * z.l / (2 * colonnes);
        const int y = (2 * j + 1) * z.h / (2 * lignes);
        points.push_back(XGetPixel(image, x, y) & 0xffffff);
      }
    }
    XDestroyImage(image);
    return points;
  }

  void deplacer(int x, int y) {
    XTestFakeMotionEvent(m_affichage, -1, x, y, CurrentTime);
    XFlush(m_affichage);
  }

  void cliquer() {
    XTestFakeButtonEvent(m_affichage, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_affichage, 1, False, CurrentTime);
    XFlush(m_affichage);
  }

 private:
  Display* m_affichage;
  Window m_racine;
};

// Part des points égaux (à une petite tolérance près, pour le lissage).
double ressemblance(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  if (a.size() != b.size() || a.empty())
    return 0;
  std::size_t egaux = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int ecart = 0;
    for (int decalage : {0, 8, 16}) {
      ecart = std::max(ecart, std::abs(static_cast<int>((a[i] >> decalage) & 0xff) -
                                       static_cast<int>((b[i] >> decalage) & 0xff)));
    }
    egaux += ecart <= 6;
  }
  return static_cast<double>(egaux) / static_cast<double>(a.size());
}

// Une image unie : presque tous ses points de la même couleur (une fenêtre pas encore dessinée).
bool unie(const std::vector<unsigned long>& g) {
  std::map<unsigned long, std::size_t> couleurs;
  for (unsigned long c : g)
    ++couleurs[c];
  std::size_t plus = 0;
  for (const auto& [c, n] : couleurs)
    plus = std::max(plus, n);
  return plus * 100 >= g.size() * 97;
}

// Un point de la scène (1536 × 1024) en pixels de l'écran, ou un point de page pour la référence.
struct Point {
  int x, y;
};
Point vers_l_ecran(const Zone& f, const Sujet& s, double x, double y) {
  if (!s.scene)
    return {f.x + static_cast<int>(x), f.y + static_cast<int>(y)};
  const double e = std::min(f.l / 1536.0, f.h / 1024.0);
  const double ox = std::round((f.l - 1536 * e) / 2), oy = std::round((f.h - 1024 * e) / 2);
  return {f.x + static_cast<int>(ox + x * e), f.y + static_cast<int>(oy + y * e)};
}
Zone zone_des_pages(const Zone& f, const Sujet& s) {
  const Point a = s.scene ? vers_l_ecran(f, s, 603, 150) : vers_l_ecran(f, s, 400, 150);
  const Point b = s.scene ? vers_l_ecran(f, s, 1506, 826) : vers_l_ecran(f, s, 1200, 750);
  return {a.x, a.y, b.x - a.x, b.y - a.y};
}

// ------------------------------------------------------------------ Un essai

struct Resultat {
  double fenetre_ms = NAN, page_ms = NAN, page_cpu_ms = NAN;
  std::vector<double> bascules_ms, bascules_cpu_ms;
  std::vector<Memoire> memoire;
  double repos_avant_pourcent = NAN, repos_pourcent = NAN;
  bool premiere_unie = false;
  unsigned long premiere_couleur = 0;  // la couleur du milieu de la première image vue
};

Resultat essayer(Ecran& ecran, const Sujet& sujet, const std::vector<std::string>& variables,
                 int repos_s) {
  Resultat r;
  const auto debut = Horloge::now();
  const pid_t pid = lancer(sujet.programme, variables);
  struct Image {
    double t, cpu_ms;
    std::vector<unsigned long> grille;
  };
  std::vector<Image> images;
  std::optional<Zone> fenetre;
  // La page est posée quand l'image n'est plus unie et ne change plus depuis 2 s ; sur une
  // machine chargée cela peut prendre longtemps, d'où une attente bornée à 60 s plutôt
  // qu'une durée fixe.
  std::vector<unsigned long> stable;
  double depuis = 0;
  while (ms_depuis(debut) < 60'000) {
    if (!fenetre) {
      fenetre = ecran.fenetre_visible();
      if (fenetre)
        r.fenetre_ms = ms_depuis(debut);
    }
    if (fenetre) {
      const double t = ms_depuis(debut);
      auto g = ecran.grille(*fenetre);
      if (stable.empty() || ressemblance(g, stable) < 0.99) {
        stable = g;
        depuis = t;
      } else if (!unie(stable) && t - depuis >= 2000 && t >= 4000) {
        break;
      }
      images.push_back({t, processeur_de_l_arbre(pid) * 1000, std::move(g)});
    }
    std::this_thread::sleep_for(15ms);
  }
  if (!fenetre) {
    arreter(pid);
    throw std::runtime_error(sujet.nom + " : aucune fenêtre en 60 s");
  }
  const auto posee = ecran.grille(*fenetre);
  r.premiere_unie = !images.empty() && unie(images.front().grille);
  r.premiere_couleur = images.empty() ? 0 : images.front().grille[images.front().grille.size() / 2];
  for (const Image& i : images) {
    if (ressemblance(i.grille, posee) >= 0.9) {
      r.page_ms = i.t;
      r.page_cpu_ms = i.cpu_ms;
      break;
    }
  }
  r.memoire = memoire_de_l_arbre(pid);

  // Processeur consommé par l'arbre pendant la durée donnée, le pointeur hors de la fenêtre.
  const auto repos = [&] {
    ecran.deplacer(0, 0);
    std::this_thread::sleep_for(1s);
    const double cpu = processeur_de_l_arbre(pid);
    std::this_thread::sleep_for(std::chrono::seconds(repos_s));
    return (processeur_de_l_arbre(pid) - cpu) / repos_s * 100;
  };
  if (repos_s > 0)
    r.repos_avant_pourcent = repos();

  // Bascules : le pointeur va sur la cible (le survol se pose), puis un clic.
  std::vector<Point> cibles;
  if (sujet.scene) {
    cibles = {{194, 408}, {194, 492}, {194, 324}, {194, 408}, {194, 492}, {194, 324}};
  } else {
    cibles = std::vector<Point>(6, Point{160, 70});
  }
  const Zone pages = zone_des_pages(*fenetre, sujet);
  for (const Point& c : cibles) {
    const Point p = vers_l_ecran(*fenetre, sujet, c.x, c.y);
    ecran.deplacer(p.x, p.y);
    std::this_thread::sleep_for(600ms);
    const auto avant = ecran.grille(pages, 48, 36);
    const double cpu_avant = processeur_de_l_arbre(pid);
    const auto clic = Horloge::now();
    ecran.cliquer();
    double change = NAN;
    while (ms_depuis(clic) < 3000) {
      if (ressemblance(ecran.grille(pages, 48, 36), avant) < 0.75) {
        change = ms_depuis(clic);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(300ms);
    r.bascules_ms.push_back(change);
    r.bascules_cpu_ms.push_back((processeur_de_l_arbre(pid) - cpu_avant) * 1000);
  }

  if (repos_s > 0)
    r.repos_pourcent = repos();
  arreter(pid);
  return r;
}

double mediane_ou_rien(std::vector<double> v) {
  std::erase_if(v, [](double x) { return std::isnan(x); });
  return v.empty() ? NAN : brisel::banc::mediane(v);
}

}  // namespace

int main(int argc, char** argv) {
  int essais = 3;
  int repos = 60;
  std::string composition;  // vide : les trois modes
  std::vector<std::string> programmes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--essais" && i + 1 < argc) {
      essais = std::stoi(argv[++i]);
    } else if (a == "--repos" && i + 1 < argc) {
      repos = std::stoi(argv[++i]);
    } else if (a == "--composition" && i + 1 < argc) {
      composition = argv[++i];
    } else {
      programmes.push_back(a);
    }
  }
  if (programmes.size() != 2 || essais < 1) {
    std::cerr << "usage : banc_ouverture [--essais N] [--repos SECONDES] "
                 "[--composition auto|forcee|coupee] LAUNCHER REFERENCE\n";
    return 2;
  }
  const std::vector<Sujet> sujets{{"launcher", programmes[0], true},
                                  {"référence", programmes[1], false}};
  struct Mode {
    std::string cle, nom;
    std::vector<std::string> variables;
  };
  std::vector<Mode> modes{
      {"auto", "composition au choix du programme", {}},
      {"forcee", "composition forcée", {"WEBKIT_FORCE_COMPOSITING_MODE=1"}},
      {"coupee", "composition coupée", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}},
  };
  if (!composition.empty()) {
    std::erase_if(modes, [&](const Mode& m) { return m.cle != composition; });
    if (modes.empty()) {
      std::cerr << "banc_ouverture : composition inconnue : " << composition << '\n';
      return 2;
    }
  }
  try {
    Ecran ecran;
    for (const auto& [cle, mode, variables] : modes) {
      std::printf("\n== %s (%d essais, médianes)\n", mode.c_str(), essais);
      std::map<std::string, double> pages, pages_cpu;
      for (const Sujet& sujet : sujets) {
        std::vector<double> fenetres, dessins, dessins_cpu, bascules, cpu, repos_avant,
            repos_pourcent;
        std::vector<unsigned long> premieres;
        std::map<std::string, std::vector<double>> rss, pss;
        for (int e = 0; e < essais; ++e) {
          // Le repos ne se mesure qu'au dernier essai : il dure.
          Resultat r = essayer(ecran, sujet, variables, e + 1 == essais ? repos : 0);
          fenetres.push_back(r.fenetre_ms);
          premieres.push_back(r.premiere_couleur);
          dessins.push_back(r.page_ms);
          dessins_cpu.push_back(r.page_cpu_ms);
          bascules.insert(bascules.end(), r.bascules_ms.begin(), r.bascules_ms.end());
          cpu.insert(cpu.end(), r.bascules_cpu_ms.begin(), r.bascules_cpu_ms.end());
          if (!std::isnan(r.repos_pourcent))
            repos_pourcent.push_back(r.repos_pourcent);
          if (!std::isnan(r.repos_avant_pourcent))
            repos_avant.push_back(r.repos_avant_pourcent);
          std::map<std::string, double> r_rss, r_pss;
          for (const Memoire& m : r.memoire) {
            r_rss[m.nom] += m.rss_mio;
            r_pss[m.nom] += m.pss_mio;
          }
          for (auto& [n, v] : r_rss) {
            rss[n].push_back(v);
            pss[n].push_back(r_pss[n]);
          }
        }
        pages[sujet.nom] = mediane_ou_rien(dessins);
        pages_cpu[sujet.nom] = mediane_ou_rien(dessins_cpu);
        std::printf(
            "%-10s fenêtre %6.0f ms   page dessinée %6.0f ms (%5.0f ms de processeur)   "
            "bascule %5.0f ms (%4.0f ms de processeur)\n"
            "           repos %.2f %% d'un cœur avant tout clic, %.2f %% après les bascules\n",
            sujet.nom.c_str(), mediane_ou_rien(fenetres), mediane_ou_rien(dessins),
            mediane_ou_rien(dessins_cpu), mediane_ou_rien(bascules), mediane_ou_rien(cpu),
            mediane_ou_rien(repos_avant), mediane_ou_rien(repos_pourcent));
        std::printf("           première image vue : milieu #%06lx (essai 1)\n", premieres.front());
        double total_rss = 0, total_pss = 0;
        for (auto& [n, v] : rss) {
          const double m_rss = mediane_ou_rien(v), m_pss = mediane_ou_rien(pss[n]);
          total_rss += m_rss;
          total_pss += m_pss;
          std::printf("           mémoire %-22s RSS %6.1f Mio   PSS %6.1f Mio\n", n.c_str(), m_rss,
                      m_pss);
        }
        std::printf("           mémoire %-22s RSS %6.1f Mio   PSS %6.1f Mio\n", "(total)",
                    total_rss, total_pss);
        std::fflush(stdout);
      }
      std::printf("rapport page dessinée launcher / référence : %.2f (processeur : %.2f)\n",
                  pages["launcher"] / pages["référence"],
                  pages_cpu["launcher"] / pages_cpu["référence"]);
    }
  } catch (const std::exception& e) {
    std::cerr << "banc_ouverture : " << e.what() << '\n';
    return 1;
  }
  return 0;
}
