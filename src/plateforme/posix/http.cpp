// Le transport HTTP sous Linux : libcurl sur OpenSSL, par son interface multi. Chaque échange
// est une poignée ajoutée au multi du moteur, qui garde les connexions d'un échange à l'autre et
// en mène plusieurs à la fois, de fils différents : en flux HTTP/2 sur une connexion quand
// l'hôte le parle, sur plusieurs connexions HTTP/1.1 sinon (16 au plus par hôte). Le corps est
// tiré bloc par bloc : le rappel d'écriture en garde un bloc et met le transfert en pause
// jusqu'à ce qu'il soit lu, si bien que la mémoire d'un échange reste bornée. libcurl ne suit
// aucune redirection : http.cpp en décide.
//
// Le multi n'admet qu'un fil à la fois : un fil du réseau, propre au moteur, est seul à y
// toucher. Les fils des échanges lui confient leurs demandes sous un verrou, qui garde aussi ce
// que les rappels écrivent dans les échanges, et le réveillent par curl_multi_wakeup, seul appel
// que libcurl admet depuis un autre fil. Pendant qu'un échange écrit ce qu'il a lu, le fil du
// réseau reçoit déjà la suite.

#include "plateforme/http_moteur.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "plateforme/fils.hpp"

namespace brisel::plateforme::http_moteur {
namespace {

constexpr long taille_tampon_curl = 256 * 1024;
// Autant de connexions par hôte que de transferts en vol au plus.
constexpr long connexions_par_hote = 16;

// Ajoute les autorités du fichier PEM au magasin des autorités du système (chargées ou
// cherchées dans leur dossier) : les deux sont reconnues.
CURLcode ajouter_autorites(CURL*, void* contexte_ssl, void* utilisateur) {
  const auto* fichier = static_cast<const std::string*>(utilisateur);
  X509_STORE* magasin = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(contexte_ssl));
  FILE* pem = std::fopen(fichier->c_str(), "rb");
  if (!pem)
    return CURLE_SSL_CACERT_BADFILE;
  int ajoutes = 0;
  // Reads certificates one after another until none can be read. The store takes its own
  // reference, so ours is released whether or not the addition succeeded.
  while (X509* certificat = PEM_read_X509(pem, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(magasin, certificat) == 1)
      ++ajoutes;
    X509_free(certificat);
  }
  std::fclose(pem);
  // At least one authority must have been added; otherwise the connection fails instead of going
  // on with the system's authorities alone.
  return ajoutes > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The global setup must precede the first handle, and call_once keeps it single when several
// threads create clients.
void initialiser_curl() {
  static std::once_flag une_fois;
  std::call_once(une_fois, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Un nom que c_rehash donne à une autorité : huit chiffres hexadécimaux, « . », un rang.
bool nom_hache(std::string_view nom) {
  if (nom.size() < 10 || nom[8] != '.')
    return false;
  const auto hexa = [](unsigned char c) { return std::isxdigit(c) != 0; };
  const auto chiffre = [](unsigned char c) { return std::isdigit(c) != 0; };
  return std::all_of(nom.begin(), nom.begin() + 8, hexa) &&
         std::all_of(nom.begin() + 9, nom.end(), chiffre);
}

// Vrai si libcurl connaît un dossier haché des autorités du système : OpenSSL y cherche alors à la
// demande la seule autorité d'un certificat, au lieu d'analyser à chaque démarrage tout le paquet
// du système (quelque cent cinquante certificats). Sans dossier, ou sans nom haché dedans, le
// paquet reste : le dossier seul ne trouverait rien.
bool dossier_des_autorites(CURL* poignee) {
#if LIBCURL_VERSION_NUM >= 0x075400
  char* dossier = nullptr;
  if (curl_easy_getinfo(poignee, CURLINFO_CAPATH, &dossier) != CURLE_OK || !dossier)
    return false;
  DIR* flux = ::opendir(dossier);
  if (!flux)
    return false;
  bool hache = false;
  while (const dirent* entree = ::readdir(flux)) {
    if (nom_hache(entree->d_name)) {
      hache = true;
      break;
    }
  }
  ::closedir(flux);
  return hache;
#else
  (void)poignee;
  return false;
#endif
}

std::string_view rogner(std::string_view texte) {
  while (!texte.empty() && (texte.front() == ' ' || texte.front() == '\t'))
    texte.remove_prefix(1);
  while (!texte.empty() && std::strchr(" \t\r\n", texte.back()))
    texte.remove_suffix(1);
  return texte;
}

bool commence_sans_casse(std::string_view texte, std::string_view debut) {
  return texte.size() >= debut.size() &&
         std::ranges::equal(texte.substr(0, debut.size()), debut, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

class MoteurCurl;

// Une requête en vol : sa poignée, ses en-têtes et ce que les rappels en ont reçu. Son état
// partagé avec le fil du réseau (rappels, fin) est sous le verrou du moteur.
class EchangeCurl final : public Echange {
 public:
  EchangeCurl(MoteurCurl& moteur, const Envoi& envoi);
  ~EchangeCurl() override;
  EchangeCurl(const EchangeCurl&) = delete;
  EchangeCurl& operator=(const EchangeCurl&) = delete;

  std::expected<TeteDeReponse, ErreurDeTransport> envoyer(Horloge::time_point echeance) override;
  std::expected<std::size_t, ErreurDeTransport> lire(std::span<char> tampon,
                                                     Horloge::time_point echeance) override;

  // Pour le fil du réseau, verrou tenu.
  void terminer(CURLcode code) {
    m_fini = true;
    m_resultat = code;
  }
  void retiree() { m_retiree = true; }
  [[nodiscard]] CURL* poignee() const { return m_poignee; }
  std::condition_variable& change() { return m_change; }

 private:
  static size_t en_tete(char* donnees, size_t taille, size_t nombre, void* moi);
  static size_t recevoir(char* donnees, size_t taille, size_t nombre, void* moi);
  void regler(const Envoi& envoi);
  template <typename Condition>
  [[nodiscard]] bool attendre(std::unique_lock<std::mutex>& verrou, Horloge::time_point echeance,
                              Condition pret);
  ErreurDeTransport erreur() const;

  MoteurCurl& m_moteur;
  CURL* m_poignee = nullptr;
  curl_slist* m_entetes = nullptr;
  char m_message[CURL_ERROR_SIZE] = {};
  std::condition_variable m_change;
  bool m_confiee = false;  // donnée au fil du réseau, qui l'ajoutera au multi
  bool m_retiree = false;  // retirée du multi par le fil du réseau
  bool m_tete_finie = false;
  bool m_fini = false;
  bool m_en_pause = false;
  CURLcode m_resultat = CURLE_OK;
  std::optional<std::string> m_location;
  std::optional<std::string> m_plage;
  std::string m_recu;  // reçu : lu jusqu'à m_lus, au plus un tampon de libcurl en attente
  std::size_t m_lus = 0;
};

// Le multi et son fil : lui seul touche au multi. Les fils des échanges lui confient leurs
// demandes (ajouter, reprendre, retirer une poignée) et le réveillent ; il les applique, fait
// avancer tous les transferts, réveille les échanges qui ont du neuf, puis attend le réseau
// hors du verrou.
class MoteurCurl final : public Moteur {
 public:
  MoteurCurl(ReglagesHttp reglages, CURLM* multi, bool autorites_a_la_demande)
      : m_reglages(std::move(reglages)), m_multi(multi), m_a_la_demande(autorites_a_la_demande) {}
  ~MoteurCurl() override {
    {
      const std::scoped_lock verrou(m_verrou);
      m_arret = true;
    }
    curl_multi_wakeup(m_multi);
    if (m_fil.joinable())
      m_fil.join();
    curl_multi_cleanup(m_multi);
  }
  MoteurCurl(const MoteurCurl&) = delete;
  MoteurCurl& operator=(const MoteurCurl&) = delete;

  std::expected<std::unique_ptr<Echange>, ErreurDeTransport> ouvrir(const Envoi& envoi) override {
    {
      const std::scoped_lock verrou(m_verrou);
      if (!m_fil.joinable()) {
        try {
          m_fil = demarrer_un_fil("brisel-http", [this] { tourner(); });
        } catch (const std::system_error&) {
          return std::unexpected(
              ErreurDeTransport{ErreurDeTransport::Genre::autre, "client HTTP indisponible"});
        }
      }
    }
    return std::make_unique<EchangeCurl>(*this, envoi);
  }
  [[nodiscard]] const ReglagesHttp& reglages() const { return m_reglages; }
  [[nodiscard]] bool autorites_a_la_demande() const { return m_a_la_demande; }
  std::mutex& verrou() { return m_verrou; }

  enum class Demande { ajouter, reprendre, retirer };
  // Verrou tenu.
  void demander(EchangeCurl& echange, Demande demande) {
    m_demandes.emplace_back(&echange, demande);
    curl_multi_wakeup(m_multi);
  }
  // Verrou tenu, depuis un rappel : l'échange sera réveillé à la fin du tour.
  void reveiller(EchangeCurl& echange) { m_a_reveiller.push_back(&echange); }

 private:
  void tourner() {
    std::unique_lock verrou(m_verrou);
    while (!m_arret) {
      for (auto [echange, demande] : std::exchange(m_demandes, {})) {
        switch (demande) {
          case Demande::ajouter:
            if (curl_multi_add_handle(m_multi, echange->poignee()) != CURLM_OK) {
              echange->terminer(CURLE_FAILED_INIT);
              reveiller(*echange);
            }
            break;
          case Demande::reprendre:
            // Les octets gardés par libcurl passent au rappel, ici même.
            curl_easy_pause(echange->poignee(), CURLPAUSE_CONT);
            break;
          case Demande::retirer:
            curl_multi_remove_handle(m_multi, echange->poignee());
            // Retirée, elle n'est plus à réveiller par ce tour.
            std::erase(m_a_reveiller, echange);
            echange->retiree();
            echange->change().notify_all();
            break;
        }
      }
      int actifs = 0;
      curl_multi_perform(m_multi, &actifs);
      int restants = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &restants)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        EchangeCurl* echange = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &echange);
        if (echange) {
          echange->terminer(message->data.result);
          reveiller(*echange);
        }
      }
      for (EchangeCurl* echange : std::exchange(m_a_reveiller, {}))
        echange->change().notify_all();
      if (!m_demandes.empty())
        continue;
      verrou.unlock();
      curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
      verrou.lock();
    }
  }

  ReglagesHttp m_reglages;
  CURLM* m_multi;
  bool m_a_la_demande;
  std::mutex m_verrou;
  std::vector<std::pair<EchangeCurl*, Demande>> m_demandes;
  std::vector<EchangeCurl*> m_a_reveiller;
  bool m_arret = false;
  std::thread m_fil;
};

EchangeCurl::EchangeCurl(MoteurCurl& moteur, const Envoi& envoi) : m_moteur(moteur) {
  m_poignee = curl_easy_init();
  if (!m_poignee) {
    terminer(CURLE_OUT_OF_MEMORY);
    return;
  }
  regler(envoi);
  const std::scoped_lock verrou(m_moteur.verrou());
  m_confiee = true;
  m_moteur.demander(*this, MoteurCurl::Demande::ajouter);
}

EchangeCurl::~EchangeCurl() {
  if (m_confiee) {
    // Le fil du réseau la retire, puis ne se sert plus de cet échange.
    std::unique_lock verrou(m_moteur.verrou());
    m_moteur.demander(*this, MoteurCurl::Demande::retirer);
    m_change.wait(verrou, [this] { return m_retiree; });
  }
  if (m_poignee)
    curl_easy_cleanup(m_poignee);
  curl_slist_free_all(m_entetes);
}

void EchangeCurl::regler(const Envoi& envoi) {
  CURL* c = m_poignee;
  const ReglagesHttp& reglages = m_moteur.reglages();
  curl_easy_setopt(c, CURLOPT_PRIVATE, this);
  curl_easy_setopt(c, CURLOPT_URL, std::string(envoi.url).c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_message);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, reglages.agent_utilisateur.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // http.cpp n'admet que https ; libcurl non plus, au cas où.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, taille_tampon_curl);
  // HTTP/2 quand l'hôte le parle (ALPN) ; un nouvel échange attend de savoir si la connexion
  // ouverte admet des flux plutôt que d'en ouvrir une autre aussitôt.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, en_tete);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  // Le dossier des autorités, que libcurl garde par défaut, suffit : sans le paquet.
  if (m_moteur.autorites_a_la_demande())
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  if (envoi.connexion.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(envoi.connexion.count()));
  if (!reglages.certificats_supplementaires.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ajouter_autorites);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &reglages.certificats_supplementaires);
    // Le magasin gardé en cache serait partagé sans nos autorités : on n'en garde pas.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  for (const auto& [nom, valeur] : envoi.entetes)
    m_entetes = curl_slist_append(m_entetes, (nom + ": " + valeur).c_str());
  if (m_entetes)
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, m_entetes);
  if (envoi.corps) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envoi.corps->size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, envoi.corps->data());
  }
  // Un corps fait de la requête un POST pour libcurl : le verbe demandé est toujours celui
  // qui part.
  if (envoi.methode != "POST" && (envoi.methode != "GET" || envoi.corps))
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(envoi.methode).c_str());
}

// Une ligne d'en-tête. Une ligne « HTTP/ » commence une réponse (une 1xx en précède une autre) ;
// la ligne vide finit la tête, celle de la réponse finale dès que son statut dépasse 199.
size_t EchangeCurl::en_tete(char* donnees, size_t taille, size_t nombre, void* moi) {
  auto& e = *static_cast<EchangeCurl*>(moi);
  const std::string_view ligne(donnees, taille * nombre);
  if (ligne.starts_with("HTTP/")) {
    e.m_location.reset();
    e.m_plage.reset();
  } else if (commence_sans_casse(ligne, "content-range:")) {
    // Deux en-têtes : rien de lisible, la plage est refusée.
    e.m_plage = e.m_plage ? std::string() : std::string(rogner(ligne.substr(14)));
  } else if (commence_sans_casse(ligne, "location:")) {
    e.m_location = std::string(rogner(ligne.substr(9)));
  } else if (rogner(ligne).empty()) {
    long statut = 0;
    curl_easy_getinfo(e.m_poignee, CURLINFO_RESPONSE_CODE, &statut);
    e.m_tete_finie = statut >= 200;
    if (e.m_tete_finie)
      e.m_moteur.reveiller(e);
  }
  return ligne.size();
}

// Garde au plus un tampon de libcurl pas encore lu : au-delà, le transfert se met en pause
// (libcurl rendra ces octets à la reprise), si bien que la mémoire d'un échange reste bornée.
// Appelé par le fil du réseau, verrou tenu.
size_t EchangeCurl::recevoir(char* donnees, size_t taille, size_t nombre, void* moi) {
  auto& e = *static_cast<EchangeCurl*>(moi);
  const std::size_t n = taille * nombre;
  const std::size_t en_attente = e.m_recu.size() - e.m_lus;
  if (en_attente > 0 && en_attente + n > static_cast<std::size_t>(taille_tampon_curl)) {
    e.m_en_pause = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (e.m_lus > 0) {
    e.m_recu.erase(0, e.m_lus);
    e.m_lus = 0;
  }
  e.m_recu.append(donnees, n);
  e.m_moteur.reveiller(e);
  return n;
}

template <typename Condition>
bool EchangeCurl::attendre(std::unique_lock<std::mutex>& verrou, Horloge::time_point echeance,
                           Condition pret) {
  if (echeance == Horloge::time_point::max()) {
    m_change.wait(verrou, pret);
    return true;
  }
  return m_change.wait_until(verrou, echeance, pret);
}

ErreurDeTransport EchangeCurl::erreur() const {
  std::string cause = m_message[0] ? m_message : curl_easy_strerror(m_resultat);
  // libcurl n'a d'autre délai que celui de la connexion : le reste est tenu par attendre().
  const auto genre = m_resultat == CURLE_OPERATION_TIMEDOUT
                         ? ErreurDeTransport::Genre::delai_de_connexion
                         : ErreurDeTransport::Genre::autre;
  return {genre, std::move(cause)};
}

std::expected<TeteDeReponse, ErreurDeTransport> EchangeCurl::envoyer(Horloge::time_point echeance) {
  std::unique_lock verrou(m_moteur.verrou());
  if (!attendre(verrou, echeance, [this] { return m_tete_finie || m_fini; }))
    return std::unexpected(ErreurDeTransport{ErreurDeTransport::Genre::delai, "délai écoulé"});
  if (!m_tete_finie && m_resultat != CURLE_OK)
    return std::unexpected(erreur());
  TeteDeReponse tete;
  curl_easy_getinfo(m_poignee, CURLINFO_RESPONSE_CODE, &tete.statut);
  curl_off_t longueur = -1;
  curl_easy_getinfo(m_poignee, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &longueur);
  if (longueur >= 0)
    tete.longueur = static_cast<std::uint64_t>(longueur);
  tete.location = m_location;
  tete.plage = m_plage;
  return tete;
}

std::expected<std::size_t, ErreurDeTransport> EchangeCurl::lire(std::span<char> tampon,
                                                                Horloge::time_point echeance) {
  std::unique_lock verrou(m_moteur.verrou());
  if (!attendre(verrou, echeance, [this] { return m_lus < m_recu.size() || m_fini; }))
    return std::unexpected(ErreurDeTransport{ErreurDeTransport::Genre::delai, "délai écoulé"});
  if (m_lus < m_recu.size()) {
    const std::size_t n = std::min(tampon.size(), m_recu.size() - m_lus);
    std::memcpy(tampon.data(), m_recu.data() + m_lus, n);
    m_lus += n;
    // Tout lu : le transfert en pause reprend.
    if (m_lus == m_recu.size() && m_en_pause) {
      m_en_pause = false;
      m_moteur.demander(*this, MoteurCurl::Demande::reprendre);
    }
    return n;
  }
  if (m_resultat != CURLE_OK)
    return std::unexpected(erreur());
  return 0;
}

}  // namespace

std::expected<std::unique_ptr<Moteur>, std::string> creer_moteur(const ReglagesHttp& reglages) {
  initialiser_curl();
  CURL* essai = curl_easy_init();
  if (!essai)
    return std::unexpected("client HTTP indisponible");
  const bool a_la_demande = dossier_des_autorites(essai);
  curl_easy_cleanup(essai);
  CURLM* multi = curl_multi_init();
  if (!multi)
    return std::unexpected("client HTTP indisponible");
  // Les échanges en vol partagent une connexion HTTP/2 par ses flux, ou en ouvrent plusieurs.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connexions_par_hote);
  return std::make_unique<MoteurCurl>(reglages, multi, a_la_demande);
}

}  // namespace brisel::plateforme::http_moteur
