/*
 * Checks how a byte stream is cut into blocks and how the JSON lists describing those blocks are
 * read. The cutting tests rebuild their inputs from seeds held in a vector file, run them through
 * DecoupeurDeBlocs, in pieces or from disk, and compare lengths and digests with the vector or
 * between two inputs. The reading tests start from one small valid list, then damage it or replace
 * it with raw text, and expect a refusal whose message names the right reason. The tests share no
 * mutable state: each rebuilds its inputs, so their order does not matter.
 */
#include "mise_a_jour/blocs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "mise_a_jour/manifeste.hpp"

namespace brisel {
namespace {

// Les octets de la suite d'une graine, comme les écrit le vecteur (et l'essai de l'outil de
// publication) ; la graine 0 donne des octets nuls.
std::string suite(std::uint64_t graine, std::size_t longueur) {
  std::string sortie(longueur, '\0');
  // Needed as a special case: from x = 0 the recurrence would give the increment first, and so
  // bytes that are not null.
  if (graine == 0)
    return sortie;
  std::uint64_t x = graine;
  for (char& octet : sortie) {
    // Unsigned arithmetic wraps modulo 2^64, which makes the sequence the same on every platform.
    // The top byte is kept because the low bits of such a generator repeat with short periods.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    octet = static_cast<char>(x >> 56);
  }
  return sortie;
}

// One case of the vector: the input rebuilt in full, and the blocks expected from it in stream
// order.
struct Cas {
  std::string nom;
  std::string entree;
  std::vector<Bloc> blocs;
};

std::vector<Cas> lire_le_vecteur() {
  std::ifstream fichier(BRISEL_VECTEUR_DES_BLOCS, std::ios::binary);
  std::ostringstream texte;
  texte << fichier.rdbuf();
  auto document = json::lire(texte.str());
  if (!document)
    throw std::runtime_error("vecteur illisible : " + document.error());
  std::vector<Cas> tous;
  for (const Json& cas : document->at("cas")) {
    Cas lu{cas.at("nom").get<std::string>(), {}, {}};
    for (const Json& morceau : cas.at("morceaux")) {
      // A piece may start in the middle of its seed's sequence. The generator cannot jump ahead,
      // so the bytes before debut are produced and then dropped: debut 40000 and longueur 10
      // generate 40010 bytes and keep the last 10. Two pieces with the same seed can thus continue
      // one another around an insertion.
      const auto debut = morceau.at("debut").get<std::size_t>();
      lu.entree += suite(morceau.at("graine").get<std::uint64_t>(),
                         debut + morceau.at("longueur").get<std::size_t>())
                       .substr(debut);
    }
    for (const Json& bloc : cas.at("blocs")) {
      lu.blocs.push_back(
          Bloc{bloc.at(0).get<std::uint64_t>(),
               *encodage::empreinte_depuis_hexadecimal(bloc.at(1).get<std::string>())});
    }
    tous.push_back(std::move(lu));
  }
  return tous;
}

std::vector<Bloc> couper(std::string_view entree, std::size_t morceau) {
  DecoupeurDeBlocs decoupeur;
  // substr shortens the last piece when the size does not divide the input. An empty input never
  // enters the loop, so terminer is then called on a cutter that received nothing.
  for (std::size_t i = 0; i < entree.size(); i += morceau)
    decoupeur.ajouter(std::span<const char>(entree.substr(i, morceau)));
  return decoupeur.terminer();
}

TEST(Blocs, LaTableSuitSaDefinition) {
  const auto& table = table_des_blocs();
  for (int i : {0, 1, 200, 255}) {
    SCOPED_TRACE(i);
    // Entry i is the first 8 bytes, read as a big-endian number, of the SHA-256 of the prefix
    // followed by the single byte i. Indices 200 and 255 cover bytes that become negative where
    // char is signed; the byte hashed stays the same.
    const auto empreinte = essai::sha256_hex(std::string("brisel-blocs") + static_cast<char>(i));
    EXPECT_EQ(table[static_cast<std::size_t>(i)],
              std::stoull(empreinte.substr(0, 16), nullptr, 16));
  }
  EXPECT_EQ(&table, &table_des_blocs());  // calculée une fois
}

// Le launcher coupe comme l'outil de publication : même vecteur, quelle que soit la taille des
// morceaux qu'on lui donne.
TEST(Blocs, LeLauncherCoupeCommeLeVecteur) {
  const auto tous = lire_le_vecteur();
  // Without this count, an empty vector would let the loop below pass without comparing anything.
  ASSERT_EQ(tous.size(), 3u);
  for (const Cas& cas : tous) {
    // A 1 MiB piece is longer than the largest block (262144), so one call can span several cuts;
    // with 7 bytes, a block is spread over thousands of calls. Both must give the same cuts.
    for (std::size_t morceau : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
      SCOPED_TRACE(cas.nom + " par morceaux de " + std::to_string(morceau));
      EXPECT_EQ(couper(cas.entree, morceau), cas.blocs);
    }
  }
}

TEST(Blocs, UneInsertionNeChangeQueLesBlocsQuElleTouche) {
  std::map<std::string, std::vector<Bloc>> blocs;
  for (Cas& cas : lire_le_vecteur())
    blocs[cas.nom] = couper(cas.entree, 1 << 16);
  // The reference stays valid through the next lookup, since std::map does not move its elements
  // when it inserts.
  const auto& avant = blocs["base"];
  const auto& apres = blocs["insertion"];
  // Must come before the std::equal below, which reads as many elements from apres as avant holds.
  ASSERT_EQ(apres.size(), avant.size());
  // 3000 octets insérés à l'octet 40000, dans le premier bloc : lui seul change.
  EXPECT_EQ(apres[0].longueur, avant[0].longueur + 3000);
  EXPECT_NE(apres[0].empreinte, avant[0].empreinte);
  // The later blocks sit 3000 bytes further on, yet keep their length and digest: the cuts follow
  // the content, not the absolute position.
  EXPECT_TRUE(std::equal(avant.begin() + 1, avant.end(), apres.begin() + 1));
}

TEST(Blocs, LesBlocsDuFichierSontCeuxDuFlux) {
  essai::DossierTemporaire dossier("blocs");
  const auto tous = lire_le_vecteur();
  const auto chemin = dossier.chemin() / "archive.pak";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(chemin, std::ios::binary) << tous[2].entree;
  auto lus = blocs_du_fichier(chemin);
  ASSERT_TRUE(lus) << lus.error();
  EXPECT_EQ(*lus, tous[2].blocs);
  // A missing file is an error, distinct from the empty list that an empty input gives on the next
  // line.
  EXPECT_FALSE(blocs_du_fichier(dossier.chemin() / "absent"));
  EXPECT_TRUE(couper("", 1).empty());
}

// Un manifeste dont une entrée nomme sa liste de blocs se lit comme avant : la clé est inconnue
// du launcher tant qu'il ne réutilise pas les blocs.
TEST(Blocs, UnManifesteQuiNommeSesListesSeLitCommeAvant) {
  const std::string hex(64, 'b');
  const std::string texte =
      R"({"format":1,"version":"1.0.0","base":"https://jeu.exemple/jeu/",)"
      R"("executable":"Brisel.exe","commit":")" +
      std::string(40, '0') +
      R"(","fichiers":[)"
      R"({"chemin":"Brisel.exe","taille":3,"empreinte":")" +
      hex + R"("},{"chemin":"data/archive.pak","taille":5000000,"empreinte":")" + hex +
      R"(","blocs":{"chemin":".blocs/data/archive.pak.json","taille":)"
      R"(4321,"empreinte":")" +
      hex + R"("}}]})";
  auto m = manifeste_depuis_texte(texte);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->fichiers.size(), 2u);
  EXPECT_EQ(m->fichiers[1].chemin, "data/archive.pak");
  EXPECT_EQ(m->fichiers[1].taille, 5000000u);
  // Et la liste nommée est lue dans l'entrée ; le premier fichier n'en a pas.
  EXPECT_FALSE(m->fichiers[0].blocs);
  ASSERT_TRUE(m->fichiers[1].blocs);
  EXPECT_EQ(m->fichiers[1].blocs->chemin, ".blocs/data/archive.pak.json");
  // 4321 is the size of the list, kept apart from the 5000000 bytes of the archive it describes.
  EXPECT_EQ(m->fichiers[1].blocs->taille, 4321u);
}

// Une liste valide de trois blocs (16384, 262144, 5), à abîmer case par case.
Json liste_valide() {
  const std::string zero(64, '0');
  // The total is 278533. The first block is exactly at the minimum and the second exactly at the
  // maximum; the 5-byte block is accepted only because it comes last. Each call returns a new
  // object, so a caller can damage it freely.
  return Json{{"format", 1},
              {"taille", 16384 + 262144 + 5},
              {"empreinte", std::string(64, 'a')},
              {"decoupe", {{"minimum", 16384}, {"moyenne", 65536}, {"maximum", 262144}}},
              {"blocs", Json::array({Json::array({16384, zero}), Json::array({262144, zero}),
                                     Json::array({5, std::string(64, 'f')})})}};
}

TEST(Blocs, UneListeValideSeLit) {
  auto lue = lire_la_liste_de_blocs(json::ecrire_compact(liste_valide()));
  ASSERT_TRUE(lue) << lue.error();
  EXPECT_EQ(lue->taille, 16384u + 262144u + 5u);
  ASSERT_EQ(lue->blocs.size(), 3u);
  EXPECT_EQ(lue->blocs[2].longueur, 5u);
  // Index 31 is the last byte of the digest, which shows that all 64 hexadecimal digits were
  // decoded.
  EXPECT_EQ(lue->blocs[2].empreinte[31], 0xff);
  EXPECT_EQ(lue->empreinte[0], 0xaa);
}

// La plus dense des vraies listes (tous les blocs au minimum, sans espaces) passe la borne du
// nombre de valeurs.
TEST(Blocs, UneGrandeListeDeBlocsMinimauxSeLit) {
  Json liste = liste_valide();
  liste["blocs"] = Json::array();
  for (int i = 0; i < 20000; ++i)
    liste["blocs"].push_back(Json::array({16384, std::string(64, '0')}));
  // The total must follow the new blocks, here 327680000 bytes, or the list would be refused for
  // its sum.
  liste["taille"] = 20000ull * 16384;
  auto lue = lire_la_liste_de_blocs(json::ecrire_compact(liste));
  ASSERT_TRUE(lue) << lue.error();
  EXPECT_EQ(lue->blocs.size(), 20000u);
}

TEST(Blocs, UneListeHostileEstRefusee) {
  // abimer edits a valid list in place, and motif is a fragment the error must contain. Where a
  // changed length would also falsify the sum, the case corrects taille too, so that the intended
  // rule is the one broken.
  struct CasHostile {
    std::string nom;
    std::function<void(Json&)> abimer;
    std::string motif;
  };
  const std::vector<CasHostile> cas = {
      {.nom = "format 2", .abimer = [](Json& l) { l["format"] = 2; }, .motif = "format 2"},
      {.nom = "format absent", .abimer = [](Json& l) { l.erase("format"); }, .motif = "format"},
      {.nom = "minimum autre",
       .abimer = [](Json& l) { l["decoupe"]["minimum"] = 4096; },
       .motif = "minimum"},
      {.nom = "maximum autre",
       .abimer = [](Json& l) { l["decoupe"]["maximum"] = 1 << 30; },
       .motif = "maximum"},
      {.nom = "découpe en plus",
       .abimer = [](Json& l) { l["decoupe"]["fenetre"] = 64; },
       .motif = "découpe"},
      {.nom = "découpe texte",
       .abimer = [](Json& l) { l["decoupe"]["moyenne"] = "65536"; },
       .motif = "moyenne"},
      {.nom = "somme trop courte",
       .abimer = [](Json& l) { l["taille"] = 16384 + 262144 + 6; },
       .motif = "au lieu de"},
      {.nom = "blocs au-delà de la fin",
       .abimer = [](Json& l) { l["taille"] = 16384 + 262144 + 4; },
       .motif = "dépassent la fin"},
      {.nom = "bloc vide",
       .abimer =
           [](Json& l) {
             l["blocs"][2][0] = 0;
             l["taille"] = 16384 + 262144;
           },
       .motif = "longueur 0"},
      {.nom = "bloc trop long",
       .abimer =
           [](Json& l) {
             // One byte above the maximum, with the total raised by one to match.
             l["blocs"][1][0] = 262145;
             l["taille"] = 16384 + 262145 + 5;
           },
       .motif = "longueur 262145"},
      {.nom = "bloc court au milieu",
       .abimer =
           [](Json& l) {
             // 100 bytes would be allowed for a last block, but not for one that others follow.
             l["blocs"][0][0] = 100;
             l["taille"] = 100 + 262144 + 5;
           },
       .motif = "longueur 100"},
      {.nom = "longueur négative",
       .abimer = [](Json& l) { l["blocs"][2][0] = -5; },
       .motif = "bloc 2"},
      {.nom = "empreinte en capitales",
       .abimer = [](Json& l) { l["blocs"][1][1] = std::string(64, 'A'); },
       .motif = "bloc 1 : empreinte mal formée"},
      {.nom = "empreinte courte",
       .abimer = [](Json& l) { l["blocs"][0][1] = "abc"; },
       .motif = "empreinte mal formée"},
      {.nom = "empreinte du fichier",
       .abimer = [](Json& l) { l["empreinte"] = "zz"; },
       .motif = "empreinte du fichier"},
      {.nom = "triplet", .abimer = [](Json& l) { l["blocs"][0].push_back(1); }, .motif = "paire"},
      {.nom = "blocs pas une liste", .abimer = [](Json& l) { l["blocs"] = 3; }, .motif = "blocs"},
      {.nom = "trop de blocs pour la taille",
       .abimer =
           [](Json& l) {
             // Five bytes cannot fill two blocks when only the last may be under 16384. The next
             // case is the opposite: 2^40 bytes would take at least 4194304 blocks of 262144, not
             // 3.
             l["taille"] = 5;
             l["blocs"] = Json::array(
                 {Json::array({5, std::string(64, '0')}), Json::array({5, std::string(64, '0')})});
           },
       .motif = "2 blocs pour 5 octets"},
      {.nom = "trop peu de blocs pour la taille",
       .abimer = [](Json& l) { l["taille"] = std::uint64_t{1} << 40; },
       .motif = "3 blocs pour"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new list for each case, so that damage does not add up from one to the next.
    Json liste = liste_valide();
    c.abimer(liste);
    auto lue = lire_la_liste_de_blocs(json::ecrire_compact(liste));
    ASSERT_FALSE(lue);
    EXPECT_NE(lue.error().find("liste de blocs invalide"), std::string::npos) << lue.error();
    // Checking the precise reason keeps a case from passing because some other rule refused it
    // first.
    EXPECT_NE(lue.error().find(c.motif), std::string::npos) << lue.error();
  }
}

TEST(Blocs, UneListeTropGrandeOuIllisibleEstRefusee) {
  // These cases are raw text because an edited Json object could not express them: a truncated
  // document, a repeated key, trailing spaces that are legal JSON but exceed the size limit.
  struct CasTexte {
    std::string nom;
    std::string texte;
    std::string motif;
  };
  const std::vector<CasTexte> cas = {
      {.nom = "plus de 64 Mio",
       .texte =
           json::ecrire_compact(liste_valide()) + std::string(taille_max_de_liste_de_blocs, ' '),
       .motif = "64 Mio"},
      {.nom = "pas du JSON", .texte = "{\"format\":1,", .motif = "invalide"},
      {.nom = "un million de petites valeurs",
       .texte =
           [] {
             std::string texte = R"({"format":1,"blocs":[)";
             // About 1.2 MB of text, far below 64 Mio and shorter than the accepted list of 20000
             // blocks: the number of values is what gets it refused.
             for (int i = 0; i < 200000; ++i)
               texte += "[1,1],";
             // Turns the last comma into the bracket that closes the array: "[1,1],[1,1]," becomes
             // "[1,1],[1,1]]".
             texte.back() = ']';
             return texte + "}";
           }(),
       .motif = "trop de valeurs"},
      {.nom = "une liste", .texte = "[]", .motif = "pas un objet"},
      {.nom = "clé en double", .texte = R"({"format":1,"format":1})", .motif = "invalide"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto lue = lire_la_liste_de_blocs(c.texte);
    ASSERT_FALSE(lue);
    EXPECT_NE(lue.error().find(c.motif), std::string::npos) << lue.error();
  }
}

}  // namespace
}  // namespace brisel
