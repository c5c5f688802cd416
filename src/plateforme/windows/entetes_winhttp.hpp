#pragma once
// Les en-têtes d'une réponse WinHTTP, lus en texte large : le transport en tire la longueur
// annoncée, la plage et l'adresse d'une redirection.

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brisel::plateforme::windows {

// La valeur de l'en-tête `quoi` (WINHTTP_QUERY_…), ou rien s'il manque.
[[nodiscard]] std::optional<std::wstring> entete(HINTERNET requete, DWORD quoi);

// Content-Length, quand il est un nombre décimal entier qui tient sur 64 bits.
[[nodiscard]] std::optional<std::uint64_t> longueur_annoncee(HINTERNET requete);

}  // namespace brisel::plateforme::windows
