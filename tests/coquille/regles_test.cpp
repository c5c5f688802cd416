// Les règles pures de la coquille, communes à tous les moteurs : adresses que l'ouvreur
// accepte, origine gardée, chemins du contenu embarqué, types servis, politique de sécurité ;
// et le contenu embarqué lui-même, comparé octet pour octet aux fichiers de page/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commun/adresse.hpp"
#include "coquille/contenu.hpp"
#include "coquille/origine.hpp"

namespace brisel::coquille {
namespace {

TEST(Ouvreur, NAccepteQueHttpEtHttpsAvecUnHote) {
  struct Cas {
    const char* adresse;
    bool ouvrable;
  };
  const Cas cas[] = {
      {.adresse = "https://brisel.fr/guide", .ouvrable = true},
      {.adresse = "http://brisel.fr", .ouvrable = true},
      {.adresse = "HTTPS://discord.gg/brisel", .ouvrable = true},
      {.adresse = "https://brisel.fr:8443/a?b=c#d", .ouvrable = true},
      {.adresse = "file:///etc/passwd", .ouvrable = false},
      {.adresse = "javascript:alert(1)", .ouvrable = false},
      {.adresse = "data:text/html,<p>x</p>", .ouvrable = false},
      {.adresse = "brisel://app/index.html", .ouvrable = false},
      {.adresse = "mailto:contact@brisel.fr", .ouvrable = false},
      {.adresse = "ftp://brisel.fr/", .ouvrable = false},
      {.adresse = "https://", .ouvrable = false},
      {.adresse = "https:///chemin", .ouvrable = false},
      {.adresse = "//brisel.fr/guide", .ouvrable = false},
      {.adresse = "brisel.fr", .ouvrable = false},
      {.adresse = "", .ouvrable = false},
      {.adresse = "https://bri sel.fr/", .ouvrable = false},
      {.adresse = " https://brisel.fr/", .ouvrable = false},
      {.adresse = "https://brisel.fr/\nX-Autre: 1", .ouvrable = false},
      {.adresse = "https://brisel.fr/\t", .ouvrable = false},
      {.adresse = "https://exemple.fr/caf\u00e9", .ouvrable = true},
  };
  for (const Cas& c : cas) {
    // All rows share one EXPECT line, so the trace is what names the failing address. EXPECT
    // rather than ASSERT lets the remaining rows run after a failure.
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(adresse_ouvrable(c.adresse), c.ouvrable);
  }
}

// Each address goes through both navigation_permise and chemin_demande, which must agree: a
// refused address also yields an empty path. An accepted one loses its query and fragment, so
// "assets/images/logo.png?v=2#haut" gives "assets/images/logo.png", and an empty path stands for
// "index.html".
TEST(Origine, SeulBriselAppEstPermis) {
  struct Cas {
    const char* adresse;
    bool permise;
    const char* chemin;  // chemin du contenu embarqué demandé ; une barre ou un nul codés : rien
  };
  const Cas cas[] = {
      {.adresse = "brisel://app/index.html", .permise = true, .chemin = "index.html"},
      {.adresse = "brisel://app/", .permise = true, .chemin = "index.html"},
      {.adresse = "brisel://app", .permise = true, .chemin = "index.html"},
      {.adresse = "brisel://app/assets/images/logo.png?v=2#haut",
       .permise = true,
       .chemin = "assets/images/logo.png"},
      {.adresse = "brisel://app/actualit%C3%A9s/une.png",
       .permise = true,
       .chemin = "actualités/une.png"},
      {.adresse = "brisel://app/a%2Fb.js", .permise = false, .chemin = ""},
      {.adresse = "brisel://app/a%00b.js", .permise = false, .chemin = ""},
      {.adresse = "brisel://autre/index.html", .permise = false, .chemin = ""},
      {.adresse = "https://app/index.html", .permise = false, .chemin = ""},
      {.adresse = "https://example.invalid/", .permise = false, .chemin = ""},
      {.adresse = "about:blank", .permise = false, .chemin = ""},
      {.adresse = "n'est pas une adresse", .permise = false, .chemin = ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(navigation_permise(c.adresse), c.permise);
    EXPECT_EQ(chemin_demande(c.adresse), c.chemin);
  }
}

// The type follows the extension of the last path segment, in either case: "une.JPG" is
// image/jpeg. In "dossier.js/fichier" the dot belongs to the folder, and in ".js" nothing precedes
// it, so neither has an extension and both fall back to application/octet-stream.
TEST(ContenuEmbarque, TypesDeContenu) {
  struct Cas {
    const char* chemin;
    const char* type;
  };
  const Cas cas[] = {
      {.chemin = "index.html", .type = "text/html; charset=utf-8"},
      {.chemin = "style.css", .type = "text/css; charset=utf-8"},
      {.chemin = "main.js", .type = "text/javascript; charset=utf-8"},
      {.chemin = "assets/polices/cinzel.woff2", .type = "font/woff2"},
      {.chemin = "assets/images/fond.png", .type = "image/png"},
      {.chemin = "actualites/une.JPG", .type = "image/jpeg"},
      {.chemin = "actualites/une.jpeg", .type = "image/jpeg"},
      {.chemin = "assets/images/icone.svg", .type = "image/svg+xml"},
      {.chemin = "sons/survol_1.ogg", .type = "audio/ogg"},
      {.chemin = "donnees.json", .type = "application/json"},
      {.chemin = "assets/polices/LICENCE.txt", .type = "text/plain; charset=utf-8"},
      {.chemin = "sans_extension", .type = "application/octet-stream"},
      {.chemin = "dossier.js/fichier", .type = "application/octet-stream"},
      {.chemin = ".js", .type = "application/octet-stream"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(type_de_contenu(c.chemin), c.type);
  }
}

TEST(PolitiqueDeSecurite, AdmetLHoteDuJeuEnHttpsEtRienDAutre) {
  // The whole policy is compared as one string, so directive order, spacing and the lack of a
  // final semicolon are all fixed here. A deliberate change to the policy has to be copied into
  // this literal.
  EXPECT_EQ(politique_de_securite("brisel.fr"),
            "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
            "media-src 'self'; img-src 'self' data: https://brisel.fr https://cdn.discordapp.com; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
            "object-src 'none'; worker-src 'none'");
  // The port must survive in the image source. The space that ends the searched text shows that
  // the source stops right after 8443.
  EXPECT_NE(
      politique_de_securite("127.0.0.1:8443").find("img-src 'self' data: https://127.0.0.1:8443 "),
      std::string::npos);
  // Un hôte qui glisserait une directive est omis.
  for (const char* hote : {"brisel.fr; script-src *", "brisel.fr *", "", "brisel.fr/chemin"}) {
    SCOPED_TRACE(hote);
    const std::string politique = politique_de_securite(hote);
    EXPECT_NE(politique.find("img-src 'self' data: https://cdn.discordapp.com;"),
              std::string::npos);
    // Only the first host carries this text. Searching the full policy catches it wherever it
    // might land, not just in img-src.
    EXPECT_EQ(politique.find("script-src *"), std::string::npos);
  }
}

// Chaque fichier de page/ est embarqué et se décompresse en ses octets exacts ; rien d'autre
// n'est embarqué.
TEST(ContenuEmbarque, ReproduitPageOctetPourOctet) {
  // BRISEL_RACINE has to come from the build and name the directory that holds page/, because the
  // files are read from there at run time. The iterator below throws if that directory is missing.
  const std::filesystem::path page = std::filesystem::path(BRISEL_RACINE) / "page";
  std::set<std::string> sur_disque;
  for (const auto& entree : std::filesystem::recursive_directory_iterator(page)) {
    if (!entree.is_regular_file())
      continue;
    // The generic form uses forward slashes on every platform, the same form that trouver_fichier
    // is given elsewhere, such as "assets/images/logo.png".
    const std::string relatif = std::filesystem::relative(entree.path(), page).generic_string();
    // Only the file's own name is tested, not its folders: "a/.cache" is skipped, while
    // "a/.b/c.txt" still counts and must be embedded.
    if (entree.path().filename().string().starts_with('.'))
      continue;
    sur_disque.insert(relatif);
  }
  std::set<std::string> embarques;
  for (const FichierEmbarque& fichier : contenu_embarque())
    embarques.emplace(fichier.chemin);
  EXPECT_EQ(embarques, sur_disque);
  // Two empty sets would compare equal and the loop below would check nothing, so one known file
  // has to be present.
  ASSERT_NE(trouver_fichier("index.html"), nullptr);

  for (const std::string& relatif : sur_disque) {
    SCOPED_TRACE(relatif);
    const FichierEmbarque* fichier = trouver_fichier(relatif);
    // ASSERT leaves the test at once, which matters here because the next line dereferences the
    // pointer. The check on octets plays the same part before *octets.
    ASSERT_NE(fichier, nullptr);
    auto octets = decompresser(*fichier);
    ASSERT_TRUE(octets.has_value()) << octets.error();
    // Binary mode keeps the platform from translating line endings, which would spoil a byte
    // comparison.
    std::ifstream flux(page / relatif, std::ios::binary);
    const std::string attendu{std::istreambuf_iterator<char>(flux), {}};
    EXPECT_EQ(*octets, attendu);
  }
}

TEST(ContenuEmbarque, UnContenuAbimeEstRefuse) {
  const FichierEmbarque* vrai = trouver_fichier("index.html");
  ASSERT_NE(vrai, nullptr);
  // Taille annoncée fausse, puis flux coupé : jamais d'octets tronqués servis comme bons.
  FichierEmbarque faux = *vrai;
  // One byte less than the truth means the stream yields more than announced; one byte more,
  // below, means it ends short. Both directions must fail, so the size has to match exactly.
  faux.taille = vrai->taille - 1;
  EXPECT_FALSE(decompresser(faux).has_value());
  faux.taille = vrai->taille + 1;
  EXPECT_FALSE(decompresser(faux).has_value());
  // Starting again from the real entry restores the right size, so the next refusal can only come
  // from the halved compressed stream.
  faux = *vrai;
  faux.taille_compressee = vrai->taille_compressee / 2;
  EXPECT_FALSE(decompresser(faux).has_value());
}

// La lecture d'adresse est la nôtre, sans bibliothèque du moteur : elle rend les mêmes verdicts
// que la lecture de GLib dont la coquille GTK se servait (port, IPv6, codage %, UTF-8).
TEST(Ouvreur, LitLAdresseEntiere) {
  struct Cas {
    const char* adresse;
    bool ouvrable;
  };
  // Ports stop at 65535, yet an empty one after the colon is accepted. An IPv6 zone needs its
  // percent sign written as %25. Escapes are checked after decoding, in the query too: %C3 alone
  // is half a UTF-8 character and is refused, while %C3%A9 is a whole é and passes. User
  // information does not count as a host, so "utilisateur@/" is refused.
  const Cas cas[] = {
      {.adresse = "https://brisel.fr:65535/", .ouvrable = true},
      {.adresse = "https://brisel.fr:/", .ouvrable = true},
      {.adresse = "https://brisel.fr:65536/", .ouvrable = false},
      {.adresse = "https://brisel.fr:8a/", .ouvrable = false},
      {.adresse = "https://[::1]/", .ouvrable = true},
      {.adresse = "https://[fe80::1%25eth0]/", .ouvrable = true},
      {.adresse = "https://[fe80::1%eth0]/", .ouvrable = false},
      {.adresse = "https://[zz]/", .ouvrable = false},
      {.adresse = "https://[::1", .ouvrable = false},
      {.adresse = "https://[::1.2.3.04]/", .ouvrable = false},
      {.adresse = "https://brisel.fr/%zz", .ouvrable = false},
      {.adresse = "https://brisel.fr/%C3", .ouvrable = false},
      {.adresse = "https://brisel.fr/a%00", .ouvrable = false},
      {.adresse = "https://brisel.fr/?q=%ff", .ouvrable = false},
      {.adresse = "https://%62risel.fr/", .ouvrable = true},
      {.adresse = "https://utilisateur@brisel.fr/", .ouvrable = true},
      {.adresse = "https://utilisateur@/", .ouvrable = false},
      {.adresse = "https://caf%C3%A9.fr/", .ouvrable = true},
      {.adresse = "https://caf%C3%A9%0A.fr/", .ouvrable = false},
      {.adresse = "1http://brisel.fr/", .ouvrable = false},
      {.adresse = "http:brisel.fr", .ouvrable = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(adresse_ouvrable(c.adresse), c.ouvrable);
  }
}

TEST(Origine, LitLeCheminCommeLaVue) {
  struct Cas {
    const char* adresse;
    bool permise;
    const char* chemin;
  };
  // Dot segments, "%2e%2e" included, are resolved before the coded slash is judged: in "a%2Fb/.."
  // the offending segment disappears and "index.html" remains, whereas "..%2F" keeps it and is
  // refused. Only one leading slash is dropped, so "//x" gives "/x". The host is decoded, but its
  // case counts: "%61pp" is app, "APP" is not. Unlike the opener, a lone %C3 passes as a raw byte.
  // Query and fragment are dropped from the path, yet a bad escape there still refuses the
  // address.
  const Cas cas[] = {
      {.adresse = "BRISEL://app/index.html", .permise = true, .chemin = "index.html"},
      {.adresse = "brisel://%61pp/style.css", .permise = true, .chemin = "style.css"},
      {.adresse = "brisel://utilisateur@app/main.js", .permise = true, .chemin = "main.js"},
      {.adresse = "brisel://app:80/x", .permise = true, .chemin = "x"},
      {.adresse = "brisel://app/a/../b.js", .permise = true, .chemin = "b.js"},
      {.adresse = "brisel://app/%2e%2e/b.js", .permise = true, .chemin = "b.js"},
      {.adresse = "brisel://app/a%2Fb/..", .permise = true, .chemin = "index.html"},
      {.adresse = "brisel://app//x", .permise = true, .chemin = "/x"},
      {.adresse = "brisel://app/caf%C3%A9.png", .permise = true, .chemin = "caf\xC3\xA9.png"},
      {.adresse = "brisel://app/%C3", .permise = true, .chemin = "\xC3"},
      {.adresse = "brisel://APP/", .permise = false, .chemin = ""},
      {.adresse = "brisel://app/..%2F", .permise = false, .chemin = ""},
      {.adresse = "brisel://app/x?%zz", .permise = false, .chemin = ""},
      {.adresse = "brisel://app/x#%00", .permise = false, .chemin = ""},
      {.adresse = "brisel://app:99999/", .permise = false, .chemin = ""},
      {.adresse = "brisel:app", .permise = false, .chemin = ""},
      {.adresse = "brisel:/app/index.html", .permise = false, .chemin = ""},
      {.adresse = "brisel:///index.html", .permise = false, .chemin = ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    EXPECT_EQ(navigation_permise(c.adresse), c.permise);
    EXPECT_EQ(chemin_demande(c.adresse), c.chemin);
  }
}

// La réponse du schéma porte la politique et ses en-têtes, quel que soit le statut.
TEST(ContenuEmbarque, ReponseDuSchema) {
  const std::string politique = politique_de_securite("brisel.fr");
  struct Cas {
    const char* adresse;
    int statut;
    const char* type;
  };
  // A foreign host gets the same 404 as an absent file, with no status of its own.
  const Cas cas[] = {
      {.adresse = "brisel://app/", .statut = 200, .type = "text/html; charset=utf-8"},
      {.adresse = "brisel://app/main.js", .statut = 200, .type = "text/javascript; charset=utf-8"},
      {.adresse = "brisel://app/nulle-part/absent.txt",
       .statut = 404,
       .type = "text/plain; charset=utf-8"},
      {.adresse = "brisel://autre/index.html", .statut = 404, .type = "text/plain; charset=utf-8"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    const ReponseDeContenu reponse = servir_le_contenu(c.adresse, politique);
    EXPECT_EQ(reponse.statut, c.statut);
    EXPECT_EQ(reponse.type, c.type);
    // Copying the headers into pairs of strings gives values that can be compared and printed as a
    // whole.
    std::vector<std::pair<std::string, std::string>> en_tetes;
    for (const EnTete& e : reponse.en_tetes)
      en_tetes.emplace_back(e.nom, e.valeur);
    // Comparing vectors fixes the order and the number of headers as well as their values. Adding
    // a header to servir_le_contenu means adding it here, and the 404 rows must carry it too.
    const std::vector<std::pair<std::string, std::string>> attendus{
        {"Content-Security-Policy", politique},
        {"Content-Type", c.type},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"}};
    EXPECT_EQ(en_tetes, attendus);
    if (c.statut == 200) {
      const FichierEmbarque* fichier = trouver_fichier(chemin_demande(c.adresse));
      ASSERT_NE(fichier, nullptr);
      // The announced size is that of the decompressed bytes, so a body sent still compressed
      // would fail. The bytes themselves are compared in ReproduitPageOctetPourOctet.
      EXPECT_EQ(reponse.corps.size(), fichier->taille);
    } else {
      EXPECT_EQ(reponse.corps, "introuvable\n");
    }
  }
}

}  // namespace
}  // namespace brisel::coquille
