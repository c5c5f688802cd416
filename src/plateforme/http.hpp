#pragma once
// Client HTTP(S) bloquant. Le protocole est écrit une fois, ici et dans http.cpp : vérification
// de la requête, délais, redirections suivies et ce qui les suit, limite de taille d'un corps
// gardé en mémoire. Chaque système n'en fournit que le transport (http_moteur.hpp) : libcurl
// avec OpenSSL sous Linux, WinHTTP sous Windows.
//
// Un client sert une requête, ou toutes celles d'une même opération (la mise à jour réutilise
// le sien pour garder ses connexions). `envoyer` peut être appelé de plusieurs fils à la fois :
// leurs requêtes partagent les connexions du client (flux HTTP/2, ou plusieurs connexions
// HTTP/1.1). Le créer, le déplacer, le détruire ou régler son débit : un seul fil, hors de tout
// envoi.
// Les autorités du fichier de certificats de la configuration s'ajoutent à celles du système.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {
class LimiteurDeDebit;
}

namespace brisel::plateforme {

struct ReglagesHttp {
  std::string agent_utilisateur;
  std::string certificats_supplementaires;  // chemin d'un fichier PEM, vide si aucun
};

// Délais d'une requête ; zéro veut dire « pas de limite » (ou celle du système pour la
// connexion).
struct DelaisHttp {
  std::chrono::milliseconds connexion{0};
  std::chrono::milliseconds total{0};
  std::chrono::milliseconds lecture{0};  // silence le plus long admis entre deux réceptions
};

// Les redirections qu'une requête suit, au plus cinq : toutes, ou seulement celles qui gardent
// son origine (schéma, hôte et port).
enum class RedirectionsHttp { suivies, meme_origine };

struct RequeteHttp {
  std::string methode = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;  // envoyé tel quel quand il n'est pas vide (ou que la méthode est POST)
  DelaisHttp delais;
  RedirectionsHttp redirections = RedirectionsHttp::suivies;
};

// L'intervalle d'octets d'une réponse 206, lu de son Content-Range « bytes debut-fin/total »
// (fin incluse ; total absent quand il est écrit « * »).
struct PlageHttp {
  std::uint64_t debut = 0;
  std::uint64_t fin = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const PlageHttp&) const = default;
};

// Rien si le texte n'a pas exactement cette forme, ou si la fin précède le début ou atteint le
// total.
[[nodiscard]] std::optional<PlageHttp> lire_plage_http(std::string_view texte);

// La tête d'une réponse, telle que le puits la reçoit.
struct TeteHttp {
  long statut = 0;
  std::optional<std::uint64_t> longueur;  // Content-Length
  bool plage_annoncee = false;            // un Content-Range est là, lisible ou non
  std::optional<PlageHttp> plage;         // son intervalle, s'il est lisible
};

// Reçoit un corps de réponse au fil de l'eau. Une erreur rendue par le puits arrête le
// transfert et devient l'erreur de la requête, mot pour mot.
class PuitsHttp {
 public:
  virtual ~PuitsHttp() = default;
  // Appelé une fois avant le premier bloc, même pour un corps vide.
  [[nodiscard]] virtual std::expected<void, std::string> ouvrir(
      long statut, std::optional<std::uint64_t> longueur_annoncee) = 0;
  // La tête entière, pour qui lit aussi sa plage ; par défaut, le statut et la longueur.
  [[nodiscard]] virtual std::expected<void, std::string> ouvrir_tete(const TeteHttp& tete) {
    return ouvrir(tete.statut, tete.longueur);
  }
  [[nodiscard]] virtual std::expected<void, std::string> ecrire(std::span<const char> bloc) = 0;
  // Vrai quand l'appelant veut arrêter le transfert : vu pendant toute attente (connexion, tête,
  // corps), même d'un serveur muet, l'envoi finit alors sur `message_d_arret`. Peut être appelé
  // d'un autre fil que celui de l'envoi.
  [[nodiscard]] virtual bool arret_demande() const { return false; }
};

// L'erreur d'un envoi arrêté parce que son puits l'a demandé.
inline constexpr std::string_view message_d_arret = "arrêt demandé";

struct ReponseHttp {
  long statut = 0;
  std::string corps;
};

// Le puits d'un corps gardé en mémoire dans sa limite, le seul du client : au-delà (annoncé ou
// reçu), le transfert s'arrête sur `message_trop_long` et `trop_grand()` le dit. Un statut
// d'erreur peut être refusé dès la tête, avant tout octet du corps.
class PuitsEnMemoire final : public PuitsHttp {
 public:
  enum class StatutDErreur { admis, refuse };
  PuitsEnMemoire(std::uint64_t limite, std::string message_trop_long,
                 StatutDErreur statut_d_erreur);
  [[nodiscard]] std::expected<void, std::string> ouvrir(
      long statut, std::optional<std::uint64_t> annoncee) override;
  [[nodiscard]] std::expected<void, std::string> ecrire(std::span<const char> bloc) override;
  [[nodiscard]] bool trop_grand() const { return m_trop_grand; }
  [[nodiscard]] long statut() const { return m_statut; }
  [[nodiscard]] ReponseHttp rendre();

 private:
  std::unexpected<std::string> refuser();
  std::uint64_t m_limite;
  std::string m_message_trop_long;
  StatutDErreur m_statut_d_erreur;
  bool m_trop_grand = false;
  long m_statut = 0;
  std::string m_corps;
};

class ClientHttp {
 public:
  [[nodiscard]] static std::expected<ClientHttp, std::string> creer(ReglagesHttp reglages);
  ~ClientHttp();
  ClientHttp(ClientHttp&&) noexcept;
  ClientHttp& operator=(ClientHttp&&) noexcept;

  // N'envoie qu'en https, et suit au plus cinq redirections, vers https seulement ; le corps et
  // les en-têtes d'authentification ne suivent pas vers une autre origine (voir http.cpp). Rend
  // le statut final ; le corps est allé au puits par blocs.
  [[nodiscard]] std::expected<long, std::string> envoyer(const RequeteHttp& requete,
                                                         PuitsHttp& puits);

  // Lit tout le corps en mémoire. Plus de `taille_max` octets (annoncés ou reçus) : une erreur
  // du genre `trop_grand` ; tout autre échec est du genre `autre`.
  [[nodiscard]] std::expected<ReponseHttp, Erreur> envoyer_et_lire(const RequeteHttp& requete,
                                                                   std::uint64_t taille_max);

  // Un client neuf, aux mêmes réglages et sous le même plafond de débit : pour des requêtes
  // menées de front sur d'autres fils, un client ne servant qu'un fil à la fois.
  [[nodiscard]] std::expected<ClientHttp, std::string> jumeau() const;

  // Plafonne le débit de tous les corps que ce client reçoit ensuite, avec tout autre client qui
  // partage le même limiteur ; nul : sans limite. Seul le téléchargement du jeu s'en sert.
  void limiter_le_debit(std::shared_ptr<LimiteurDeDebit> limiteur);

 private:
  struct Etat;
  explicit ClientHttp(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> m_etat;
};

// Un document distant (manifeste, état des serveurs, actualités) : un GET, le corps gardé en
// mémoire dans sa limite, un statut d'erreur refusé dès la tête de la réponse.
struct DemandeDeDocument {
  std::string url;
  DelaisHttp delais;
  std::uint64_t taille_max = 0;
  std::string message_trop_long;  // l'erreur d'un corps qui dépasse `taille_max`
};

struct ErreurDeDocument {
  enum class Genre {
    injoignable,  // pas de client, échec du transfert ou statut d'erreur
    trop_long,    // le corps dépasse la limite
  };
  Genre genre;
  std::string cause;
};

// Bloque jusqu'à la réponse complète ou jusqu'aux délais : sur un fil de travail, jamais sur le
// fil principal. Chaque appel bâtit son propre client et ne garde rien.
[[nodiscard]] std::expected<std::string, ErreurDeDocument> lire_document(
    const ReglagesHttp& reglages, const DemandeDeDocument& demande);

// Le message d'un corps qui dépasse sa limite, le même pour tous les lecteurs de documents.
[[nodiscard]] std::string reponse_trop_volumineuse(std::uint64_t limite);

}  // namespace brisel::plateforme
