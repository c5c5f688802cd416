// Les règles pures de la coquille : adresses que l'ouvreur accepte, origine gardée, chemins
// du contenu embarqué, types servis, politique de sécurité ; et le contenu embarqué lui-même,
// comparé octet pour octet aux fichiers de page/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "coquille/gtk/contenu.hpp"
#include "coquille/gtk/pont.hpp"
#include "coquille/gtk/schema.hpp"

namespace brisel::coquille {
namespace {

// Tables of inputs and expected answers pin down which addresses may be opened or navigated to,
// which embedded path and content type result, and the exact policy text. The last two tests use
// the real embedded content: contenu_embarque lists it, trouver_fichier finds an entry by path,
// and decompresser turns that entry into bytes or an error. The tests share no state, but the byte
// comparison needs the page folder on disk at run time.
TEST(Ouvreur, NAccepteQueHttpEtHttpsAvecUnHote) {
  struct Cas {
    const char* adresse;
    bool ouvrable;
  };
  const Cas cas[] = {
      {"https://brisel.fr/guide", true},
      {"http://brisel.fr", true},
      {"HTTPS://discord.gg/brisel", true},
      {"https://brisel.fr:8443/a?b=c#d", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"brisel://app/index.html", false},
      {"mailto:contact@brisel.fr", false},
      {"ftp://brisel.fr/", false},
      {"https://", false},
      {"https:///chemin", false},
      {"//brisel.fr/guide", false},
      {"brisel.fr", false},
      {"", false},
      {"https://bri sel.fr/", false},
      {" https://brisel.fr/", false},
      {"https://brisel.fr/\nX-Autre: 1", false},
      {"https://brisel.fr/\t", false},
      {"https://exemple.fr/caf\u00e9", true},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(adresse_ouvrable(c.adresse), c.ouvrable);
  }
}

TEST(Origine, SeulBriselAppEstPermis) {
  struct Cas {
    const char* adresse;
    bool permise;
    const char* chemin;  // chemin du contenu embarqué demandé ; une barre ou un nul codés : rien
  };
  // Query and fragment are dropped and percent codes decoded, so %C3%A9 becomes é. An encoded
  // slash is refused, since a%2Fb.js would otherwise turn into a two-part path. An empty path
  // means index.html, and each refused address must give an empty string.
  const Cas cas[] = {
      {"brisel://app/index.html", true, "index.html"},
      {"brisel://app/", true, "index.html"},
      {"brisel://app", true, "index.html"},
      {"brisel://app/assets/images/logo.png?v=2#haut", true, "assets/images/logo.png"},
      {"brisel://app/actualit%C3%A9s/une.png", true, "actualités/une.png"},
      {"brisel://app/a%2Fb.js", false, ""},
      {"brisel://app/a%00b.js", false, ""},
      {"brisel://autre/index.html", false, ""},
      {"https://app/index.html", false, ""},
      {"https://example.invalid/", false, ""},
      {"about:blank", false, ""},
      {"n'est pas une adresse", false, ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(navigation_permise(c.adresse), c.permise);
    EXPECT_EQ(chemin_demande(c.adresse), c.chemin);
  }
}

TEST(ContenuEmbarque, TypesDeContenu) {
  struct Cas {
    const char* chemin;
    const char* type;
  };
  // Only the extension of the final segment counts, in either case: une.JPG is image/jpeg, whereas
  // the dot in dossier.js/fichier belongs to a folder. A name that is nothing but .js has no
  // extension and gets the fallback type.
  const Cas cas[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"main.js", "text/javascript; charset=utf-8"},
      {"assets/polices/cinzel.woff2", "font/woff2"},
      {"assets/images/fond.png", "image/png"},
      {"actualites/une.JPG", "image/jpeg"},
      {"actualites/une.jpeg", "image/jpeg"},
      {"assets/images/icone.svg", "image/svg+xml"},
      {"sons/survol_1.ogg", "audio/ogg"},
      {"donnees.json", "application/json"},
      {"assets/polices/LICENCE.txt", "text/plain; charset=utf-8"},
      {"sans_extension", "application/octet-stream"},
      {"dossier.js/fichier", "application/octet-stream"},
      {".js", "application/octet-stream"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(type_de_contenu(c.chemin), c.type);
  }
}

TEST(PolitiqueDeSecurite, AdmetLHoteDuJeuEnHttpsEtRienDAutre) {
  // The full string is compared, so adding, reordering or respacing a directive fails here until
  // this text changes too.
  EXPECT_EQ(politique_de_securite("brisel.fr"),
            "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
            "media-src 'self'; img-src 'self' data: https://brisel.fr https://cdn.discordapp.com; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
            "object-src 'none'; worker-src 'none'");
  EXPECT_NE(
      politique_de_securite("127.0.0.1:8443").find("img-src 'self' data: https://127.0.0.1:8443 "),
      std::string::npos);
  // Un hôte qui glisserait une directive est omis.
  for (const char* hote : {"brisel.fr; script-src *", "brisel.fr *", "", "brisel.fr/chemin"}) {
    SCOPED_TRACE(hote);
    const std::string politique = politique_de_securite(hote);
    EXPECT_NE(politique.find("img-src 'self' data: https://cdn.discordapp.com;"),
              std::string::npos);
    EXPECT_EQ(politique.find("script-src *"), std::string::npos);
  }
}

// Chaque fichier de page/ est embarqué et se décompresse en ses octets exacts ; rien d'autre
// n'est embarqué.
TEST(ContenuEmbarque, ReproduitPageOctetPourOctet) {
  const std::filesystem::path page = std::filesystem::path(BRISEL_RACINE) / "page";
  std::set<std::string> sur_disque;
  for (const auto& entree : std::filesystem::recursive_directory_iterator(page)) {
    if (!entree.is_regular_file())
      continue;
    // Forward slashes on every platform, to match the form of the embedded paths.
    const std::string relatif = std::filesystem::relative(entree.path(), page).generic_string();
    if (entree.path().filename().string().starts_with('.'))
      continue;
    sur_disque.insert(relatif);
  }
  std::set<std::string> embarques;
  for (const FichierEmbarque& fichier : contenu_embarque())
    embarques.emplace(fichier.chemin);
  EXPECT_EQ(embarques, sur_disque);
  // Two empty sets would also be equal and the loop below would then check nothing, so one known
  // file is required.
  ASSERT_NE(trouver_fichier("index.html"), nullptr);

  for (const std::string& relatif : sur_disque) {
    SCOPED_TRACE(relatif);
    const FichierEmbarque* fichier = trouver_fichier(relatif);
    ASSERT_NE(fichier, nullptr);
    auto octets = decompresser(*fichier);
    ASSERT_TRUE(octets.has_value()) << octets.error();
    std::ifstream flux(page / relatif, std::ios::binary);
    const std::string attendu{std::istreambuf_iterator<char>(flux), {}};
    gsize taille = 0;
    // GLib may return a null pointer for zero bytes, and std::string must not be built from null,
    // hence the empty literal below.
    const auto* donnees = static_cast<const char*>(g_bytes_get_data(*octets, &taille));
    EXPECT_EQ(std::string(donnees ? donnees : "", taille), attendu);
    // The caller owns this reference. The comparison above is an EXPECT, so a mismatch still
    // reaches the release.
    g_bytes_unref(*octets);
  }
}

TEST(ContenuEmbarque, UnContenuAbimeEstRefuse) {
  const FichierEmbarque* vrai = trouver_fichier("index.html");
  ASSERT_NE(vrai, nullptr);
  // Taille annoncée fausse, puis flux coupé : jamais d'octets tronqués servis comme bons.
  FichierEmbarque faux = *vrai;
  // One byte too few, then one too many: the announced size must match exactly.
  faux.taille = vrai->taille - 1;
  EXPECT_FALSE(decompresser(faux).has_value());
  faux.taille = vrai->taille + 1;
  EXPECT_FALSE(decompresser(faux).has_value());
  // Restores the true size first, so that the refusal can come only from the halved compressed
  // stream.
  faux = *vrai;
  faux.taille_compressee = vrai->taille_compressee / 2;
  EXPECT_FALSE(decompresser(faux).has_value());
}

}  // namespace
}  // namespace brisel::coquille
