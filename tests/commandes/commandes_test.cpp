// La surface de commandes sur un index d'essai : lecture des arguments, refus du pont,
// exécution synchrone ou sur un fil de travail, échecs de tâche changés en forme d'erreur.

#include "commandes/commandes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace brisel {
namespace {

using namespace std::chrono_literals;

// Une boucle principale d'essai : le fil du test la vide, avec une échéance.
class BoucleDEssai final : public BouclePrincipale {
 public:
  // Worker threads call this while the test thread waits. The lock covers only the push and is
  // released before the notification, so the woken thread does not run straight into a held mutex.
  void poster(std::function<void()> travail) override {
    {
      std::lock_guard verrou(m_verrou);
      m_file.push_back(std::move(travail));
    }
    m_reveil.notify_one();
  }
  // Fait tourner le travail posté jusqu'à ce que `condition` soit vraie, cinq secondes au plus.
  bool tourner_jusqu_a(const std::function<bool()>& condition) {
    // Fixed once, so the five seconds are not restarted by each task. The limit counts only while
    // the queue is empty: work already queued still runs after it.
    const auto limite = std::chrono::steady_clock::now() + 5s;
    std::unique_lock verrou(m_verrou);
    // The condition is evaluated with `m_verrou` held, so it must not call `poster`, which would
    // lock the same non-recursive mutex. It is tested before each task, so a condition that is
    // already true leaves the queued work untouched.
    while (!condition()) {
      if (!m_reveil.wait_until(verrou, limite, [this] { return !m_file.empty(); }))
        return false;
      auto travail = std::move(m_file.front());
      m_file.pop_front();
      // The task runs unlocked so that it, or a worker, can post more work without a deadlock. It
      // was moved out and popped beforehand, so the queue is consistent while others use it.
      verrou.unlock();
      travail();
      verrou.lock();
    }
    return true;
  }

 private:
  std::mutex m_verrou;
  std::condition_variable m_reveil;
  std::deque<std::function<void()>> m_file;
};

struct ArgumentsDEcho {
  std::string texte;
  // Being optional, it accepts a missing key or an explicit null, and both leave it empty. `texte`
  // has to be present and non-null.
  std::optional<std::string> peut_etre;
};
constexpr json::Champ arguments_d_echo[] = {
    json::champ::texte<&ArgumentsDEcho::texte>("texte"),
    json::champ::texte<&ArgumentsDEcho::peut_etre>("peut_etre"),
};
constexpr json::TableDeChamps table_d_echo{arguments_d_echo};

// Un argument que le domaine lit lui-même : un nombre pair, refusé avec l'hôte du contexte pour
// montrer que le lecteur le reçoit.
std::expected<std::uint32_t, std::string> nombre_pair(const Json& valeur,
                                                      const Contexte& contexte) {
  // Two refusals are possible: a value that is not a 32-bit unsigned integer keeps the error of
  // `en_u32`, and an odd one names the host, so 3 gives "impair pour h" under the test
  // configuration.
  auto lu = json::en_u32(valeur);
  if (!lu)
    return std::unexpected(lu.error());
  if (*lu % 2 != 0)
    return std::unexpected("impair pour " + contexte.configuration.hote);
  return *lu;
}
struct ArgumentsDePair {
  std::uint32_t nombre = 0;
};
constexpr json::Champ arguments_de_pair[] = {
    argument_lu<&ArgumentsDePair::nombre, &nombre_pair>("nombre"),
};
constexpr json::TableDeChamps table_de_pair{arguments_de_pair};

struct ArgumentsDeLent {
  std::string texte;
};
constexpr json::Champ arguments_de_lent[] = {
    json::champ::texte<&ArgumentsDeLent::texte>("texte"),
};
constexpr json::TableDeChamps table_de_lent{arguments_de_lent};

// Covers synchronous and asynchronous commands and the three error forms: message, count and
// never. The static local is built on first use and lives until the program ends, so it outlasts
// the surfaces built on it.
const std::vector<Commande>& index_d_essai() {
  static const std::vector<Commande> index = {
      commande_avec_arguments<ArgumentsDEcho>(
          {.nom = "echo", .execution = Execution::synchrone, .forme_erreur = FormeErreur::message},
          table_d_echo,
          [](const ArgumentsDEcho& a, const Contexte&) -> ResultatCommande {
            Json r = Json::object();
            r["texte"] = a.texte;
            // An absent value is written as null, so the key stays in the reply and a missing
            // argument gives the same text as a null one.
            r["peut_etre"] = a.peut_etre ? Json(*a.peut_etre) : Json();
            return r;
          }),
      commande_avec_arguments<ArgumentsDePair>(
          {.nom = "pair", .execution = Execution::synchrone, .forme_erreur = FormeErreur::message},
          table_de_pair,
          [](const ArgumentsDePair& a, const Contexte&) -> ResultatCommande {
            // Halving shows that the decoded number reached the command: 8 comes back as 4.
            return Json(a.nombre / 2);
          }),
      commande_avec_arguments<ArgumentsDeLent>(
          {.nom = "lent", .execution = Execution::asynchrone, .forme_erreur = FormeErreur::message},
          table_de_lent,
          [](const ArgumentsDeLent& a, const Contexte&) -> ResultatCommande {
            // The pause gives two successive calls time to overlap on the workers.
            std::this_thread::sleep_for(50ms);
            // The argument picks the outcome: "rate" fails, and other texts return a hash of the
            // running thread's id, which lets the tests tell where the task ran.
            if (a.texte == "rate")
              return std::unexpected(Json("raté : voilà pourquoi"));
            return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
          }),
      commande_sans_arguments(
          {.nom = "plante_message",
           .execution = Execution::asynchrone,
           .forme_erreur = FormeErreur::message},
          [](const Contexte&) -> ResultatCommande { throw std::runtime_error("panne"); }),
      commande_sans_arguments(
          {.nom = "plante_compte",
           .execution = Execution::asynchrone,
           .forme_erreur = FormeErreur::compte},
          [](const Contexte&) -> ResultatCommande { throw std::runtime_error("panne"); }),
      commande_sans_arguments(
          {.nom = "plante_jamais",
           .execution = Execution::asynchrone,
           .forme_erreur = FormeErreur::jamais,
           .repli = [](const Contexte&) { return Json("repli"); }},
          [](const Contexte&) -> ResultatCommande { throw std::runtime_error("panne"); }),
  };
  return index;
}

class Surface : public ::testing::Test {
 protected:
  // Turns the callback interface into a plain return value by draining the loop on the calling
  // thread until the reply arrives. `arguments` must be valid JSON, since `value()` throws on a
  // failed parse. If no reply comes in time, the expectation fails and a placeholder refusal is
  // returned, so the caller still has a value to compare.
  Reponse appeler(const std::string& nom, const std::string& arguments) {
    std::optional<Reponse> reponse;
    surface_.appeler(nom, json::lire(arguments).value(),
                     [&](Reponse r) { reponse = std::move(r); });
    EXPECT_TRUE(boucle_.tourner_jusqu_a([&] { return reponse.has_value(); })) << "pas de réponse";
    return reponse.value_or(Reponse{Reponse::Genre::refus, Json("aucune")});
  }

  BoucleDEssai boucle_;
  // Les commandes asynchrones sur de vrais fils, ceux de la réserve de l'essai.
  ReserveDeFils reserve_;
  // Members are built in declaration order, so the loop and the pool must stay above the surface
  // that uses them. Destruction runs in reverse and removes the surface first.
  SurfaceDeCommandes surface_{Contexte{Configuration{"h", ""}, nullptr, reserve_.executeur()},
                              boucle_, index_d_essai()};
};

TEST_F(Surface, ArgumentsLusOuRefuses) {
  struct Cas {
    std::string nom, arguments;
    Reponse::Genre genre;
    std::string attendu;  // la réponse compacte, ou un morceau du refus
  };
  // Among the rules pinned here: an unknown key such as `autre` is ignored, null is refused for
  // `texte` but accepted for `peut_etre`, and command names are case-sensitive, so `Echo` is
  // unknown.
  const Cas cas[] = {
      {.nom = "echo",
       .arguments = R"({"texte":"a"})",
       .genre = Reponse::Genre::resultat,
       .attendu = R"({"texte":"a","peut_etre":null})"},
      {.nom = "echo",
       .arguments = R"({"texte":"a","peut_etre":null,"autre":1})",
       .genre = Reponse::Genre::resultat,
       .attendu = R"({"texte":"a","peut_etre":null})"},
      {.nom = "echo",
       .arguments = R"({"texte":"a","peut_etre":"b"})",
       .genre = Reponse::Genre::resultat,
       .attendu = R"({"texte":"a","peut_etre":"b"})"},
      {.nom = "echo",
       .arguments = R"({})",
       .genre = Reponse::Genre::refus,
       .attendu = "« texte » manquant pour la commande « echo »"},
      {.nom = "echo",
       .arguments = R"({"texte":null})",
       .genre = Reponse::Genre::refus,
       .attendu = "« texte » de la commande « echo »"},
      {.nom = "echo",
       .arguments = R"({"texte":3})",
       .genre = Reponse::Genre::refus,
       .attendu = "texte attendu, trouvé un entier"},
      {.nom = "echo",
       .arguments = R"({"texte":"a","peut_etre":false})",
       .genre = Reponse::Genre::refus,
       .attendu = "« peut_etre »"},
      {.nom = "echo",
       .arguments = R"("a")",
       .genre = Reponse::Genre::refus,
       .attendu = "doivent former un objet"},
      {.nom = "Echo",
       .arguments = R"({"texte":"a"})",
       .genre = Reponse::Genre::refus,
       .attendu = "commande inconnue"},
      {.nom = "lent",
       .arguments = R"({})",
       .genre = Reponse::Genre::refus,
       .attendu = "« texte » manquant pour la commande « lent »"},
      {.nom = "pair",
       .arguments = R"({"nombre":8})",
       .genre = Reponse::Genre::resultat,
       .attendu = "4"},
      {.nom = "pair",
       .arguments = R"({})",
       .genre = Reponse::Genre::refus,
       .attendu = "argument « nombre » manquant pour la commande « pair »"},
      {.nom = "pair",
       .arguments = R"({"nombre":3})",
       .genre = Reponse::Genre::refus,
       .attendu = "argument « nombre » de la commande « pair » illisible : impair pour h"},
      {.nom = "pair",
       .arguments = R"({"nombre":null})",
       .genre = Reponse::Genre::refus,
       .attendu = "argument « nombre » de la commande « pair » illisible : "},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom + " " + c.arguments);
    const Reponse r = appeler(c.nom, c.arguments);
    EXPECT_EQ(r.genre, c.genre);
    // A result must equal the whole compact text, so key order matters too. A refusal must be a
    // JSON string and is only searched for a fragment, which leaves the rest of its wording free.
    if (c.genre == Reponse::Genre::resultat) {
      EXPECT_EQ(json::ecrire_compact(r.valeur), c.attendu);
    } else {
      EXPECT_NE(r.valeur.get<std::string>().find(c.attendu), std::string::npos) << r.valeur;
    }
  }
}

TEST_F(Surface, LesCommandesAsynchronesTournentAilleursEtRepondentSurLaBoucle) {
  // Deux appels en vol ensemble : chacun reçoit sa réponse, sur le fil du test.
  std::optional<Reponse> premiere, seconde;
  const auto fil_du_test = std::this_thread::get_id();
  // Both callbacks fold their check into this flag with `&&`, so one reply on the wrong thread
  // leaves it false whatever the other does.
  bool sur_le_bon_fil = true;
  surface_.appeler("lent", json::lire(R"({"texte":"ok"})").value(), [&](Reponse r) {
    sur_le_bon_fil = sur_le_bon_fil && std::this_thread::get_id() == fil_du_test;
    premiere = std::move(r);
  });
  // The second call is made to fail while the first succeeds, so replies delivered to the wrong
  // callback would show up in the checks below.
  surface_.appeler("lent", json::lire(R"({"texte":"rate"})").value(), [&](Reponse r) {
    sur_le_bon_fil = sur_le_bon_fil && std::this_thread::get_id() == fil_du_test;
    seconde = std::move(r);
  });
  // L'appel rend la main tout de suite : rien n'a encore répondu.
  EXPECT_FALSE(premiere || seconde);
  // An assertion rather than an expectation, because the lines below dereference both optionals.
  ASSERT_TRUE(boucle_.tourner_jusqu_a([&] { return premiere && seconde; }));
  EXPECT_TRUE(sur_le_bon_fil);
  ASSERT_EQ(premiere->genre, Reponse::Genre::resultat);
  // The value is the hash computed inside the task. Differing from the test thread's hash, it
  // shows that the command ran on another thread even though its reply came back here.
  EXPECT_NE(premiere->valeur.get<std::size_t>(), std::hash<std::thread::id>{}(fil_du_test));
  EXPECT_EQ(seconde->genre, Reponse::Genre::erreur);
  EXPECT_EQ(seconde->valeur, "raté : voilà pourquoi");
}

// The three commands throw the same exception, "panne", and differ only in their declared error
// form. The reply is therefore a string, an object with code, field and message, or the fallback
// value.
TEST_F(Surface, UneTacheQuiEchoueRendLaFormeDErreurDeSaCommande) {
  const Reponse message = appeler("plante_message", "{}");
  EXPECT_EQ(message.genre, Reponse::Genre::erreur);
  ASSERT_TRUE(message.valeur.is_string());
  EXPECT_NE(message.valeur.get<std::string>().find("panne"), std::string::npos);

  const Reponse compte = appeler("plante_compte", "{}");
  EXPECT_EQ(compte.genre, Reponse::Genre::erreur);
  EXPECT_EQ(json::ecrire_compact(compte.valeur),
            R"({"code":"interne","champ":null,"message":"Erreur interne du launcher : panne"})");

  // With `FormeErreur::jamais` the fallback arrives as a result, not an error, so the genre alone
  // does not reveal that the task failed.
  const Reponse jamais = appeler("plante_jamais", "{}");
  EXPECT_EQ(jamais.genre, Reponse::Genre::resultat);
  EXPECT_EQ(jamais.valeur, "repli");
}

// L'exécuteur vient du contexte : passé en ligne, une commande asynchrone tourne sur le fil même
// de l'appel, avant que celui-ci ne rende ; sa réponse passe toujours par la boucle.
TEST(SurfaceEnLigne, LesCommandesAsynchronesTournentSurLeFilDeLAppel) {
  struct Cas {
    const char* texte;
    Reponse::Genre genre;
  };
  const Cas cas[] = {{.texte = "a", .genre = Reponse::Genre::resultat},
                     {.texte = "rate", .genre = Reponse::Genre::erreur}};
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    BoucleDEssai boucle;
    std::vector<std::thread::id> fils_vus;
    // Declared before the surface, as are `fils_vus` and `boucle`, because the executor lambda
    // captures by reference and these objects must outlive the surface that holds it.
    const Executeur en_ligne = executeur_en_ligne();
    SurfaceDeCommandes surface(Contexte{Configuration{"h", ""}, nullptr,
                                        [&](std::function<void()> tache) {
                                          // Recorded before delegating, so the list gains one
                                          // entry per task handed to the executor.
                                          fils_vus.push_back(std::this_thread::get_id());
                                          en_ligne(std::move(tache));
                                        }},
                               boucle, index_d_essai());
    std::optional<Reponse> reponse;
    surface.appeler("lent", Json{{"texte", c.texte}}, [&](Reponse r) { reponse = std::move(r); });
    // Checked before the loop turns: exactly one task was launched, on this thread, by the time
    // `appeler` returned.
    EXPECT_EQ(fils_vus, std::vector<std::thread::id>{std::this_thread::get_id()});
    ASSERT_TRUE(boucle.tourner_jusqu_a([&] { return reponse.has_value(); }));
    EXPECT_EQ(reponse->genre, c.genre);
    if (c.genre == Reponse::Genre::resultat) {
      // The opposite of the pool test: the hash must now match the calling thread.
      EXPECT_EQ(reponse->valeur, Json(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    }
  }
}

}  // namespace
}  // namespace brisel
