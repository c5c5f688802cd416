/*
 * Answers an address requested by the page from a table of gzip files built into the program.
 * servir_le_contenu gets the path from chemin_demande, finds its entry, inflates it and wraps the
 * bytes in a response; a missing entry or a damaged stream is logged and becomes a 404 or 500.
 * Success and failure share one builder, so they carry the same set of headers. Files are inflated
 * again at each request, as no result is kept.
 */
#include "coquille/contenu.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <utility>

#include "coquille/origine.hpp"
#include "plateforme/journal.hpp"

namespace brisel::coquille {
namespace {

std::string minuscules(std::string_view texte) {
  std::string sortie(texte);
  // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
  // 0x7F.
  for (char& c : sortie)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return sortie;
}

// raison and type are stored as views, so they must outlive the response; the callers here pass
// literals or entries of a static table. The body is moved in and the policy copied.
ReponseDeContenu reponse(int statut, std::string_view raison, std::string_view type,
                         std::string corps, std::string_view politique) {
  ReponseDeContenu r{statut, raison, type, std::move(corps), {}};
  r.en_tetes = {{"Content-Security-Policy", std::string(politique)},
                {"Content-Type", std::string(type)},
                {"X-Content-Type-Options", "nosniff"},
                {"Cache-Control", "no-store"}};
  return r;
}

}  // namespace

// The comparison is exact, case included. The result points into the embedded table, so the caller
// does not own it.
const FichierEmbarque* trouver_fichier(std::string_view chemin) {
  for (const FichierEmbarque& fichier : contenu_embarque()) {
    if (fichier.chemin == chemin)
      return &fichier;
  }
  return nullptr;
}

std::string_view type_de_contenu(std::string_view chemin) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ogg", "audio/ogg"},
  }};
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is kept.
  // "img/Logo.PNG" becomes "logo.png".
  const std::string nom = minuscules(chemin.substr(chemin.rfind('/') + 1));
  for (const auto& [extension, type] : types) {
    // The name must be longer than the extension, so a file called just ".html" gets the default
    // type.
    if (nom.size() > extension.size() && nom.ends_with(extension))
      return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompresser(const FichierEmbarque& fichier) {
  z_stream flux{};
  // 16 + MAX_WBITS : un flux gzip, en-tête et somme de contrôle compris.
  if (inflateInit2(&flux, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected("contenu embarqué « " + std::string(fichier.chemin) +
                           " » illisible : décompresseur indisponible");
  }
  // Une place de plus que prévu : un contenu trop long se voit au lieu d'être tronqué.
  std::string sortie(fichier.taille + 1, '\0');
  std::size_t lus_total = 0;
  std::size_t ecrits_total = 0;
  int resultat = Z_OK;
  while (resultat == Z_OK) {
    // zlib counts in uInt, so input and output are offered in slices of at most UINT_MAX and the
    // pointers are set again from the totals at each turn.
    const std::size_t a_lire =
        std::min<std::size_t>(fichier.taille_compressee - lus_total, UINT_MAX);
    const std::size_t place = std::min<std::size_t>(sortie.size() - ecrits_total, UINT_MAX);
    // zlib declares next_in without const by default, but inflate does not write to its input.
    flux.next_in = const_cast<unsigned char*>(fichier.donnees + lus_total);
    flux.avail_in = static_cast<uInt>(a_lire);
    flux.next_out = reinterpret_cast<unsigned char*>(sortie.data() + ecrits_total);
    flux.avail_out = static_cast<uInt>(place);
    resultat = inflate(&flux, Z_NO_FLUSH);
    const std::size_t lus = a_lire - flux.avail_in;
    const std::size_t ecrits = place - flux.avail_out;
    lus_total += lus;
    ecrits_total += ecrits;
    // Sans progrès (flux coupé) ou sans place (contenu trop long), la lecture s'arrête.
    if (resultat == Z_OK && ((lus == 0 && ecrits == 0) || ecrits_total == sortie.size()))
      break;
  }
  std::string cause;
  // With a taille of 10 the buffer holds 11: the right content leaves one byte free, and a longer
  // one fills the buffer before the stream ends. Content that ends exactly at 11 is caught by the
  // last branch.
  if (resultat != Z_STREAM_END && ecrits_total == sortie.size()) {
    cause = "taille décompressée inattendue";
  } else if (resultat != Z_STREAM_END) {
    cause = resultat == Z_OK || resultat == Z_BUF_ERROR
                ? "flux compressé incomplet"
                : (flux.msg ? flux.msg : "flux compressé invalide");
  } else if (ecrits_total != fichier.taille) {
    cause = "taille décompressée inattendue";
  }
  // The loop leaves by break and the cause is stored first, so success and failure both release
  // the stream here.
  inflateEnd(&flux);
  if (!cause.empty()) {
    return std::unexpected("contenu embarqué « " + std::string(fichier.chemin) +
                           " » illisible : " + cause);
  }
  // Drops the spare byte added for the length check.
  sortie.resize(ecrits_total);
  return sortie;
}

ReponseDeContenu servir_le_contenu(std::string_view adresse, std::string_view politique) {
  const std::string chemin = chemin_demande(adresse);
  // An empty path means the address gave none, and takes the same 404 route as an unknown file.
  const FichierEmbarque* fichier = chemin.empty() ? nullptr : trouver_fichier(chemin);
  if (!fichier) {
    // Une page construite avec nous ne demande que ce qu'elle contient : le signaler aide à
    // trouver un fichier oublié.
    plateforme::journal("contenu embarqué : rien à l'adresse " + std::string(adresse));
    return reponse(404, "Not Found", "text/plain; charset=utf-8", "introuvable\n", politique);
  }
  auto octets = decompresser(*fichier);
  if (!octets) {
    plateforme::journal("contenu embarqué : " + octets.error());
    return reponse(500, "Internal Server Error", "text/plain; charset=utf-8", "contenu illisible\n",
                   politique);
  }
  return reponse(200, "OK", type_de_contenu(chemin), std::move(*octets), politique);
}

}  // namespace brisel::coquille
