/*
 * Turns the raw bytes a browser sends to the local listener into a verdict on the Discord sign-in,
 * and builds the strings exchanged around it. The request line is first split into method and
 * target, the target's path decides whether the connection concerns the sign-in at all, and only
 * then is its query judged against the expected state. An accepted verdict carries the decoded
 * code onward, and whether it was accepted selects the page written back. The verifier must be
 * encoded before its challenge is computed, since the hash covers the encoded text.
 */
#include "comptes/retour_de_discord.hpp"

#include "commun/encodage.hpp"
#include "commun/texte.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {
namespace {

// Une valeur de la requête : "+" vaut une espace, "%" suivi de deux chiffres hexadécimaux
// vaut cet octet. Rien si un "%" est mal suivi, ou si le résultat n'est pas de l'UTF-8.
std::optional<std::string> decoder_la_valeur(std::string_view valeur) {
  std::string decodee;
  decodee.reserve(valeur.size());
  for (std::size_t i = 0; i < valeur.size(); ++i) {
    const char c = valeur[i];
    if (c == '+') {
      decodee += ' ';
    } else if (c == '%') {
      // Both digits must exist: "%4" alone has size 2, so 0 + 2 >= 2 rejects it, while "%41"
      // passes and gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= valeur.size())
        return std::nullopt;
      const int fort = encodage::valeur_hexadecimale(valeur[i + 1]);
      const int faible = encodage::valeur_hexadecimale(valeur[i + 2]);
      if (fort < 0 || faible < 0)
        return std::nullopt;
      decodee += static_cast<char>(fort * 16 + faible);
      i += 2;
    } else {
      decodee += c;
    }
  }
  // Checked after decoding because escapes can produce bytes the raw text did not show: "%C3%A9"
  // is a valid sequence, "%C3" alone is not.
  if (!texte::est_utf8_valide(decodee))
    return std::nullopt;
  return decodee;
}

bool caractere_de_code(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

// Une ligne chacune, sans blanc entre les balises ; le style est dans la page, que la
// politique de sécurité de la réponse n'autorise à rien charger d'autre.
const std::string_view page_connexion_recue =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Brisel</title>"
    "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0e0b09;"
    "color:#e4dccf;font:18px Georgia,serif}h1{font-weight:400;color:#dcc39b;letter-spacing:1px}"
    "</style></head><body><main>"
    "<h1>Connexion reçue</h1><p>Vous pouvez fermer cet onglet et revenir au launcher de Brisel."
    "</p></main></body></html>";
const std::string_view page_connexion_interrompue =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Brisel</title>"
    "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0e0b09;"
    "color:#e4dccf;font:18px Georgia,serif}h1{font-weight:400;color:#dcc39b;letter-spacing:1px}"
    "</style></head><body><main>"
    "<h1>Connexion interrompue</h1><p>Revenez au launcher de Brisel pour recommencer.</p>"
    "</main></body></html>";

std::string coder_le_verificateur(std::span<const std::uint8_t, 32> alea) {
  return encodage::base64url(alea);
}

std::string defi_du_verificateur(std::string_view verificateur) {
  plateforme::CalculSha256 calcul;
  calcul.ajouter(std::span<const char>(verificateur.data(), verificateur.size()));
  const auto empreinte = calcul.terminer();
  return encodage::base64url(empreinte);
}

std::string adresse_de_retour(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(chemin_de_retour);
}

bool pair_en_boucle_locale(const plateforme::AdresseDuPair& pair) {
  using Famille = plateforme::AdresseDuPair::Famille;
  if (pair.famille == Famille::ipv4)
    return pair.octets[0] == 127;
  if (pair.famille == Famille::ipv6) {
    for (std::size_t i = 0; i < 15; ++i)
      if (pair.octets[i] != 0)
        return false;
    return pair.octets[15] == 1;
  }
  return false;
}

RequeteDeRetour lire_la_requete(std::string_view octets) {
  // The views below point into this local copy, so the results are copied into strings before it
  // goes away.
  const std::string texte = texte::remplacer_invalides(octets);
  std::string_view ligne = texte;
  ligne = ligne.substr(0, ligne.find_first_of("\r\n"));
  RequeteDeRetour requete;
  const auto espace = ligne.find(' ');
  requete.methode = std::string(ligne.substr(0, espace));
  if (espace != std::string_view::npos) {
    const std::string_view reste = ligne.substr(espace + 1);
    // Anything after the second space, normally the HTTP version, is dropped. Two spaces in a row
    // give a target that is present but empty.
    requete.cible = std::string(reste.substr(0, reste.find(' ')));
  }
  return requete;
}

bool vise_le_chemin_de_retour(const RequeteDeRetour& requete) {
  if (!requete.cible)
    return false;
  const std::string_view cible = *requete.cible;
  // A target without "?" is compared whole, so the bare path matches here and is then judged
  // invalid for lack of a query.
  return cible.substr(0, cible.find('?')) == chemin_de_retour;
}

Verdict juger_le_retour(const RequeteDeRetour& requete, std::string_view etat) {
  const Verdict invalide{Verdict::Genre::invalide, {}};
  if (requete.methode != "GET" || !requete.cible)
    return invalide;
  const std::string_view cible = *requete.cible;
  const auto question = cible.find('?');
  if (question == std::string_view::npos)
    return invalide;

  std::optional<std::string> code;
  std::optional<std::string> etat_rendu;
  bool erreur = false;
  std::string_view requete_lue = cible.substr(question + 1);
  // Walks the pieces between "&": for "code=ab&state=xy", fin is 7, eight characters are removed
  // and "state=xy" remains.
  for (;;) {
    const auto fin = requete_lue.find('&');
    const std::string_view morceau = requete_lue.substr(0, fin);
    const auto egal = morceau.find('=');
    const std::string_view cle = morceau.substr(0, egal);
    const std::string_view valeur =
        egal == std::string_view::npos ? std::string_view() : morceau.substr(egal + 1);
    // Values are decoded even for unknown keys, so one malformed escape invalidates the whole
    // return. Keys are compared undecoded.
    auto decodee = decoder_la_valeur(valeur);
    if (!decodee)
      return invalide;
    if (cle == "code" || cle == "state") {
      auto& garde = cle == "code" ? code : etat_rendu;
      // A repeated code or state is refused even when both values are equal, so there is never a
      // choice between two.
      if (garde)
        return invalide;
      garde = std::move(*decodee);
    } else if (cle == "error") {
      erreur = true;
    }
    if (fin == std::string_view::npos)
      break;
    requete_lue.remove_prefix(fin + 1);
  }

  // The state is checked before the error, so a refusal counts only when it carries the expected
  // state.
  if (!etat_rendu || !egaux_en_temps_constant(*etat_rendu, etat))
    return invalide;
  if (erreur)
    return {Verdict::Genre::refuse, {}};
  if (!code || code->empty() || code->size() > longueur_max_du_code)
    return invalide;
  // Runs on the decoded code: a "+" has become a space by now and is refused.
  for (const char c : *code)
    if (!caractere_de_code(c))
      return invalide;
  return {Verdict::Genre::accepte, std::move(*code)};
}

bool egaux_en_temps_constant(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Un volatile empêche le compilateur d'arrêter la boucle à la première différence.
  volatile unsigned char difference = 0;
  // Differing bits accumulate and are never cleared, so one unequal byte anywhere leaves the
  // result non-zero.
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string reponse_au_navigateur(bool accepte) {
  const std::string_view page = accepte ? page_connexion_recue : page_connexion_interrompue;
  // Content-Length counts bytes, not characters, which matters for the accented letters. The
  // policy must keep allowing inline styles, or the page's style element would be ignored.
  std::string reponse =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(page.size()) +
      "\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "Connection: close\r\n"
      "\r\n";
  reponse += page;
  return reponse;
}

}  // namespace brisel
