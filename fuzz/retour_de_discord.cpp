// Le jugement de ce qu'un programme local rapporte à l'écoute de retour de Discord : toute
// suite d'octets donne un verdict, sans faute de mémoire ni comportement indéfini, et un
// retour n'est jamais accepté (ni refusé) que pour l'état exact que le service a donné.
//
// L'entrée : l'état attendu sur la première ligne, puis les octets reçus sur la connexion.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commun/texte.hpp"
#include "comptes/retour_de_discord.hpp"

namespace {

bool caractere_de_code(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  const auto saut = entree.find('\n');
  const std::string_view etat = entree.substr(0, saut);
  const std::string_view octets =
      saut == std::string_view::npos ? std::string_view() : entree.substr(saut + 1);

  const RequeteDeRetour requete = lire_la_requete(octets);
  // La ligne lue est de l'UTF-8 réparé, coupée aux espaces et aux fins de ligne.
  const std::string cible = requete.cible.value_or("");
  for (const std::string_view morceau :
       {std::string_view(requete.methode), std::string_view(cible)}) {
    if (!texte::est_utf8_valide(morceau) ||
        morceau.find_first_of(" \r\n") != std::string_view::npos)
      __builtin_trap();
  }
  (void)vise_le_chemin_de_retour(requete);

  const Verdict verdict = juger_le_retour(requete, etat);
  if (verdict.genre == Verdict::Genre::accepte) {
    if (requete.methode != "GET" || !requete.cible ||
        requete.cible->find('?') == std::string::npos || verdict.code.empty() ||
        verdict.code.size() > longueur_max_du_code)
      __builtin_trap();
    for (const char c : verdict.code)
      if (!caractere_de_code(c))
        __builtin_trap();
  } else if (!verdict.code.empty()) {
    __builtin_trap();
  }
  // Un autre état attendu (un octet de plus) : le même retour n'est plus qu'invalide.
  if (verdict.genre != Verdict::Genre::invalide &&
      juger_le_retour(requete, std::string(etat) + "\x01").genre != Verdict::Genre::invalide)
    __builtin_trap();
  (void)reponse_au_navigateur(verdict.genre == Verdict::Genre::accepte);
  return 0;
}
