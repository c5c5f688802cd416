#include "coquille/origine.hpp"

#include <optional>

#include "commun/adresse.hpp"

namespace brisel::coquille {
namespace {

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

// Le chemin décodé d'une adresse de l'origine du launcher, ou rien pour une autre adresse ou
// un chemin illisible. Le chemin est décodé une fois ; une barre ou un nul codés ne désignent
// rien.
std::optional<std::string> chemin_sur_l_origine(std::string_view adresse) {
  const auto lue = lire_adresse(adresse, LectureDuChemin::code);
  if (!lue || lue->schema != schema || lue->hote != "app")
    return std::nullopt;
  return decoder_le_chemin(lue->chemin);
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

bool navigation_permise(std::string_view adresse) {
  return chemin_sur_l_origine(adresse).has_value();
}

std::string chemin_demande(std::string_view adresse) {
  const auto chemin = chemin_sur_l_origine(adresse);
  if (!chemin)
    return "";
  if (chemin->empty() || *chemin == "/")
    return "index.html";
  if (chemin->front() != '/')
    return "";
  return chemin->substr(1);
}

}  // namespace brisel::coquille
