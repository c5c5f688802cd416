#pragma once
// Le transport d'un client HTTP, seule part écrite pour chaque système (posix/http.cpp avec
// libcurl, windows/http.cpp avec WinHTTP) : ouvrir un échange, l'envoyer et attendre la tête de
// la réponse, en lire le corps bloc par bloc, le fermer en le détruisant. Tout le reste (quelle
// requête est admise, quelle redirection est suivie et avec quoi, quel délai a expiré et son
// message) est dans http.cpp, une fois pour tous. Réservé aux implémentations de http.hpp.
//
// Plusieurs échanges sont ouverts à la fois sur un même moteur, depuis plusieurs fils (les
// poignées d'un multi de libcurl, menées par le fil du réseau du moteur ; la session de WinHTTP
// en appels bloquants) ; un échange ne sert qu'un fil à la fois. Un intervalle d'octets se
// demande par l'en-tête Range et revient en 206 ; un débit commun à tous les transferts se
// règle entre deux lectures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/adresse.hpp"
#include "plateforme/http.hpp"

namespace brisel::plateforme::http_moteur {

using Horloge = std::chrono::steady_clock;

inline constexpr int redirections_max = 5;

// Un saut de la requête, déjà vérifié : méthode en majuscules, en-têtes sans nul ni saut de
// ligne, adresse lisible dont voici l'origine.
struct Envoi {
  std::string_view methode;
  std::string_view url;
  const OrigineHttp& origine;
  std::span<const std::pair<std::string, std::string>> entetes;
  std::optional<std::string_view> corps;   // absent : aucun corps ; vide : un corps vide
  std::chrono::milliseconds connexion{0};  // zéro : le délai de connexion du système
  // Le puits de la requête, pour un moteur qui surveille lui-même son arrêt (voir
  // Echange::par_tranches) ; son corps passe toujours par http.cpp.
  const PuitsHttp* puits = nullptr;
};

struct TeteDeReponse {
  long statut = 0;
  std::optional<std::uint64_t> longueur;  // Content-Length, quand il est lisible
  std::optional<std::string> location;    // tel qu'écrit, sans les espaces autour
  std::optional<std::string> plage;       // Content-Range, de même (vide : illisible)
};

struct ErreurDeTransport {
  enum class Genre {
    delai,               // l'échéance donnée à l'appel est passée
    delai_de_connexion,  // le délai de connexion de l'envoi est passé
    arret,               // le puits a demandé l'arrêt (moteur qui le surveille lui-même)
    autre,
  } genre = Genre::autre;
  std::string cause;
  // Une faute passagère de la couche de sécurité avant que rien ne parte (la poignée de main
  // TLS de Wine rate parfois ainsi sous charge) : l'échange peut être refait une fois.
  bool passagere = false;
};

// Une requête en vol ; sa destruction la ferme.
class Echange {
 public:
  virtual ~Echange() = default;
  // Connecte, envoie en-têtes et corps, puis attend la tête de la réponse finale (les 1xx
  // passés), au plus jusqu'à `echeance`.
  [[nodiscard]] virtual std::expected<TeteDeReponse, ErreurDeTransport> envoyer(
      Horloge::time_point echeance) = 0;
  // Au plus `tampon.size()` octets du corps, au plus jusqu'à `echeance` ; zéro : la fin.
  [[nodiscard]] virtual std::expected<std::size_t, ErreurDeTransport> lire(
      std::span<char> tampon, Horloge::time_point echeance) = 0;
  // Vrai quand une échéance passée laisse l'échange intact : http.cpp attend alors par
  // tranches courtes et voit entre deux l'arrêt demandé par le puits. Faux : le moteur surveille
  // lui-même cet arrêt pendant ses attentes, et l'échec qu'il rend alors est `message_d_arret`.
  [[nodiscard]] virtual bool par_tranches() const { return true; }
};

// Ce qu'un client garde d'une requête à l'autre : connexions ouvertes, autorités chargées.
class Moteur {
 public:
  virtual ~Moteur() = default;
  // `envoi` et ce qu'il désigne restent valables jusqu'à la destruction de l'échange.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Echange>, ErreurDeTransport> ouvrir(
      const Envoi& envoi) = 0;
};

// Le moteur du système, avec l'agent utilisateur et les autorités en plus des réglages.
[[nodiscard]] std::expected<std::unique_ptr<Moteur>, std::string> creer_moteur(
    const ReglagesHttp& reglages);

}  // namespace brisel::plateforme::http_moteur
