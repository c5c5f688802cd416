#pragma once
// Outils communs des bancs de la vraie fenêtre : le rapport ligne à ligne, les attentes sur la
// boucle GTK (toujours bornées par une échéance) et l'évaluation de scripts dans la page. Tout
// tourne sur le fil principal.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "commun/json.hpp"

namespace brisel::banc_commun {

inline int echecs = 0;

inline void verifier(bool condition, const std::string& quoi, const std::string& detail = {}) {
  if (condition) {
    std::cout << "ok     " << quoi << '\n';
  } else {
    ++echecs;
    std::cout << "ÉCHEC  " << quoi << (detail.empty() ? "" : " — " + detail) << '\n';
  }
  std::cout.flush();
}

// Ce qu'un banc doit arrêter avant de sortir en échec (programmes qu'il a lancés).
inline std::function<void()> avant_d_abandonner;

[[noreturn]] inline void abandonner(const std::string& raison) {
  if (auto arret = std::exchange(avant_d_abandonner, nullptr))
    arret();
  std::cout << "ÉCHEC  " << raison << "\nrésultat : ÉCHEC\n" << std::flush;
  std::_Exit(1);
}

// Attend qu'une condition soit vraie (vérifiée toutes les 20 ms), puis continue ; l'échéance
// globale du banc borne toute attente.
inline void attendre(std::function<bool()> condition, std::function<void()> suite) {
  if (condition()) {
    suite();
    return;
  }
  struct Attente {
    std::function<bool()> condition;
    std::function<void()> suite;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer donnees) -> gboolean {
        auto* a = static_cast<Attente*>(donnees);
        if (!a->condition())
          return G_SOURCE_CONTINUE;
        auto suite = std::move(a->suite);
        suite();
        return G_SOURCE_REMOVE;
      },
      new Attente{std::move(condition), std::move(suite)},
      [](gpointer donnees) { delete static_cast<Attente*>(donnees); });
}

// Comme `attendre`, mais abandonne l'attente après un nombre de tours (de 20 ms) : la suite
// reçoit alors faux et l'essai dit ce qu'il a vu au lieu de laisser tomber l'échéance.
inline void attendre_au_plus(std::function<bool()> condition, int tours,
                             std::function<void(bool)> suite) {
  auto restants = std::make_shared<int>(tours);
  auto vu = std::make_shared<bool>(false);
  attendre(
      [condition, restants, vu] {
        *vu = condition();
        return *vu || --*restants <= 0;
      },
      [suite, vu] { suite(*vu); });
}

// Évalue le corps d'une fonction asynchrone dans la page (le monde de la page, où vit le
// pont) ; son résultat revient en JSON.
inline void evaluer(WebKitWebView* vue, const std::string& corps, std::function<void(Json)> suite) {
  const std::string enveloppe =
      "const resultat = await (async () => {\n" + corps +
      "\n})();\nreturn JSON.stringify(resultat === undefined ? null : resultat);";
  auto* rappel = new std::function<void(Json)>(std::move(suite));
  webkit_web_view_call_async_javascript_function(
      vue, enveloppe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
        std::unique_ptr<std::function<void(Json)>> suite(
            static_cast<std::function<void(Json)>*>(donnees));
        GError* erreur = nullptr;
        JSCValue* valeur = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), resultat, &erreur);
        if (!valeur) {
          const std::string cause = erreur ? erreur->message : "cause inconnue";
          if (erreur)
            g_error_free(erreur);
          abandonner("script d'essai en échec : " + cause);
        }
        char* texte = jsc_value_to_string(valeur);
        auto lu = json::lire(texte ? texte : "");
        g_free(texte);
        g_object_unref(valeur);
        if (!lu)
          abandonner("résultat du script d'essai illisible : " + lu.error());
        (*suite)(std::move(*lu));
      },
      rappel);
}

// Aide commune aux scripts : le sort d'une promesse, sans exception.
inline constexpr const char* aide_js = R"JS(
  const sort = async (promesse) => {
    try { return { ok: await promesse }; } catch (e) { return { rejet: e }; }
  };
  const pont = window.__BRISEL__;
)JS";

inline std::string texte(const Json& valeur) {
  return json::ecrire_compact(valeur);
}

// Arrête le banc en échec si toute l'exécution dépasse cette durée.
inline void armer_l_echeance_globale(unsigned secondes) {
  g_timeout_add_seconds(
      secondes,
      [](gpointer donnee) -> gboolean {
        abandonner("échéance dépassée (" + std::to_string(GPOINTER_TO_UINT(donnee)) + " s)");
      },
      GUINT_TO_POINTER(secondes));
}

// Met `chargee` à vrai chaque fois que la vue finit de charger sa page.
inline void noter_les_chargements(WebKitWebView* vue, bool& chargee) {
  g_signal_connect(vue, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer drapeau) {
                     if (e == WEBKIT_LOAD_FINISHED)
                       *static_cast<bool*>(drapeau) = true;
                   }),
                   &chargee);
}

}  // namespace brisel::banc_commun
