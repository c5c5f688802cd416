#pragma once
// Outils communs des bancs de la vraie fenêtre : le rapport ligne à ligne, le démarrage (dossier
// temporaire, environnement, services d'essai, coquille), les attentes sur la boucle GTK
// (toujours bornées par une échéance), l'évaluation de scripts dans la page, la capture de la
// vue et la conclusion. Tout tourne sur le fil principal.

#include <cairo.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/json.hpp"
#include "coquille/gtk/coquille_gtk.hpp"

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
      new Attente{.condition = std::move(condition), .suite = std::move(suite)},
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

// Un dossier temporaire neuf pour le banc, d'après un modèle « nom_XXXXXX ».
inline std::filesystem::path dossier_temporaire(const char* modele) {
  char* temporaire = g_dir_make_tmp(modele, nullptr);
  if (!temporaire)
    abandonner("dossier temporaire impossible");
  std::filesystem::path dossier = temporaire;
  g_free(temporaire);
  return dossier;
}

// Les dossiers de configuration et de données du launcher sous `racine`, jamais chez
// l'utilisateur ; GSettings en mémoire. L'affichage reste celui de Xvfb.
inline void diriger_les_dossiers(const std::filesystem::path& racine) {
  setenv("XDG_CONFIG_HOME", (racine / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (racine / "donnees").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
}

// Reprend l'environnement d'un service d'essai (« NOM=valeur », le bus et les dossiers XDG du
// trousseau) ; GSettings en mémoire.
inline void prendre_l_environnement(const std::vector<std::string>& environnement) {
  for (const auto& variable : environnement) {
    const auto egal = variable.find('=');
    setenv(variable.substr(0, egal).c_str(), variable.substr(egal + 1).c_str(), 1);
  }
  setenv("GSETTINGS_BACKEND", "memory", 1);
}

// Démarre un service d'essai (hôte local, trousseau) dans `service` ; son échec arrête le banc
// avec `quoi` et la cause.
template <typename Service, typename... Arguments>
Service& demarrer(std::optional<Service>& service, const std::string& quoi,
                  Arguments&&... arguments) {
  try {
    service.emplace(std::forward<Arguments>(arguments)...);
  } catch (const std::exception& e) {
    abandonner(quoi + " : " + e.what());
  }
  return *service;
}

// Les appels que la coquille rapporte (commandes et opérations du pont), dans leur ordre.
struct AppelsVus {
  std::vector<std::pair<std::string, std::string>> liste;

  [[nodiscard]] coquille::Observateur observateur() {
    return [this](std::string_view genre, std::string_view nom) { liste.emplace_back(genre, nom); };
  }
  // Un nom vide vaut pour tous ceux du genre.
  [[nodiscard]] bool vu(std::string_view genre, std::string_view nom = {}) const {
    return std::ranges::any_of(
        liste, [&](const auto& a) { return a.first == genre && (nom.empty() || a.second == nom); });
  }
};

// La vraie coquille du launcher ; son échec arrête le banc avec le message du démarrage.
inline std::unique_ptr<coquille::CoquilleGtk> creer_la_coquille(
    Configuration configuration, coquille::Observateur observateur = {}) {
  // Les fils de travail du banc, comme ceux du launcher : vivants jusqu'à la sortie.
  static ReserveDeFils reserve;
  auto cree = coquille::CoquilleGtk::creer(std::move(configuration), reserve.executeur(),
                                           std::move(observateur));
  if (!cree)
    abandonner(std::string(coquille::echec_du_demarrage) + " : " + cree.error());
  return std::move(*cree);
}

// Ce que rend une capture de la vue.
struct Capture {
  bool prise = false;   // le moteur a rendu une image
  bool ecrite = false;  // et son PNG est écrit
  int largeur = 0;
  int hauteur = 0;
  std::string cause;  // pourquoi le moteur n'a rien rendu
};

// Capture la partie visible de la vue telle qu'elle est dessinée, l'écrit en PNG à `png`, puis
// passe le résultat à la suite.
inline void capturer(WebKitWebView* vue, const std::filesystem::path& png,
                     std::function<void(const Capture&)> suite) {
  struct Demande {
    std::filesystem::path png;
    std::function<void(const Capture&)> suite;
  };
  webkit_web_view_get_snapshot(
      vue, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
        std::unique_ptr<Demande> demande(static_cast<Demande*>(donnees));
        GError* erreur = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), resultat, &erreur);
        Capture capture;
        if (surface) {
          capture.prise = true;
          capture.ecrite =
              cairo_surface_write_to_png(surface, demande->png.c_str()) == CAIRO_STATUS_SUCCESS;
          capture.largeur = cairo_image_surface_get_width(surface);
          capture.hauteur = cairo_image_surface_get_height(surface);
          cairo_surface_destroy(surface);
        } else {
          capture.cause = erreur ? erreur->message : "cause inconnue";
        }
        if (erreur)
          g_error_free(erreur);
        demande->suite(capture);
      },
      new Demande{.png = png, .suite = std::move(suite)});
}

// La capture qu'un banc exige : sans image, il abandonne ; le PNG écrit est vérifié sous le
// libellé `quoi`, puis la suite vient.
inline void capturer_ou_abandonner(WebKitWebView* vue, const std::filesystem::path& png,
                                   const std::string& quoi, std::function<void()> suite) {
  capturer(vue, png, [png, quoi, suite = std::move(suite)](const Capture& capture) {
    if (!capture.prise)
      abandonner("capture impossible : " + capture.cause);
    verifier(capture.ecrite, quoi + " : " + png.string());
    suite();
  });
}

// Le rapport final, puis la sortie, par `_Exit` comme celle d'un abandon : 0 quand tout est
// bon, 1 sinon.
[[noreturn]] inline void conclure() {
  std::cout << "résultat : "
            << (echecs == 0 ? "tout est bon" : std::to_string(echecs) + " échec(s)") << '\n'
            << std::flush;
  std::_Exit(echecs == 0 ? 0 : 1);
}

}  // namespace brisel::banc_commun
