// Le manifeste : grammaire des versions, analyse stricte et validation dans son ordre.

#include "mise_a_jour/manifeste.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace brisel {
namespace {

constexpr const char* publications = "https://jeu.exemple/jeu/";
const EmpreinteSha256 empreinte_a = *encodage::empreinte_depuis_hexadecimal(std::string(64, 'a'));
const std::string commit_valide = "0123456789abcdef0123456789abcdef01234567";

// Un manifeste valide, que chaque cas modifie.
Manifeste valide() {
  Manifeste m;
  m.format = 1;
  m.version = "0.4.2-1077.gf9f19a053";
  m.base = std::string(publications) + "0.4.2/";
  m.executable = "Brisel.exe";
  m.commit = commit_valide;
  m.fichiers = {
      {"Brisel.exe", 10, empreinte_a},
      {"data/carte.pak", 20, *encodage::empreinte_depuis_hexadecimal(std::string(64, 'b'))}};
  return m;
}

TEST(Manifeste, GrammaireDesVersions) {
  struct Cas {
    std::string version;
    bool admise;
  };
  const std::vector<Cas> cas = {
      {"0.4.2-1077.gf9f19a053", true},
      {"0.3.0-12.gabc1234", true},
      {"1.2.3-5.gabcdef0", true},
      {"01.2.3-0.g" + std::string(40, 'f'), true},
      {"00000000000000000001.2.3-99999999999999999999.g0123456", true},
      {"1.2.3", false},
      {"1.2-5.gabcdef0", false},
      {"1.2.3.4-5.gabcdef0", false},
      {"1.2.3-x.gabcdef0", false},
      {"1.2.3-5.gabcdef", false},
      {"1.2.3-5.gABCDEF0", false},
      {"1.2.3-5.g" + std::string(41, 'a'), false},
      {"1.2.3-.gabcdef0", false},
      {"1..3-5.gabcdef0", false},
      {"1.2.3-5gabcdef0", false},
      {"1.2.3-5.gabcdef0 ", false},
      {"1.2.3-5.gabcdeg0", false},
      {"1.2.3-5.g-abcdef0", false},
      {"v1.2.3-5.gabcdef0", false},
      {"1.2.3-5.gabc.def0", false},
      {"", false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(version_bien_formee(c.version), c.admise);
    Manifeste m = valide();
    m.version = c.version;
    const auto verdict = valider_manifeste(m, publications);
    if (c.admise) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), "version mal formée : « " + c.version + " »");
    }
  }
}

struct CasDeValidation {
  std::string nom;
  std::function<void(Manifeste&)> modifier;
  std::string message;  // vide : admis
};

TEST(Manifeste, ValidationDansSonOrdre) {
  const std::string pub = publications;
  const std::vector<CasDeValidation> cas = {
      {"valide", [](Manifeste&) {}, ""},
      {"format 2", [](Manifeste& m) { m.format = 2; }, "format de manifeste inconnu : 2"},
      {"format 0 avant la version",
       [](Manifeste& m) {
         m.format = 0;
         m.version = "x";
       },
       "format de manifeste inconnu : 0"},
      {"version avant le commit",
       [](Manifeste& m) {
         m.version = "1.2.3";
         m.commit = "x";
       },
       "version mal formée : « 1.2.3 »"},
      {"commit en capitales",
       [](Manifeste& m) { m.commit = "0123456789ABCDEF0123456789ABCDEF01234567"; },
       "commit mal formé : « 0123456789ABCDEF0123456789ABCDEF01234567 »"},
      {"commit de 39", [](Manifeste& m) { m.commit.pop_back(); },
       "commit mal formé : « " + commit_valide.substr(0, 39) + " »"},
      {"commit de 41", [](Manifeste& m) { m.commit += "0"; },
       "commit mal formé : « " + commit_valide + "0 »"},
      // Base : préfixe, reste et hôte étranger.
      {"base égale aux publications", [&](Manifeste& m) { m.base = pub; }, ""},
      {"base saison2/", [&](Manifeste& m) { m.base = pub + "saison2/"; }, ""},
      {"base saison2 sans barre", [&](Manifeste& m) { m.base = pub + "saison2"; }, ""},
      {"base saison2//x", [&](Manifeste& m) { m.base = pub + "saison2//x"; },
       "base mal formée : segment vide, « . » ou « .. » refusé : saison2//x"},
      {"base a?b", [&](Manifeste& m) { m.base = pub + "a?b"; }, "base mal formée : " + pub + "a?b"},
      {"base a#b", [&](Manifeste& m) { m.base = pub + "a#b"; }, "base mal formée : " + pub + "a#b"},
      {"base a%2Fb", [&](Manifeste& m) { m.base = pub + "a%2Fb"; },
       "base mal formée : " + pub + "a%2Fb"},
      {"base ../", [&](Manifeste& m) { m.base = pub + "../"; },
       "base mal formée : segment vide, « . » ou « .. » refusé : .."},
      {"base a\\b", [&](Manifeste& m) { m.base = pub + "a\\b/"; },
       "base mal formée : « \\ » refusé dans un chemin : a\\b"},
      {"base avec deux barres finales", [&](Manifeste& m) { m.base = pub + "a//"; },
       "base mal formée : segment vide, « . » ou « .. » refusé : a/"},
      {"base en http", [](Manifeste& m) { m.base = "http://jeu.exemple/jeu/0.4.2/"; },
       "base étrangère : http://jeu.exemple/jeu/0.4.2/"},
      {"base d'un autre hôte", [](Manifeste& m) { m.base = "https://autre.exemple/jeu/"; },
       "base étrangère : https://autre.exemple/jeu/"},
      {"base d'un hôte prolongé", [](Manifeste& m) { m.base = "https://jeu.exemple.mal/jeu/"; },
       "base étrangère : https://jeu.exemple.mal/jeu/"},
      {"base sans /jeu/", [](Manifeste& m) { m.base = "https://jeu.exemple/jeu"; },
       "base étrangère : https://jeu.exemple/jeu"},
      {"base avant les fichiers",
       [](Manifeste& m) {
         m.base = "https://x/";
         m.fichiers.clear();
       },
       "base étrangère : https://x/"},
      {"sans fichier", [](Manifeste& m) { m.fichiers.clear(); }, "manifeste sans fichier"},
      // Fichiers : le chemin d'abord, message inchangé.
      {"chemin absolu", [](Manifeste& m) { m.fichiers[1].chemin = "/x.pak"; },
       "chemin absolu refusé : /x.pak"},
      {"chemin vide", [](Manifeste& m) { m.fichiers[1].chemin = ""; }, "chemin vide"},
      // Noms réservés : au premier segment seulement, en toute casse.
      {"état réservé", [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.json"; },
       "nom réservé au launcher : .brisel_installation.json"},
      {"état réservé en capitales",
       [](Manifeste& m) { m.fichiers[1].chemin = ".BRISEL_installation.json"; },
       "nom réservé au launcher : .BRISEL_installation.json"},
      {"marqueur comme dossier",
       [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_maj_en_cours/x.pak"; },
       "nom réservé au launcher : .brisel_maj_en_cours/x.pak"},
      {"marqueur en casse mêlée",
       [](Manifeste& m) { m.fichiers[1].chemin = ".Brisel_Maj_En_Cours"; },
       "nom réservé au launcher : .Brisel_Maj_En_Cours"},
      {"état temporaire réservé",
       [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.json.TMP"; },
       "nom réservé au launcher : .brisel_installation.json.TMP"},
      // L'écriture suivante de l'état ou du marqueur retirerait un fichier publié sous un nom de
      // travail.
      {"nom de travail de l'état réservé",
       [](Manifeste& m) {
         m.fichiers[1].chemin = ".brisel_installation.json.tmp-0123456789ABCDEF";
       },
       "nom réservé au launcher : .brisel_installation.json.tmp-0123456789ABCDEF"},
      {"nom de travail du marqueur réservé",
       [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_maj_en_cours.tmp-0123456789abcdef/a"; },
       "nom réservé au launcher : .brisel_maj_en_cours.tmp-0123456789abcdef/a"},
      {"réservé plus profond admis",
       [](Manifeste& m) { m.fichiers[1].chemin = "x/.brisel_installation.json"; }, ""},
      {"marqueur plus profond admis",
       [](Manifeste& m) { m.fichiers[1].chemin = "x/.brisel_maj_en_cours/y"; }, ""},
      {"nom voisin admis",
       [](Manifeste& m) { m.fichiers[1].chemin = ".brisel_installation.jsonx"; }, ""},
      // Casse Unicode complète : « İ » (U+0130) devient « i̇ », pas « i ».
      {"İ n'est pas i",
       [](Manifeste& m) { m.fichiers[1].chemin = ".br\xC4\xB0sel_installation.json"; }, ""},
      // Doublons, quelle que soit la casse ; le message donne le chemin du second.
      {"doublon exact",
       [](Manifeste& m) {
         m.fichiers.push_back({"data/carte.pak", 1, empreinte_a});
       },
       "chemin en double : data/carte.pak"},
      {"doublon de casse",
       [](Manifeste& m) {
         m.fichiers[1].chemin = "Data/A.pak";
         m.fichiers.push_back({"data/a.pak", 1, empreinte_a});
       },
       "chemin en double : data/a.pak"},
      {"doublon de casse non ASCII",
       [](Manifeste& m) {
         m.fichiers[1].chemin = "Île/É.pak";
         m.fichiers.push_back({"île/é.pak", 1, empreinte_a});
       },
       "chemin en double : île/é.pak"},
      {"réservé avant le doublon",
       [](Manifeste& m) {
         m.fichiers.push_back({".brisel_maj_en_cours", 1, empreinte_a});
       },
       "nom réservé au launcher : .brisel_maj_en_cours"},
      {"doublon avant l'empreinte",
       [](Manifeste& m) {
         m.fichiers.push_back({"data/carte.pak", 1, {}});
         ranger_l_empreinte(m, 2, "x");
       },
       "chemin en double : data/carte.pak"},
      // Empreintes.
      {"empreinte courte", [](Manifeste& m) { ranger_l_empreinte(m, 1, std::string(63, 'a')); },
       "empreinte mal formée pour data/carte.pak : « " + std::string(63, 'a') + " »"},
      {"empreinte en capitales",
       [](Manifeste& m) { ranger_l_empreinte(m, 1, std::string(64, 'A')); },
       "empreinte mal formée pour data/carte.pak : « " + std::string(64, 'A') + " »"},
      {"empreinte avant le fichier suivant",
       [](Manifeste& m) {
         ranger_l_empreinte(m, 0, "z");
         m.fichiers[1].chemin = "/x";
       },
       "empreinte mal formée pour Brisel.exe : « z »"},
      // Fichier et dossier à la fois, quelle que soit la casse.
      {"a et a/b.pak",
       [](Manifeste& m) {
         m.fichiers.push_back({"a", 1, empreinte_a});
         m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
       },
       "a est à la fois un fichier et un dossier"},
      {"a/b.pak puis a",
       [](Manifeste& m) {
         m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
         m.fichiers.push_back({"a", 1, empreinte_a});
       },
       "a est à la fois un fichier et un dossier"},
      {"A et a/b.pak",
       [](Manifeste& m) {
         m.fichiers.push_back({"A", 1, empreinte_a});
         m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
       },
       "a est à la fois un fichier et un dossier"},
      {"dossier profond",
       [](Manifeste& m) {
         m.fichiers.push_back({"X/Y", 1, empreinte_a});
         m.fichiers.push_back({"x/y/z/w.pak", 1, empreinte_a});
       },
       "x/y est à la fois un fichier et un dossier"},
      {"préfixe qui n'est pas un segment admis",
       [](Manifeste& m) {
         m.fichiers.push_back({"ab", 1, empreinte_a});
         m.fichiers.push_back({"abc/d", 1, empreinte_a});
         m.fichiers.push_back({"a/b", 1, empreinte_a});
       },
       ""},
      {"doublon avant le conflit",
       [](Manifeste& m) {
         m.fichiers.push_back({"a", 1, empreinte_a});
         m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
         m.fichiers.push_back({"A/B.PAK", 1, empreinte_a});
       },
       "chemin en double : A/B.PAK"},
      // Exécutable.
      {"Jeu.EXE listé Jeu.EXE",
       [](Manifeste& m) {
         m.executable = "Jeu.EXE";
         m.fichiers[0].chemin = "Jeu.EXE";
       },
       ""},
      {"jeu.exe listé Jeu.exe",
       [](Manifeste& m) {
         m.executable = "jeu.exe";
         m.fichiers[0].chemin = "Jeu.exe";
       },
       "l'exécutable jeu.exe n'est pas dans la liste des fichiers"},
      {"pas un .exe", [](Manifeste& m) { m.executable = "data/carte.pak"; },
       "l'exécutable n'est pas un .exe : data/carte.pak"},
      {"conflit avant l'exécutable",
       [](Manifeste& m) {
         m.executable = "x";
         m.fichiers.push_back({"a", 1, empreinte_a});
         m.fichiers.push_back({"a/b.pak", 1, empreinte_a});
       },
       "a est à la fois un fichier et un dossier"},
      {".exe avant la liste", [](Manifeste& m) { m.executable = "absent.txt"; },
       "l'exécutable n'est pas un .exe : absent.txt"},
      {"exécutable dans un dossier",
       [](Manifeste& m) {
         m.executable = "bin/Brisel.Exe";
         m.fichiers[0].chemin = "bin/Brisel.Exe";
       },
       ""},
      // Total des tailles (10 + 20 pour les deux autres) : exactement 2^64 - 1 passe, un octet de
      // plus déborde (la somme repliée valait 9 octets et passait l'espace libre).
      {"total de 2^64 - 1",
       [](Manifeste& m) {
         m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max() - 21;
         m.fichiers.push_back({"b.pak", 1, empreinte_a});
       },
       ""},
      {"total au-delà de 2^64",
       [](Manifeste& m) {
         m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max() - 21;
         m.fichiers.push_back({"b.pak", 10, empreinte_a});
       },
       "taille totale hors limites"},
      {"conflit avant le total",
       [](Manifeste& m) {
         m.fichiers[0].taille = std::numeric_limits<std::uint64_t>::max();
         m.fichiers.push_back({"b.pak", 10, empreinte_a});
         m.executable = "absent.exe";
       },
       "l'exécutable absent.exe n'est pas dans la liste des fichiers"},
  };
  for (const CasDeValidation& c : cas) {
    SCOPED_TRACE(c.nom);
    Manifeste m = valide();
    c.modifier(m);
    const Manifeste avant = m;
    const auto verdict = valider_manifeste(m, publications);
    if (c.message.empty()) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), c.message);
    }
    EXPECT_EQ(m, avant);
  }
}

// Un chemin de 64 000 segments (128 Kio de manifeste) se valide, et ses conflits se voient,
// sans garder chacun de ses dossiers parents en entier.
TEST(Manifeste, CheminDeDizainesDeMilliersDeSegments) {
  std::string profond = "D";
  for (int i = 1; i < 64'000; ++i)
    profond += "/d";
  Manifeste m = valide();
  m.fichiers.push_back({profond, 1, empreinte_a});
  const auto admis = valider_manifeste(m, publications);
  EXPECT_TRUE(admis) << admis.error().substr(0, 200);
  m.fichiers.push_back({"d/D/d", 1, empreinte_a});
  const auto refuse = valider_manifeste(m, publications);
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error(), "d/d/d est à la fois un fichier et un dossier");
}

constexpr const char* texte_complet = R"({
  "format": 1,
  "version": "0.4.2-1077.gf9f19a053",
  "base": "https://jeu.exemple/jeu/0.4.2/",
  "executable": "Brisel.exe",
  "publie_le": "2024-05-01",
  "taille_totale": 30,
  "commit": "0123456789abcdef0123456789abcdef01234567",
  "nouveautes": ["Une ligne", "Une autre"],
  "inconnue": {"x": [1, 2]},
  "fichiers": [
    {"chemin": "Brisel.exe", "taille": 10, "empreinte": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "en_plus": true},
    {"chemin": "data/carte.pak", "taille": 18446744073709551615, "empreinte": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}
  ]
})";

TEST(Manifeste, AnalyseUnTexteCompletEtIgnoreLesClesInconnues) {
  auto m = manifeste_depuis_texte(texte_complet);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->version, "0.4.2-1077.gf9f19a053");
  EXPECT_EQ(m->publie_le, std::optional<std::string>("2024-05-01"));
  EXPECT_EQ(m->taille_totale, std::optional<std::uint64_t>(30));
  EXPECT_EQ(m->nouveautes, (std::vector<std::string>{"Une ligne", "Une autre"}));
  ASSERT_EQ(m->fichiers.size(), 2u);
  EXPECT_EQ(m->fichiers[1].taille, 18446744073709551615ull);
  // Chaque taille se lit sur 64 bits entiers, mais 10 + (2^64 - 1) dépasse 2^64 : la validation
  // refuse le total, et admet le même manifeste dont la grande taille laisse place à l'autre.
  auto verdict = valider_manifeste(*m, publications);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "taille totale hors limites");
  Manifeste juste = *m;
  juste.fichiers[1].taille -= 10;
  EXPECT_TRUE(valider_manifeste(juste, publications));
}

// Une empreinte mal formée se lit, et la validation la refuse
// avec son texte tel qu'il a été reçu ; la première dans l'ordre des fichiers est celle nommée.
TEST(Manifeste, UneEmpreinteMalFormeeEstRefuseeAvecSonTexte) {
  const std::string b(64, 'b');
  const struct {
    std::string dans_le_texte;  // ce qui remplace l'empreinte du second fichier
    std::string recue;          // le texte que le message cite
  } cas[] = {
      {std::string(64, 'B'), std::string(64, 'B')},
      {std::string(63, 'b'), std::string(63, 'b')},
      {std::string(65, 'b'), std::string(65, 'b')},
      {std::string(63, 'b') + "g", std::string(63, 'b') + "g"},
      {"", ""},
      {"\\u00e9" + std::string(63, 'b'), "é" + std::string(63, 'b')},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.dans_le_texte);
    std::string texte = texte_complet;
    texte.replace(texte.find(b), b.size(), c.dans_le_texte);
    const auto lu = manifeste_depuis_texte(texte);
    ASSERT_TRUE(lu) << lu.error();
    const auto verdict = valider_manifeste(*lu, publications);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "empreinte mal formée pour data/carte.pak : « " + c.recue + " »");
  }
  // Deux empreintes mal formées : la première est nommée.
  std::string texte = texte_complet;
  texte.replace(texte.find(b), b.size(), "z");
  texte.replace(texte.find(std::string(64, 'a')), 64, "y");
  const auto lu = manifeste_depuis_texte(texte);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(valider_manifeste(*lu, publications).error(),
            "empreinte mal formée pour Brisel.exe : « y »");
}

// Une clé inconnue trop imbriquée rend tout le manifeste illisible, avec un message clair.
TEST(Manifeste, UnDocumentTropImbriqueEstIllisible) {
  std::string texte = texte_complet;
  const std::string inconnue = R"({"x": [1, 2]})";
  texte.replace(texte.find(inconnue), inconnue.size(),
                std::string(100'000, '[') + std::string(100'000, ']'));
  const auto lu = manifeste_depuis_texte(texte);
  ASSERT_FALSE(lu);
  EXPECT_EQ(lu.error(), "document trop imbriqué : plus de 512 niveaux de listes et d'objets");
}

TEST(Manifeste, ClesFacultativesAbsentesOuNulles) {
  auto valeur = json::lire(texte_complet).value();
  valeur.erase("publie_le");
  valeur.erase("taille_totale");
  valeur.erase("nouveautes");
  auto sans = manifeste_depuis_texte(json::ecrire_compact(valeur));
  ASSERT_TRUE(sans) << sans.error();
  EXPECT_EQ(sans->publie_le, std::nullopt);
  EXPECT_EQ(sans->taille_totale, std::nullopt);
  EXPECT_TRUE(sans->nouveautes.empty());
  valeur["publie_le"] = nullptr;
  valeur["taille_totale"] = nullptr;
  auto nulles = manifeste_depuis_texte(json::ecrire_compact(valeur));
  ASSERT_TRUE(nulles) << nulles.error();
  EXPECT_EQ(nulles->publie_le, std::nullopt);
  EXPECT_EQ(nulles->taille_totale, std::nullopt);
}

// Types faux, clés manquantes, texte en trop : des échecs de lecture, pas des refus.
TEST(Manifeste, DefautsDeLecture) {
  const auto base = json::lire(texte_complet).value();
  struct Cas {
    std::string nom;
    std::function<std::string()> texte;
  };
  const auto modifie = [&](std::function<void(Json&)> f) {
    return [base, f] {
      Json v = base;
      f(v);
      return json::ecrire_compact(v);
    };
  };
  const std::vector<Cas> cas = {
      {"format négatif", modifie([](Json& v) { v["format"] = -1; })},
      {"format fractionnaire",
       [] {
         std::string t = texte_complet;
         return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1.5");
       }},
      {"format 1.0",
       [] {
         std::string t = texte_complet;
         return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1.0");
       }},
      {"format au-delà de 32 bits", modifie([](Json& v) { v["format"] = 4294967296ull; })},
      {"format en texte", modifie([](Json& v) { v["format"] = "1"; })},
      {"version absente", modifie([](Json& v) { v.erase("version"); })},
      {"base nulle", modifie([](Json& v) { v["base"] = nullptr; })},
      {"exécutable absent", modifie([](Json& v) { v.erase("executable"); })},
      {"commit absent", modifie([](Json& v) { v.erase("commit"); })},
      {"fichiers absents", modifie([](Json& v) { v.erase("fichiers"); })},
      {"fichiers en objet", modifie([](Json& v) { v["fichiers"] = Json::object(); })},
      {"publie_le nombre", modifie([](Json& v) { v["publie_le"] = 3; })},
      {"taille_totale négative", modifie([](Json& v) { v["taille_totale"] = -3; })},
      {"nouveautes nulles", modifie([](Json& v) { v["nouveautes"] = nullptr; })},
      {"nouveautes avec un nombre", modifie([](Json& v) {
         v["nouveautes"] = {"a", 2};
       })},
      {"fichier sans taille", modifie([](Json& v) { v["fichiers"][0].erase("taille"); })},
      {"fichier sans empreinte", modifie([](Json& v) { v["fichiers"][1].erase("empreinte"); })},
      {"fichier sans chemin", modifie([](Json& v) { v["fichiers"][1].erase("chemin"); })},
      {"taille négative", modifie([](Json& v) { v["fichiers"][0]["taille"] = -1; })},
      {"fichier en texte", modifie([](Json& v) { v["fichiers"][0] = "Brisel.exe"; })},
      {"racine en tableau", [] { return std::string("[1]"); }},
      {"texte après la valeur", [] { return std::string(texte_complet) + " x"; }},
      {"clé en double",
       [] {
         std::string t = texte_complet;
         return t.replace(t.find("\"format\": 1"), 11, "\"format\": 1, \"format\": 1");
       }},
      {"vide", [] { return std::string(); }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string texte = c.texte();
    const auto lu = manifeste_depuis_texte(texte);
    ASSERT_FALSE(lu);
    EXPECT_FALSE(lu.error().empty());
  }
  // Des blancs après la valeur sont admis.
  EXPECT_TRUE(manifeste_depuis_texte(std::string(texte_complet) + " \n\t "));
}

TEST(Manifeste, AdressesTireesDeLaConfiguration) {
  const Configuration configuration{"127.0.0.1:8443", ""};
  EXPECT_EQ(url_des_publications(configuration), "https://127.0.0.1:8443/jeu/");
  EXPECT_EQ(url_du_manifeste(configuration), "https://127.0.0.1:8443/jeu/manifeste.json");
}

}  // namespace
}  // namespace brisel
