// Les services de la plateforme Windows contre le vrai système (sous Wine en intégration
// continue) : un identifiant générique du Gestionnaire d'identification écrit, relu et effacé ;
// HTTPS vers l'hôte local, autorité supplémentaire reconnue ou refusée ; la chaîne d'un
// serveur vérifiée nom compris ; un programme lancé à part.
//
// L'hôte local est démarré par le script qui lance ce programme (outils/essais_windows_hote) :
// il donne son port et ses certificats par BRISEL_ESSAI_PORT et BRISEL_ESSAI_CERTIFICATS. Sans
// eux, les essais HTTPS sont sautés en le disant.

#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plateforme/coffre.hpp"
#include "plateforme/http.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/proprietaire.hpp"
#include "plateforme/racine_de_volume.hpp"
#include "plateforme/verrou.hpp"
#include "plateforme/windows/verification_tls.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Le programme d'essai sert aussi d'enfant : lancé avec « --brisel-enfant FICHIER », il
// note ce qu'il a reçu puis s'arrête avant que GoogleTest ne démarre.

std::string utf8(std::wstring_view texte) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string sortie(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n,
                        nullptr, nullptr);
  return sortie;
}

std::wstring large(std::string_view texte) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
  std::wstring sortie(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n);
  return sortie;
}

std::wstring lire_variable(const wchar_t* nom) {
  wchar_t valeur[512] = {};
  const DWORD n = GetEnvironmentVariableW(nom, valeur, 512);
  return n == 0 || n >= 512 ? L"(absente)" : std::wstring(valeur, n);
}

[[maybe_unused]] const bool enfant = [] {
  int nombre = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &nombre);
  if (!arguments || nombre < 3 || std::wstring(arguments[1]) != L"--brisel-enfant")
    return false;
  std::ofstream sortie(fs::path(std::wstring(arguments[2]) + L".tmp"), std::ios::binary);
  // Les arguments après le fichier, un par ligne entre crochets.
  sortie << nombre - 3 << "\n";
  for (int i = 3; i < nombre; ++i)
    sortie << "[" << utf8(arguments[i]) << "]\n";
  wchar_t dossier[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, dossier);
  sortie << utf8(dossier) << "\n" << utf8(lire_variable(L"BRISEL_ESSAI_VARIABLE")) << "\n";
  // Une poignée héritable du parent, passée par son numéro dans la variable : elle ne doit
  // désigner ici aucun fichier du parent.
  const std::wstring numero = lire_variable(L"BRISEL_ESSAI_POIGNEE");
  wchar_t chemin[MAX_PATH] = {};
  const auto poignee = reinterpret_cast<HANDLE>(std::wcstoull(numero.c_str(), nullptr, 10));
  const DWORD n = GetFinalPathNameByHandleW(poignee, chemin, MAX_PATH, 0);
  sortie << (n > 0 && n < MAX_PATH ? utf8(std::wstring(chemin, n)) : "(aucune)") << "\n";
  sortie.close();
  MoveFileExW((fs::path(arguments[2]).wstring() + L".tmp").c_str(), arguments[2],
              MOVEFILE_REPLACE_EXISTING);
  ExitProcess(0);
}();

fs::path dossier_d_essai(const std::string& nom) {
  wchar_t temporaire[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temporaire);
  const fs::path dossier =
      fs::path(temporaire) / ("brisel-" + nom + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dossier);
  fs::create_directories(dossier);
  return dossier;
}

// --- Le Gestionnaire d'identification

const plateforme::CleDuCoffre cle_d_essai{"session", "fr.brisel.essai-windows"};
constexpr auto delai = 10s;

class CoffreWindows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plateforme::effacer_le_secret(cle_d_essai, delai)); }
  void TearDown() override { (void)plateforme::effacer_le_secret(cle_d_essai, delai); }
};

TEST_F(CoffreWindows, EcritRelitEtEffaceUnIdentifiantGenerique) {
  EXPECT_EQ(plateforme::nom_du_coffre(), "Gestionnaire d'identification");
  // Hors du plan de base et accentué : deux unités UTF-16 pour le château.
  const std::string secret = R"({"session":"x","pseudo":"Élise 🏰"})";
  ASSERT_TRUE(plateforme::ecrire_le_secret(cle_d_essai, "Brisel essai", secret, delai));

  auto relu = plateforme::lire_le_secret(cle_d_essai, delai);
  ASSERT_TRUE(relu) << relu.error().description;
  EXPECT_EQ(*relu, std::optional<std::string>(secret));

  // L'identifiant lui-même, lu par le système : ses attributs et son secret octet pour octet.
  CREDENTIALW* identifiant = nullptr;
  ASSERT_TRUE(CredReadW(L"session.fr.brisel.essai-windows", CRED_TYPE_GENERIC, 0, &identifiant));
  EXPECT_EQ(identifiant->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(identifiant->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(identifiant->Flags, 0u);
  EXPECT_EQ(identifiant->AttributeCount, 0u);
  EXPECT_EQ(identifiant->TargetAlias, nullptr);
  EXPECT_EQ(std::wstring(identifiant->UserName), L"session");
  EXPECT_EQ(std::wstring(identifiant->Comment), L"Brisel essai");
  const std::string octets(reinterpret_cast<const char*>(identifiant->CredentialBlob),
                           identifiant->CredentialBlobSize);
  EXPECT_EQ(octets, plateforme::identification_windows::encoder_utf16le(secret));
  CredFree(identifiant);

  // Remplacé, puis effacé ; effacer un absent n'est pas une erreur.
  ASSERT_TRUE(plateforme::ecrire_le_secret(cle_d_essai, "Brisel essai", "deuxième", delai));
  EXPECT_EQ(*plateforme::lire_le_secret(cle_d_essai, delai),
            std::optional<std::string>("deuxième"));
  ASSERT_TRUE(plateforme::effacer_le_secret(cle_d_essai, delai));
  EXPECT_EQ(*plateforme::lire_le_secret(cle_d_essai, delai), std::nullopt);
  EXPECT_TRUE(plateforme::effacer_le_secret(cle_d_essai, delai));
}

TEST_F(CoffreWindows, SecretTropLongRefuseAvantDEcrire) {
  const std::string limite(plateforme::identification_windows::unites_max_du_secret, 'a');
  ASSERT_TRUE(plateforme::ecrire_le_secret(cle_d_essai, "Brisel essai", limite, delai));
  auto trop = plateforme::ecrire_le_secret(cle_d_essai, "Brisel essai", limite + "b", delai);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error().genre, plateforme::ErreurDuCoffre::Genre::operation);
  // L'ancien secret est resté tel quel.
  EXPECT_EQ(*plateforme::lire_le_secret(cle_d_essai, delai), std::optional<std::string>(limite));
}

TEST_F(CoffreWindows, SecretQuiNEstPasDeLUtf16EstUneErreur) {
  // Écrits par un autre que nous : longueur impaire, demi-paire isolée.
  const std::string illisibles[] = {std::string("a\0b", 3), std::string("\x00\xD8", 2)};
  for (const auto& octets : illisibles) {
    SCOPED_TRACE(octets.size());
    std::wstring cible = L"session.fr.brisel.essai-windows";
    std::wstring utilisateur = L"session";
    std::string blob = octets;
    CREDENTIALW identifiant{};
    identifiant.Type = CRED_TYPE_GENERIC;
    identifiant.TargetName = cible.data();
    identifiant.UserName = utilisateur.data();
    identifiant.Persist = CRED_PERSIST_ENTERPRISE;
    identifiant.CredentialBlobSize = static_cast<DWORD>(blob.size());
    identifiant.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    ASSERT_TRUE(CredWriteW(&identifiant, 0));
    auto relu = plateforme::lire_le_secret(cle_d_essai, delai);
    ASSERT_FALSE(relu);
    EXPECT_EQ(relu.error().genre, plateforme::ErreurDuCoffre::Genre::operation);
  }
}

// --- HTTPS vers l'hôte local

class HttpsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("BRISEL_ESSAI_PORT");
    const char* certificats = std::getenv("BRISEL_ESSAI_CERTIFICATS");
    if (!port || !certificats)
      GTEST_SKIP() << "hôte local absent : lancer par outils/essais_windows_hote";
    port_ = port;
    certificats_ = certificats;
  }
  [[nodiscard]] std::string url(const std::string& hote, const std::string& chemin) const {
    return "https://" + hote + ":" + port_ + chemin;
  }
  [[nodiscard]] std::string fichier(const std::string& nom) const {
    return (fs::path(certificats_) / nom).string();
  }
  static std::expected<plateforme::ReponseHttp, std::string> obtenir(const std::string& autorites,
                                                                     const std::string& adresse) {
    auto client = plateforme::ClientHttp::creer({"essai", autorites});
    if (!client)
      return std::unexpected(client.error());
    auto reponse = client->envoyer_et_lire({.url = adresse, .delais = {.total = 30s}}, 1 << 20);
    if (!reponse)
      return std::unexpected(reponse.error().message);
    return std::move(*reponse);
  }
  std::string port_;
  std::string certificats_;
};

TEST_F(HttpsWindows, LAutoriteDuFichierEstReconnue) {
  for (const char* hote : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(hote);
    auto reponse = obtenir(fichier("autorite.pem"), url(hote, "/doc.json"));
    ASSERT_TRUE(reponse) << reponse.error();
    EXPECT_EQ(reponse->statut, 200);
    EXPECT_EQ(reponse->corps, R"({"bonjour":"monde"})");
  }
}

TEST_F(HttpsWindows, UneAutoriteInconnueEstRefusee) {
  const struct {
    const char* nom;
    std::string autorites;
  } cas[] = {
      {.nom = "autorités du système seules", .autorites = ""},
      {.nom = "fichier d'une autre autorité", .autorites = fichier("autre_autorite.pem")},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto reponse = obtenir(c.autorites, url("127.0.0.1", "/doc.json"));
    ASSERT_FALSE(reponse);
    EXPECT_FALSE(reponse.error().empty());
  }
  auto illisible = obtenir(fichier("absent.pem"), url("127.0.0.1", "/doc.json"));
  ASSERT_FALSE(illisible);
  EXPECT_NE(illisible.error().find("autorités supplémentaires"), std::string::npos)
      << illisible.error();
}

// Un serveur dont le certificat est refusé ne reçoit rien de la requête : ni ses en-têtes
// secrets (Authorization, Cookie), ni son corps, ni même son chemin. L'hôte le dit par ce qu'il
// a noté ; la première requête refusée peut reprendre une connexion admise par un autre client
// (WinHTTP les partage dans le processus), les suivantes en ouvrent une neuve.
TEST_F(HttpsWindows, UnServeurRefuseNeRecoitAucunSecret) {
  auto admis = plateforme::ClientHttp::creer({"essai", fichier("autorite.pem")});
  ASSERT_TRUE(admis) << admis.error();
  const auto controle = [&](const std::string& methode, const std::string& chemin) {
    auto reponse = admis->envoyer_et_lire({.methode = methode,
                                           .url = url("127.0.0.1", chemin),
                                           .corps = methode == "POST" ? "{}" : ""},
                                          1 << 20);
    EXPECT_TRUE(reponse && reponse->statut == 200) << chemin;
    return reponse ? reponse->corps : std::string();
  };
  controle("POST", "/_controle/effacer");

  const struct {
    const char* nom;
    std::string autorites;
  } cas[] = {
      {.nom = "fichier d'une autre autorité", .autorites = fichier("autre_autorite.pem")},
      {.nom = "autorités du système seules", .autorites = ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto refuse = plateforme::ClientHttp::creer({"essai", c.autorites});
    ASSERT_TRUE(refuse) << refuse.error();
    for (const char* methode : {"GET", "POST", "GET"}) {
      SCOPED_TRACE(methode);
      auto reponse = refuse->envoyer_et_lire(
          {.methode = methode,
           .url = url("127.0.0.1", "/comptes/v1/session-secrete"),
           .entetes = {{"Authorization", "Bearer jeton-secret"}, {"Cookie", "session=secrete"}},
           .corps = std::string(methode) == "POST" ? "mot de passe secret" : "",
           .delais = {.total = 30s}},
          1 << 20);
      EXPECT_FALSE(reponse);
    }
  }
  EXPECT_EQ(controle("GET", "/_controle/requetes"), "[]");
  const std::string journal = controle("GET", "/_controle/journal");
  EXPECT_EQ(journal.find("secrete"), std::string::npos) << journal;
}

// La chaîne du certificat de l'hôte local, vérifiée directement pour des noms qu'il porte ou
// non et contre la bonne ou une autre autorité.
TEST_F(HttpsWindows, LaChaineEstVerifieeNomCompris) {
  const auto lire = [](const std::string& chemin) {
    std::ifstream entree(chemin, std::ios::binary);
    std::ostringstream texte;
    texte << entree.rdbuf();
    return texte.str();
  };
  const std::string serveur_pem = lire(fichier("serveur.pem"));
  DWORD taille = 0;
  ASSERT_TRUE(CryptStringToBinaryA(serveur_pem.data(), static_cast<DWORD>(serveur_pem.size()),
                                   CRYPT_STRING_BASE64HEADER, nullptr, &taille, nullptr, nullptr));
  std::string der(taille, '\0');
  ASSERT_TRUE(CryptStringToBinaryA(serveur_pem.data(), static_cast<DWORD>(serveur_pem.size()),
                                   CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                   &taille, nullptr, nullptr));
  PCCERT_CONTEXT serveur = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), taille);
  ASSERT_NE(serveur, nullptr);

  auto bonne =
      plateforme::windows::AutoritesSupplementaires::charger(lire(fichier("autorite.pem")));
  ASSERT_TRUE(bonne) << bonne.error();
  auto autre =
      plateforme::windows::AutoritesSupplementaires::charger(lire(fichier("autre_autorite.pem")));
  ASSERT_TRUE(autre) << autre.error();
  const struct {
    const wchar_t* hote;
    bool admis;
  } noms[] = {
      {.hote = L"127.0.0.1", .admis = true},  {.hote = L"localhost", .admis = true},
      {.hote = L"brisel.fr", .admis = false}, {.hote = L"127.0.0.2", .admis = false},
      {.hote = L"::1", .admis = false},       {.hote = L"localhost.exemple", .admis = false},
  };
  for (const auto& n : noms) {
    SCOPED_TRACE(testing::Message() << n.hote);
    EXPECT_EQ(bonne->verifier(serveur, n.hote).has_value(), n.admis);
    auto refus = autre->verifier(serveur, n.hote);
    ASSERT_FALSE(refus);
    EXPECT_NE(refus.error().find("certificat du serveur refusé"), std::string::npos);
  }
  CertFreeCertificateContext(serveur);
  EXPECT_FALSE(plateforme::windows::AutoritesSupplementaires::charger("pas un certificat"));
}

// --- Un programme lancé à part

std::wstring programme_d_essai() {
  wchar_t chemin[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, chemin, MAX_PATH);
  return chemin;
}

std::vector<std::string> attendre_les_lignes(const fs::path& fichier) {
  const auto limite = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(fichier)) {
    if (std::chrono::steady_clock::now() > limite)
      throw std::runtime_error("l'enfant n'a rien écrit");
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream entree(fichier, std::ios::binary);
  std::vector<std::string> lignes;
  for (std::string ligne; std::getline(entree, ligne);)
    lignes.push_back(ligne);
  return lignes;
}

TEST(ProcessusWindows, ArgumentsEnvironnementDossierEtPoignees) {
  const fs::path dossier = dossier_d_essai("processus");
  fs::create_directories(dossier / "travail");
  const fs::path sortie = dossier / "sortie.txt";
  // Une poignée héritable, comme en laisserait une bibliothèque : elle ne doit pas passer.
  SECURITY_ATTRIBUTES heritable{sizeof heritable, nullptr, TRUE};
  const fs::path temoin = dossier / "temoin.txt";
  HANDLE poignee = CreateFileW(temoin.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &heritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(poignee, INVALID_HANDLE_VALUE);
  SetEnvironmentVariableW(L"brisel_essai_variable", L"ancienne");
  plateforme::ProgrammeALancer programme{
      .programme = programme_d_essai(),
      .dossier_de_travail = dossier / "travail",
      .arguments = {"--brisel-enfant", sortie.string(), "un mot", "", "a\"b", "fin\\",
                    "C:\\Program Files\\", "été"},
      .variables = {{"BRISEL_ESSAI_VARIABLE", "nouvelle valeur"},
                    {"BRISEL_ESSAI_POIGNEE",
                     std::to_string(reinterpret_cast<std::uintptr_t>(poignee))}},
  };
  auto pid = plateforme::lancer_detache(programme);
  SetEnvironmentVariableW(L"brisel_essai_variable", nullptr);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  EXPECT_GT(*pid, 0);
  const auto lignes = attendre_les_lignes(sortie);
  CloseHandle(poignee);
  ASSERT_EQ(lignes.size(), 10u);
  EXPECT_EQ(lignes[0], "6");
  EXPECT_EQ(lignes[1], "[un mot]");
  EXPECT_EQ(lignes[2], "[]");
  EXPECT_EQ(lignes[3], "[a\"b]");
  EXPECT_EQ(lignes[4], "[fin\\]");
  EXPECT_EQ(lignes[5], "[C:\\Program Files\\]");
  EXPECT_EQ(lignes[6], "[été]");
  EXPECT_TRUE(fs::equivalent(fs::path(large(lignes[7])), dossier / "travail")) << lignes[7];
  // La variable remplacée l'est quelle que soit la casse sous laquelle le launcher l'avait.
  EXPECT_EQ(lignes[8], "nouvelle valeur");
  EXPECT_EQ(lignes[9], "(aucune)");
  fs::remove_all(dossier);
}

TEST(ProcessusWindows, LesEchecsDeCreationSontDecrits) {
  const fs::path dossier = dossier_d_essai("echecs");
  std::ofstream(dossier / "pas_un_programme.exe") << "bonjour";
  const struct {
    const char* nom;
    plateforme::ProgrammeALancer programme;
  } cas[] = {
      {.nom = "programme absent", .programme = {.programme = dossier / "absent.exe"}},
      {.nom = "pas un programme", .programme = {.programme = dossier / "pas_un_programme.exe"}},
      {.nom = "dossier de travail absent",
       .programme = {.programme = programme_d_essai(), .dossier_de_travail = dossier / "absent"}},
      {.nom = "variable mal nommée",
       .programme = {.programme = programme_d_essai(), .variables = {{"A=B", "c"}}}},
      {.nom = "guillemet dans le programme", .programme = {.programme = dossier / "a\"b.exe"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto pid = plateforme::lancer_detache(c.programme);
    ASSERT_FALSE(pid.has_value());
    EXPECT_FALSE(pid.error().message.empty());
  }
  fs::remove_all(dossier);
}

// Le propriétaire d'un fichier est le SID du jeton, et le verrou d'un dossier du jeu exclut une
// seconde poignée, même du même processus ; un fichier donné à un autre SID (SYSTÈME) est
// refusé par son propriétaire, et le verrou ne s'y prend pas.
TEST(ProprietaireWindows, SIDDuJetonVerrouExclusifEtFichierDUnAutre) {
  const fs::path dossier =
      fs::temp_directory_path() / ("brisel-proprietaire-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dossier);
  fs::create_directories(dossier);
  EXPECT_EQ(plateforme::proprietaire(dossier), plateforme::Proprietaire::utilisateur);
  EXPECT_EQ(plateforme::proprietaire(dossier / "absent"), plateforme::Proprietaire::absente);
  EXPECT_EQ(plateforme::est_racine_de_volume(dossier), false);
  EXPECT_EQ(plateforme::est_racine_de_volume(dossier.root_path()), true);
  {
    auto premier = plateforme::prendre_le_verrou(dossier / "Jeu.verrou");
    ASSERT_TRUE(premier) << premier.error().message;
    auto second = plateforme::prendre_le_verrou(dossier / "Jeu.verrou");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().genre, plateforme::GenreDErreur::en_usage);
  }
  // Rendu à la destruction : le suivant le prend.
  EXPECT_TRUE(plateforme::prendre_le_verrou(dossier / "Jeu.verrou"));

  const fs::path etranger = dossier / "Autre.verrou";
  std::ofstream(etranger) << "";
  PSID systeme = nullptr;
  SID_IDENTIFIER_AUTHORITY autorite = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&autorite, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                       &systeme));
  std::wstring nom = etranger.wstring();
  const DWORD pose = SetNamedSecurityInfoW(nom.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           systeme, nullptr, nullptr, nullptr);
  // Relu sans passer par la plateforme : Wine accepte le changement sans le garder.
  PSID relu = nullptr;
  PSECURITY_DESCRIPTOR descripteur = nullptr;
  const bool garde =
      pose == ERROR_SUCCESS &&
      GetNamedSecurityInfoW(nom.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &relu, nullptr,
                            nullptr, nullptr, &descripteur) == ERROR_SUCCESS &&
      EqualSid(relu, systeme);
  LocalFree(descripteur);
  FreeSid(systeme);
  if (!garde) {
    fs::remove_all(dossier);
    GTEST_SKIP() << "le système ne garde pas SYSTÈME comme propriétaire du fichier (code " << pose
                 << ") : sous Wine, le propriétaire posé n'est pas conservé";
  }
  EXPECT_EQ(plateforme::proprietaire(etranger), plateforme::Proprietaire::autre);
  auto refuse = plateforme::prendre_le_verrou(etranger);
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error().genre, plateforme::GenreDErreur::autre_proprietaire);
  fs::remove_all(dossier);
}

}  // namespace
}  // namespace brisel
