// Le lecteur de l'état de l'installation : tout texte donne un état ou rien, sans faute de
// mémoire ni comportement indéfini, la lecture en une passe comme celle par un arbre ; un état lu
// s'écrit et se relit à l'identique, et son exécutable suit les règles des chemins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "commun/json_champs.hpp"
#include "jeu/etat_local.hpp"

namespace {

// La référence : la lecture par un arbre JSON puis clé par clé.
std::optional<brisel::EtatLocal> par_l_arbre(std::string_view texte) {
  using namespace brisel;
  const auto valeur = json::lire(texte);
  if (!valeur || !valeur->is_object())
    return std::nullopt;
  auto format = json::cle<std::uint32_t>(*valeur, "format");
  auto version = json::cle<std::string>(*valeur, "version");
  auto executable = json::cle<std::string>(*valeur, "executable");
  const Json* liste = json::trouver(*valeur, "fichiers");
  if (!format || !version || !executable || !liste || !liste->is_array())
    return std::nullopt;
  EtatLocal etat{*format, *version, *executable, {}};
  for (const Json& element : *liste) {
    auto chemin = json::cle<std::string>(element, "chemin");
    auto taille = json::cle<std::uint64_t>(element, "taille");
    auto empreinte = json::cle<std::string>(element, "empreinte");
    auto modifie = json::cle<std::uint64_t>(element, "modifie_le");
    if (!chemin || !taille || !empreinte || !modifie)
      return std::nullopt;
    etat.fichiers.push_back(
        {*chemin, *taille, encodage::empreinte_depuis_hexadecimal(*empreinte), *modifie});
  }
  return etat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace brisel;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  // La lecture en une passe admet exactement ce que la lecture par l'arbre admet, à l'identique.
  const auto une_passe = etat_local_en_une_passe(texte);
  const auto reference = par_l_arbre(texte);
  if (une_passe.has_value() != reference.has_value() || (une_passe && *une_passe != *reference))
    __builtin_trap();
  const auto etat = etat_local_depuis_texte(texte);
  if (!etat)
    return 0;
  if (!verifier_chemin_relatif(etat->executable))
    __builtin_trap();
  const auto relu = etat_local_depuis_texte(etat_local_en_texte(*etat));
  if (!relu || *relu != *etat)
    __builtin_trap();
  return 0;
}
