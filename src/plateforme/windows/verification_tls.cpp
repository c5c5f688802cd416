// winsock2.h avant windows.h, que tire l'en-tête.
#include <winsock2.h>

#include "plateforme/windows/verification_tls.hpp"

#include <winhttp.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace brisel::plateforme::windows {
namespace {

constexpr std::string_view debut_pem = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view fin_pem = "-----END CERTIFICATE-----";

// Serves to build messages, so a conversion that fails gives an empty string rather than an error.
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

// Une chaîne construite par un moteur, rendue quoi qu'il arrive.
struct Chaine {
  // Owned by this object: a copy of Chaine would free the same context twice, so it stays a local
  // of verifier_avec, whose early returns all go through the destructor.
  PCCERT_CHAIN_CONTEXT contexte = nullptr;
  ~Chaine() {
    if (contexte)
      CertFreeCertificateChain(contexte);
  }
};

// Le certificat nomme-t-il cette adresse IP parmi ses noms alternatifs ?
bool porte_l_adresse(PCCERT_CONTEXT serveur, const std::string& octets) {
  // The result points inside the certificate and is not freed here. Without this extension the
  // answer is no: the subject's common name is not consulted for an address.
  const CERT_EXTENSION* extension = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, serveur->pCertInfo->cExtension, serveur->pCertInfo->rgExtension);
  if (!extension)
    return false;
  CERT_ALT_NAME_INFO* noms = nullptr;
  DWORD taille = 0;
  // With the allocation flag, the system reserves a single block for the list and all that it
  // points to, so one LocalFree after the last comparison releases everything.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &noms,
                           &taille)) {
    return false;
  }
  bool trouvee = false;
  for (DWORD i = 0; i < noms->cAltEntry && !trouvee; ++i) {
    const CERT_ALT_NAME_ENTRY& nom = noms->rgAltEntry[i];
    // Raw bytes are compared, length included: an IPv4 host gives 4 bytes and can never equal a
    // 16-byte IPv6 entry.
    trouvee = nom.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
              std::string_view(reinterpret_cast<const char*>(nom.IPAddress.pbData),
                               nom.IPAddress.cbData) == octets;
  }
  LocalFree(noms);
  return trouvee;
}

// Les octets d'une adresse IPv4 ou IPv6 littérale (crochets admis), ou rien pour un nom.
std::optional<std::string> octets_de_l_adresse(std::wstring hote) {
  // "[]" is too short to be stripped; it then fails both parses and counts as a name.
  if (hote.size() > 2 && hote.front() == L'[' && hote.back() == L']')
    hote = hote.substr(1, hote.size() - 2);
  in_addr v4{};
  // Returns 1 for a complete literal and 0 for other text, so host names fall through to nullopt.
  // The bytes come out in network order, the same order as in the certificate, which lets
  // porte_l_adresse compare them directly.
  if (InetPtonW(AF_INET, hote.c_str(), &v4) == 1)
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (InetPtonW(AF_INET6, hote.c_str(), &v6) == 1)
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return std::nullopt;
}

// Le refus qui correspond à l'état d'une chaîne construite.
DWORD code_de_l_etat(DWORD etat) {
  // Several bits may be set at once, and the order of these tests picks the one reported: a chain
  // both expired and without a known root gives CERT_E_EXPIRED, not CERT_E_UNTRUSTEDROOT.
  if (etat & CERT_TRUST_IS_REVOKED)
    return static_cast<DWORD>(CERT_E_REVOKED);
  if (etat & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  if (etat & CERT_TRUST_IS_NOT_TIME_VALID)
    return static_cast<DWORD>(CERT_E_EXPIRED);
  if (etat & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  if (etat & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  // Covers the remaining bits. This function must never return zero, which verifier_avec's callers
  // read as acceptance.
  return static_cast<DWORD>(CERT_E_CHAINING);
}

// Zéro si la chaîne que ce moteur construit est admise pour ce serveur, sinon le code du refus.
// Une adresse IP est cherchée ici parmi les noms alternatifs, la politique SSL du système ne
// comparant partout que des noms d'hôte.
DWORD verifier_avec(HCERTCHAINENGINE moteur, PCCERT_CONTEXT serveur, const std::wstring& hote) {
  const auto adresse = octets_de_l_adresse(hote);
  // Done before any chain is built, and independent of the engine: a missing address gives the
  // same refusal with the system's roots and with those of the file.
  if (adresse && !porte_l_adresse(serveur, *adresse))
    return static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA parametres{};
  parametres.cbSize = sizeof parametres;
  // With a single identifier in the list, the chain must be valid for server authentication.
  parametres.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parametres.RequestedUsage.Usage.cUsageIdentifier = 1;
  parametres.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
  Chaine chaine;
  // The certificate's own store is offered as an extra source, so that intermediates held there
  // can complete the chain. The null time means the current time.
  if (!CertGetCertificateChain(moteur, serveur, nullptr, serveur->hCertStore, &parametres, 0,
                               nullptr, &chaine.contexte)) {
    return GetLastError();
  }
  // L'état de la chaîne est lu ici : la politique SSL de Wine admet une chaîne partielle, qui
  // ne mène à aucune autorité.
  if (const DWORD etat = chaine.contexte->TrustStatus.dwErrorStatus; etat != CERT_TRUST_NO_ERROR)
    return code_de_l_etat(etat);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The system's name check is switched off just for an address, already matched above by
  // porte_l_adresse; for a host name it stays on and is the one check of the name.
  ssl.fdwChecks = adresse ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0;
  ssl.pwszServerName = const_cast<wchar_t*>(hote.c_str());
  CERT_CHAIN_POLICY_PARA politique{};
  politique.cbSize = sizeof politique;
  politique.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS statut{};
  statut.cbSize = sizeof statut;
  // The return value says whether the policy could be evaluated; the verdict itself is in
  // statut.dwError, zero when the chain is accepted.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chaine.contexte, &politique,
                                        &statut)) {
    return GetLastError();
  }
  return statut.dwError;
}

}  // namespace

std::expected<AutoritesSupplementaires, std::string> AutoritesSupplementaires::charger(
    std::string_view contenu_pem) {
  // Holds the handles from the start, so each error return below releases them through the
  // destructor.
  AutoritesSupplementaires autorites;
  autorites.m_magasin = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!autorites.m_magasin)
    return std::unexpected("magasin de certificats : " + description_de_l_erreur(GetLastError()));
  // Chaque bloc CERTIFICATE du fichier ; le reste (clés, commentaires) est laissé de côté.
  for (std::size_t debut = contenu_pem.find(debut_pem); debut != std::string_view::npos;
       debut = contenu_pem.find(debut_pem, debut + 1)) {
    const std::size_t fin = contenu_pem.find(fin_pem, debut);
    if (fin == std::string_view::npos)
      break;
    // Both markers are kept, as the BASE64HEADER format expects them. With debut at 10 and fin at
    // 1000, the 25-character end marker gives a block of 1015 characters.
    const std::string_view bloc = contenu_pem.substr(debut, fin + fin_pem.size() - debut);
    DWORD taille = 0;
    // A null buffer makes this first call measure the decoded size without writing.
    if (!CryptStringToBinaryA(bloc.data(), static_cast<DWORD>(bloc.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &taille, nullptr, nullptr)) {
      // An undecodable block is skipped, not fatal: the search resumes one character after its
      // start and still finds the following certificates.
      continue;
    }
    std::string der(taille, '\0');
    if (!CryptStringToBinaryA(bloc.data(), static_cast<DWORD>(bloc.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                              &taille, nullptr, nullptr)) {
      continue;
    }
    // Valid base64 is not enough: the store also parses the bytes as a certificate, and m_nombre
    // counts just those it took. The length passed is taille, updated by the second decoding call.
    if (CertAddEncodedCertificateToStore(autorites.m_magasin, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), taille,
                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++autorites.m_nombre;
    }
  }
  // A file that yields nothing is reported at load time, instead of surfacing later as refused
  // servers.
  if (autorites.m_nombre == 0)
    return std::unexpected(std::string("aucun certificat lisible dans le fichier d'autorités"));
  // Un moteur dont ces autorités sont les seules racines : une chaîne qui n'y mène pas n'est
  // pas admise par lui, quelles que soient les racines du système.
  CERT_CHAIN_ENGINE_CONFIG configuration{};
  // La taille de Windows 7, sans les champs exclusifs de Windows 8 que Wine ne connaît pas.
  configuration.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  configuration.hExclusiveRoot = autorites.m_magasin;
  if (!CertCreateCertificateChainEngine(&configuration, &autorites.m_moteur)) {
    return std::unexpected("moteur de chaînes de certificats : " +
                           description_de_l_erreur(GetLastError()));
  }
  // The handles are moved into the result and nulled here, so the local's destructor closes
  // nothing.
  return autorites;
}

void AutoritesSupplementaires::liberer() {
  // The engine was built on the store, so it is released first.
  if (m_moteur)
    CertFreeCertificateChainEngine(m_moteur);
  if (m_magasin)
    CertCloseStore(m_magasin, 0);
  // Cleared so that a later call, such as the destructor's, does not free them again.
  m_moteur = nullptr;
  m_magasin = nullptr;
}

AutoritesSupplementaires::~AutoritesSupplementaires() {
  liberer();
}

// The source is left with null handles, which its destructor ignores: ownership follows the
// handles, not the count.
AutoritesSupplementaires::AutoritesSupplementaires(AutoritesSupplementaires&& autre) noexcept
    : m_magasin(std::exchange(autre.m_magasin, nullptr)),
      m_moteur(std::exchange(autre.m_moteur, nullptr)),
      m_nombre(autre.m_nombre) {}

AutoritesSupplementaires& AutoritesSupplementaires::operator=(
    AutoritesSupplementaires&& autre) noexcept {
  // Assigning an object to itself would otherwise free its handles and then keep nulls.
  if (this != &autre) {
    liberer();
    m_magasin = std::exchange(autre.m_magasin, nullptr);
    m_moteur = std::exchange(autre.m_moteur, nullptr);
    m_nombre = autre.m_nombre;
  }
  return *this;
}

std::expected<void, std::string> AutoritesSupplementaires::verifier(PCCERT_CONTEXT serveur,
                                                                    std::wstring_view hote) const {
  // verifier_avec dereferences the certificate, so a null one must stop here.
  if (!serveur)
    return std::unexpected(std::string("le serveur n'a présenté aucun certificat"));
  // A view need not end with a null character, which the system calls receiving this name require.
  const std::wstring nom(hote);
  // Les autorités du système d'abord, puis celles du fichier seules.
  const DWORD systeme = verifier_avec(nullptr, serveur, nom);
  // Acceptance by either set of roots is enough: the file adds authorities and cannot overrule a
  // system acceptance.
  if (systeme == 0)
    return {};
  // Without an engine the system's code is reused, so the refusal stands.
  const DWORD fichier = m_moteur ? verifier_avec(m_moteur, serveur, nom) : systeme;
  if (fichier == 0)
    return {};
  // Une racine inconnue du fichier dit seulement que la chaîne n'y mène pas : la cause
  // parlante est alors celle du système.
  const DWORD code = (fichier == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
                      fichier == static_cast<DWORD>(CERT_E_CHAINING))
                         ? systeme
                         : fichier;
  // For a certificate issued by an authority of the file but naming another host, the system
  // reports CERT_E_UNTRUSTEDROOT and the file's engine CERT_E_CN_NO_MATCH; the message then speaks
  // of the host name.
  return std::unexpected("certificat du serveur refusé (" + en_utf8(nom) +
                         ") : " + description_de_l_erreur(code));
}

// Uses the same parse as verifier_avec, so both agree on what counts as an address, brackets
// included.
bool est_une_adresse_ip(std::wstring_view hote) {
  return octets_de_l_adresse(std::wstring(hote)).has_value();
}

// Tries the WinHTTP codes, then the certificate codes, then the system's message table. Texts
// chosen here carry no number; those of the last step end with the code, so that an unfamiliar
// error can still be looked up.
std::string description_de_l_erreur(unsigned long code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "délai dépassé";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connexion impossible";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "nom d'hôte introuvable";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connexion coupée";
    case ERROR_WINHTTP_INVALID_URL:
      return "adresse invalide";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "protocole non pris en charge";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "opération annulée";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "réponse du serveur invalide";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "échec de la connexion sécurisée";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "autorité de certification inconnue";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "le certificat ne porte pas ce nom d'hôte";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "certificat expiré ou pas encore valide";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "certificat révoqué";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "certificat invalide";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "en-têtes de réponse trop grands";
    default:
      break;
  }
  // These constants are negative HRESULT values while the code arrives unsigned: the cast keeps
  // the same 32 bits, so that 0x800B0109 matches CERT_E_UNTRUSTEDROOT.
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "autorité de certification inconnue";
    case CERT_E_CN_NO_MATCH:
      return "le certificat ne porte pas ce nom d'hôte";
    case CERT_E_EXPIRED:
      return "certificat expiré ou pas encore valide";
    case CERT_E_WRONG_USAGE:
      return "certificat non destiné à un serveur";
    case CERT_E_REVOKED:
      return "certificat révoqué";
    case TRUST_E_CERT_SIGNATURE:
      return "signature de certificat invalide";
    default:
      break;
  }
  wchar_t* texte = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&texte), 0, nullptr);
  std::string sortie;
  if (n > 0 && texte) {
    std::wstring_view vue(texte, n);
    while (!vue.empty() &&
           (vue.back() == L'\n' || vue.back() == L'\r' || vue.back() == L' ' || vue.back() == L'.'))
      vue.remove_suffix(1);
    // Copied before LocalFree, since the view points into the system's buffer.
    sortie = en_utf8(vue);
  }
  if (texte)
    LocalFree(texte);
  // Covers a failed lookup as well as a message that trimming or conversion left empty.
  if (sortie.empty())
    sortie = "erreur du système";
  return sortie + " (" + std::to_string(code) + ")";
}

}  // namespace brisel::plateforme::windows
