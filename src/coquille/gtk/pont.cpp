/*
 * Carries calls from the launcher page to the native side, and events back. An injected script
 * posts JSON text holding genre, nom and arguments; recevoir checks the page address and the
 * message shape, then sends "commande" calls to the command surface and "shell" calls to
 * executer_operation, which drives the GTK window. Answers go through a shared Attente, possibly
 * long after the signal handler has returned. The other way, emettre builds a script and posts it
 * to the loop, where livrer evaluates it in the view. brancher supplies the surface, window and
 * view, so it has to come first.
 */
#include "coquille/gtk/pont.hpp"

#include <iostream>
#include <utility>

#include "coquille/gtk/schema.hpp"
#include "lib/identite.hpp"

namespace brisel::coquille {
namespace {

// Le script injecté. Il garde pour lui les fonctions dont il se sert, si bien qu'un script
// de la page qui les remplace plus tard ne change pas le pont ; les réponses arrivent en
// enveloppes {genre, valeur} pour que la page reçoive l'erreur JSON telle quelle.
constexpr const char* script_du_pont = R"JS((() => {
  'use strict';
  const gestionnaires = window.webkit && window.webkit.messageHandlers;
  const gestionnaire = gestionnaires && gestionnaires.brisel;
  if (!gestionnaire || window.__BRISEL__) return;
  const poster = gestionnaire.postMessage.bind(gestionnaire);
  const enTexte = JSON.stringify;
  const lireJson = JSON.parse;
  const rejeter = Promise.reject.bind(Promise);
  const journal = console.error.bind(console);
  const ecouteurs = new Map();

  const appeler = (genre, nom, args) => {
    let message;
    try {
      message = enTexte({ genre, nom, arguments: args === undefined ? null : args });
    } catch (e) {
      return rejeter('arguments illisibles : ' + (e && e.message ? e.message : String(e)));
    }
    return poster(message).then((texte) => {
      const reponse = lireJson(texte);
      if (reponse.genre === 'resultat') return reponse.valeur;
      throw reponse.valeur;
    });
  };

  const ecouter = (nom, rappel) => {
    if (typeof nom !== 'string') throw new TypeError('ecouter : le nom doit être un texte');
    if (typeof rappel !== 'function') throw new TypeError('ecouter : le rappel doit être une fonction');
    const entree = { rappel };
    let liste = ecouteurs.get(nom);
    if (!liste) {
      liste = [];
      ecouteurs.set(nom, liste);
    }
    liste.push(entree);
    return () => {
      const actuelle = ecouteurs.get(nom);
      const rang = actuelle ? actuelle.indexOf(entree) : -1;
      if (rang >= 0) actuelle.splice(rang, 1);
    };
  };

  // Chaque écouteur reçoit sa propre copie de la charge ; une erreur de l'un n'arrête pas
  // les suivants.
  const livrer = (nom, texte) => {
    const liste = ecouteurs.get(nom);
    if (!liste) return;
    for (const { rappel } of liste.slice()) {
      try {
        rappel(lireJson(texte));
      } catch (e) {
        journal(e);
      }
    }
  };

  const pont = Object.freeze({
    commande: (nom, args) => appeler('commande', nom, args),
    shell: (operation, args) => appeler('shell', operation, args),
    ecouter,
  });
  Object.defineProperty(window, '__BRISEL__', { value: pont, enumerable: true });
  Object.defineProperty(window, '__brisel_livrer__', { value: livrer });
})();
)JS";

// Wraps the text as a JSON string without parsing it: the text {} becomes a string of two
// characters, not an empty object.
Json texte_json(std::string_view texte) {
  return Json(std::string(texte));
}

// For calls turned away before being carried out, where `erreur` means an attempt failed. The
// injected script rejects the promise in both cases, since it only returns the value for
// "resultat".
Reponse refus(std::string texte) {
  return {Reponse::Genre::refus, Json(std::move(texte))};
}

std::string guillemets(std::string_view texte) {
  return "« " + std::string(texte) + " »";
}

// Lit un argument texte d'une opération de la coquille ; l'erreur est le refus du pont.
std::expected<std::string, std::string> lire_texte(const Json& arguments, std::string_view cle,
                                                   std::string_view operation) {
  // Null passes this test because the script sends null when the page gives no arguments; the next
  // test then reports the missing key rather than a wrong type.
  if (!arguments.is_null() && !arguments.is_object()) {
    return std::unexpected("les arguments de l'opération " + guillemets(operation) +
                           " doivent former un objet, pas " + json::nom_du_type(arguments));
  }
  if (arguments.is_null() || !arguments.contains(cle)) {
    return std::unexpected("argument " + guillemets(cle) + " manquant pour l'opération " +
                           guillemets(operation));
  }
  // The key is known to be present here, so at() cannot throw.
  auto texte = json::en_texte(arguments.at(std::string(cle)));
  if (!texte) {
    return std::unexpected("argument " + guillemets(cle) + " de l'opération " +
                           guillemets(operation) + " illisible : " + texte.error());
  }
  return texte;
}

}  // namespace

// Une réponse due à la page. Garde le contexte JavaScript de l'appel, où la réponse est faite.
struct Pont::Attente {
  WebKitScriptMessageReply* reponse;
  JSCContext* contexte;

  // Takes its own reference on both objects, because the answer may be sent after WebKit's handler
  // has returned.
  Attente(WebKitScriptMessageReply* r, JSCContext* c)
      : reponse(webkit_script_message_reply_ref(r)), contexte(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would release the same two references twice; sharing goes through shared_ptr instead.
  Attente(const Attente&) = delete;
  Attente& operator=(const Attente&) = delete;
  ~Attente() {
    webkit_script_message_reply_unref(reponse);
    g_object_unref(contexte);
  }

  // Sends the envelope as text, which the script parses. A success without a value gives genre
  // "resultat" and valeur null, so the page's promise resolves with null; for the other two genres
  // the script throws valeur as it stands.
  void repondre(const Reponse& r) const {
    Json enveloppe = Json::object();
    switch (r.genre) {
      case Reponse::Genre::resultat:
        enveloppe["genre"] = "resultat";
        break;
      case Reponse::Genre::erreur:
        enveloppe["genre"] = "erreur";
        break;
      case Reponse::Genre::refus:
        enveloppe["genre"] = "refus";
        break;
    }
    enveloppe["valeur"] = r.valeur;
    const std::string texte = json::ecrire_compact(enveloppe);
    JSCValue* valeur = jsc_value_new_string(contexte, texte.c_str());
    webkit_script_message_reply_return_value(reponse, valeur);
    g_object_unref(valeur);
  }
};

Pont::Pont(BoucleGtk& boucle, Observateur observateur)
    : m_boucle(boucle), m_observateur(std::move(observateur)) {}

std::string Pont::script_d_injection() {
  return script_du_pont;
}

// Keeps plain pointers and takes no reference: the surface, window and view must outlive their use
// here, and this object must outlive the signal connected with `this`. Must run before the page
// loads, since the script is injected only at document start.
void Pont::brancher(SurfaceDeCommandes& surface, GtkWindow* fenetre, WebKitWebView* vue,
                    WebKitUserContentManager* contenu) {
  m_surface = &surface;
  m_fenetre = fenetre;
  m_vue = vue;
  WebKitUserScript* script =
      webkit_user_script_new(script_du_pont, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenu, script);
  webkit_user_script_unref(script);
  // The name has to match both messageHandlers.brisel in the script and the detail after "::" in
  // the signal; changing one alone cuts the page off.
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "brisel",
                                                                         nullptr);
  g_signal_connect(contenu, "script-message-with-reply-received::brisel",
                   G_CALLBACK(&Pont::sur_message), this);
}

// The observer is optional, and calling an empty std::function would throw.
void Pont::observer(std::string_view genre, std::string_view nom) const {
  if (m_observateur)
    m_observateur(genre, nom);
}

gboolean Pont::sur_message(WebKitUserContentManager*, JSCValue* valeur,
                           WebKitScriptMessageReply* reponse, gpointer moi) {
  static_cast<Pont*>(moi)->recevoir(valeur, reponse);
  return TRUE;  // la réponse peut venir plus tard
}

void Pont::recevoir(JSCValue* valeur, WebKitScriptMessageReply* reponse) {
  // Created before any check so that each early return can answer; otherwise the page's promise
  // would stay pending.
  auto attente = std::make_shared<Attente>(reponse, jsc_value_get_context(valeur));
  // Seule la page du launcher parle au coeur, jamais un document d'une autre origine.
  const char* adresse = m_vue ? webkit_web_view_get_uri(m_vue) : nullptr;
  if (!m_surface || !adresse || !navigation_permise(adresse)) {
    attente->repondre(refus("appel refusé : la page n'est pas celle du launcher"));
    return;
  }
  if (!jsc_value_is_string(valeur)) {
    attente->repondre(refus("message du pont illisible"));
    return;
  }
  // The string returned by JavaScriptCore belongs to the caller, hence the g_free once it has been
  // parsed.
  char* brut = jsc_value_to_string(valeur);
  auto message = json::lire(brut ? brut : "");
  g_free(brut);
  // The order matters: the object test precedes the key lookups, and contains precedes operator[],
  // which would insert a missing key. The type of nom is left for later so that its refusal can
  // name the type received.
  if (!message || !message->is_object() || !message->contains("genre") ||
      !message->contains("nom") || !(*message)["genre"].is_string()) {
    attente->repondre(refus("message du pont illisible"));
    return;
  }
  const std::string genre = (*message)["genre"].get<std::string>();
  const Json& nom = (*message)["nom"];
  const Json arguments = message->contains("arguments") ? (*message)["arguments"] : Json();
  if (!nom.is_string()) {
    attente->repondre(refus("le nom de " +
                            std::string(genre == "shell" ? "l'opération" : "la commande") +
                            " doit être un texte, pas " + json::nom_du_type(nom)));
    return;
  }
  const std::string nom_texte = nom.get<std::string>();
  if (genre == "commande") {
    // Observed before running, so a call that ends in an error is reported too.
    observer("commande", nom_texte);
    // The callback holds its own share of attente, which keeps the reply alive until the surface
    // answers.
    m_surface->appeler(nom_texte, arguments, [attente](Reponse r) { attente->repondre(r); });
  } else if (genre == "shell") {
    observer("shell", nom_texte);
    executer_operation(nom_texte, arguments, attente);
  } else {
    attente->repondre(refus("message du pont illisible"));
  }
}

// The list of branches is what the page is permitted to do: a name that matches none reaches the
// final refusal. Each path must answer exactly once, so a new branch needs a reply on its failure
// paths too.
void Pont::executer_operation(const std::string& operation, const Json& arguments,
                              std::shared_ptr<Attente> attente) {
  const Reponse nul{Reponse::Genre::resultat, Json()};
  if (operation == "minimiser") {
    gtk_window_iconify(m_fenetre);
    attente->repondre(nul);
  } else if (operation == "basculer_agrandissement") {
    // Maximising is a request to the window manager, so est_agrandie asked straight afterwards may
    // still give the earlier state.
    if (gtk_window_is_maximized(m_fenetre)) {
      gtk_window_unmaximize(m_fenetre);
    } else {
      gtk_window_maximize(m_fenetre);
    }
    attente->repondre(nul);
  } else if (operation == "fermer") {
    attente->repondre(nul);
    // Après la réponse : la fermeture met fin au processus.
    GtkWindow* fenetre = m_fenetre;
    m_boucle.poster([fenetre] { gtk_window_close(fenetre); });
  } else if (operation == "commencer_deplacement") {
    // Sans bouton tenu, il n'y a rien à suivre : un déplacement commencé après le
    // relâchement resterait accroché au pointeur.
    if (m_bouton_enfonce) {
      // GTK needs the button, root position and time of the original press, not those of the call.
      // The casts drop fractions: 812.6 becomes 812.
      gtk_window_begin_move_drag(m_fenetre, static_cast<gint>(m_dernier_appui.button),
                                 static_cast<gint>(m_dernier_appui.x_root),
                                 static_cast<gint>(m_dernier_appui.y_root), m_dernier_appui.time);
    }
    // Success is reported even when no button was held and nothing moved.
    attente->repondre(nul);
  } else if (operation == "est_agrandie") {
    // The comparison turns GTK's integer gboolean into a bool, so the page receives true or false,
    // not 1 or 0.
    attente->repondre({Reponse::Genre::resultat, Json(gtk_window_is_maximized(m_fenetre) != 0)});
  } else if (operation == "version") {
    attente->repondre({Reponse::Genre::resultat, Json(identite::version)});
  } else if (operation == "choisir_dossier") {
    auto titre = lire_texte(arguments, "titre", operation);
    if (!titre) {
      attente->repondre(refus(titre.error()));
      return;
    }
    choisir_dossier(*titre, std::move(attente));
  } else if (operation == "ouvrir_adresse") {
    auto adresse = lire_texte(arguments, "adresse", operation);
    if (!adresse) {
      attente->repondre(refus(adresse.error()));
      return;
    }
    // Checked before GTK sees the address, since gtk_show_uri_on_window would also pass other
    // schemes, such as file, to their default application.
    if (!adresse_ouvrable(*adresse)) {
      attente->repondre(refus("adresse refusée : seules les adresses http et https s'ouvrent"));
      return;
    }
    GError* erreur = nullptr;
    if (!gtk_show_uri_on_window(m_fenetre, adresse->c_str(), GDK_CURRENT_TIME, &erreur)) {
      // The message belongs to the GError, so it is copied before the error is freed.
      const std::string cause = erreur ? erreur->message : "cause inconnue";
      if (erreur)
        g_error_free(erreur);
      attente->repondre(
          {Reponse::Genre::erreur, texte_json("impossible d'ouvrir l'adresse : " + cause)});
      return;
    }
    attente->repondre(nul);
  } else {
    attente->repondre(refus("opération non permise à la page : " + guillemets(operation)));
  }
}

void Pont::choisir_dossier(const std::string& titre, std::shared_ptr<Attente> attente) {
  // One dialog at a time: a second request gets an error at once and the first stays open.
  if (m_dialogue_ouvert) {
    attente->repondre({Reponse::Genre::erreur, texte_json("un choix de dossier est déjà ouvert")});
    return;
  }
  // State for the response callback, which deletes it. The Pont pointer is not owned, so the Pont
  // must still exist when the dialog closes.
  struct Choix {
    Pont* pont;
    std::shared_ptr<Attente> attente;
  };
  GtkFileChooserNative* dialogue = gtk_file_chooser_native_new(
      titre.c_str(), m_fenetre, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choisir", "Annuler");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogue), TRUE);
  m_dialogue_ouvert = true;
  // Captures nothing, as a GLib callback must be a plain function pointer; its state arrives
  // through donnees.
  auto sur_reponse = +[](GtkNativeDialog* d, gint code, gpointer donnees) {
    auto* choix = static_cast<Choix*>(donnees);
    // Cancelling or closing the dialog keeps this null result, so the page sees "no choice" rather
    // than an error.
    Reponse reponse{Reponse::Genre::resultat, Json()};
    if (code == GTK_RESPONSE_ACCEPT) {
      char* nom = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      // File names may use another encoding, while JSON needs UTF-8. Either step can give null,
      // which becomes the error below; g_free accepts null.
      char* utf8 = nom ? g_filename_to_utf8(nom, -1, nullptr, nullptr, nullptr) : nullptr;
      if (utf8) {
        reponse.valeur = std::string(utf8);
      } else {
        reponse = {Reponse::Genre::erreur,
                   Json("le dossier choisi n'a pas de chemin local lisible")};
      }
      g_free(utf8);
      g_free(nom);
    }
    // Cleared whatever the response code, or later requests would all be turned away.
    choix->pont->m_dialogue_ouvert = false;
    choix->attente->repondre(reponse);
    delete choix;
    // GTK holds no reference to a native dialog on screen, so the one from its creation is kept
    // until this point.
    g_object_unref(d);
  };
  auto* choix = new Choix{this, std::move(attente)};
  g_signal_connect(dialogue, "response", G_CALLBACK(sur_reponse), choix);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogue));
}

// The payload is encoded twice: once to JSON, then as a string literal inside the script, so that
// the page can parse a fresh copy for each listener. A null payload travels as the text "null".
// The && guard makes the script do nothing in a document without the delivery function.
void Pont::emettre(std::string_view nom, const Json& charge) {
  // La mise en texte se fait ici, sur le fil qui émet : la boucle n'a plus qu'à livrer.
  const std::string script = "window.__brisel_livrer__ && window.__brisel_livrer__(" +
                             json::ecrire_compact(texte_json(nom)) + "," +
                             json::ecrire_compact(Json(json::ecrire_compact(charge))) + ");";
  m_boucle.poster([this, script] { livrer(script); });
}

// Without a view the event is dropped. No completion callback is given, so a script failure is not
// reported back.
void Pont::livrer(const std::string& script) {
  if (!m_vue)
    return;
  webkit_web_view_evaluate_javascript(m_vue, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Merges bursts: ten calls before the loop runs the posted task give one event.
void Pont::signaler_redimensionnement() {
  if (m_redimensionnement_prevu)
    return;
  m_redimensionnement_prevu = true;
  m_boucle.poster([this] {
    // Lowered before emitting, so a later size change can schedule its own event.
    m_redimensionnement_prevu = false;
    emettre("fenetre-redimensionnee", Json());
  });
}

// Copies the whole event, but only button, x_root, y_root and time are read later; the pointers
// inside are not kept alive by the copy.
void Pont::noter_appui(const GdkEventButton& appui) {
  m_dernier_appui = appui;
  m_bouton_enfonce = true;
}

// The stored press stays in place; the flag alone says whether it may still start a move.
void Pont::noter_relachement() {
  m_bouton_enfonce = false;
}

bool adresse_ouvrable(std::string_view adresse) {
  // Une adresse bien formée n'a ni espace ni caractère de commande ; l'analyse de GLib en
  // laisserait passer dans le nom d'hôte.
  for (const char c : adresse) {
    // Where char is signed, the byte 0xC3 of an accented letter would read as -61 and be taken for
    // a control character.
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= 0x20 || octet == 0x7F)
      return false;
  }
  const std::string texte(adresse);
  GUri* uri = g_uri_parse(texte.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri)
    return false;
  // Both strings belong to uri, so the verdict is worked out before the unref.
  const char* schema_lu = g_uri_get_scheme(uri);
  const char* hote = g_uri_get_host(uri);
  const bool ouvrable =
      schema_lu &&
      (g_ascii_strcasecmp(schema_lu, "http") == 0 || g_ascii_strcasecmp(schema_lu, "https") == 0) &&
      hote && *hote;
  g_uri_unref(uri);
  return ouvrable;
}

}  // namespace brisel::coquille
