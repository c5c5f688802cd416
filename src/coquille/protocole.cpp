/*
 * Defines the text protocol between the page and the native side, independently of the web engine.
 * script_du_pont builds the injected script, whose calls arrive as JSON for lire_message; the
 * outcome goes back as a Reponse turned into text by enveloppe, and events travel the other way
 * through script_de_livraison. The field names and the __brisel_livrer__ function appear both in
 * the script and in the C++ code, so a change on one side must be made on the other.
 */
#include "coquille/protocole.hpp"

#include <utility>

namespace brisel::coquille {
namespace {

// Le script injecté, autour du transport du moteur. Il garde pour lui les fonctions dont il se
// sert, si bien qu'un script de la page qui les remplace plus tard ne change pas le pont ; les
// réponses arrivent en enveloppes {genre, valeur} pour que la page reçoive l'erreur JSON telle
// quelle.
constexpr std::string_view debut_du_pont = R"JS((() => {
  'use strict';
  const poster = )JS";

// Starts with the semicolon that ends the poster assignment, so the transport must be one
// JavaScript expression: a function that takes the message text and returns a promise of the reply
// text. A falsy transport, or a bridge already in place, installs nothing. Any genre other than
// "resultat" rejects the page's promise with valeur, and arguments that cannot be serialized
// reject it without sending a message. Delivery walks a copy of the listener list, so a listener
// that unsubscribes during the loop does not make its neighbour be skipped.
constexpr std::string_view suite_du_pont = R"JS(;
  if (!poster || window.__BRISEL__) return;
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

std::string guillemets(std::string_view texte) {
  return "« " + std::string(texte) + " »";
}

}  // namespace

// The transport is inserted verbatim as code, without quoting or checks.
std::string script_du_pont(std::string_view transport) {
  std::string script;
  script.reserve(debut_du_pont.size() + transport.size() + suite_du_pont.size());
  script.append(debut_du_pont).append(transport).append(suite_du_pont);
  return script;
}

// The object test comes before the key lookups, and these before the field reads, so each step
// relies on the one before. Missing arguments become JSON null, which lire_texte accepts as an
// empty set.
std::expected<Message, std::string> lire_message(std::string_view texte) {
  auto message = json::lire(texte);
  if (!message || !message->is_object() || !message->contains("genre") ||
      !message->contains("nom") || !(*message)["genre"].is_string()) {
    return std::unexpected("message du pont illisible");
  }
  const std::string genre = (*message)["genre"].get<std::string>();
  const Json& nom = (*message)["nom"];
  // A bad name gets its own message, worded by genre: {"genre":"shell","nom":3} is reported as an
  // operation name that must be text. An unknown genre is turned away only after this test.
  if (!nom.is_string()) {
    return std::unexpected("le nom de " +
                           std::string(genre == "shell" ? "l'opération" : "la commande") +
                           " doit être un texte, pas " + json::nom_du_type(nom));
  }
  Json arguments = message->contains("arguments") ? (*message)["arguments"] : Json();
  if (genre == "commande")
    return Message{Message::Genre::commande, nom.get<std::string>(), std::move(arguments)};
  if (genre == "shell")
    return Message{Message::Genre::shell, nom.get<std::string>(), std::move(arguments)};
  return std::unexpected("message du pont illisible");
}

// The value is the plain text itself, so the page's promise is rejected with a string.
Reponse refus(std::string texte) {
  return {Reponse::Genre::refus, Json(std::move(texte))};
}

// The script compares genre with "resultat" alone; "erreur" and "refus" both reject on the page
// and differ only in this envelope.
std::string enveloppe(const Reponse& reponse) {
  Json enveloppe = Json::object();
  switch (reponse.genre) {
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
  enveloppe["valeur"] = reponse.valeur;
  return json::ecrire_compact(enveloppe);
}

// Null arguments count as an object without the key, so they yield the "manquant" message, whereas
// an array or a number yields the type message.
std::expected<std::string, std::string> lire_texte(const Json& arguments, std::string_view cle,
                                                   std::string_view operation) {
  if (!arguments.is_null() && !arguments.is_object()) {
    return std::unexpected("les arguments de l'opération " + guillemets(operation) +
                           " doivent former un objet, pas " + json::nom_du_type(arguments));
  }
  if (arguments.is_null() || !arguments.contains(cle)) {
    return std::unexpected("argument " + guillemets(cle) + " manquant pour l'opération " +
                           guillemets(operation));
  }
  // The key is known to exist at this point, so what can still fail is the conversion to text,
  // whose own error is appended to the message.
  auto texte = json::en_texte(arguments.at(std::string(cle)));
  if (!texte) {
    return std::unexpected("argument " + guillemets(cle) + " de l'opération " +
                           guillemets(operation) + " illisible : " + texte.error());
  }
  // Les moteurs passent ces textes à des API qui les coupent au premier caractère nul : une
  // autre adresse, un autre titre que ceux demandés.
  if (texte->find('\0') != std::string::npos) {
    return std::unexpected("argument " + guillemets(cle) + " de l'opération " +
                           guillemets(operation) + " refusé : il contient un caractère nul");
  }
  return texte;
}

// The charge is serialized twice: {"a":1} first becomes JSON text, then a quoted literal, giving a
// call that ends in "{\"a\":1}"). The name is quoted the same way, so quotes inside it cannot
// break out of the argument. The leading test turns the script into a no-op in a document where
// the bridge is not installed.
std::string script_de_livraison(std::string_view nom, const Json& charge) {
  // La charge passe en texte JSON, relu par le script injecté : chaque écouteur reçoit sa copie.
  return "window.__brisel_livrer__ && window.__brisel_livrer__(" +
         json::ecrire_compact(Json(std::string(nom))) + "," +
         json::ecrire_compact(Json(json::ecrire_compact(charge))) + ");";
}

}  // namespace brisel::coquille
