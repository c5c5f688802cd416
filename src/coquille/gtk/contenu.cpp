/*
 * Finds embedded page files by path, derives a content type from the extension and inflates their
 * gzip data in memory. A caller passes the entry found by trouver_fichier to decompresser, while
 * type_de_contenu needs just the path. No state is kept between calls.
 */
#include "coquille/gtk/contenu.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace brisel::coquille {
namespace {

std::string minuscules(std::string_view texte) {
  std::string sortie(texte);
  for (char& c : sortie)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return sortie;
}

}  // namespace

// Compares paths exactly, case included, and returns null when none matches. The result points
// into the embedded table, so the caller must not free it.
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
  // Without a slash, rfind gives npos and adding 1 wraps to 0, keeping the whole path.
  // "img/Logo.PNG" becomes "logo.png" and matches ".png".
  const std::string nom = minuscules(chemin.substr(chemin.rfind('/') + 1));
  for (const auto& [extension, type] : types) {
    // The strict size test leaves a file named just ".html" with the default type.
    if (nom.size() > extension.size() && nom.ends_with(extension))
      return type;
  }
  return "application/octet-stream";
}

std::expected<GBytes*, std::string> decompresser(const FichierEmbarque& fichier) {
  GConverter* gzip = G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  // Une place de plus que prévu : un contenu trop long se voit au lieu d'être tronqué.
  std::size_t capacite = fichier.taille + 1;
  auto* sortie = static_cast<char*>(g_malloc(capacite));
  std::size_t lus_total = 0;
  std::size_t ecrits_total = 0;
  GError* erreur = nullptr;
  bool fini = false;
  while (!fini) {
    gsize lus = 0;
    gsize ecrits = 0;
    const GConverterResult resultat = g_converter_convert(
        gzip, fichier.donnees + lus_total, fichier.taille_compressee - lus_total,
        sortie + ecrits_total, capacite - ecrits_total, G_CONVERTER_INPUT_AT_END, &lus, &ecrits,
        &erreur);
    lus_total += lus;
    ecrits_total += ecrits;
    if (resultat == G_CONVERTER_ERROR)
      break;
    // A call that neither reads nor writes would repeat forever, so it also ends the loop; the
    // size check then decides.
    fini = resultat == G_CONVERTER_FINISHED || (lus == 0 && ecrits == 0);
    // For an expected size of 10 the buffer holds 11 bytes, so filling it proves the content too
    // long.
    if (!fini && ecrits_total == capacite)
      break;
  }
  g_object_unref(gzip);
  std::string cause;
  if (erreur) {
    cause = erreur->message;
    g_error_free(erreur);
  } else if (ecrits_total != fichier.taille) {
    cause = "taille décompressée inattendue";
  }
  if (!cause.empty()) {
    g_free(sortie);
    return std::unexpected("contenu embarqué « " + std::string(fichier.chemin) +
                           " » illisible : " + cause);
  }
  // The GBytes takes over the buffer without copying, and the caller must unref it.
  return g_bytes_new_take(sortie, ecrits_total);
}

}  // namespace brisel::coquille
