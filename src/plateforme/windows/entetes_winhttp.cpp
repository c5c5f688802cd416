/*
 * Reads WinHTTP response headers as wide text, and the announced body length as a number built on
 * that reading.
 */
#include "plateforme/windows/entetes_winhttp.hpp"

namespace brisel::plateforme::windows {

std::optional<std::wstring> entete(HINTERNET requete, DWORD quoi) {
  DWORD taille = 0;
  WinHttpQueryHeaders(requete, quoi, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &taille, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || taille == 0)
    return std::nullopt;
  // Sizes are in bytes, and the first includes the final zero: "1234" asks for 10, giving 6
  // characters here; the second query sets taille to 8, leaving 4.
  std::wstring valeur(taille / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(requete, quoi, WINHTTP_HEADER_NAME_BY_INDEX, valeur.data(), &taille,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  valeur.resize(taille / sizeof(wchar_t));
  return valeur;
}

std::optional<std::uint64_t> longueur_annoncee(HINTERNET requete) {
  const auto texte = entete(requete, WINHTTP_QUERY_CONTENT_LENGTH);
  // Nineteen digits at most stay below 2^64, so the sum cannot overflow.
  if (!texte || texte->empty() || texte->size() > 19)
    return std::nullopt;
  std::uint64_t valeur = 0;
  for (const wchar_t c : *texte) {
    if (c < L'0' || c > L'9')
      return std::nullopt;
    valeur = valeur * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return valeur;
}

}  // namespace brisel::plateforme::windows
