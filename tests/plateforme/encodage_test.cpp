// Empreintes et encodages d'octets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "commun/encodage.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {
namespace {

// Les vecteurs de référence, par les deux chemins du launcher : un calcul en flux et un
// fichier lu par blocs.
TEST(Empreinte, Sha256DeReference) {
  const essai::DossierTemporaire dossier("brisel-empreinte");
  const struct {
    std::string contenu;
    std::string attendu;
  } references[] = {
      {.contenu = "",
       .attendu = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {.contenu = "abc",
       .attendu = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& r : references) {
    SCOPED_TRACE("« " + r.contenu + " »");
    plateforme::CalculSha256 en_flux;
    en_flux.ajouter(std::span<const char>(r.contenu.data(), r.contenu.size()));
    EXPECT_EQ(encodage::hexadecimal(en_flux.terminer()), r.attendu);
    const std::filesystem::path fichier = dossier.chemin() / "contenu";
    std::ofstream(fichier, std::ios::binary | std::ios::trunc) << r.contenu;
    const auto lu = empreinte_du_fichier(fichier);
    ASSERT_TRUE(lu) << lu.error();
    EXPECT_EQ(encodage::hexadecimal(*lu), r.attendu);
  }
  // En flux, par morceaux de tailles diverses, le résultat ne change pas.
  const std::string million(1'000'000, 'a');
  plateforme::CalculSha256 calcul;
  for (std::size_t i = 0; i < million.size();) {
    const std::size_t n = std::min<std::size_t>(1 + i % 7919, million.size() - i);
    calcul.ajouter(std::span<const char>(million.data() + i, n));
    i += n;
  }
  EXPECT_EQ(encodage::hexadecimal(calcul.terminer()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Le calcul sur un fil à part donne l'empreinte du calcul sur place, quelle que soit la
// coupe des blocs : plus grands qu'un tampon de la file (coupés), minuscules (la file se
// remplit), et plusieurs flux de suite sur le même objet. Un abandon au milieu ne bloque pas.
TEST(Empreinte, EnParalleleCommeSurPlace) {
  std::string octets(3 * taille_de_bloc_d_empreinte + 12'345, '\0');
  for (std::size_t i = 0; i < octets.size(); ++i)
    octets[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const std::size_t coupe :
       {std::size_t{1} << 20, taille_de_bloc_d_empreinte, std::size_t{4093}, std::size_t{1}}) {
    for (const bool a_part : {true, false}) {
      SCOPED_TRACE(std::to_string(coupe) + (a_part ? " sur un fil à part" : " sur place"));
      EmpreinteEnParallele empreinte(a_part);
      for (int fois = 0; fois < 2; ++fois) {
        // Un octet sur mille blocs suffit pour les coupes d'un octet.
        const std::size_t longueur = coupe == 1 ? 50'000 : octets.size();
        const std::string_view flux(octets.data(), longueur);
        for (std::size_t i = 0; i < flux.size(); i += coupe) {
          const std::size_t n = std::min(coupe, flux.size() - i);
          empreinte.ajouter(std::span<const char>(flux.data() + i, n));
        }
        EXPECT_EQ(encodage::hexadecimal(empreinte.terminer()), essai::sha256_hex(flux));
      }
    }
  }
  EmpreinteEnParallele abandonnee;
  for (int i = 0; i < 64; ++i)
    abandonnee.ajouter(std::span<const char>(octets.data(), taille_de_bloc_d_empreinte));
}

// Un téléchargement peut échouer à tout moment : avant le premier octet (statut d'erreur),
// au milieu d'un tampon, file pleine, ou après l'empreinte (surplus, empreinte fausse). Dans
// chaque cas l'objet se détruit sans attendre ni toucher au fil arrêté, et ce qui a été calculé
// avant reste juste.
TEST(Empreinte, EnParalleleSeDetruitAChaqueEtape) {
  const std::string bloc(taille_de_bloc_d_empreinte, 'e');
  const struct {
    const char* nom;
    std::size_t octets_avant;  // ajoutés avant l'arrêt
    bool termine;              // empreinte demandée avant l'arrêt
    std::size_t octets_apres;  // ajoutés encore après l'empreinte
  } cas[] = {
      {.nom = "rien reçu", .octets_avant = 0, .termine = false, .octets_apres = 0},
      {.nom = "moitié d'un tampon",
       .octets_avant = bloc.size() / 2,
       .termine = false,
       .octets_apres = 0},
      {.nom = "file pleine", .octets_avant = 8 * bloc.size(), .termine = false, .octets_apres = 0},
      {.nom = "empreinte d'un flux vide", .octets_avant = 0, .termine = true, .octets_apres = 0},
      {.nom = "empreinte faite",
       .octets_avant = 3 * bloc.size() + 17,
       .termine = true,
       .octets_apres = 0},
      {.nom = "surplus après l'empreinte",
       .octets_avant = bloc.size() + 1,
       .termine = true,
       .octets_apres = bloc.size() + 5},
  };
  for (const auto& c : cas) {
    for (const bool a_part : {true, false}) {
      SCOPED_TRACE(std::string(c.nom) + (a_part ? ", fil à part" : ", sur place"));
      std::string attendu;
      {
        EmpreinteEnParallele empreinte(a_part);
        for (std::size_t reste = c.octets_avant; reste > 0;) {
          const std::size_t n = std::min(reste, bloc.size());
          empreinte.ajouter(std::span<const char>(bloc.data(), n));
          attendu.append(bloc, 0, n);
          reste -= n;
        }
        if (c.termine) {
          EXPECT_EQ(encodage::hexadecimal(empreinte.terminer()), essai::sha256_hex(attendu));
        }
        for (std::size_t reste = c.octets_apres; reste > 0;) {
          const std::size_t n = std::min(reste, bloc.size());
          empreinte.ajouter(std::span<const char>(bloc.data(), n));
          reste -= n;
        }
      }
    }
  }
}

TEST(Encodage, HexadecimalMinusculeReconnu) {
  const struct {
    std::string texte;
    bool attendu;
  } cas[] = {
      {.texte = "", .attendu = true},
      {.texte = "0123456789abcdef", .attendu = true},
      {.texte = "ABCDEF", .attendu = false},
      {.texte = "abcdeg", .attendu = false},
      {.texte = "12 34", .attendu = false},
      {.texte = "/", .attendu = false},
      {.texte = ":", .attendu = false},
      {.texte = "`", .attendu = false},
      {.texte = std::string("a\0", 2), .attendu = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(encodage::est_hexadecimal_minuscule(c.texte), c.attendu);
  }
  // Ce que le codeur écrit, le test le reconnaît.
  const std::vector<std::uint8_t> octets = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(encodage::hexadecimal(octets), "009fa0ff");
  EXPECT_TRUE(encodage::est_hexadecimal_minuscule(encodage::hexadecimal(octets)));
}

// Le texte d'une empreinte vers ses octets : 64 chiffres minuscules exactement, et l'aller-retour
// rend le même texte.
TEST(Encodage, EmpreinteDepuisSonTexte) {
  const std::string valide = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const struct {
    std::string texte;
    bool admis;
  } cas[] = {
      {.texte = valide, .admis = true},
      {.texte = std::string(64, '0'), .admis = true},
      {.texte = std::string(64, 'f'), .admis = true},
      {.texte = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", .admis = true},
      {.texte = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", .admis = false},
      {.texte = "Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", .admis = false},
      {.texte = valide.substr(0, 63), .admis = false},
      {.texte = valide + "0", .admis = false},
      {.texte = valide.substr(0, 62), .admis = false},
      {.texte = "", .admis = false},
      {.texte = valide.substr(0, 63) + "g", .admis = false},
      {.texte = "g" + valide.substr(1), .admis = false},
      {.texte = valide.substr(0, 31) + " " + valide.substr(32), .admis = false},
      {.texte = valide.substr(0, 63) + ":", .admis = false},
      {.texte = valide.substr(0, 63) + "/", .admis = false},
      {.texte = valide.substr(0, 63) + "`", .admis = false},
      {.texte = valide.substr(0, 63) + std::string(1, '\0'), .admis = false},
      {.texte = "x" + valide.substr(0, 63), .admis = false},
      {.texte = "-" + valide.substr(1), .admis = false},
      {.texte = "0x" + valide.substr(2), .admis = false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto octets = encodage::empreinte_depuis_hexadecimal(c.texte);
    ASSERT_EQ(octets.has_value(), c.admis);
    if (octets) {
      EXPECT_EQ(encodage::hexadecimal(*octets), c.texte);
    }
  }
  const auto octets = encodage::empreinte_depuis_hexadecimal(valide);
  ASSERT_TRUE(octets);
  EXPECT_EQ((*octets)[0], 0xba);
  EXPECT_EQ((*octets)[1], 0x78);
  EXPECT_EQ((*octets)[31], 0xad);
}

TEST(Encodage, Base64urlSansRemplissage) {
  struct Cas {
    std::vector<std::uint8_t> octets;
    std::string attendu;
  };
  const Cas cas[] = {
      {.octets = {}, .attendu = ""},
      {.octets = {'f'}, .attendu = "Zg"},
      {.octets = {'f', 'o'}, .attendu = "Zm8"},
      {.octets = {'f', 'o', 'o'}, .attendu = "Zm9v"},
      {.octets = {'f', 'o', 'o', 'b'}, .attendu = "Zm9vYg"},
      {.octets = {0xFB, 0xFF, 0xBF}, .attendu = "-_-_"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    EXPECT_EQ(encodage::base64url(c.octets), c.attendu);
  }
}

TEST(Alea, RemplitEtVarie) {
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(plateforme::octets_aleatoires(a));
  ASSERT_TRUE(plateforme::octets_aleatoires(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brisel
