#pragma once
// Les guillemets français des messages : « texte », espaces comprises.

#include <string>
#include <string_view>

namespace brisel::texte {

[[nodiscard]] inline std::string guillemets(std::string_view texte) {
  return "« " + std::string(texte) + " »";
}

}  // namespace brisel::texte
