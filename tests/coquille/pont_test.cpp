// Le pont de la coquille, commun à tous les moteurs, sur un moteur d'essai qui note ce qu'on
// lui demande : refus du pont, opérations de la fenêtre, ouvreur, choix de dossier, livraison
// des événements par la file du fil principal, garde de la navigation, chute de la page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commandes/identite.hpp"
#include "coquille/coquille.hpp"
#include "coquille/protocole.hpp"

namespace brisel::coquille {
namespace {

// Drives the shell's bridge without a web view: MoteurDEssai implements the engine hooks by
// recording calls, and the tests play the part of the page, the main loop and the folder dialog. A
// message enters through recevoir with the address of its document, and the reply comes back as a
// JSON envelope, at once or when the dialog ends. Work meant for the main thread waits in a queue
// until a test calls vider_la_file, since no loop runs here. The remaining tests cover navigation
// and the fall of the page.
constexpr const char* page = "brisel://app/index.html";

// Les fils des commandes asynchrones des essais du pont.
ReserveDeFils reserve_des_essais;

// The using declarations make the base class's entry points callable from the tests, while the
// hooks stay private and are reached only through the base. Nothing happens by itself: a test must
// empty the queue, end the dialog and report a loaded page.
class MoteurDEssai final : public Coquille {
 public:
  explicit MoteurDEssai(Observateur observateur = {})
      : Coquille(Configuration::de_construction(), reserve_des_essais.executeur(),
                 std::move(observateur)) {}

  using Coquille::accepter_la_navigation;
  using Coquille::noter_la_chute_de_la_page;
  using Coquille::noter_la_page_chargee;
  using Coquille::recevoir;
  using Coquille::signaler_redimensionnement;
  using Coquille::vider_la_file;

  // Envoie un message comme le script injecté et rend l'enveloppe reçue, s'il y en a une.
  std::optional<Json> envoyer(std::optional<std::string_view> texte,
                              std::string_view adresse = page) {
    // The reply is captured by reference to this local, so envoyer suits only messages answered
    // before recevoir returns. An accepted folder choice answers later, and its tests call
    // recevoir directly with an optional that lives long enough.
    std::optional<Json> recue;
    recevoir(adresse, texte, [&recue](const std::string& enveloppe) {
      EXPECT_FALSE(recue.has_value()) << "deux réponses à un seul message";
      // An unreadable envelope becomes a text value, so the comparison in the test fails and shows
      // what was received.
      recue = json::lire(enveloppe).value_or(Json("enveloppe illisible : " + enveloppe));
    });
    return recue;
  }

  std::vector<std::string> actions;
  std::vector<std::string> scripts;
  // Atomic because a wake-up can come from the thread that emits an event, not only from the one
  // running the test.
  std::atomic<int> reveils{0};
  // Set by the test alone: agrandir and restaurer record their call without changing it, so each
  // case chooses the state the bridge will read.
  bool agrandie = false;
  std::string titre_du_dialogue;
  std::filesystem::path depart_du_dialogue;
  // The completion of the open dialog. Calling it stands for the user choosing, cancelling or
  // hitting an error.
  std::function<void(ChoixDeDossier)> dialogue;
  // Holds success by default; a test assigns an error to make the next openings fail.
  std::expected<void, std::string> ouverture;

 private:
  void executer_impl() override { actions.emplace_back("executer"); }
  void reveiller_impl() override { ++reveils; }
  void executer_script_impl(const std::string& script) override { scripts.push_back(script); }
  // Only notes the request. The page counts as loaded when the test calls noter_la_page_chargee.
  void charger_la_page_impl() override { actions.emplace_back("charger"); }
  void minimiser_impl() override { actions.emplace_back("minimiser"); }
  void agrandir_impl() override { actions.emplace_back("agrandir"); }
  void restaurer_impl() override { actions.emplace_back("restaurer"); }
  bool est_agrandie_impl() const override { return agrandie; }
  void fermer_impl() override { actions.emplace_back("fermer"); }
  void commencer_deplacement_impl() override { actions.emplace_back("deplacer"); }
  void choisir_dossier_impl(const std::string& titre, const std::filesystem::path& depart,
                            std::function<void(ChoixDeDossier)> fini) override {
    actions.emplace_back("dialogue");
    titre_du_dialogue = titre;
    depart_du_dialogue = depart;
    // Kept without being called, so the request stays pending after recevoir returns, as with a
    // real dialog.
    dialogue = std::move(fini);
  }
  std::expected<void, std::string> ouvrir_adresse_impl(const std::string& adresse) override {
    // Noted before the outcome is returned, so a failed opening leaves a trace too.
    actions.push_back("ouvrir " + adresse);
    return ouverture;
  }
};

Json resultat(Json valeur) {
  return {{"genre", "resultat"}, {"valeur", std::move(valeur)}};
}
// An erreur answers a request the bridge understood but could not complete, such as a browser that
// fails to open; a refus, below, turns the message away before any hook is called.
Json erreur(std::string texte) {
  return {{"genre", "erreur"}, {"valeur", std::move(texte)}};
}
Json refuse(std::string texte) {
  return {{"genre", "refus"}, {"valeur", std::move(texte)}};
}
std::string shell(std::string_view operation, const Json& arguments = nullptr) {
  Json message{{"genre", "shell"}, {"nom", operation}};
  // Null leaves the key out altogether, which differs from Json::object(): the latter sends an
  // empty object, used to reach the check for a missing argument.
  if (!arguments.is_null())
    message["arguments"] = arguments;
  return json::ecrire_compact(message);
}

// Ce que le pont refuse lui-même, sans rien demander au moteur.
TEST(Pont, RefusDuPont) {
  struct Cas {
    const char* quoi;
    std::string adresse;
    std::optional<std::string> texte;
    std::string refus;
  };
  const std::string ouvrir = "ouvrir_adresse";
  // Each row breaks one thing only. The two foreign documents send a valid version request, so the
  // address alone can explain the refusal; the later rows use the right page and fail on the text,
  // the name or the arguments.
  const Cas cas[] = {
      {.quoi = "document d'une autre origine",
       .adresse = "https://example.invalid/",
       .texte = shell("version"),
       .refus = "appel refusé : la page n'est pas celle du launcher"},
      {.quoi = "document inconnu",
       .adresse = "",
       .texte = shell("version"),
       .refus = "appel refusé : la page n'est pas celle du launcher"},
      {.quoi = "message qui n'est pas un texte",
       .adresse = page,
       .texte = std::nullopt,
       .refus = "message du pont illisible"},
      {.quoi = "texte qui n'est pas du JSON",
       .adresse = page,
       .texte = "pas du json",
       .refus = "message du pont illisible"},
      {.quoi = "sans nom",
       .adresse = page,
       .texte = R"({"genre":"commande"})",
       .refus = "message du pont illisible"},
      {.quoi = "genre qui n'est pas un texte",
       .adresse = page,
       .texte = R"({"genre":1,"nom":"x"})",
       .refus = "message du pont illisible"},
      {.quoi = "genre inconnu",
       .adresse = page,
       .texte = R"({"genre":"autre","nom":"x"})",
       .refus = "message du pont illisible"},
      {.quoi = "nom d'opération qui n'est pas un texte",
       .adresse = page,
       .texte = R"({"genre":"shell","nom":42})",
       .refus = "le nom de l'opération doit être un texte, pas " + json::nom_du_type(Json(42))},
      {.quoi = "nom de commande nul",
       .adresse = page,
       .texte = R"({"genre":"commande","nom":null})",
       .refus = "le nom de la commande doit être un texte, pas " + json::nom_du_type(Json())},
      {.quoi = "opération non permise",
       .adresse = page,
       .texte = shell("creer_fenetre", Json::object()),
       .refus = "opération non permise à la page : « creer_fenetre »"},
      {.quoi = "commande inconnue",
       .adresse = page,
       .texte = R"({"genre":"commande","nom":"commande_inconnue"})",
       .refus = "commande inconnue : « commande_inconnue »"},
      {.quoi = "argument manquant",
       .adresse = page,
       .texte = shell(ouvrir, Json::object()),
       .refus = "argument « adresse » manquant pour l'opération « ouvrir_adresse »"},
      {.quoi = "arguments qui ne sont pas un objet",
       .adresse = page,
       .texte = shell(ouvrir, 7),
       .refus = "les arguments de l'opération « ouvrir_adresse » doivent former un objet, pas " +
                json::nom_du_type(Json(7))},
      {.quoi = "adresse de fichier",
       .adresse = page,
       .texte = shell(ouvrir, {{"adresse", "file:///etc/passwd"}}),
       .refus = "adresse refusée : seules les adresses http et https s'ouvrent"},
      {.quoi = "titre manquant",
       .adresse = page,
       .texte = shell("choisir_dossier", Json::object()),
       .refus = "argument « titre » manquant pour l'opération « choisir_dossier »"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    MoteurDEssai moteur;
    // An empty optional stands for a message that is not text, distinct from an unreadable text.
    // The view points into the table, which outlives the call.
    std::optional<std::string_view> texte;
    if (c.texte)
      texte = *c.texte;
    EXPECT_EQ(moteur.envoyer(texte, c.adresse), refuse(c.refus));
    // The wording alone would not prove it: this shows that no recorded hook ran before the
    // refusal.
    EXPECT_TRUE(moteur.actions.empty());
  }
}

// Chaque opération de la fenêtre passe au crochet du moteur et répond.
TEST(Pont, OperationsDeLaFenetre) {
  struct Cas {
    const char* operation;
    bool agrandie;
    std::vector<std::string> actions;
    Json valeur;
  };
  // Questions such as est_agrandie and version expect no recorded action, only a value. The toggle
  // appears twice because the bridge picks agrandir or restaurer from the current state.
  const Cas cas[] = {
      {.operation = "minimiser", .agrandie = false, .actions = {"minimiser"}, .valeur = nullptr},
      {.operation = "basculer_agrandissement",
       .agrandie = false,
       .actions = {"agrandir"},
       .valeur = nullptr},
      {.operation = "basculer_agrandissement",
       .agrandie = true,
       .actions = {"restaurer"},
       .valeur = nullptr},
      {.operation = "commencer_deplacement",
       .agrandie = false,
       .actions = {"deplacer"},
       .valeur = nullptr},
      {.operation = "est_agrandie", .agrandie = true, .actions = {}, .valeur = true},
      {.operation = "est_agrandie", .agrandie = false, .actions = {}, .valeur = false},
      {.operation = "version", .agrandie = false, .actions = {}, .valeur = identite::version},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.operation);
    std::vector<std::pair<std::string, std::string>> vus;
    // The observer receives views, so they are copied into strings before being kept. It must see
    // exactly one pair per message, such as shell and minimiser.
    MoteurDEssai moteur(
        [&vus](std::string_view genre, std::string_view nom) { vus.emplace_back(genre, nom); });
    moteur.agrandie = c.agrandie;
    EXPECT_EQ(moteur.envoyer(shell(c.operation)), resultat(c.valeur));
    EXPECT_EQ(moteur.actions, c.actions);
    EXPECT_EQ(vus, (std::vector<std::pair<std::string, std::string>>{{"shell", c.operation}}));
  }
}

// La fenêtre ne se ferme qu'après la réponse, au passage suivant de la boucle.
TEST(Pont, FermerApresLaReponse) {
  MoteurDEssai moteur;
  EXPECT_EQ(moteur.envoyer(shell("fermer")), resultat(nullptr));
  // The reply has already arrived while the closing is still queued, with one wake-up requested.
  // Closing straight away could destroy the page before it got its answer.
  EXPECT_TRUE(moteur.actions.empty());
  EXPECT_EQ(moteur.reveils.load(), 1);
  moteur.vider_la_file();
  EXPECT_EQ(moteur.actions, std::vector<std::string>{"fermer"});
}

TEST(Pont, OuvreurRemetLAdresseOuDitPourquoi) {
  MoteurDEssai moteur;
  const std::string adresse = "https://brisel.fr/guide?page=1";
  EXPECT_EQ(moteur.envoyer(shell("ouvrir_adresse", {{"adresse", adresse}})), resultat(nullptr));
  moteur.ouverture = std::unexpected("aucun navigateur");
  EXPECT_EQ(moteur.envoyer(shell("ouvrir_adresse", {{"adresse", adresse}})),
            erreur("impossible d'ouvrir l'adresse : aucun navigateur"));
  // Two entries: the second attempt reached the engine as well, and its failure came back as an
  // erreur rather than a refus.
  EXPECT_EQ(moteur.actions, (std::vector<std::string>{"ouvrir " + adresse, "ouvrir " + adresse}));
}

// Un texte coupé au premier caractère nul par l'API du moteur serait une autre adresse, un
// autre titre : il est refusé avant d'y arriver, et rien n'est ouvert.
TEST(Pont, UnCaractereNulEstRefuseAvantLeMoteur) {
  struct Cas {
    const char* operation;
    const char* cle;
    std::string texte;
  };
  // The explicit lengths, in bytes, keep what follows the null character; built from the literal
  // alone, the string would stop there. The first is 18 bytes, the null, then 18 more: 37. In the
  // second, the accented letter takes two bytes in UTF-8, hence 23.
  const Cas cas[] = {
      {.operation = "ouvrir_adresse",
       .cle = "adresse",
       .texte = std::string("https://brisel.fr/\0@ailleurs.example/", 37)},
      {.operation = "choisir_dossier",
       .cle = "titre",
       .texte = std::string("Où installer\0 ailleurs", 23)},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.operation);
    // Guards the test data itself: with a length too short, the null character would be gone and
    // the case would test nothing.
    ASSERT_NE(c.texte.find('\0'), std::string::npos);
    MoteurDEssai moteur;
    // Le texte arrive de la page en JSON, le caractère nul écrit \u0000.
    EXPECT_EQ(moteur.envoyer(shell(c.operation, {{c.cle, c.texte}})),
              refuse(std::string("argument « ") + c.cle + " » de l'opération « " + c.operation +
                     " » refusé : il contient un caractère nul"));
    EXPECT_TRUE(moteur.actions.empty());
    EXPECT_TRUE(moteur.titre_du_dialogue.empty());
  }
}

// Un seul dialogue à la fois ; sa fin répond à la page et en permet un autre.
TEST(Pont, ChoixDeDossier) {
  MoteurDEssai moteur;
  std::optional<Json> premier;
  // Sent through recevoir because the answer arrives only when the dialog ends, further down.
  moteur.recevoir(page, shell("choisir_dossier", {{"titre", "Où installer le jeu ?"}}),
                  [&premier](const std::string& e) { premier = json::lire(e).value_or(Json()); });
  EXPECT_FALSE(premier.has_value());
  EXPECT_EQ(moteur.titre_du_dialogue, "Où installer le jeu ?");
  // The second request is answered at once with an error, and neither replaces the first dialog
  // nor drops its pending reply.
  EXPECT_EQ(moteur.envoyer(shell("choisir_dossier", {{"titre", "Un second choix"}})),
            erreur("un choix de dossier est déjà ouvert"));
  EXPECT_EQ(moteur.actions, std::vector<std::string>{"dialogue"});

  struct Cas {
    const char* quoi;
    ChoixDeDossier choix;
    Json reponse;
  };
  // The three endings of a dialog: a path gives a text, an empty optional gives a null result, and
  // an error becomes an erreur envelope. Cancelling is therefore not a failure for the page.
  const Cas cas[] = {
      {.quoi = "dossier choisi",
       .choix = std::optional<std::string>("/home/joueur/Jeux"),
       .reponse = resultat("/home/joueur/Jeux")},
      {.quoi = "choix annulé", .choix = std::optional<std::string>(), .reponse = resultat(nullptr)},
      {.quoi = "chemin illisible",
       .choix = std::unexpected("le dossier choisi n'a pas de chemin local lisible"),
       .reponse = erreur("le dossier choisi n'a pas de chemin local lisible")},
  };
  moteur.dialogue(cas[0].choix);
  EXPECT_EQ(premier, cas[0].reponse);
  // The same engine is reused on purpose: each request can open a dialog only if the previous
  // ending released the place.
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.quoi);
    std::optional<Json> recue;
    moteur.recevoir(page, shell("choisir_dossier", {{"titre", "Encore"}}),
                    [&recue](const std::string& e) { recue = json::lire(e).value_or(Json()); });
    ASSERT_FALSE(recue.has_value());
    moteur.dialogue(c.choix);
    EXPECT_EQ(recue, c.reponse);
  }
}

// Le dialogue s'ouvre au dossier proposé par la page, ou à son plus proche parent qui existe ;
// sans dossier, vide ou relatif, au dossier personnel (départ vide) ; un dossier qui n'est
// pas un texte est refusé avant le moteur.
TEST(Pont, DossierDeDepartDuChoix) {
  // The process number keeps simultaneous runs from sharing the directory.
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("pont-depart-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp / "Jeux");
  // Only Jeux exists on disk. Jeux/Brisel/jeu therefore climbs two levels to Jeux, and Jeux/..
  // must come out as the parent itself, since path equality compares the written form and not the
  // place on disk.
  const struct {
    const char* quoi;
    Json arguments;
    std::filesystem::path depart;
  } cas[] = {
      {.quoi = "sans dossier", .arguments = {{"titre", "t"}}, .depart = {}},
      {.quoi = "dossier nul", .arguments = {{"titre", "t"}, {"dossier", nullptr}}, .depart = {}},
      {.quoi = "dossier vide", .arguments = {{"titre", "t"}, {"dossier", ""}}, .depart = {}},
      {.quoi = "dossier relatif",
       .arguments = {{"titre", "t"}, {"dossier", "Jeux/Brisel"}},
       .depart = {}},
      {.quoi = "dossier existant",
       .arguments = {{"titre", "t"}, {"dossier", (tmp / "Jeux").string()}},
       .depart = tmp / "Jeux"},
      {.quoi = "pas encore créé",
       .arguments = {{"titre", "t"}, {"dossier", (tmp / "Jeux/Brisel/jeu").string()}},
       .depart = tmp / "Jeux"},
      {.quoi = "chemin normalisé",
       .arguments = {{"titre", "t"}, {"dossier", (tmp / "Jeux/..").string()}},
       .depart = tmp},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.quoi);
    MoteurDEssai moteur;
    moteur.recevoir(page, shell("choisir_dossier", c.arguments), [](const std::string&) {});
    // Needed before comparing the start: an empty path is also the field's initial value, so
    // without this check a dialog that never opened would pass the first rows.
    ASSERT_EQ(moteur.actions, std::vector<std::string>{"dialogue"});
    EXPECT_EQ(moteur.depart_du_dialogue, c.depart);
    moteur.dialogue(std::optional<std::string>());
  }
  MoteurDEssai moteur;
  // A number is refused immediately, so envoyer is enough here, and no dialog is left to end.
  const auto reponse = moteur.envoyer(shell("choisir_dossier", {{"titre", "t"}, {"dossier", 3}}));
  ASSERT_TRUE(reponse.has_value());
  EXPECT_EQ((*reponse)["genre"], "refus") << reponse->dump();
  EXPECT_TRUE(moteur.actions.empty());
  std::filesystem::remove_all(tmp);
}

// Les événements émis d'autres fils passent par la file : un seul réveil, livrés dans l'ordre
// des envois, sur le fil qui vide la file.
TEST(Pont, EvenementsParLaFileDuFilPrincipal) {
  MoteurDEssai moteur;
  const Json premier{{"pourcentage", 10}};
  const Json second{{"pourcentage", 20}};
  // Joining at once puts both events in the queue before the checks, and makes the order of the
  // two sends certain.
  std::thread([&] {
    moteur.canal().emettre("mise-a-jour-progression", premier);
    moteur.canal().emettre("mise-a-jour-progression", second);
  }).join();
  EXPECT_TRUE(moteur.scripts.empty());
  // Two events, one wake-up: the second found the queue already waiting to be emptied.
  EXPECT_EQ(moteur.reveils.load(), 1);
  moteur.vider_la_file();
  EXPECT_EQ(moteur.scripts,
            (std::vector<std::string>{script_de_livraison("mise-a-jour-progression", premier),
                                      script_de_livraison("mise-a-jour-progression", second)}));
  // La file vidée, un nouvel envoi réveille de nouveau.
  moteur.boucle().poster([] {});
  EXPECT_EQ(moteur.reveils.load(), 2);
}

TEST(Pont, UnRedimensionnementParPasseDeLaBoucle) {
  MoteurDEssai moteur;
  // Three signals in one pass must produce a single event. Two flushes are needed because the
  // first runs the grouped signal, whose event joins the queue for the next pass.
  for (int i = 0; i < 3; ++i)
    moteur.signaler_redimensionnement();
  moteur.vider_la_file();  // le signal regroupé émet
  moteur.vider_la_file();  // l'émission livre
  EXPECT_EQ(moteur.scripts,
            std::vector<std::string>{script_de_livraison("fenetre-redimensionnee", nullptr)});
  // Grouping starts afresh once the signal has been handled: this one adds a second script instead
  // of being swallowed.
  moteur.signaler_redimensionnement();
  moteur.vider_la_file();
  moteur.vider_la_file();
  EXPECT_EQ(moteur.scripts.size(), 2u);
}

TEST(Pont, LivraisonDUnEvenement) {
  // The payload is encoded twice, as JSON and then as a string literal inside the script. The line
  // break thus becomes a backslash and n, and its backslash is doubled; the inner quotes are
  // escaped, the accented letters are not. The test before the call makes the script do nothing
  // while the page has not defined its receiver.
  EXPECT_EQ(script_de_livraison("mise-a-jour-progression", Json{{"texte", "« é »\n"}}),
            R"(window.__brisel_livrer__ && window.__brisel_livrer__("mise-a-jour-progression",)"
            R"("{\"texte\":\"« é »\\n\"}");)");
}

TEST(Pont, NavigationGardeeEtSignalee) {
  struct Cas {
    const char* adresse;
    bool nouvelle_fenetre;
    bool acceptee;
  };
  // The same page address is accepted in place but refused for a new window, and a query string
  // does not make it foreign. An empty address is refused too.
  const Cas cas[] = {
      {.adresse = "brisel://app/index.html", .nouvelle_fenetre = false, .acceptee = true},
      {.adresse = "brisel://app/index.html?page=compte",
       .nouvelle_fenetre = false,
       .acceptee = true},
      {.adresse = "https://example.invalid/ailleurs", .nouvelle_fenetre = false, .acceptee = false},
      {.adresse = "brisel://app/index.html", .nouvelle_fenetre = true, .acceptee = false},
      {.adresse = "", .nouvelle_fenetre = false, .acceptee = false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.adresse);
    std::vector<std::pair<std::string, std::string>> vus;
    MoteurDEssai moteur(
        [&vus](std::string_view genre, std::string_view nom) { vus.emplace_back(genre, nom); });
    EXPECT_EQ(moteur.accepter_la_navigation(c.adresse, c.nouvelle_fenetre), c.acceptee);
    // An accepted navigation stays silent; a refused one is reported once, with its address
    // unchanged.
    if (c.acceptee) {
      EXPECT_TRUE(vus.empty());
    } else {
      EXPECT_EQ(
          vus,
          (std::vector<std::pair<std::string, std::string>>{{"navigation-refusee", c.adresse}}));
    }
  }
}

// Après un chargement, la page tombée est rechargée ; sans chargement entre deux chutes, ou
// avant le premier, le démarrage échoue.
TEST(Pont, ChuteDeLaPage) {
  MoteurDEssai moteur;
  moteur.noter_la_page_chargee();
  moteur.noter_la_chute_de_la_page("arrêt inattendu");
  // The single entry comes from the fall: reporting a loaded page does not itself request a load.
  EXPECT_EQ(moteur.actions, std::vector<std::string>{"charger"});
}

// Toute la suite dans l'instruction qui meurt : sous Windows, le processus fils d'un essai de
// mort refait le corps de l'essai depuis le début, et sa sortie d'erreur en garde tout.
TEST(Pont, SecondeChuteSansPageChargeeFatale) {
  // The first fall uses up the earlier load and only announces a reload. No load is reported
  // before the second, so the process exits with the startup failure code. The pattern is anchored
  // at both ends, so the error output must hold these two messages, in this order, and nothing
  // else.
  EXPECT_EXIT(
      {
        MoteurDEssai moteur;
        moteur.noter_la_page_chargee();
        moteur.noter_la_chute_de_la_page("arrêt inattendu");
        moteur.noter_la_chute_de_la_page("mémoire épuisée");
      },
      testing::ExitedWithCode(code_d_echec_du_demarrage),
      "^coquille : le processus de la vue web s'est arrêté \\(arrêt inattendu\\), la page est "
      "rechargée\nle launcher n'a pas pu démarrer : le processus de la vue web s'est arrêté "
      "\\(mémoire épuisée\\)\n$");
}

}  // namespace
}  // namespace brisel::coquille
