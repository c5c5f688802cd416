#include "plateforme/http.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "plateforme/http_commun.hpp"

namespace brisel::plateforme {
namespace {

constexpr long taille_tampon_curl = 256 * 1024;

using Horloge = std::chrono::steady_clock;

struct Transfert {
  PuitsHttp* puits = nullptr;
  CURL* poignee = nullptr;
  bool ouvert = false;
  std::string erreur_du_puits;
  // Délai de lecture : le dernier instant où des octets sont arrivés.
  std::chrono::milliseconds lecture{0};
  Horloge::time_point derniere_reception;
  curl_off_t derniers_octets = -1;
  bool lecture_expiree = false;
};

std::expected<void, std::string> ouvrir_le_puits(Transfert& t) {
  if (t.ouvert)
    return {};
  t.ouvert = true;
  long statut = 0;
  curl_easy_getinfo(t.poignee, CURLINFO_RESPONSE_CODE, &statut);
  curl_off_t longueur = -1;
  curl_easy_getinfo(t.poignee, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &longueur);
  std::optional<std::uint64_t> annoncee;
  if (longueur >= 0)
    annoncee = static_cast<std::uint64_t>(longueur);
  return t.puits->ouvrir(statut, annoncee);
}

size_t recevoir(char* donnees, size_t taille, size_t nombre, void* utilisateur) {
  auto& t = *static_cast<Transfert*>(utilisateur);
  const size_t total = taille * nombre;
  if (auto ouvert = ouvrir_le_puits(t); !ouvert) {
    t.erreur_du_puits = ouvert.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto ecrit = t.puits->ecrire({donnees, total}); !ecrit) {
    t.erreur_du_puits = ecrit.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

int surveiller(void* utilisateur, curl_off_t, curl_off_t recus, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfert*>(utilisateur);
  const auto maintenant = Horloge::now();
  if (recus != t.derniers_octets) {
    t.derniers_octets = recus;
    t.derniere_reception = maintenant;
    return 0;
  }
  if (t.lecture.count() > 0 && maintenant - t.derniere_reception > t.lecture) {
    t.lecture_expiree = true;
    return 1;
  }
  return 0;
}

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

}  // namespace

struct ClientHttp::Etat {
  ReglagesHttp reglages;
  CURL* poignee = nullptr;
  bool autorites_a_la_demande = false;
  ~Etat() {
    if (poignee)
      curl_easy_cleanup(poignee);
  }
};

ClientHttp::ClientHttp(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
ClientHttp::~ClientHttp() = default;
ClientHttp::ClientHttp(ClientHttp&&) noexcept = default;
ClientHttp& ClientHttp::operator=(ClientHttp&&) noexcept = default;

std::expected<ClientHttp, std::string> ClientHttp::creer(ReglagesHttp reglages) {
  initialiser_curl();
  auto etat = std::make_unique<Etat>();
  etat->reglages = std::move(reglages);
  etat->poignee = curl_easy_init();
  if (!etat->poignee)
    return std::unexpected("client HTTP indisponible");
  etat->autorites_a_la_demande = dossier_des_autorites(etat->poignee);
  return ClientHttp(std::move(etat));
}

namespace {

// libcurl prend des chaînes C : un caractère nul couperait l'adresse ou l'en-tête en un autre,
// et un saut de ligne dans un en-tête en glisserait un second dans la requête.
std::expected<void, std::string> verifier_la_requete(const RequeteHttp& requete) {
  if (requete.url.find('\0') != std::string::npos)
    return std::unexpected("adresse refusée : elle contient un caractère nul");
  const bool methode_valable =
      !requete.methode.empty() && std::all_of(requete.methode.begin(), requete.methode.end(),
                                              [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!methode_valable)
    return std::unexpected("méthode HTTP refusée : « " + requete.methode + " »");
  for (const auto& [nom, valeur] : requete.entetes) {
    if ((nom + valeur).find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        nom.empty() || nom.find(':') != std::string::npos) {
      return std::unexpected(
          "en-tête refusé : son nom ou sa valeur contient un caractère nul, "
          "un saut de ligne ou un deux-points mal placé");
    }
  }
  return {};
}

}  // namespace

std::expected<long, std::string> ClientHttp::envoyer(const RequeteHttp& requete, PuitsHttp& puits) {
  if (auto valable = verifier_la_requete(requete); !valable)
    return std::unexpected(valable.error());
  CURL* c = m_etat->poignee;
  // La poignée garde ses connexions ouvertes d'une requête à l'autre, pas ses options.
  curl_easy_reset(c);
  char message[CURL_ERROR_SIZE] = {};
  Transfert t;
  t.puits = &puits;
  t.poignee = c;
  t.lecture = requete.delais.lecture;
  t.derniere_reception = Horloge::now();

  curl_easy_setopt(c, CURLOPT_URL, requete.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, m_etat->reglages.agent_utilisateur.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(http_commun::redirections_max));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, taille_tampon_curl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, surveiller);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Le dossier des autorités, que libcurl garde par défaut, suffit : sans le paquet.
  if (m_etat->autorites_a_la_demande)
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  if (requete.delais.connexion.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(requete.delais.connexion.count()));
  }
  if (requete.delais.total.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(requete.delais.total.count()));
  }
  if (!m_etat->reglages.certificats_supplementaires.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ajouter_autorites);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &m_etat->reglages.certificats_supplementaires);
    // Le magasin gardé en cache serait partagé sans nos autorités : on n'en garde pas.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  curl_slist* entetes = nullptr;
  for (const auto& [nom, valeur] : requete.entetes) {
    entetes = curl_slist_append(entetes, (nom + ": " + valeur).c_str());
  }
  if (entetes)
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes);
  if (requete.methode == "POST" || !requete.corps.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, requete.corps.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requete.corps.size()));
  }
  // Un corps fait de la requête un POST pour libcurl : le verbe demandé est toujours celui
  // qui part.
  if (requete.methode != "POST" && (requete.methode != "GET" || !requete.corps.empty())) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, requete.methode.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  curl_slist_free_all(entetes);

  if (!t.erreur_du_puits.empty())
    return std::unexpected(t.erreur_du_puits);
  if (t.lecture_expiree) {
    return std::unexpected(http_commun::aucune_donnee_pendant(t.lecture));
  }
  if (code != CURLE_OK) {
    std::string cause = message[0] ? message : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
      return std::unexpected(http_commun::delai_depasse(cause));
    if (code == CURLE_TOO_MANY_REDIRECTS)
      return std::unexpected(http_commun::trop_de_redirections(cause));
    return std::unexpected(cause);
  }
  // Un corps vide n'a jamais appelé le puits : il faut quand même l'ouvrir.
  if (auto ouvert = ouvrir_le_puits(t); !ouvert)
    return std::unexpected(ouvert.error());
  long statut = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
  return statut;
}

}  // namespace brisel::plateforme
