// Le plan de mise à jour sur le vrai système de fichiers, dans un dossier temporaire :
// reprise par contenu, raccourci de la date, cache des empreintes, ordre des candidats, et
// chemins, dossiers et liens qui ne sont jamais repris.

#include "mise_a_jour/plan.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "date_gardee.hpp"
#include "dossier_temporaire.hpp"
#include "empreinte_en_memoire.hpp"
#include "liens_d_essai.hpp"
#include "plateforme/dossier_ouvert.hpp"
#include "plateforme/empreinte.hpp"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using essai::sha256;

class Plan : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier_ = racine_ / "Jeu";
    fs::create_directories(dossier_);
  }

  // Écrit un fichier sous le dossier du jeu et rend son entrée d'état, prise sur le disque.
  FichierInstalle installer(const std::string& chemin, const std::string& contenu) {
    const fs::path p = dossier_ / chemin;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contenu;
    return entree(chemin, p, contenu);
  }
  static FichierInstalle entree(const std::string& chemin, const fs::path& p,
                                const std::string& contenu) {
    const auto etat = plateforme::etat_sans_suivre(p).value();
    return {chemin, contenu.size(), sha256(contenu), modifie_le(etat)};
  }
  static FichierDuManifeste fichier(const std::string& chemin, const std::string& contenu) {
    return {chemin, contenu.size(), sha256(contenu)};
  }
  static Manifeste manifeste(std::vector<FichierDuManifeste> fichiers) {
    Manifeste m;
    m.format = 1;
    m.version = "0.4.2-1077.gf9f19a053";
    m.executable = fichiers.front().chemin;
    m.fichiers = std::move(fichiers);
    return m;
  }
  static EtatLocal etat(const Manifeste& m, std::vector<FichierInstalle> fichiers) {
    return {1, m.version, m.executable, std::move(fichiers)};
  }
  // Décale la date de dernière écriture sans toucher au contenu.
  void vieillir(const std::string& chemin) {
    const fs::path p = dossier_ / chemin;
    fs::last_write_time(p, fs::last_write_time(p) - 1h);
  }

  // Le plan, et dans chaque essai son seul bilan, qui doit décider et compter de même.
  PlanDeMiseAJour calculer(const Manifeste& m, const std::optional<EtatLocal>& e) {
    compteurs_ = {};
    CompteursDuPlan du_bilan;
    const BilanDuPlan seul = bilan_du_plan(m, dossier_, e, &du_bilan);
    PlanDeMiseAJour plan = calculer_plan(m, dossier_, e, &compteurs_);
    EXPECT_EQ(seul.octets_a_telecharger, plan.octets_a_telecharger);
    EXPECT_EQ(seul.deja_a_jour, plan.deja_a_jour);
    EXPECT_EQ(du_bilan.etats_lus, compteurs_.etats_lus);
    EXPECT_EQ(du_bilan.empreintes_calculees, compteurs_.empreintes_calculees);
    return plan;
  }

  essai::DossierTemporaire dossier_essai_{"brisel-plan"};
  fs::path racine_ = dossier_essai_.chemin();
  fs::path dossier_;
  CompteursDuPlan compteurs_;
};

ActionDuPlan reprendre(const std::string& chemin, const fs::path& source) {
  return Reprendre{chemin, source};
}
ActionDuPlan telecharger(const std::string& chemin) {
  return Telecharger{chemin};
}

TEST_F(Plan, EmpreinteDUnFichierParBlocs) {
  // Plus d'un bloc, et pas un multiple : le dernier bloc est partiel.
  std::string contenu(2 * taille_de_bloc_d_empreinte + 12345, '\0');
  for (std::size_t i = 0; i < contenu.size(); ++i)
    contenu[i] = static_cast<char>(i * 31 % 251);
  installer("gros.pak", contenu);
  installer("vide.pak", "");
  EXPECT_EQ(empreinte_du_fichier(dossier_ / "gros.pak"), sha256(contenu));
  EXPECT_EQ(encodage::hexadecimal(empreinte_du_fichier(dossier_ / "vide.pak").value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(empreinte_du_fichier(dossier_ / "absent.pak"));
}

TEST_F(Plan, RienDInstalleToutATelecharger) {
  installer("Brisel.exe", "jeu");  // présent mais sans état : le launcher ne le connaît pas
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("data/a.pak", "aaaa")});
  const auto plan = calculer(m, std::nullopt);
  EXPECT_EQ(plan.actions, (std::vector{telecharger("Brisel.exe"), telecharger("data/a.pak")}));
  EXPECT_EQ(plan.octets_a_telecharger, 7u);
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.etats_lus, 0u);
}

TEST_F(Plan, InstallationIntacteNeLitAucunContenu) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("data/a.pak", "aaaa")});
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("data/a.pak", "aaaa")});
  // Preuve que rien n'est lu : un contenu remplacé à taille et date égales passe inaperçu.
  const fs::path a = dossier_ / "data" / "a.pak";
  essai::reecrire_en_gardant_la_date(a, "bbbb");
  ASSERT_EQ(modifie_le(plateforme::etat_sans_suivre(a).value()), e.fichiers[1].modifie_le);

  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       reprendre("data/a.pak", a)}));
  EXPECT_EQ(plan.octets_a_telecharger, 0u);
  EXPECT_TRUE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.empreintes_calculees, 0u);
  EXPECT_EQ(compteurs_.etats_lus, 2u);
}

// Pour une réparation, ni la taille ni la date ne répondent du contenu : chaque fichier est lu,
// et celui qui a changé en silence est à télécharger. Un arrêt demandé ne lit plus rien, et rien
// de ce qui n'a pas été lu n'est repris.
TEST_F(Plan, ReparationLitChaqueFichierQuoiQueDiseLEtat) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("data/a.pak", "aaaa")});
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("data/a.pak", "aaaa")});
  const fs::path a = dossier_ / "data" / "a.pak";
  essai::reecrire_en_gardant_la_date(a, "bbbb");
  ASSERT_EQ(modifie_le(plateforme::etat_sans_suivre(a).value()), e.fichiers[1].modifie_le);

  CompteursDuPlan compteurs;
  const auto plan = calculer_plan(m, dossier_, e, &compteurs, LectureDuPlan::toujours_hacher);
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       telecharger("data/a.pak")}));
  EXPECT_EQ(plan.octets_a_telecharger, 4u);
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs.empreintes_calculees, 2u);

  const std::atomic<bool> arret{true};
  const auto arrete =
      calculer_plan(m, dossier_, e, nullptr, LectureDuPlan::toujours_hacher, &arret);
  EXPECT_EQ(arrete.actions, (std::vector{telecharger("Brisel.exe"), telecharger("data/a.pak")}));
  EXPECT_FALSE(arrete.deja_a_jour);
  EXPECT_EQ(empreinte_du_fichier(dossier_ / "Brisel.exe", &arret),
            std::unexpected(std::string(message_empreinte_interrompue)));
}

TEST_F(Plan, DateChangeeContenuIntactLuUneFoisEtRepris) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("data/a.pak", "aaaa")});
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("data/a.pak", "aaaa")});
  vieillir("data/a.pak");
  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], reprendre("data/a.pak", dossier_ / "data" / "a.pak"));
  EXPECT_TRUE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.empreintes_calculees, 1u);
}

TEST_F(Plan, DateEtContenuChangesATelecharger) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("data/a.pak", "aaaa")});
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("data/a.pak", "aaaa")});
  std::ofstream(dossier_ / "data" / "a.pak", std::ios::binary | std::ios::trunc) << "abcd";
  vieillir("data/a.pak");
  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], telecharger("data/a.pak"));
  EXPECT_EQ(plan.octets_a_telecharger, 4u);
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.empreintes_calculees, 1u);
}

TEST_F(Plan, FichierDeplaceReprisDeSonAncienChemin) {
  const EtatLocal e = etat(manifeste({fichier("Brisel.exe", "jeu")}),
                           {installer("Brisel.exe", "jeu"), installer("ancien/a.pak", "aaaa")});
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("nouveau/a.pak", "aaaa")});
  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], reprendre("nouveau/a.pak", dossier_ / "ancien" / "a.pak"));
  EXPECT_EQ(plan.octets_a_telecharger, 0u);
  EXPECT_FALSE(plan.deja_a_jour);  // donc `disponible`
  EXPECT_EQ(compteurs_.empreintes_calculees, 0u);
}

// Deux fichiers du manifeste au même contenu, et une seule copie installée dont la date a
// changé : elle est lue une fois et sert aux deux.
TEST_F(Plan, DeuxFichiersDeMemeContenuUneSeuleLecture) {
  const Manifeste m = manifeste(
      {fichier("Brisel.exe", "jeu"), fichier("a.pak", "même"), fichier("copie/a.pak", "même")});
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("a.pak", "même")});
  vieillir("a.pak");
  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       reprendre("a.pak", dossier_ / "a.pak"),
                                       reprendre("copie/a.pak", dossier_ / "a.pak")}));
  EXPECT_EQ(compteurs_.empreintes_calculees, 1u);
  EXPECT_EQ(plan.octets_a_telecharger, 0u);
  EXPECT_FALSE(plan.deja_a_jour);
}

TEST_F(Plan, OrdreDesCandidats) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("a.pak", "xx")});
  // L'état nomme d'abord d'autres chemins au même contenu : le même chemin passe devant.
  const EtatLocal e = etat(m, {installer("Brisel.exe", "jeu"), installer("c.pak", "xx"),
                               installer("b.pak", "xx"), installer("a.pak", "xx")});
  auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], reprendre("a.pak", dossier_ / "a.pak"));
  EXPECT_TRUE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.etats_lus, 2u);

  // Le même chemin ne convient plus : les autres dans l'ordre de l'état.
  fs::remove(dossier_ / "a.pak");
  plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], reprendre("a.pak", dossier_ / "c.pak"));
  EXPECT_FALSE(plan.deja_a_jour);
  fs::remove(dossier_ / "c.pak");
  plan = calculer(m, e);
  EXPECT_EQ(plan.actions[1], reprendre("a.pak", dossier_ / "b.pak"));
}

// Les empreintes se calculent par vagues sur plusieurs fils : un candidat qui échoue à la
// première vague fait lire le suivant à la seconde, un chemin demandé par deux fichiers n'est
// lu qu'une fois, et les décisions et les compteurs sont ceux d'un examen un à un.
TEST_F(Plan, EmpreintesParVaguesCommeUnAUn) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("a.pak", "xx"),
                                 fichier("b.pak", "yy"), fichier("d.pak", "yy")});
  FichierInstalle a = installer("a.pak", "xx");
  const EtatLocal e = etat(
      m, {installer("Brisel.exe", "jeu"), a, installer("c.pak", "xx"), installer("b.pak", "yy")});
  // a.pak a changé de contenu (même taille) ; c.pak et b.pak seulement de date.
  std::ofstream(dossier_ / "a.pak", std::ios::binary | std::ios::trunc) << "zz";
  for (const char* chemin : {"a.pak", "c.pak", "b.pak"})
    vieillir(chemin);
  const auto plan = calculer(m, e);
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       reprendre("a.pak", dossier_ / "c.pak"),
                                       reprendre("b.pak", dossier_ / "b.pak"),
                                       reprendre("d.pak", dossier_ / "b.pak")}));
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.empreintes_calculees, 3u);  // a.pak, b.pak, puis c.pak
  EXPECT_EQ(compteurs_.etats_lus, 5u);  // Brisel.exe, a.pak, c.pak, b.pak, b.pak pour d.pak
}

// Un manifeste qui passe d'un dossier à l'autre à chaque fichier, bien plus de dossiers que le
// plan n'en garde ouverts : chacun n'est ouvert qu'une fois, comme le ferait find, et le plan
// est celui d'un manifeste rangé.
TEST_F(Plan, ManifesteEntrelaceChaqueDossierOuvertUneFois) {
  const std::size_t dossiers = 2 * plateforme::DossierOuvert::sous_dossiers_ouverts_max;
  std::vector<FichierDuManifeste> fichiers{fichier("Brisel.exe", "jeu")};
  std::vector<FichierInstalle> installes{installer("Brisel.exe", "jeu")};
  for (std::size_t i = 0; i < 3 * dossiers; ++i) {
    const std::string chemin = "d" + std::to_string(i % dossiers) + "/f" + std::to_string(i);
    const std::string contenu = "contenu " + std::to_string(i);
    fichiers.push_back(fichier(chemin, contenu));
    installes.push_back(installer(chemin, contenu));
  }
  const Manifeste m = manifeste(fichiers);
  const auto plan = calculer(m, etat(m, installes));
  EXPECT_TRUE(plan.deja_a_jour);
  ASSERT_EQ(plan.actions.size(), fichiers.size());
  for (std::size_t i = 0; i < fichiers.size(); ++i)
    EXPECT_EQ(plan.actions[i], reprendre(fichiers[i].chemin, dossier_ / fichiers[i].chemin));
  EXPECT_EQ(compteurs_.etats_lus, fichiers.size());
  EXPECT_EQ(compteurs_.empreintes_calculees, 0u);
#ifdef _WIN32
  // Windows résout chaque chemin en entier : aucun sous-dossier n'y est tenu ouvert.
  EXPECT_EQ(compteurs_.sous_dossiers_ouverts, 0u);
#else
  EXPECT_EQ(compteurs_.sous_dossiers_ouverts, dossiers);
#endif
}

// Les états se lisent par vagues, groupés par dossier : dans un manifeste entrelacé, chaque
// sorte d'entrée garde sa décision, l'ordre des actions est celui du manifeste, et chaque
// candidat n'est regardé et lu qu'autant qu'un examen un à un le ferait.
TEST_F(Plan, ManifesteEntrelaceMemesDecisionsQuUnAUn) {
  enum class Sort { intacte, datee, alteree, absente, dossier, lien, ailleurs, hors_du_jeu };
  struct Cas {
    std::string nom;
    Sort sort = Sort::intacte;
    bool copie_intacte = false;  // un autre fichier installé au même contenu, plus loin dans l'état
    bool reprise = true;         // sinon téléchargée
    std::size_t etats = 1;
    std::size_t empreintes = 0;
  };
  const std::vector<Cas> cas = {
      {.nom = "intacte"},
      {.nom = "datee", .sort = Sort::datee, .empreintes = 1},
      {.nom = "alteree", .sort = Sort::alteree, .reprise = false, .empreintes = 1},
      {.nom = "alteree-copie",
       .sort = Sort::alteree,
       .copie_intacte = true,
       .etats = 2,
       .empreintes = 1},
      {.nom = "absente", .sort = Sort::absente, .reprise = false},
      {.nom = "absente-copie", .sort = Sort::absente, .copie_intacte = true, .etats = 2},
      {.nom = "dossier", .sort = Sort::dossier, .reprise = false},
      {.nom = "lien", .sort = Sort::lien, .reprise = false},
      {.nom = "ailleurs", .sort = Sort::ailleurs},
      {.nom = "hors-du-jeu", .sort = Sort::hors_du_jeu, .reprise = false, .etats = 0},
  };
  constexpr std::size_t dossiers = 4;
  std::vector<FichierDuManifeste> fichiers{fichier("Brisel.exe", "jeu")};
  std::vector<FichierInstalle> installes{installer("Brisel.exe", "jeu")};
  std::vector<FichierInstalle> copies;
  std::vector<ActionDuPlan> attendues{reprendre("Brisel.exe", dossier_ / "Brisel.exe")};
  std::size_t etats = 1;
  std::size_t empreintes = 0;
  std::string sans_lien;
  for (std::size_t k = 0; k < cas.size(); ++k) {
    const Cas& c = cas[k];
    // Le cas k dans le dossier k modulo 4, suivi d'un fichier intact du dossier suivant.
    const std::string chemin = "d" + std::to_string(k % dossiers) + "/" + c.nom;
    const std::string contenu = "contenu de " + c.nom;
    fichiers.push_back(fichier(chemin, contenu));
    std::string source = chemin;
    if (c.sort == Sort::ailleurs) {
      source = "d" + std::to_string((k + 1) % dossiers) + "/ancien-" + c.nom;
      installes.push_back(installer(source, contenu));
    } else if (c.sort == Sort::hors_du_jeu) {
      std::ofstream(racine_ / c.nom, std::ios::binary) << contenu;
      installes.push_back(entree("../" + c.nom, racine_ / c.nom, contenu));
    } else {
      installes.push_back(installer(chemin, contenu));
    }
    const fs::path p = dossier_ / chemin;
    switch (c.sort) {
      case Sort::datee:
        vieillir(chemin);
        break;
      case Sort::alteree:
        std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(contenu.size(), '?');
        vieillir(chemin);
        break;
      case Sort::absente:
        fs::remove(p);
        break;
      case Sort::dossier:
        fs::remove(p);
        fs::create_directory(p);
        break;
      case Sort::lien:
        fs::remove(p);
        std::ofstream(racine_ / "dehors", std::ios::binary) << contenu;
        sans_lien = essai::poser_un_lien(racine_ / "dehors", p);
        break;
      default:
        break;
    }
    std::string repris_de = source;
    if (c.copie_intacte) {
      repris_de = "d" + std::to_string((k + 2) % dossiers) + "/copie-" + c.nom;
      copies.push_back(installer(repris_de, contenu));
    }
    attendues.push_back(c.reprise ? reprendre(chemin, dossier_ / repris_de) : telecharger(chemin));
    etats += c.etats;
    empreintes += c.empreintes;
    const std::string voisin = "d" + std::to_string((k + 1) % dossiers) + "/voisin-" + c.nom;
    fichiers.push_back(fichier(voisin, "voisin " + c.nom));
    installes.push_back(installer(voisin, "voisin " + c.nom));
    attendues.push_back(reprendre(voisin, dossier_ / voisin));
    ++etats;
  }
  installes.insert(installes.end(), copies.begin(), copies.end());
  const Manifeste m = manifeste(fichiers);
  const auto plan = calculer(m, etat(m, installes));
  ASSERT_EQ(plan.actions.size(), attendues.size());
  for (std::size_t i = 0; i < attendues.size(); ++i) {
    SCOPED_TRACE(fichiers[i].chemin);
    EXPECT_EQ(plan.actions[i], attendues[i]);
  }
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.etats_lus, etats);
  EXPECT_EQ(compteurs_.empreintes_calculees, empreintes);
  if (!sans_lien.empty())
    GTEST_SKIP() << "cas du lien sauté, le système ne pose pas de jonction (" << sans_lien << ")";
}

// Une revérification entière, toutes les dates changées : chaque fichier lu une fois, quelle
// que soit sa taille, et repris à sa place ; un fichier corrompu est à télécharger.
TEST_F(Plan, ReverificationEntiereSurTousLesCoeurs) {
  std::vector<FichierDuManifeste> fichiers{fichier("Brisel.exe", "jeu")};
  std::vector<FichierInstalle> installes{installer("Brisel.exe", "jeu")};
  for (int i = 0; i < 40; ++i) {
    const std::string chemin = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".pak";
    const std::string contenu(static_cast<std::size_t>(i) * 7919, static_cast<char>('a' + i % 26));
    fichiers.push_back(fichier(chemin, contenu));
    installes.push_back(installer(chemin, contenu));
    vieillir(chemin);
  }
  const Manifeste m = manifeste(fichiers);
  std::ofstream(dossier_ / "d1/f7.pak", std::ios::binary | std::ios::trunc)
      << std::string(7 * 7919, '?');
  vieillir("d1/f7.pak");
  const auto plan = calculer(m, etat(m, installes));
  EXPECT_EQ(compteurs_.empreintes_calculees, 40u);
  EXPECT_EQ(plan.octets_a_telecharger, 7u * 7919);
  for (std::size_t i = 1; i < fichiers.size(); ++i) {
    SCOPED_TRACE(fichiers[i].chemin);
    const ActionDuPlan attendue =
        fichiers[i].chemin == "d1/f7.pak"
            ? telecharger("d1/f7.pak")
            : reprendre(fichiers[i].chemin, dossier_ / fichiers[i].chemin);
    EXPECT_EQ(plan.actions[i], attendue);
  }
}

TEST_F(Plan, TailleDeLEtatDifferenteCandidatEcarte) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("a.pak", "aaaa")});
  FichierInstalle a = installer("a.pak", "aaaa");
  a.taille = 5;  // l'état ne correspond pas au manifeste : pas même un candidat
  const auto plan = calculer(m, etat(m, {installer("Brisel.exe", "jeu"), a}));
  EXPECT_EQ(plan.actions[1], telecharger("a.pak"));
  EXPECT_EQ(compteurs_.etats_lus, 1u);
}

TEST_F(Plan, VersionOuExecutableDifferentsRienATelechargerMaisDisponible) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("Autre.exe", "autre")});
  const EtatLocal exact =
      etat(m, {installer("Brisel.exe", "jeu"), installer("Autre.exe", "autre")});
  EXPECT_TRUE(calculer(m, exact).deja_a_jour);

  EtatLocal version = exact;
  version.version = "0.4.1-1000.gabcdef0";
  EtatLocal executable = exact;
  executable.executable = "Autre.exe";
  for (const EtatLocal& e : {version, executable}) {
    const auto plan = calculer(m, e);
    EXPECT_FALSE(plan.deja_a_jour);
    EXPECT_EQ(plan.octets_a_telecharger, 0u);
    EXPECT_EQ(plan.actions[0], reprendre("Brisel.exe", dossier_ / "Brisel.exe"));
  }
}

// Une entrée dont le chemin a changé de nature n'est pas reprise, même avec une date qui
// correspondrait : taille changée, dossier, lien vers un fichier au bon contenu, absence.
TEST_F(Plan, EntreesRemplaceesNonReprises) {
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("taille.pak", "aaaa"),
                                 fichier("dossier.pak", "bbbb"), fichier("lien.pak", "cccc"),
                                 fichier("absent.pak", "dddd")});
  std::vector<FichierInstalle> entrees = {
      installer("Brisel.exe", "jeu"), installer("taille.pak", "aaaa"),
      installer("dossier.pak", "bbbb"), installer("lien.pak", "cccc"),
      installer("absent.pak", "dddd")};
  std::ofstream(dossier_ / "taille.pak", std::ios::binary | std::ios::app) << "a";
  fs::remove(dossier_ / "dossier.pak");
  fs::create_directory(dossier_ / "dossier.pak");
  fs::remove(dossier_ / "lien.pak");
  std::ofstream(racine_ / "dehors.pak", std::ios::binary) << "cccc";
  // Sans lien posé, le nom reste un dossier vide : à télécharger aussi, le cas est dit sauté.
  const std::string sans_lien = essai::poser_un_lien(racine_ / "dehors.pak", dossier_ / "lien.pak");
  fs::remove(dossier_ / "absent.pak");

  const auto plan = calculer(m, etat(m, entrees));
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       telecharger("taille.pak"), telecharger("dossier.pak"),
                                       telecharger("lien.pak"), telecharger("absent.pak")}));
  EXPECT_EQ(plan.octets_a_telecharger, 16u);
  EXPECT_FALSE(plan.deja_a_jour);
  EXPECT_EQ(compteurs_.empreintes_calculees, 0u);
  if (!sans_lien.empty())
    GTEST_SKIP() << "cas du lien sauté, le système ne pose pas de jonction (" << sans_lien << ")";
}

// Des chemins d'état qui sortiraient du dossier, ou que Windows lirait autrement, ne sont
// jamais consultés, même quand un fichier au bon contenu et à la bonne date s'y trouve.
TEST_F(Plan, CheminsDEtatRefusesJamaisUtilises) {
  std::ofstream(racine_ / "x", std::ios::binary) << "xxxx";
  FichierInstalle dehors = entree("../x", racine_ / "x", "xxxx");
  FichierInstalle contre_oblique = installer("a\\b", "yyyy");  // un nom permis sous Linux
  FichierInstalle absolu = entree((racine_ / "x").string(), racine_ / "x", "xxxx");
  const Manifeste m =
      manifeste({fichier("Brisel.exe", "jeu"), fichier("x", "xxxx"), fichier("a/b", "yyyy")});
  const auto plan =
      calculer(m, etat(m, {installer("Brisel.exe", "jeu"), dehors, contre_oblique, absolu}));
  EXPECT_EQ(plan.actions, (std::vector{reprendre("Brisel.exe", dossier_ / "Brisel.exe"),
                                       telecharger("x"), telecharger("a/b")}));
  EXPECT_EQ(compteurs_.etats_lus, 1u);
}

// Un tube nommé à la place d'un fichier : jamais ouvert (l'ouverture attendrait un écrivain).
TEST_F(Plan, UnTubeNommeNEstPasLu) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows ne pose pas de tube nommé dans un dossier (les siens vivent sous "
                  "\\\\.\\pipe\\) : pas de mkfifo";
#else
  const Manifeste m = manifeste({fichier("Brisel.exe", "jeu"), fichier("tube", "")});
  FichierInstalle tube{"tube", 0, sha256(""), 1};
  ASSERT_EQ(mkfifo((dossier_ / "tube").c_str(), 0600), 0);
  auto calcul = std::async(std::launch::async, [&] {
    return calculer(m, etat(m, {installer("Brisel.exe", "jeu"), tube}));
  });
  if (calcul.wait_for(10s) != std::future_status::ready) {
    // Libère le lecteur bloqué avant d'échouer.
    const int fd = open((dossier_ / "tube").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      close(fd);
    FAIL() << "le plan a attendu sur le tube nommé";
  }
  EXPECT_EQ(calcul.get().actions[1], telecharger("tube"));
#endif
}

}  // namespace
}  // namespace brisel
