/*
 * Computes a file's SHA-256 by feeding it block by block into one running calculation, then
 * returns the digest as hexadecimal text.
 */
#include "commun/empreinte.hpp"

#include "commun/encodage.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {

std::expected<std::string, std::string> empreinte_du_fichier(const std::filesystem::path& chemin) {
  plateforme::CalculSha256 calcul;
  auto lu = plateforme::lire_par_blocs(chemin, taille_de_bloc_d_empreinte,
                                       [&](std::span<const char> bloc) {
                                         calcul.ajouter(bloc);
                                         return true;
                                       });
  // Blocks may already be hashed when reading fails; leaving here keeps a partial digest from
  // passing for the file's.
  if (!lu)
    return std::unexpected(lu.error().message);
  return encodage::hexadecimal(calcul.terminer());
}

}  // namespace brisel
