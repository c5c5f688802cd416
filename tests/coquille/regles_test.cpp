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
    const std::string relatif = std::filesystem::relative(entree.path(), page).generic_string();
    if (entree.path().filename().string().starts_with('.'))
      continue;
    sur_disque.insert(relatif);
  }
  std::set<std::string> embarques;
  for (const FichierEmbarque& fichier : contenu_embarque())
    embarques.emplace(fichier.chemin);
  EXPECT_EQ(embarques, sur_disque);
  ASSERT_NE(trouver_fichier("index.html"), nullptr);

  for (const std::string& relatif : sur_disque) {
    SCOPED_TRACE(relatif);
    const FichierEmbarque* fichier = trouver_fichier(relatif);
    ASSERT_NE(fichier, nullptr);
    auto octets = decompresser(*fichier);
    ASSERT_TRUE(octets.has_value()) << octets.error();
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
  faux.taille = vrai->taille - 1;
  EXPECT_FALSE(decompresser(faux).has_value());
  faux.taille = vrai->taille + 1;
  EXPECT_FALSE(decompresser(faux).has_value());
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
  const Cas cas[] = {
      {"https://brisel.fr:65535/", true},
      {"https://brisel.fr:/", true},
      {"https://brisel.fr:65536/", false},
      {"https://brisel.fr:8a/", false},
      {"https://[::1]/", true},
      {"https://[fe80::1%25eth0]/", true},
      {"https://[fe80::1%eth0]/", false},
      {"https://[zz]/", false},
      {"https://[::1", false},
      {"https://[::1.2.3.04]/", false},
      {"https://brisel.fr/%zz", false},
      {"https://brisel.fr/%C3", false},
      {"https://brisel.fr/a%00", false},
      {"https://brisel.fr/?q=%ff", false},
      {"https://%62risel.fr/", true},
      {"https://utilisateur@brisel.fr/", true},
      {"https://utilisateur@/", false},
      {"https://caf%C3%A9.fr/", true},
      {"https://caf%C3%A9%0A.fr/", false},
      {"1http://brisel.fr/", false},
      {"http:brisel.fr", false},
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
  const Cas cas[] = {
      {"BRISEL://app/index.html", true, "index.html"},
      {"brisel://%61pp/style.css", true, "style.css"},
      {"brisel://utilisateur@app/main.js", true, "main.js"},
      {"brisel://app:80/x", true, "x"},
      {"brisel://app/a/../b.js", true, "b.js"},
      {"brisel://app/%2e%2e/b.js", true, "b.js"},
      {"brisel://app/a%2Fb/..", true, "index.html"},
      {"brisel://app//x", true, "/x"},
      {"brisel://app/caf%C3%A9.png", true, "caf\xC3\xA9.png"},
      {"brisel://app/%C3", true, "\xC3"},
      {"brisel://APP/", false, ""},
      {"brisel://app/..%2F", false, ""},
      {"brisel://app/x?%zz", false, ""},
      {"brisel://app/x#%00", false, ""},
      {"brisel://app:99999/", false, ""},
      {"brisel:app", false, ""},
      {"brisel:/app/index.html", false, ""},
      {"brisel:///index.html", false, ""},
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
  const Cas cas[] = {
      {"brisel://app/", 200, "text/html; charset=utf-8"},
      {"brisel://app/main.js", 200, "text/javascript; charset=utf-8"},
      {"brisel://app/nulle-part/absent.txt", 404, "text/plain; charset=utf-8"},
      {"brisel://autre/index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    const ReponseDeContenu reponse = servir_le_contenu(c.adresse, politique);
    EXPECT_EQ(reponse.statut, c.statut);
    EXPECT_EQ(reponse.type, c.type);
    std::vector<std::pair<std::string, std::string>> en_tetes;
    for (const EnTete& e : reponse.en_tetes)
      en_tetes.emplace_back(e.nom, e.valeur);
    const std::vector<std::pair<std::string, std::string>> attendus{
        {"Content-Security-Policy", politique},
        {"Content-Type", c.type},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"}};
    EXPECT_EQ(en_tetes, attendus);
    if (c.statut == 200) {
      const FichierEmbarque* fichier = trouver_fichier(chemin_demande(c.adresse));
      ASSERT_NE(fichier, nullptr);
      EXPECT_EQ(reponse.corps.size(), fichier->taille);
    } else {
      EXPECT_EQ(reponse.corps, "introuvable\n");
    }
  }
}

}  // namespace
}  // namespace brisel::coquille
