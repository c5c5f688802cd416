#pragma once
// La ligne de commande d'un programme Windows, écrite selon les règles par lesquelles le
// programme lancé la redécoupe (celles de CommandLineToArgvW et du C de Microsoft). Pure :
// tenue sur toutes les plateformes.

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

}  // namespace brisel::ligne_de_commande
