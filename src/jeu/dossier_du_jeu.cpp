/*
 * Turns the folder setting into a usable path: the text is cleaned, an empty result falls back to
 * the default folder, and anything but a complete path is refused. Resolution does not touch the
 * game folder itself; a separate check looks there for the state file.
 */
#include "jeu/dossier_du_jeu.hpp"

#include "commun/texte.hpp"
#include "jeu/etat_local.hpp"
#include "plateforme/dossiers.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "reglages/reglages.hpp"

namespace brisel {

std::expected<std::filesystem::path, std::string> trouver_dossier_par_defaut() {
  auto locales = plateforme::dossier_donnees_locales();
  if (!locales)
    return std::unexpected("dossier des données locales introuvable : " + locales.error());
  return *locales / "Brisel" / "Jeu";
}

std::string nettoyer_le_reglage_du_dossier(std::string_view reglage) {
  // With spaces around and inside the quotes, `  " C:\Jeu "  ` becomes `" C:\Jeu "`, then ` C:\Jeu
  // `, and the last trim leaves `C:\Jeu`.
  std::string_view t = texte::rogner(reglage);
  // The emptiness test must come first, since `front()` on an empty view is undefined. A setting
  // made only of quotes ends up empty and so means the default folder.
  while (!t.empty() && t.front() == '"')
    t.remove_prefix(1);
  while (!t.empty() && t.back() == '"')
    t.remove_suffix(1);
  return std::string(texte::rogner(t));
}

std::expected<std::filesystem::path, std::string> resoudre_le_dossier_du_jeu(
    std::string_view reglage, RegleDeChemin regle) {
  const std::string nettoye = nettoyer_le_reglage_du_dossier(reglage);
  if (nettoye.empty())
    return trouver_dossier_par_defaut();
  const std::filesystem::path chemin = plateforme::chemin_depuis_texte(nettoye);
  // The Windows rule judges the cleaned text, because `is_absolute` follows the host system and
  // would refuse `C:\Jeu` on Linux.
  const bool absolu =
      regle == RegleDeChemin::windows ? est_absolu_windows(nettoye) : chemin.is_absolute();
  // Les appels au système liraient le chemin jusqu'au premier caractère nul : ils agiraient sur
  // un autre dossier que celui qui est réglé.
  const bool nul = nettoye.find('\0') != std::string::npos;
  if (!absolu || nul)
    return std::unexpected("Le dossier d'installation doit être un chemin complet : " + nettoye);
  return chemin;
}

std::expected<std::filesystem::path, std::string> trouver_dossier_du_jeu(
    const Configuration& configuration) {
  return resoudre_le_dossier_du_jeu(lire_reglages(configuration).dossier_du_jeu);
}

bool appartient_au_launcher(const std::filesystem::path& dossier) {
  auto etat = plateforme::etat_en_suivant(dossier / nom_du_fichier_d_etat);
  return etat && etat->genre == plateforme::GenreDEntree::fichier;
}

}  // namespace brisel
