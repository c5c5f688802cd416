#pragma once
// Le passage entre l'UTF-8 du coeur et l'UTF-16 des API « W » de Windows, et les erreurs du
// système devenues des erreurs de la plateforme (interne à windows/).

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commun/chemin_etendu.hpp"
#include "plateforme/erreur.hpp"

// Absent des en-têtes de MinGW-w64 10 : « l'opération s'est arrêtée sur un lien ».
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace brisel::plateforme::windows {

// Le chemin tel que le donnent les appels de fichiers : sous la forme étendue « \\?\ » s'il
// est absolu, pour que MAX_PATH ne borne pas un dossier d'installation profond ; tel quel sinon.
[[nodiscard]] inline std::wstring etendu(const std::filesystem::path& chemin) {
  return chemin_etendu::forme_etendue(chemin.native());
}

// L'UTF-16 d'un texte UTF-8 ; rien si le texte n'est pas de l'UTF-8 valide.
[[nodiscard]] std::expected<std::wstring, std::string> utf16_depuis_utf8(std::string_view texte);

// L'UTF-8 d'un texte UTF-16 ; une demi-paire de substitution isolée devient U+FFFD.
[[nodiscard]] std::string utf8_depuis_utf16(std::wstring_view texte);

// La description du système pour ce code d'erreur, en UTF-8, sans le saut de ligne final.
[[nodiscard]] std::string message_du_systeme(DWORD code);

[[nodiscard]] GenreDErreur genre_du_code(DWORD code);

[[nodiscard]] inline Erreur erreur_du_systeme(DWORD code) {
  return Erreur(genre_du_code(code), message_du_systeme(code));
}

// L'erreur du dernier appel échoué du fil.
[[nodiscard]] inline std::unexpected<Erreur> echec_du_systeme() {
  return std::unexpected(erreur_du_systeme(::GetLastError()));
}

}  // namespace brisel::plateforme::windows
