// La mise à jour du launcher de bout en bout : un flux et un paquet signés par le vrai outil
// minisign (clés faites ici même), servis par l'hôte local, et la même tâche que celle du
// démarrage de la fenêtre, par le vrai brisel-commande. L'installateur est un petit programme
// qui note son lancement et ses arguments ; le code de sortie 0 du launcher est vérifié.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commandes/identite.hpp"
#include "hote_local.hpp"
#include "mise_a_jour_du_launcher/minisign.hpp"
#include "publication.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using essai::HoteLocal;
using essai::lire_tout;

std::string base64(const std::string& octets) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sortie;
  std::size_t i = 0;
  for (; i + 2 < octets.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(octets[i]) << 16) |
                       (static_cast<unsigned char>(octets[i + 1]) << 8) |
                       static_cast<unsigned char>(octets[i + 2]);
    for (int d = 18; d >= 0; d -= 6)
      sortie += table[(v >> d) & 63];
  }
  if (i < octets.size()) {
    unsigned v = static_cast<unsigned char>(octets[i]) << 16;
    if (i + 1 < octets.size())
      v |= static_cast<unsigned char>(octets[i + 1]) << 8;
    sortie += table[(v >> 18) & 63];
    sortie += table[(v >> 12) & 63];
    sortie += i + 1 < octets.size() ? table[(v >> 6) & 63] : '=';
    sortie += '=';
  }
  return sortie;
}

void minisign(const std::vector<std::string>& arguments) {
  std::vector<std::string> mots = {"minisign"};
  mots.insert(mots.end(), arguments.begin(), arguments.end());
  const auto fin = essai::executer(mots, 30s);
  if (fin.statut != 0)
    throw std::runtime_error("minisign : " + fin.erreur + fin.sortie);
}

const std::string plus_recente = "0.4.2-1078.gabc1234";
// Le commentaire de confiance qu'écrit outils/publier-launcher pour ce paquet.
const std::string commentaire_attendu = "brisel-launcher " + plus_recente + " linux-x86_64";

class MiseAJourDuLauncherEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier_ = fs::path(BRISEL_DOSSIER_ESSAIS) /
               ("launcher-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dossier_);
    fs::create_directories(dossier_ / "hote" / "launcher");
    // Deux paires de clés du vrai minisign : la nôtre, et une autre.
    for (const char* nom : {"cle", "autre"}) {
      minisign({"-G", "-W", "-p", (dossier_ / (std::string(nom) + ".pub")).string(), "-s",
                (dossier_ / (std::string(nom) + ".key")).string()});
    }
    cle_publique_ = base64(lire_tout(dossier_ / "cle.pub"));
    // L'installateur : note ses arguments, son dossier et sa présence, sous un autre nom puis
    // renommé, pour qu'on ne lise jamais un relevé à moitié écrit.
    releve_ = dossier_ / "installateur.txt";
    paquet_ = dossier_ / "paquet";
    std::ofstream(paquet_) << "#!/bin/sh\nexec > '" << releve_.string()
                           << ".tmp'\necho \"$#:$*\"\npwd\nmv '" << releve_.string() << ".tmp' '"
                           << releve_.string() << "'\n";
    hote_.emplace(dossier_ / "hote");
  }
  void TearDown() override {
    hote_.reset();
    fs::remove_all(dossier_);
  }

  // Signe le paquet avec la clé nommée, le dépose sur l'hôte et rend le Base64 de sa signature.
  std::string signer(const std::string& cle, bool classique = false,
                     const std::string& commentaire = commentaire_attendu) const {
    const fs::path servi = dossier_ / "hote" / "launcher" / "paquet";
    fs::copy_file(paquet_, servi, fs::copy_options::overwrite_existing);
    const fs::path signature = dossier_ / "paquet.minisig";
    std::vector<std::string> mots = {"-S",
                                     "-s",
                                     (dossier_ / (cle + ".key")).string(),
                                     "-m",
                                     servi.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     commentaire};
    if (classique)
      mots.push_back("-l");
    minisign(mots);
    return base64(lire_tout(signature));
  }

  void publier_le_flux(const std::string& texte) const {
    essai::ecrire_tout(dossier_ / "hote" / "launcher" / "latest.json", texte);
  }
  Json flux(const std::string& version, const std::string& signature) const {
    return Json{
        {"version", version},
        {"notes", "Plus vite.\nPlus sûr."},
        {"pub_date", "2026-12-15T13:17:03Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", hote_->url("/launcher/paquet")}, {"signature", signature}}}}}};
  }

  // La tâche, puis la commande launcher_en_mise_a_jour si le launcher est encore là.
  essai::Execution lancer(const std::string& hote = "") const {
    return essai::executer({BRISEL_COMMANDE, "--hote", hote.empty() ? hote_->hote() : hote,
                            "--certificats", HoteLocal::autorite(), "--cle-publique", cle_publique_,
                            "--mise-a-jour-du-launcher", "launcher_en_mise_a_jour"},
                           120s);
  }

  fs::path dossier_, releve_, paquet_;
  std::string cle_publique_;
  std::optional<HoteLocal> hote_;
};

TEST_F(MiseAJourDuLauncherEssai, UnPaquetSigneEstInstalleEtLeLauncherSortAvecZero) {
  for (const bool classique : {false, true}) {
    SCOPED_TRACE(classique ? "signature classique (Ed)" : "signature préhachée (ED)");
    fs::remove(releve_);
    publier_le_flux(flux(plus_recente, signer("cle", classique)).dump());
    const auto fin = lancer();
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    ASSERT_GE(fin.lignes.size(), 2u) << fin.sortie;
    EXPECT_EQ(fin.lignes[0],
              Json({{"evenement", "launcher-mise-a-jour"},
                    {"charge", {{"version", plus_recente}, {"notes", "Plus vite.\nPlus sûr."}}}}));
    EXPECT_EQ(fin.lignes.back(), Json({{"mise_a_jour_du_launcher", "installateur_lance"}}));
    EXPECT_EQ(fin.erreur, "");
    // L'installateur a démarré à part, en mode passif, dans son dossier privé.
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(releve_) && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(releve_));
    std::istringstream releve(lire_tout(releve_));
    std::string arguments, dossier;
    std::getline(releve, arguments);
    std::getline(releve, dossier);
    EXPECT_EQ(arguments, "1:--passif");
    const fs::path prive(dossier);
    EXPECT_TRUE(prive.filename().string().starts_with("brisel-launcher-")) << dossier;
    EXPECT_EQ(fs::status(prive).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(lire_tout(prive / "brisel-launcher-installateur"), lire_tout(paquet_));
    fs::remove_all(prive);
  }
}

TEST_F(MiseAJourDuLauncherEssai, PublieParLOutilDePublication) {
  // outils/publier-launcher signe avec minisign et écrit le flux que le launcher lit.
  const auto publie = essai::executer(
      {std::string(BRISEL_RACINE) + "/outils/publier-launcher", (dossier_ / "hote").string(),
       paquet_.string(), "--version", plus_recente, "--base", hote_->url("/launcher/"),
       "--cle-secrete", (dossier_ / "cle.key").string(), "--notes", "Notes."},
      60s);
  ASSERT_EQ(publie.statut, 0) << publie.erreur;
  const auto fin = lancer();
  EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
  ASSERT_FALSE(fin.lignes.empty());
  EXPECT_EQ(fin.lignes.back(), Json({{"mise_a_jour_du_launcher", "installateur_lance"}}));
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(releve_) && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(releve_));
  if (fs::exists(releve_)) {
    std::istringstream releve(lire_tout(releve_));
    std::string arguments, dossier;
    std::getline(releve, arguments);
    std::getline(releve, dossier);
    fs::remove_all(dossier);
  }
}

TEST_F(MiseAJourDuLauncherEssai, ChaqueRefusLaisseLeLauncherInchange) {
  const std::string bonne = signer("cle");
  const std::string autre = signer("autre");
  signer("cle");
  // Le fichier de signature, ligne par ligne, pour l'altérer.
  const std::string fichier = lire_tout(dossier_ / "paquet.minisig");
  std::string commentaire_altere = fichier;
  commentaire_altere.replace(commentaire_altere.find("linux-x86_64"), 5, "LINUX");
  const Json annonce = {{"version", plus_recente}, {"notes", "Plus vite.\nPlus sûr."}};
  // Des paquets bien signés par notre clé, mais dont le commentaire signé n'est pas celui du
  // flux : un vieux paquet rejoué sous une version plus haute, celui d'une autre cible.
  const std::string rejoue = signer("cle", false, "brisel-launcher 0.4.1 linux-x86_64");
  const std::string autre_cible =
      signer("cle", false, "brisel-launcher " + plus_recente + " windows-x86_64-nsis");
  const std::string sans_cible = signer("cle", false, "brisel-launcher " + plus_recente);
  const std::string ancienne_forme = signer("cle", false, "brisel-launcher essai");
  signer("cle");

  const struct {
    const char* nom;
    std::string flux;
    std::function<void()> preparer;  // après la publication du flux
    bool annonce;                    // la bannière est montrée, puis retirée
  } cas[] = {
      {.nom = "vieux paquet rejoué sous une version plus haute",
       .flux = flux(plus_recente, rejoue).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "paquet signé pour une autre cible",
       .flux = flux(plus_recente, autre_cible).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "commentaire signé sans cible",
       .flux = flux(plus_recente, sans_cible).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "commentaire signé d'une autre forme",
       .flux = flux(plus_recente, ancienne_forme).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "autre clé",
       .flux = flux(plus_recente, autre).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "octets altérés",
       .flux = flux(plus_recente, bonne).dump(),
       .preparer =
           [&] {
             hote_->regle({{"chemin", "/launcher/paquet"}, {"alterer", true}});
           },
       .annonce = true},
      {.nom = "commentaire de confiance altéré",
       .flux = flux(plus_recente, base64(commentaire_altere)).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "signature indécodable",
       .flux = flux(plus_recente, "!!pas du base64!!").dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "signature tronquée",
       .flux = flux(plus_recente, bonne.substr(0, 40)).dump(),
       .preparer = nullptr,
       .annonce = true},
      {.nom = "paquet trop gros",
       .flux = flux(plus_recente, bonne).dump(),
       .preparer =
           [&] {
             hote_->regle({{"chemin", "/launcher/paquet"}, {"trop_gros", 300 * 1024 * 1024}});
           },
       .annonce = true},
      {.nom = "paquet absent",
       .flux = flux(plus_recente, bonne).dump(),
       .preparer =
           [&] {
             hote_->regle({{"chemin", "/launcher/paquet"}, {"statut", 404}});
           },
       .annonce = true},
      {.nom = "flux pas du JSON",
       .flux = "<html>maintenance</html>",
       .preparer = nullptr,
       .annonce = false},
      {.nom = "date illisible",
       .flux =
           [&] {
             Json f = flux(plus_recente, bonne);
             f["pub_date"] = "15/12/2026";
             return f.dump();
           }(),
       .preparer = nullptr,
       .annonce = false},
      {.nom = "aucune plateforme",
       .flux =
           [&] {
             Json f = flux(plus_recente, bonne);
             f["platforms"] = {{"windows-x86_64", f["platforms"]["linux-x86_64"]}};
             return f.dump();
           }(),
       .preparer = nullptr,
       .annonce = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    publier_le_flux(c.flux);
    if (c.preparer)
      c.preparer();
    const auto fin = lancer();
    // Le launcher est toujours là : la commande répond, et il n'a rien lancé.
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    ASSERT_EQ(fin.lignes.size(), c.annonce ? 4u : 2u) << fin.sortie;
    // Annoncée puis manquée : l'annonce est retirée (événement d'échec, avec la raison que
    // dit aussi la ligne d'erreur) et la commande répond null.
    if (c.annonce) {
      EXPECT_EQ(fin.lignes[0], Json({{"evenement", "launcher-mise-a-jour"}, {"charge", annonce}}));
      EXPECT_EQ(fin.lignes[1]["evenement"], "launcher-mise-a-jour-echec");
      const Json& message = fin.lignes[1]["charge"]["message"];
      ASSERT_TRUE(message.is_string()) << fin.lignes[1].dump();
      EXPECT_EQ(fin.erreur, "mise à jour du launcher : " + message.get<std::string>() + "\n");
    }
    EXPECT_EQ(fin.lignes.back(), Json({{"resultat", nullptr}}));
    EXPECT_EQ(fin.lignes[fin.lignes.size() - 2], Json({{"mise_a_jour_du_launcher", "echec"}}));
    // Une seule ligne d'erreur, avec son préfixe.
    EXPECT_TRUE(fin.erreur.starts_with("mise à jour du launcher : ")) << fin.erreur;
    EXPECT_EQ(std::count(fin.erreur.begin(), fin.erreur.end(), '\n'), 1) << fin.erreur;
    EXPECT_FALSE(fs::exists(releve_));
  }
}

// Le paquet ne vient que par https : servi en clair par le second port de l'hôte, ou par une
// redirection vers lui, il n'est ni téléchargé ni lancé, même bien signé.
TEST_F(MiseAJourDuLauncherEssai, UnPaquetEnClairNEstNiTelechargeNiLance) {
  hote_.reset();
  hote_.emplace(dossier_ / "hote", HoteLocal::Protocole::https,
                std::vector<std::string>{"--en-clair"});
  const std::string signature = signer("cle");
  const struct {
    const char* nom;
    std::string url;
    Json regle;
  } cas[] = {
      {.nom = "adresse en http", .url = hote_->url_en_clair("/launcher/paquet"), .regle = Json()},
      {.nom = "302 vers http",
       .url = hote_->url("/launcher/redirige"),
       .regle = {{"chemin", "/launcher/redirige"},
                 {"vers", hote_->url_en_clair("/launcher/paquet")}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    hote_->effacer();
    Json f = flux(plus_recente, signature);
    f["platforms"]["linux-x86_64"]["url"] = c.url;
    publier_le_flux(f.dump());
    if (!c.regle.is_null())
      hote_->regle(c.regle);
    const auto fin = lancer();
    EXPECT_EQ(fin.statut, 0) << fin.sortie << fin.erreur;
    EXPECT_TRUE(fin.erreur.starts_with("mise à jour du launcher : ")) << fin.erreur;
    EXPECT_NE(fin.erreur.find("seul https est admis"), std::string::npos) << fin.erreur;
    EXPECT_FALSE(fs::exists(releve_));
    EXPECT_EQ(hote_->requetes_en_clair(), Json::array());
  }
}

TEST_F(MiseAJourDuLauncherEssai, RienDePlusRecentNeDitRien) {
  const std::string signature = signer("cle");
  for (const std::string& version :
       {std::string(identite::version), std::string("0.4.2-999.gabc"), std::string("0.4.1"),
        std::string("0.4.2-1077.gf9f19a053+x")}) {
    SCOPED_TRACE(version);
    publier_le_flux(flux(version, signature).dump());
    const auto fin = lancer();
    EXPECT_EQ(fin.statut, 0);
    EXPECT_EQ(fin.lignes, (std::vector<Json>{Json({{"mise_a_jour_du_launcher", "aucune"}}),
                                             Json({{"resultat", nullptr}})}));
    EXPECT_EQ(fin.erreur, "");
  }
}

TEST_F(MiseAJourDuLauncherEssai, UnHoteInjoignableLaisseLeLauncherUtilisable) {
  const std::string hote = hote_->hote();
  hote_->arreter();
  const auto fin = lancer(hote);
  EXPECT_EQ(fin.statut, 0);
  EXPECT_EQ(fin.lignes, (std::vector<Json>{Json({{"mise_a_jour_du_launcher", "echec"}}),
                                           Json({{"resultat", nullptr}})}));
  EXPECT_TRUE(fin.erreur.starts_with("mise à jour du launcher : ")) << fin.erreur;
}

TEST(Minisign, LaCleDuProjetEtSaForme) {
  // La clé gravée par défaut a la forme attendue (152 caractères) et se lit.
  const auto cle = lire_la_cle_publique(Configuration::de_construction().cle_publique_maj);
  EXPECT_TRUE(cle.has_value()) << cle.error();
  for (const char* illisible : {"", "pas du base64 !", "QUJD"}) {
    SCOPED_TRACE(illisible);
    EXPECT_FALSE(lire_la_cle_publique(illisible).has_value());
  }
}

}  // namespace
}  // namespace brisel
