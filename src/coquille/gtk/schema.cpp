/*
 * Answers the web view's requests on the launcher's own scheme with embedded content, and decides
 * which addresses stay on that origin. enregistrer_le_schema gives WebKit the servir callback
 * along with the policy string; a request then goes through chemin_demande to a path, to a file
 * that is looked up and decompressed, and out through repondre, which puts the same headers on
 * successes and errors. Navigation checks and file lookup both read addresses through
 * lire_adresse, so they apply the same origin test.
 */
#include "coquille/gtk/schema.hpp"

#include <libsoup/soup.h>

#include <iostream>
#include <memory>

#include "coquille/gtk/contenu.hpp"

namespace brisel::coquille {
namespace {

// Looks at characters only, not at the structure of the name; brackets and colons let IPv6
// addresses and ports through. A host such as "a.example; script-src *" fails on the ';', so it
// cannot close img-src and open another directive.
bool hote_lisible(std::string_view hote) {
  if (hote.empty())
    return false;
  for (const char c : hote) {
    const bool permis = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
    if (!permis)
      return false;
  }
  return true;
}

struct AdresseLue {
  std::string schema;
  std::string hote;
  std::string chemin;  // décodé
  bool lisible = false;
};

AdresseLue lire_adresse(std::string_view adresse) {
  AdresseLue lue;
  const std::string texte(adresse);
  // The flag leaves the path encoded, so the unescape below still sees the original escapes:
  // "/a%20b" becomes "/a b", while "/a%2Fb" yields null and lisible stays false. Decoded here, %2F
  // would be indistinguishable from a real separator.
  GUri* uri = g_uri_parse(texte.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!uri)
    return lue;
  lue.schema = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  lue.hote = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const char* chemin_code = g_uri_get_path(uri);
  // Le chemin est décodé une fois ; un octet nul ou une barre codée ne désignent rien.
  char* chemin = g_uri_unescape_string(chemin_code ? chemin_code : "", "/");
  if (chemin) {
    lue.chemin = chemin;
    lue.lisible = true;
    g_free(chemin);
  }
  g_uri_unref(uri);
  return lue;
}

// The stream takes its own reference to corps; the caller keeps its reference and must release it
// afterwards.
void repondre(WebKitURISchemeRequest* requete, int statut, const char* raison, GBytes* corps,
              std::string_view type, const std::string& politique) {
  GInputStream* flux = g_memory_input_stream_new_from_bytes(corps);
  WebKitURISchemeResponse* reponse =
      webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(corps)));
  webkit_uri_scheme_response_set_status(reponse, static_cast<guint>(statut), raison);
  const std::string type_texte(type);
  webkit_uri_scheme_response_set_content_type(reponse, type_texte.c_str());
  SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(entetes, "Content-Security-Policy", politique.c_str());
  soup_message_headers_append(entetes, "Content-Type", type_texte.c_str());
  soup_message_headers_append(entetes, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(entetes, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(reponse, entetes);  // prend les en-têtes
  webkit_uri_scheme_request_finish_with_response(requete, reponse);
  g_object_unref(reponse);
  g_object_unref(flux);
}

void servir(WebKitURISchemeRequest* requete, gpointer donnees) {
  const std::string& politique = *static_cast<const std::string*>(donnees);
  const char* adresse = webkit_uri_scheme_request_get_uri(requete);
  // An empty path covers foreign origins and unreadable paths, which therefore end in the same 404
  // as an unknown file.
  std::string chemin = chemin_demande(adresse ? adresse : "");
  const FichierEmbarque* fichier = chemin.empty() ? nullptr : trouver_fichier(chemin);
  if (!fichier) {
    // Une page construite avec nous ne demande que ce qu'elle contient : le signaler aide à
    // trouver un fichier oublié.
    std::cerr << "contenu embarqué : rien à l'adresse " << (adresse ? adresse : "") << '\n';
    static constexpr char texte[] = "introuvable\n";
    // The bytes are wrapped without a copy, hence the static array; subtracting one drops the
    // terminating nul, so 12 bytes are sent.
    GBytes* corps = g_bytes_new_static(texte, sizeof texte - 1);
    repondre(requete, 404, "Not Found", corps, "text/plain; charset=utf-8", politique);
    g_bytes_unref(corps);
    return;
  }
  auto octets = decompresser(*fichier);
  if (!octets) {
    std::cerr << "contenu embarqué : " << octets.error() << '\n';
    static constexpr char texte[] = "contenu illisible\n";
    GBytes* corps = g_bytes_new_static(texte, sizeof texte - 1);
    repondre(requete, 500, "Internal Server Error", corps, "text/plain; charset=utf-8", politique);
    g_bytes_unref(corps);
    return;
  }
  repondre(requete, 200, "OK", *octets, type_de_contenu(chemin), politique);
  // On success the decompressed bytes belong to this function, so they are released once the
  // response holds them.
  g_bytes_unref(*octets);
}

}  // namespace

std::string politique_de_securite(std::string_view hote) {
  std::string images = "img-src 'self' data:";
  if (hote_lisible(hote))
    images += " https://" + std::string(hote);
  images += " https://cdn.discordapp.com";
  return "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
         "media-src 'self'; " +
         images +
         "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
         "object-src 'none'; worker-src 'none'";
}

// A path that cannot be decoded refuses the navigation even when scheme and host match.
bool navigation_permise(std::string_view adresse) {
  const AdresseLue lue = lire_adresse(adresse);
  return lue.lisible && lue.schema == schema && lue.hote == "app";
}

std::string chemin_demande(std::string_view adresse) {
  const AdresseLue lue = lire_adresse(adresse);
  if (!lue.lisible || lue.schema != schema || lue.hote != "app")
    return "";
  if (lue.chemin.empty() || lue.chemin == "/")
    return "index.html";
  if (lue.chemin.front() != '/')
    return "";
  return lue.chemin.substr(1);
}

void enregistrer_le_schema(WebKitWebContext* contexte, std::string politique) {
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(contexte), schema);
  // The policy moves to the heap because servir reads it on later requests, long after this call
  // returns; the destroy callback frees it when WebKit drops the registration.
  auto* texte = new std::string(std::move(politique));
  webkit_web_context_register_uri_scheme(contexte, schema, &servir, texte, [](gpointer donnees) {
    delete static_cast<std::string*>(donnees);
  });
}

}  // namespace brisel::coquille
