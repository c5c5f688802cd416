// Le transport HTTP sous Windows : WinHTTP en appels bloquants, une requête par échange sur la
// session du moteur (qui garde les connexions), sans redirection suivie (http.cpp en décide).
// La session sert plusieurs fils à la fois, chacun ses échanges, sur autant de connexions que
// de transferts en vol (16 au plus par hôte).
// Chaque attente est bornée par l'échéance que donne http.cpp. Une échéance passée laisse la
// requête inutilisable : l'arrêt demandé par le puits ne se voit donc pas entre deux tranches
// courtes, mais par le guetteur du moteur, qui ferme la poignée d'une requête arrêtée au milieu
// d'un appel bloquant et en coupe la connexion (WinHTTP rend alors cet appel en échec).
// Toute requête est chiffrée, et tls_des_requetes.cpp en vérifie la chaîne avant que rien
// d'elle ne parte ; le corps part à part, une fois la chaîne admise.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "plateforme/fils.hpp"
#include "plateforme/http_moteur.hpp"
#include "plateforme/windows/entetes_winhttp.hpp"
#include "plateforme/windows/tls_des_requetes.hpp"
#include "plateforme/windows/utf16.hpp"
#include "plateforme/windows/verification_tls.hpp"

namespace brisel::plateforme::http_moteur {
namespace {

using windows::AutoritesSupplementaires;
using windows::description_de_l_erreur;
using windows::entete;
using windows::longueur_annoncee;

// « Pas de limite » pour WinHTTP : une durée qu'aucune requête n'atteint.
constexpr int sans_limite = INT_MAX;
// Le délai de connexion du système quand l'appelant n'en donne pas.
constexpr int connexion_par_defaut_ms = 60'000;

// Wine rend l'expiration d'une lecture comme celle de son socket.
bool est_un_delai(DWORD code) {
  constexpr DWORD socket_expire = 10060;  // WSAETIMEDOUT
  return code == ERROR_WINHTTP_TIMEOUT || code == socket_expire;
}

std::unexpected<ErreurDeTransport> echec(
    DWORD code, const std::string& quoi = {},
    ErreurDeTransport::Genre delai = ErreurDeTransport::Genre::delai) {
  constexpr DWORD securite_interne = 0x80090304;  // SEC_E_INTERNAL_ERROR
  const auto genre = est_un_delai(code) ? delai : ErreurDeTransport::Genre::autre;
  const std::string cause = description_de_l_erreur(code);
  return std::unexpected(ErreurDeTransport{genre, quoi.empty() ? cause : quoi + " : " + cause,
                                           code == securite_interne});
}

std::unexpected<ErreurDeTransport> refus(std::string cause) {
  return std::unexpected(ErreurDeTransport{ErreurDeTransport::Genre::autre, std::move(cause)});
}

std::unexpected<ErreurDeTransport> arretee() {
  return std::unexpected(
      ErreurDeTransport{ErreurDeTransport::Genre::arret, std::string(message_d_arret)});
}

// Le tour du guetteur ; une requête n'est fermée qu'après être restée au moins ce temps dans
// son appel bloquant : elle y est alors sûrement entrée, et la valeur de sa poignée, libérée,
// ne peut servir à une autre requête avant que son appel n'y touche.
constexpr auto tour_du_guetteur = std::chrono::milliseconds(50);

// Les millisecondes d'ici à `echeance`, au moins une.
int jusqu_a(Horloge::time_point echeance) {
  if (echeance == Horloge::time_point::max())
    return sans_limite;
  const auto reste =
      std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now()).count();
  return static_cast<int>(std::clamp<long long>(reste, 1, sans_limite));
}

struct Poignee {
  HINTERNET h = nullptr;
  Poignee() = default;
  Poignee(const Poignee&) = delete;
  ~Poignee() {
    if (h)
      WinHttpCloseHandle(h);
  }
};

// Le nom d'hôte, le port et l'objet (chemin et requête, sans fragment) d'une adresse admise.
struct Cible {
  std::wstring hote;
  INTERNET_PORT port = 0;
  std::wstring objet;
};

std::expected<Cible, std::string> decouper(std::string_view url) {
  auto large = windows::utf16_depuis_utf8(url);
  URL_COMPONENTS morceaux{};
  morceaux.dwStructSize = sizeof morceaux;
  morceaux.dwHostNameLength = static_cast<DWORD>(-1);
  morceaux.dwUrlPathLength = static_cast<DWORD>(-1);
  morceaux.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!large || !WinHttpCrackUrl(large->c_str(), static_cast<DWORD>(large->size()), 0, &morceaux))
    return std::unexpected("adresse invalide : " + std::string(url));
  Cible cible;
  cible.hote.assign(morceaux.lpszHostName, morceaux.dwHostNameLength);
  cible.port = morceaux.nPort;
  cible.objet.assign(morceaux.lpszUrlPath, morceaux.dwUrlPathLength);
  if (morceaux.lpszExtraInfo)
    cible.objet.append(morceaux.lpszExtraInfo, morceaux.dwExtraInfoLength);
  cible.objet.resize(std::min(cible.objet.size(), cible.objet.find(L'#')));
  if (cible.objet.empty())
    cible.objet = L"/";
  return cible;
}

struct MoteurWinHttp;

class EchangeWinHttp final : public Echange {
 public:
  EchangeWinHttp(MoteurWinHttp& moteur, const Envoi& envoi) : m_moteur(moteur), m_envoi(envoi) {}
  std::expected<void, ErreurDeTransport> ouvrir();
  std::expected<TeteDeReponse, ErreurDeTransport> envoyer(Horloge::time_point echeance) override;
  std::expected<std::size_t, ErreurDeTransport> lire(std::span<char> tampon,
                                                     Horloge::time_point echeance) override;
  [[nodiscard]] bool par_tranches() const override { return false; }
  ~EchangeWinHttp() override {
    // Fermée par le guetteur : sa poignée n'est plus à nous.
    if (m_fermee)
      m_requete.h = nullptr;
  }
  EchangeWinHttp(const EchangeWinHttp&) = delete;
  EchangeWinHttp& operator=(const EchangeWinHttp&) = delete;

  // Pour le guetteur, verrou du moteur tenu : ferme la requête si son puits demande l'arrêt
  // pendant qu'elle attend dans un appel depuis un tour au moins.
  void couper_si_arretee(Horloge::time_point maintenant) {
    if (m_fermee || !m_dans_un_appel || maintenant - m_entree < tour_du_guetteur ||
        !m_envoi.puits->arret_demande()) {
      return;
    }
    m_fermee = true;
    // Fermer la requête suffit sous Windows ; Wine attend la fin de l'appel en cours, que la
    // coupure de sa connexion (et l'annulation de ses lectures) fait échouer aussitôt.
    windows::couper_la_connexion(m_requete.h);
    WinHttpCloseHandle(m_requete.h);
  }

 private:
  // Encadrent chaque appel bloquant : faux (entrer) si la requête est déjà fermée, vrai
  // (sortir) si le guetteur l'a fermée pendant l'appel, qui n'a alors plus de sens.
  [[nodiscard]] bool entrer();
  [[nodiscard]] bool sortir();
  std::expected<void, ErreurDeTransport> poser_les_en_tetes();
  std::expected<void, ErreurDeTransport> envoyer_le_corps();
  std::expected<TeteDeReponse, ErreurDeTransport> lire_la_tete();

  MoteurWinHttp& m_moteur;
  const Envoi& m_envoi;
  Poignee m_connexion;
  Poignee m_requete;
  windows::Verification m_verification;
  // Sous le verrou du moteur.
  bool m_dans_un_appel = false;
  bool m_fermee = false;
  Horloge::time_point m_entree;
};

struct MoteurWinHttp final : Moteur {
  HINTERNET session = nullptr;
  std::optional<AutoritesSupplementaires> autorites;
  // Un fichier d'autorités illisible fait échouer chaque requête, comme avec libcurl.
  std::string erreur_des_autorites;
  // Le guetteur et les requêtes qu'il surveille : celles dont le puits peut demander l'arrêt,
  // pendant leurs appels bloquants.
  std::mutex verrou;
  std::condition_variable reveil;
  std::vector<EchangeWinHttp*> en_attente;
  bool fin = false;
  std::thread guetteur;

  ~MoteurWinHttp() override {
    {
      const std::scoped_lock garde(verrou);
      fin = true;
    }
    reveil.notify_all();
    if (guetteur.joinable())
      guetteur.join();
    if (session)
      WinHttpCloseHandle(session);
  }
  // Verrou tenu : démarre le guetteur au premier appel surveillé.
  [[nodiscard]] bool guetter() {
    if (guetteur.joinable())
      return true;
    try {
      guetteur = demarrer_un_fil("brisel-http-arret", [this] { tourner(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void tourner() {
    std::unique_lock garde(verrou);
    while (!fin) {
      // Sans requête en attente, rien à guetter : il dort jusqu'à la suivante.
      reveil.wait(garde, [this] { return fin || !en_attente.empty(); });
      reveil.wait_for(garde, tour_du_guetteur);
      const auto maintenant = Horloge::now();
      for (EchangeWinHttp* echange : en_attente)
        echange->couper_si_arretee(maintenant);
    }
  }
  std::expected<std::unique_ptr<Echange>, ErreurDeTransport> ouvrir(const Envoi& envoi) override {
    if (!erreur_des_autorites.empty())
      return refus(erreur_des_autorites);
    auto echange = std::make_unique<EchangeWinHttp>(*this, envoi);
    if (auto ouvert = echange->ouvrir(); !ouvert)
      return std::unexpected(std::move(ouvert.error()));
    return echange;
  }
};

bool EchangeWinHttp::entrer() {
  if (m_envoi.puits == nullptr)
    return true;
  const std::scoped_lock garde(m_moteur.verrou);
  if (m_fermee)
    return false;
  // Sans guetteur (plus de fil), l'appel attend comme avant, jusqu'à son échéance.
  if (!m_moteur.guetter())
    return true;
  m_dans_un_appel = true;
  m_entree = Horloge::now();
  m_moteur.en_attente.push_back(this);
  m_moteur.reveil.notify_all();
  return true;
}

bool EchangeWinHttp::sortir() {
  if (m_envoi.puits == nullptr)
    return false;
  const std::scoped_lock garde(m_moteur.verrou);
  if (m_dans_un_appel) {
    m_dans_un_appel = false;
    std::erase(m_moteur.en_attente, this);
  }
  return m_fermee;
}

std::expected<void, ErreurDeTransport> EchangeWinHttp::ouvrir() {
  auto cible = decouper(m_envoi.url);
  if (!cible)
    return refus(cible.error());
  const auto methode = windows::utf16_depuis_utf8(m_envoi.methode);
  if (!methode)
    return refus("méthode invalide : " + std::string(m_envoi.methode));
  m_connexion.h = WinHttpConnect(m_moteur.session, cible->hote.c_str(), cible->port, 0);
  if (!m_connexion.h)
    return echec(GetLastError());
  m_requete.h =
      WinHttpOpenRequest(m_connexion.h, methode->c_str(), cible->objet.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!m_requete.h)
    return echec(GetLastError());
  DWORD sans_redirection = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(m_requete.h, WINHTTP_OPTION_DISABLE_FEATURE, &sans_redirection,
                   sizeof sans_redirection);
  // Toute requête est chiffrée (http.cpp n'admet que https) et vérifiée, même sans fichier
  // d'autorités : Wine garde ses connexions pour tout le processus, et une connexion admise par
  // un client qui tolérait une autorité inconnue resservirait sans cela à un autre.
  m_verification.autorites = &*m_moteur.autorites;
  m_verification.hote = cible->hote;
  if (auto pose = windows::verifier_la_requete_chiffree(m_requete.h, m_verification); !pose)
    return refus(pose.error());
  return poser_les_en_tetes();
}

std::expected<void, ErreurDeTransport> EchangeWinHttp::poser_les_en_tetes() {
  for (const auto& [nom, valeur] : m_envoi.entetes) {
    auto ligne = windows::utf16_depuis_utf8(nom + ": " + valeur);
    if (!ligne)
      return refus("en-tête invalide : " + nom);
    if (!WinHttpAddRequestHeaders(m_requete.h, ligne->c_str(), static_cast<DWORD>(ligne->size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return echec(GetLastError(), "en-tête " + nom);
    }
  }
  return {};
}

std::expected<void, ErreurDeTransport> EchangeWinHttp::envoyer_le_corps() {
  const std::string_view corps = m_envoi.corps.value_or(std::string_view());
  for (std::size_t envoyes = 0; envoyes < corps.size();) {
    DWORD ecrits = 0;
    if (!entrer())
      return arretee();
    const bool ecrit = WinHttpWriteData(m_requete.h, corps.data() + envoyes,
                                        static_cast<DWORD>(corps.size() - envoyes), &ecrits);
    const DWORD code = ecrit ? 0 : GetLastError();
    if (sortir())
      return arretee();
    if (!ecrit || ecrits == 0)
      return echec(code, "envoi du corps");
    envoyes += ecrits;
  }
  return {};
}

std::expected<TeteDeReponse, ErreurDeTransport> EchangeWinHttp::lire_la_tete() {
  DWORD statut = 0;
  DWORD taille = sizeof statut;
  if (!WinHttpQueryHeaders(m_requete.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &statut, &taille,
                           WINHTTP_NO_HEADER_INDEX)) {
    return echec(GetLastError());
  }
  TeteDeReponse tete{.statut = static_cast<long>(statut),
                     .longueur = longueur_annoncee(m_requete.h)};
  if (const auto location = entete(m_requete.h, WINHTTP_QUERY_LOCATION))
    tete.location = windows::utf8_depuis_utf16(*location);
  if (const auto plage = entete(m_requete.h, WINHTTP_QUERY_CONTENT_RANGE))
    tete.plage = windows::utf8_depuis_utf16(*plage);
  return tete;
}

std::expected<TeteDeReponse, ErreurDeTransport> EchangeWinHttp::envoyer(
    Horloge::time_point echeance) {
  // La connexion (résolution comprise) a son délai ; l'envoi et l'attente de la réponse, ce
  // qui reste jusqu'à l'échéance.
  const int reste = jusqu_a(echeance);
  const int connexion =
      std::min(m_envoi.connexion.count() > 0 ? static_cast<int>(m_envoi.connexion.count())
                                             : connexion_par_defaut_ms,
               reste);
  if (!WinHttpSetTimeouts(m_requete.h, connexion, connexion, reste, reste))
    return echec(GetLastError());
  DWORD attente = static_cast<DWORD>(reste);
  WinHttpSetOption(m_requete.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &attente, sizeof attente);
  const DWORD longueur = static_cast<DWORD>(m_envoi.corps ? m_envoi.corps->size() : 0);
  if (!entrer())
    return arretee();
  const bool envoyee = WinHttpSendRequest(m_requete.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          WINHTTP_NO_REQUEST_DATA, 0, longueur, 0);
  const DWORD code = envoyee ? 0 : GetLastError();
  if (sortir())
    return arretee();
  if (!m_verification.erreur.empty())
    return refus(m_verification.erreur);
  if (!envoyee)
    return echec(code, "connexion ou envoi", ErreurDeTransport::Genre::delai_de_connexion);
  if (!m_verification.verifiee)
    return refus("certificat du serveur non vérifié");
  if (auto corps = envoyer_le_corps(); !corps)
    return std::unexpected(std::move(corps.error()));
  if (!entrer())
    return arretee();
  const bool recue = WinHttpReceiveResponse(m_requete.h, nullptr);
  const DWORD code_de_reponse = recue ? 0 : GetLastError();
  if (sortir())
    return arretee();
  if (!recue)
    return echec(code_de_reponse, "en attente de la réponse");
  return lire_la_tete();
}

std::expected<std::size_t, ErreurDeTransport> EchangeWinHttp::lire(std::span<char> tampon,
                                                                   Horloge::time_point echeance) {
  DWORD attente = static_cast<DWORD>(jusqu_a(echeance));
  WinHttpSetOption(m_requete.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &attente, sizeof attente);
  // Ce qui est déjà arrivé, sans attendre de remplir le tampon : une connexion coupée ne perd
  // pas les octets reçus avant la coupure, qu'une reprise gardera.
  DWORD disponibles = 0;
  if (!entrer())
    return arretee();
  const bool disponible = WinHttpQueryDataAvailable(m_requete.h, &disponibles);
  DWORD code = disponible ? 0 : GetLastError();
  if (sortir())
    return arretee();
  if (!disponible)
    return echec(code, "réception interrompue");
  if (disponibles == 0)
    return 0;
  const DWORD demandes = std::min<DWORD>(disponibles, static_cast<DWORD>(tampon.size()));
  DWORD lus = 0;
  if (!entrer())
    return arretee();
  const bool lue = WinHttpReadData(m_requete.h, tampon.data(), demandes, &lus);
  code = lue ? 0 : GetLastError();
  if (sortir())
    return arretee();
  if (!lue)
    return echec(code, "réception interrompue");
  return lus;
}

}  // namespace

std::expected<std::unique_ptr<Moteur>, std::string> creer_moteur(const ReglagesHttp& reglages) {
  auto moteur = std::make_unique<MoteurWinHttp>();
  const auto agent = windows::utf16_depuis_utf8(reglages.agent_utilisateur);
  if (!agent)
    return std::unexpected("agent utilisateur invalide");
  moteur->session = WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!moteur->session)
    return std::unexpected("client HTTP indisponible : " + description_de_l_erreur(GetLastError()));
  DWORD connexions = 16;
  WinHttpSetOption(moteur->session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connexions,
                   sizeof connexions);
  if (reglages.certificats_supplementaires.empty()) {
    moteur->autorites.emplace(AutoritesSupplementaires::aucune());
    return moteur;
  }
  auto contenu = windows::lire_le_fichier_d_autorites(reglages.certificats_supplementaires);
  auto autorites = contenu ? AutoritesSupplementaires::charger(*contenu)
                           : std::unexpected(std::move(contenu.error()));
  if (autorites)
    moteur->autorites.emplace(std::move(*autorites));
  else
    moteur->erreur_des_autorites = "autorités supplémentaires : " + autorites.error();
  return moteur;
}

}  // namespace brisel::plateforme::http_moteur
