#pragma once
// La ligne de commande d'un programme Windows, écrite selon les règles par lesquelles le
// programme lancé la redécoupe (celles de CommandLineToArgvW et du C de Microsoft). Pure :
// tenue sur toutes les plateformes. Tout est ici, sans source à lier : la plateforme s'en
// sert sans dépendre du coeur.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::ligne_de_commande {

// Un argument tel qu'il doit paraître pour être relu à l'identique : tel quel s'il n'a ni
// blanc ni guillemet et n'est pas vide, sinon entre guillemets, les barres obliques inverses
// qui précèdent un guillemet (ou le guillemet final) doublées et chaque guillemet échappé.
[[nodiscard]] std::string citer_l_argument(std::string_view argument);

// Le programme entre guillemets, puis chaque argument cité, séparés d'une espace. Le nom du
// programme se lit sans échappement : un guillemet ou un caractère nul y est refusé, comme un
// caractère nul dans un argument.
[[nodiscard]] std::expected<std::string, std::string> ecrire(
    std::string_view programme, const std::vector<std::string>& arguments);

inline std::string citer_l_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string sortie = "\"";
  std::size_t barres = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++barres;
      continue;
    }
    // Des barres suivies d'un guillemet se lisent par paires : on les double, et le
    // guillemet lui-même en prend une de plus.
    if (c == '"')
      sortie.append(2 * barres + 1, '\\');
    else
      sortie.append(barres, '\\');
    barres = 0;
    sortie += c;
  }
  // Le guillemet fermant suit : les barres finales sont doublées pour ne pas l'échapper.
  sortie.append(2 * barres, '\\');
  sortie += '"';
  return sortie;
}

inline std::expected<std::string, std::string> ecrire(std::string_view programme,
                                                      const std::vector<std::string>& arguments) {
  if (programme.empty() ||
      programme.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return std::unexpected("nom de programme impossible à écrire sur une ligne de commande : " +
                           std::string(programme));
  }
  std::string ligne = "\"" + std::string(programme) + "\"";
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos)
      return std::unexpected(std::string("argument invalide : caractère nul"));
    ligne += ' ';
    ligne += citer_l_argument(argument);
  }
  return ligne;
}

}  // namespace brisel::ligne_de_commande
