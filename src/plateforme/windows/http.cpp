// Client HTTP sous Windows : WinHTTP, en appels bloquants.
//
// Les redirections sont suivies ici plutôt que par WinHTTP : leur nombre, les protocoles admis,
// la méthode après un 301, 302 ou 303 et l'en-tête d'authentification qui ne suit pas vers un
// autre hôte restent ceux du client libcurl. Les délais de WinHTTP valent par appel : chacun
// est borné par ce qui reste du délai total, et par le silence admis en lecture.
//
// Vérification TLS : WinHTTP vérifie la chaîne et le nom, puis, la connexion chiffrée et avant
// l'envoi de la requête, le rappel « envoi de la requête » les vérifie encore contre les
// autorités du système et celles du fichier de la configuration, et ferme la requête s'ils ne
// conviennent pas. Avec un fichier d'autorités, WinHTTP tolère une autorité inconnue le temps
// de la poignée de main et ce rappel seul en décide. Une requête chiffrée dont la chaîne n'a
// pas été vérifiée ainsi n'aboutit jamais, et rien d'elle ne part vers un serveur refusé : ni
// ses en-têtes (Authorization, Cookie), ni son corps.

#include <winsock2.h>
#include <ws2tcpip.h>
// Après winsock2.h, qui doit le précéder.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "plateforme/http.hpp"
#include "plateforme/http_commun.hpp"
#include "plateforme/windows/verification_tls.hpp"

namespace brisel::plateforme {
namespace {

using windows::AutoritesSupplementaires;
using windows::description_de_l_erreur;
using Horloge = std::chrono::steady_clock;

constexpr std::size_t taille_tampon = 256 * 1024;
// Un fichier d'autorités plus gros n'en est pas un : on ne le lit pas en entier.
constexpr std::uint64_t taille_max_des_autorites = 16 * 1024 * 1024;
// « Pas de limite » pour WinHTTP : une durée qu'aucune requête n'atteint.
constexpr int sans_limite = INT_MAX;
// Le délai de connexion du système quand l'appelant n'en donne pas.
constexpr int connexion_par_defaut_ms = 60'000;

std::optional<std::wstring> en_large(std::string_view texte) {
  if (texte.empty())
    return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texte.data(),
                                    static_cast<int>(texte.size()), nullptr, 0);
  if (n <= 0)
    return std::nullopt;
  std::wstring sortie(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texte.data(), static_cast<int>(texte.size()),
                      sortie.data(), n);
  return sortie;
}

std::string en_utf8(std::wstring_view texte) {
  if (texte.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string sortie(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n,
                        nullptr, nullptr);
  }
  return sortie;
}

// Wine rend l'expiration d'une lecture comme celle de son socket.
bool est_un_delai(DWORD code) {
  constexpr DWORD socket_expire = 10060;  // WSAETIMEDOUT
  return code == ERROR_WINHTTP_TIMEOUT || code == socket_expire;
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return bas(x) == bas(y);
  });
}

struct Poignee {
  HINTERNET h = nullptr;
  explicit Poignee(HINTERNET p) : h(p) {}
  ~Poignee() {
    if (h)
      WinHttpCloseHandle(h);
  }
  Poignee(const Poignee&) = delete;
  Poignee& operator=(const Poignee&) = delete;
};

// Une adresse http ou https découpée pour WinHTTP.
struct Adresse {
  bool https = false;
  std::wstring hote;
  INTERNET_PORT port = 0;
  std::wstring objet;  // chemin et requête, sans fragment
};

std::expected<Adresse, std::string> decouper(const std::string& url) {
  auto large = en_large(url);
  if (!large || large->empty())
    return std::unexpected("adresse invalide : " + url);
  URL_COMPONENTS morceaux{};
  morceaux.dwStructSize = sizeof morceaux;
  morceaux.dwSchemeLength = static_cast<DWORD>(-1);
  morceaux.dwHostNameLength = static_cast<DWORD>(-1);
  morceaux.dwUrlPathLength = static_cast<DWORD>(-1);
  morceaux.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(large->c_str(), static_cast<DWORD>(large->size()), 0, &morceaux)) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
      return std::unexpected("protocole non pris en charge : " + url);
    return std::unexpected("adresse invalide : " + url);
  }
  if (morceaux.nScheme != INTERNET_SCHEME_HTTP && morceaux.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected("protocole non pris en charge : " + url);
  Adresse adresse;
  adresse.https = morceaux.nScheme == INTERNET_SCHEME_HTTPS;
  adresse.hote.assign(morceaux.lpszHostName, morceaux.dwHostNameLength);
  adresse.port = morceaux.nPort;
  adresse.objet.assign(morceaux.lpszUrlPath, morceaux.dwUrlPathLength);
  if (morceaux.lpszExtraInfo)
    adresse.objet.append(morceaux.lpszExtraInfo, morceaux.dwExtraInfoLength);
  if (const auto diese = adresse.objet.find(L'#'); diese != std::wstring::npos)
    adresse.objet.resize(diese);
  if (adresse.objet.empty())
    adresse.objet = L"/";
  if (adresse.hote.empty())
    return std::unexpected("adresse invalide : " + url);
  return adresse;
}

// Retire les segments « . » et « .. » d'un chemin absolu.
std::string sans_points(std::string_view chemin) {
  std::vector<std::string_view> segments;
  std::size_t debut = 1;
  while (debut <= chemin.size()) {
    std::size_t fin = chemin.find('/', debut);
    if (fin == std::string_view::npos)
      fin = chemin.size();
    const std::string_view segment = chemin.substr(debut, fin - debut);
    const bool dernier = fin == chemin.size();
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
      if (dernier)
        segments.emplace_back();
    } else if (segment == ".") {
      if (dernier)
        segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    debut = fin + 1;
  }
  std::string sortie;
  for (const auto s : segments)
    sortie.append("/").append(s);
  return sortie.empty() ? "/" : sortie;
}

// L'adresse visée par un en-tête Location, relative ou non, vue depuis `base`.
std::string resoudre(const std::string& base, const std::string& cible) {
  std::string sans_fragment = cible.substr(0, cible.find('#'));
  // Un protocole : lettres, chiffres, « + », « - », « . », puis « : ».
  const auto deux_points = sans_fragment.find(':');
  const auto separateur = sans_fragment.find_first_of("/?");
  if (deux_points != std::string::npos && deux_points > 0 &&
      (separateur == std::string::npos || deux_points < separateur)) {
    return sans_fragment;
  }
  const auto fin_protocole = base.find("://");
  const std::string protocole = base.substr(0, fin_protocole);
  if (sans_fragment.starts_with("//"))
    return protocole + ":" + sans_fragment;
  const auto debut_chemin = base.find('/', fin_protocole + 3);
  const std::string autorite = base.substr(0, debut_chemin);
  std::string chemin = debut_chemin == std::string::npos ? "/" : base.substr(debut_chemin);
  chemin = chemin.substr(0, chemin.find_first_of("?#"));
  if (sans_fragment.empty())
    return autorite + chemin + base.substr(std::min(base.size(), base.find('?')));
  if (sans_fragment.starts_with("?"))
    return autorite + chemin + sans_fragment;
  const auto fin_requete = sans_fragment.find('?');
  std::string partie = sans_fragment.substr(0, fin_requete);
  const std::string requete =
      fin_requete == std::string::npos ? "" : sans_fragment.substr(fin_requete);
  if (!partie.starts_with("/"))
    partie = chemin.substr(0, chemin.rfind('/') + 1) + partie;
  return autorite + sans_points(partie) + requete;
}

std::optional<std::wstring> entete(HINTERNET requete, DWORD quoi) {
  DWORD taille = 0;
  WinHttpQueryHeaders(requete, quoi, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &taille, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || taille == 0)
    return std::nullopt;
  std::wstring valeur(taille / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(requete, quoi, WINHTTP_HEADER_NAME_BY_INDEX, valeur.data(), &taille,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  valeur.resize(taille / sizeof(wchar_t));
  return valeur;
}

std::optional<std::uint64_t> longueur_annoncee(HINTERNET requete) {
  const auto texte = entete(requete, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!texte || texte->empty() || texte->size() > 19)
    return std::nullopt;
  std::uint64_t valeur = 0;
  for (const wchar_t c : *texte) {
    if (c < L'0' || c > L'9')
      return std::nullopt;
    valeur = valeur * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return valeur;
}

// Ce que le rappel de WinHTTP partage avec la requête en cours.
struct Verification {
  const AutoritesSupplementaires* autorites = nullptr;
  std::wstring hote;
  Poignee* requete = nullptr;
  bool verifiee = false;
  std::string erreur;
};

bool memes_adresses(const SOCKADDR_STORAGE& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family)
    return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// Coupe la connexion TCP d'une requête avant que rien n'y soit écrit. Sous Wine, WinHTTP a
// déjà écrit la requête (en-têtes compris) quand il appelle le rappel, et l'envoie même si le
// rappel ferme la requête ; la prise est retrouvée parmi celles du processus par ses deux
// adresses, et sa fermeture dans les deux sens fait échouer cet envoi. Sous Windows, fermer la
// requête suffit déjà ; cette coupure n'y change rien.
void couper_la_connexion(HINTERNET requete) {
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof info;
  DWORD taille = sizeof info;
  if (!WinHttpQueryOption(requete, WINHTTP_OPTION_CONNECTION_INFO, &info, &taille))
    return;
  // Les poignées d'un processus sont des multiples de 4, et peu nombreuses ici.
  for (std::uintptr_t valeur = 4; valeur < (1u << 18); valeur += 4) {
    const auto prise = static_cast<SOCKET>(valeur);
    sockaddr_storage locale{}, distante{};
    int longueur = sizeof locale;
    if (getsockname(prise, reinterpret_cast<sockaddr*>(&locale), &longueur) != 0 ||
        !memes_adresses(info.LocalAddress, locale))
      continue;
    longueur = sizeof distante;
    if (getpeername(prise, reinterpret_cast<sockaddr*>(&distante), &longueur) != 0 ||
        !memes_adresses(info.RemoteAddress, distante))
      continue;
    shutdown(prise, SD_BOTH);
    return;
  }
}

void CALLBACK au_fil_de_la_requete(HINTERNET requete, DWORD_PTR contexte, DWORD statut, LPVOID,
                                   DWORD) {
  if (statut != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || contexte == 0)
    return;
  auto& verification = *reinterpret_cast<Verification*>(contexte);
  PCCERT_CONTEXT certificat = nullptr;
  DWORD taille = sizeof certificat;
  if (!WinHttpQueryOption(requete, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificat, &taille) ||
      !certificat) {
    verification.erreur =
        "certificat du serveur illisible : " + description_de_l_erreur(GetLastError());
  } else {
    auto admis = verification.autorites->verifier(certificat, verification.hote);
    CertFreeCertificateContext(certificat);
    if (admis)
      verification.verifiee = true;
    else
      verification.erreur = std::move(admis.error());
  }
  if (!verification.verifiee) {
    // Fermer la requête ici l'annule avant que ses en-têtes ne partent, sous Windows ; sous
    // Wine, seule la connexion coupée les retient.
    couper_la_connexion(requete);
    WinHttpCloseHandle(requete);
    verification.requete->h = nullptr;
  }
}

std::expected<std::string, std::string> lire_le_fichier_d_autorites(const std::string& chemin) {
  const auto large = en_large(chemin);
  if (!large)
    return std::unexpected("chemin illisible : " + chemin);
  HANDLE fichier = CreateFileW(large->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fichier == INVALID_HANDLE_VALUE)
    return std::unexpected(chemin + " : " + description_de_l_erreur(GetLastError()));
  std::string contenu;
  std::string erreur;
  char bloc[64 * 1024];
  for (;;) {
    DWORD lus = 0;
    if (!ReadFile(fichier, bloc, sizeof bloc, &lus, nullptr)) {
      erreur = chemin + " : " + description_de_l_erreur(GetLastError());
      break;
    }
    if (lus == 0)
      break;
    if (contenu.size() + lus > taille_max_des_autorites) {
      erreur = chemin + " : fichier d'autorités trop volumineux";
      break;
    }
    contenu.append(bloc, lus);
  }
  CloseHandle(fichier);
  if (!erreur.empty())
    return std::unexpected(erreur);
  return contenu;
}

}  // namespace

struct ClientHttp::Etat {
  ReglagesHttp reglages;
  HINTERNET session = nullptr;
  std::optional<AutoritesSupplementaires> autorites;
  // Un fichier d'autorités illisible fait échouer chaque requête, comme avec libcurl.
  std::string erreur_des_autorites;
  std::vector<char> tampon;
  ~Etat() {
    if (session)
      WinHttpCloseHandle(session);
  }
};

ClientHttp::ClientHttp(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
ClientHttp::~ClientHttp() = default;
ClientHttp::ClientHttp(ClientHttp&&) noexcept = default;
ClientHttp& ClientHttp::operator=(ClientHttp&&) noexcept = default;

std::expected<ClientHttp, std::string> ClientHttp::creer(ReglagesHttp reglages) {
  auto etat = std::make_unique<Etat>();
  etat->reglages = std::move(reglages);
  const auto agent = en_large(etat->reglages.agent_utilisateur);
  if (!agent)
    return std::unexpected("agent utilisateur invalide");
  etat->session = WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!etat->session)
    return std::unexpected("client HTTP indisponible : " + description_de_l_erreur(GetLastError()));
  if (!etat->reglages.certificats_supplementaires.empty()) {
    auto contenu = lire_le_fichier_d_autorites(etat->reglages.certificats_supplementaires);
    auto autorites = contenu ? AutoritesSupplementaires::charger(*contenu)
                             : std::unexpected(std::move(contenu.error()));
    if (autorites)
      etat->autorites.emplace(std::move(*autorites));
    else
      etat->erreur_des_autorites = "autorités supplémentaires : " + autorites.error();
  } else {
    etat->autorites.emplace(AutoritesSupplementaires::aucune());
  }
  etat->tampon.resize(taille_tampon);
  return ClientHttp(std::move(etat));
}

std::expected<long, std::string> ClientHttp::envoyer(const RequeteHttp& requete, PuitsHttp& puits) {
  if (!m_etat->erreur_des_autorites.empty())
    return std::unexpected(m_etat->erreur_des_autorites);
  // WinHTTP lit l'adresse en chaîne C : un caractère nul la couperait en une autre.
  if (requete.url.find('\0') != std::string::npos)
    return std::unexpected(std::string("adresse refusée : elle contient un caractère nul"));
  // La méthode, des majuscules seules, et les en-têtes refusés avec les messages du client
  // libcurl : une requête qui glisserait une autre ligne n'est jamais écrite.
  if (requete.methode.empty() ||
      !std::ranges::all_of(requete.methode, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::unexpected("méthode HTTP refusée : « " + requete.methode + " »");
  for (const auto& [nom, valeur] : requete.entetes) {
    if ((nom + valeur).find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        nom.empty() || nom.find(':') != std::string::npos) {
      return std::unexpected(
          std::string("en-tête refusé : son nom ou sa valeur contient un caractère nul, "
                      "un saut de ligne ou un deux-points mal placé"));
    }
  }
  const auto debut = Horloge::now();
  const auto total = requete.delais.total;
  const auto lecture = requete.delais.lecture;
  // Ce qui reste du délai total, en millisecondes pour WinHTTP (au moins une).
  const auto restant = [&]() -> int {
    if (total.count() <= 0)
      return sans_limite;
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(total - (Horloge::now() - debut));
    return static_cast<int>(std::clamp<long long>(reste.count(), 1, sans_limite));
  };
  const auto depasse = [&] { return total.count() > 0 && Horloge::now() - debut >= total; };
  const auto delai_depasse = [&](const std::string& cause) {
    return std::unexpected(
        http_commun::delai_depasse(cause + " (" + std::to_string(total.count()) + " ms)"));
  };
  const auto silence = [&] { return std::unexpected(http_commun::aucune_donnee_pendant(lecture)); };

  std::string methode = requete.methode;
  bool avec_corps = requete.methode == "POST" || !requete.corps.empty();
  auto entetes = requete.entetes;
  std::string url = requete.url;

  for (int redirections = 0;; ++redirections) {
    auto adresse = decouper(url);
    if (!adresse)
      return std::unexpected(adresse.error());
    const auto methode_large = en_large(methode);
    if (!methode_large || methode_large->empty())
      return std::unexpected("méthode invalide : " + methode);

    Poignee connexion(WinHttpConnect(m_etat->session, adresse->hote.c_str(), adresse->port, 0));
    if (!connexion.h)
      return std::unexpected(description_de_l_erreur(GetLastError()));
    Poignee demande(WinHttpOpenRequest(connexion.h, methode_large->c_str(), adresse->objet.c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       adresse->https ? WINHTTP_FLAG_SECURE : 0));
    if (!demande.h)
      return std::unexpected(description_de_l_erreur(GetLastError()));
    DWORD sans_redirection = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(demande.h, WINHTTP_OPTION_DISABLE_FEATURE, &sans_redirection,
                     sizeof sans_redirection);

    // La connexion (résolution comprise) a son délai, le reste celui du délai total ; la
    // réception attend au plus le silence admis.
    const int connexion_ms = std::min(requete.delais.connexion.count() > 0
                                          ? static_cast<int>(requete.delais.connexion.count())
                                          : connexion_par_defaut_ms,
                                      restant());
    const bool lecture_bornee = lecture.count() > 0 && lecture.count() < restant();
    const int reception_ms = lecture_bornee ? static_cast<int>(lecture.count()) : restant();
    if (!WinHttpSetTimeouts(demande.h, connexion_ms, connexion_ms, restant(), reception_ms))
      return std::unexpected(description_de_l_erreur(GetLastError()));
    DWORD attente_reponse = static_cast<DWORD>(reception_ms);
    WinHttpSetOption(demande.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &attente_reponse,
                     sizeof attente_reponse);

    // Chaque requête chiffrée est vérifiée ici, même sans fichier d'autorités : Wine garde
    // ses connexions pour tout le processus, et une connexion admise par un client qui
    // tolérait une autorité inconnue resservirait sans cela à un client qui ne la tolère pas.
    Verification verification;
    if (adresse->https) {
      verification.autorites = &*m_etat->autorites;
      verification.hote = adresse->hote;
      verification.requete = &demande;
      // Le nom aussi est vérifié par le rappel, adresse IP comprise, que WinHTTP sous Wine ne
      // sait pas comparer aux noms alternatifs du certificat.
      DWORD tolerance = 0;
      if (m_etat->autorites->nombre() > 0) {
        tolerance = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        if (windows::est_une_adresse_ip(adresse->hote))
          tolerance |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      }
      auto* contexte = &verification;
      if ((tolerance != 0 && !WinHttpSetOption(demande.h, WINHTTP_OPTION_SECURITY_FLAGS, &tolerance,
                                               sizeof tolerance)) ||
          !WinHttpSetOption(demande.h, WINHTTP_OPTION_CONTEXT_VALUE, &contexte, sizeof contexte) ||
          WinHttpSetStatusCallback(demande.h, au_fil_de_la_requete,
                                   WINHTTP_CALLBACK_STATUS_SENDING_REQUEST,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return std::unexpected("vérification des certificats impossible : " +
                               description_de_l_erreur(GetLastError()));
      }
    }

    for (const auto& [nom, valeur] : entetes) {
      auto ligne = en_large(nom + ": " + valeur);
      // Un caractère nul couperait la ligne pour WinHTTP, qui la lit en chaîne C.
      if (!ligne || nom.find_first_of(std::string_view("\0\r\n:", 4)) != std::string::npos ||
          valeur.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return std::unexpected("en-tête invalide : " + nom);
      }
      if (!WinHttpAddRequestHeaders(demande.h, ligne->c_str(), static_cast<DWORD>(ligne->size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return std::unexpected("en-tête " + nom + " : " + description_de_l_erreur(GetLastError()));
      }
    }

    // Le corps part à part, une fois la chaîne du serveur admise : même si la requête
    // partait, le corps (un mot de passe) ne serait jamais écrit vers un serveur refusé.
    const DWORD longueur = avec_corps ? static_cast<DWORD>(requete.corps.size()) : 0;
    const bool envoyee = WinHttpSendRequest(demande.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                            WINHTTP_NO_REQUEST_DATA, 0, longueur, 0);
    const DWORD code_envoi = envoyee ? 0 : GetLastError();
    if (!verification.erreur.empty())
      return std::unexpected(verification.erreur);
    if (!envoyee) {
      if (est_un_delai(code_envoi))
        return delai_depasse("connexion ou envoi");
      return std::unexpected(description_de_l_erreur(code_envoi));
    }
    if (verification.autorites && !verification.verifiee)
      return std::unexpected(std::string("certificat du serveur non vérifié"));
    for (DWORD envoyes = 0; envoyes < longueur;) {
      DWORD ecrits = 0;
      if (!WinHttpWriteData(demande.h, requete.corps.data() + envoyes, longueur - envoyes,
                            &ecrits) ||
          ecrits == 0) {
        const DWORD code = GetLastError();
        if (est_un_delai(code))
          return delai_depasse("envoi du corps");
        return std::unexpected("envoi du corps : " + description_de_l_erreur(code));
      }
      envoyes += ecrits;
    }
    if (!WinHttpReceiveResponse(demande.h, nullptr)) {
      const DWORD code = GetLastError();
      if (est_un_delai(code))
        return lecture_bornee ? silence() : delai_depasse("en attente de la réponse");
      return std::unexpected(description_de_l_erreur(code));
    }
    DWORD statut_dw = 0;
    DWORD taille_statut = sizeof statut_dw;
    if (!WinHttpQueryHeaders(demande.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &statut_dw, &taille_statut,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(description_de_l_erreur(GetLastError()));
    }
    const long statut = static_cast<long>(statut_dw);

    if (statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308) {
      if (const auto cible = entete(demande.h, WINHTTP_QUERY_LOCATION); cible && !cible->empty()) {
        if (redirections >= http_commun::redirections_max) {
          return std::unexpected(http_commun::trop_de_redirections(
              "plus de " + std::to_string(http_commun::redirections_max) + " suivies"));
        }
        const std::string suivante = resoudre(url, en_utf8(*cible));
        auto nouvelle = decouper(suivante);
        if (!nouvelle)
          return std::unexpected("redirection refusée : " + nouvelle.error());
        // Vers une autre origine, l'authentification et les témoins restent en arrière.
        if (nouvelle->hote != adresse->hote || nouvelle->port != adresse->port ||
            nouvelle->https != adresse->https) {
          std::erase_if(entetes, [](const auto& e) {
            return egal_sans_casse(e.first, "Authorization") || egal_sans_casse(e.first, "Cookie");
          });
        }
        if ((statut == 303 && methode != "HEAD") ||
            ((statut == 301 || statut == 302) && methode == "POST")) {
          methode = "GET";
          avec_corps = false;
        }
        url = suivante;
        if (depasse())
          return delai_depasse("redirections");
        continue;
      }
    }

    const auto annoncee = longueur_annoncee(demande.h);
    if (auto ouvert = puits.ouvrir(statut, annoncee); !ouvert)
      return std::unexpected(ouvert.error());
    const bool sans_corps =
        methode == "HEAD" || statut == 204 || statut == 304 || (statut >= 100 && statut < 200);
    std::uint64_t recus = 0;
    for (;;) {
      const bool borne_par_le_silence = lecture.count() > 0 && lecture.count() < restant();
      DWORD attente =
          static_cast<DWORD>(borne_par_le_silence ? static_cast<int>(lecture.count()) : restant());
      WinHttpSetOption(demande.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &attente, sizeof attente);
      DWORD lus = 0;
      if (!WinHttpReadData(demande.h, m_etat->tampon.data(),
                           static_cast<DWORD>(m_etat->tampon.size()), &lus)) {
        const DWORD code = GetLastError();
        if (est_un_delai(code))
          return borne_par_le_silence ? silence() : delai_depasse("réception du corps");
        return std::unexpected("réception interrompue : " + description_de_l_erreur(code));
      }
      if (lus == 0)
        break;
      recus += lus;
      if (auto ecrit = puits.ecrire({m_etat->tampon.data(), lus}); !ecrit)
        return std::unexpected(ecrit.error());
      if (depasse())
        return delai_depasse("réception du corps");
    }
    // Une connexion fermée avant la longueur annoncée est une coupure, pas une fin.
    if (!sans_corps && annoncee && recus < *annoncee) {
      return std::unexpected("connexion coupée après " + std::to_string(recus) + " octets sur " +
                             std::to_string(*annoncee) + " annoncés");
    }
    return statut;
  }
}

}  // namespace brisel::plateforme
