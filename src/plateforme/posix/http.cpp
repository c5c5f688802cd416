// Le transport HTTP sous Linux : libcurl sur OpenSSL, par son interface multi. Chaque échange
// est une poignée ajoutée au multi du moteur, qui garde les connexions d'un échange à l'autre et
// en mène plusieurs à la fois, de fils différents : en flux HTTP/2 sur une connexion quand
// l'hôte le parle, sur plusieurs connexions HTTP/1.1 sinon (16 au plus par hôte). Le corps est
// tiré bloc par bloc : le rappel d'écriture en garde un bloc et met le transfert en pause
// jusqu'à ce qu'il soit lu, si bien que la mémoire d'un échange reste bornée. libcurl ne suit
// aucune redirection : http.cpp en décide.
//
// Le multi n'admet qu'un fil à la fois : un verrou le garde, avec l'état que ses rappels
// écrivent dans les échanges. Un seul fil, le meneur, le fait avancer pour tous ; les autres
// attendent que leur échange ait ce qu'ils attendent. Le meneur attend le réseau hors du
// verrou ; qui doit toucher au multi pendant ce temps (ajouter, reprendre, retirer une poignée)
// le réveille par curl_multi_wakeup, seul appel que libcurl admet depuis un autre fil.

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
  while (X509* certificat = PEM_read_X509(pem, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(magasin, certificat) == 1)
      ++ajoutes;
    X509_free(certificat);
  }
  std::fclose(pem);
  return ajoutes > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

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

// Une requête en vol : sa poignée, ses en-têtes et ce que les rappels en ont reçu.
class EchangeCurl final : public Echange {
 public:
  EchangeCurl(MoteurCurl& moteur, const Envoi& envoi);
  ~EchangeCurl() override;
  EchangeCurl(const EchangeCurl&) = delete;
  EchangeCurl& operator=(const EchangeCurl&) = delete;

  std::expected<TeteDeReponse, ErreurDeTransport> envoyer(Horloge::time_point echeance) override;
  std::expected<std::size_t, ErreurDeTransport> lire(std::span<char> tampon,
                                                     Horloge::time_point echeance) override;
  void terminer(CURLcode code) {
    m_fini = true;
    m_resultat = code;
  }

 private:
  static size_t en_tete(char* donnees, size_t taille, size_t nombre, void* moi);
  static size_t recevoir(char* donnees, size_t taille, size_t nombre, void* moi);
  void regler(const Envoi& envoi);
  ErreurDeTransport erreur() const;

  MoteurCurl& m_moteur;
  CURL* m_poignee = nullptr;
  curl_slist* m_entetes = nullptr;
  char m_message[CURL_ERROR_SIZE] = {};
  bool m_ajoutee = false;
  bool m_tete_finie = false;
  bool m_fini = false;
  bool m_en_pause = false;
  CURLcode m_resultat = CURLE_OK;
  std::optional<std::string> m_location;
  std::optional<std::string> m_plage;
  std::string m_bloc;  // reçu, pas encore lu
  std::size_t m_lus = 0;
};

class MoteurCurl final : public Moteur {
 public:
  MoteurCurl(ReglagesHttp reglages, CURLM* multi, bool autorites_a_la_demande)
      : m_reglages(std::move(reglages)), m_multi(multi), m_a_la_demande(autorites_a_la_demande) {}
  ~MoteurCurl() override { curl_multi_cleanup(m_multi); }
  MoteurCurl(const MoteurCurl&) = delete;
  MoteurCurl& operator=(const MoteurCurl&) = delete;

  std::expected<std::unique_ptr<Echange>, ErreurDeTransport> ouvrir(const Envoi& envoi) override {
    return std::make_unique<EchangeCurl>(*this, envoi);
  }
  [[nodiscard]] CURLM* multi() const { return m_multi; }
  [[nodiscard]] const ReglagesHttp& reglages() const { return m_reglages; }
  [[nodiscard]] bool autorites_a_la_demande() const { return m_a_la_demande; }

  // Le verrou du multi, pris quand personne n'attend le réseau avec : qui le tient peut
  // toucher au multi et à l'état des échanges. Rendu, il réveille ceux qui attendent.
  class Garde {
   public:
    explicit Garde(MoteurCurl& moteur) : m_moteur(moteur), m_verrou(moteur.m_verrou) {
      while (m_moteur.m_sondage) {
        ++m_moteur.m_demandes;
        curl_multi_wakeup(m_moteur.m_multi);
        m_moteur.m_change.wait(m_verrou);
        --m_moteur.m_demandes;
      }
    }
    ~Garde() {
      m_verrou.unlock();
      m_moteur.m_change.notify_all();
    }
    Garde(const Garde&) = delete;
    Garde& operator=(const Garde&) = delete;
    std::unique_lock<std::mutex>& verrou() { return m_verrou; }

   private:
    MoteurCurl& m_moteur;
    std::unique_lock<std::mutex> m_verrou;
  };

  // Attend, verrou tenu, que `pret` soit vrai ou que l'échéance passe. Le fil qui trouve la
  // place libre mène le multi le temps d'un tour ; les autres dorment jusqu'à la fin du tour.
  template <typename Condition>
  [[nodiscard]] bool attendre(Garde& garde, Horloge::time_point echeance, Condition pret) {
    auto& verrou = garde.verrou();
    for (;;) {
      if (pret())
        return true;
      const auto maintenant = Horloge::now();
      if (maintenant >= echeance)
        return false;
      if (m_meneur) {
        m_change.wait_until(verrou, std::min(echeance, maintenant + std::chrono::seconds(1)));
        continue;
      }
      m_meneur = true;
      avancer();
      if (!pret() && m_demandes == 0) {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(echeance - maintenant);
        m_sondage = true;
        verrou.unlock();
        curl_multi_poll(m_multi, nullptr, 0,
                        static_cast<int>(std::clamp<long long>(reste.count(), 1, 1000)), nullptr);
        verrou.lock();
        m_sondage = false;
        avancer();
      }
      m_meneur = false;
      m_change.notify_all();
      // Quelqu'un attend pour toucher au multi : il passe avant le tour suivant.
      if (m_demandes > 0 && !pret())
        m_change.wait_until(verrou,
                            std::min(echeance, Horloge::now() + std::chrono::milliseconds(50)));
    }
  }

 private:
  // Fait avancer tous les transferts du multi, puis note ceux qui ont fini.
  void avancer() {
    int actifs = 0;
    curl_multi_perform(m_multi, &actifs);
    int restants = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &restants)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      EchangeCurl* echange = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &echange);
      if (echange)
        echange->terminer(message->data.result);
    }
  }

  ReglagesHttp m_reglages;
  CURLM* m_multi;
  bool m_a_la_demande;
  std::mutex m_verrou;
  std::condition_variable m_change;
  bool m_meneur = false;   // un fil fait avancer le multi
  bool m_sondage = false;  // le meneur attend le réseau, hors du verrou
  int m_demandes = 0;      // fils qui attendent la fin de cette attente pour toucher au multi
};

EchangeCurl::EchangeCurl(MoteurCurl& moteur, const Envoi& envoi) : m_moteur(moteur) {
  m_poignee = curl_easy_init();
  if (!m_poignee) {
    terminer(CURLE_OUT_OF_MEMORY);
    return;
  }
  regler(envoi);
  const MoteurCurl::Garde garde(m_moteur);
  m_ajoutee = curl_multi_add_handle(m_moteur.multi(), m_poignee) == CURLM_OK;
  if (!m_ajoutee)
    terminer(CURLE_FAILED_INIT);
}

EchangeCurl::~EchangeCurl() {
  {
    const MoteurCurl::Garde garde(m_moteur);
    if (m_ajoutee)
      curl_multi_remove_handle(m_moteur.multi(), m_poignee);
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
  }
  return ligne.size();
}

// Garde un bloc à la fois : tant que le précédent n'est pas lu, le transfert se met en pause
// (libcurl rendra ces octets à la reprise).
size_t EchangeCurl::recevoir(char* donnees, size_t taille, size_t nombre, void* moi) {
  auto& e = *static_cast<EchangeCurl*>(moi);
  if (e.m_lus < e.m_bloc.size()) {
    e.m_en_pause = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  e.m_bloc.assign(donnees, taille * nombre);
  e.m_lus = 0;
  return taille * nombre;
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
  MoteurCurl::Garde garde(m_moteur);
  if (!m_moteur.attendre(garde, echeance, [this] { return m_tete_finie || m_fini; }))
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
  MoteurCurl::Garde garde(m_moteur);
  if (m_lus == m_bloc.size() && m_en_pause) {
    m_en_pause = false;
    curl_easy_pause(m_poignee, CURLPAUSE_CONT);
  }
  if (!m_moteur.attendre(garde, echeance, [this] { return m_lus < m_bloc.size() || m_fini; }))
    return std::unexpected(ErreurDeTransport{ErreurDeTransport::Genre::delai, "délai écoulé"});
  if (m_lus < m_bloc.size()) {
    const std::size_t n = std::min(tampon.size(), m_bloc.size() - m_lus);
    std::memcpy(tampon.data(), m_bloc.data() + m_lus, n);
    m_lus += n;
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
