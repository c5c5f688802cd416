#include "mise_a_jour/manifeste.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <span>
#include <unordered_set>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/guillemets.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/table_de_champs.hpp"
#include "commun/texte.hpp"
#include "mise_a_jour/blocs.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/journal.hpp"

namespace brisel {
namespace {

// Refusing the empty text matters to version_bien_formee, which passes it slices that can be
// empty, as in "1..2-3.gabc1234".
bool que_des_chiffres(std::string_view texte) {
  return !texte.empty() &&
         std::all_of(texte.begin(), texte.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using texte::guillemets;

// La description du manifeste et de ses fichiers : elle seule mène leur lecture.
constexpr json::Champ champs_de_la_liste_de_blocs[] = {
    json::champ::texte<&ListeDeBlocsNommee::chemin>("chemin"),
    json::champ::entier<&ListeDeBlocsNommee::taille>("taille"),
    json::champ::texte_verifie<&ListeDeBlocsNommee::empreinte,
                               &encodage::empreinte_depuis_hexadecimal>("empreinte"),
};
constexpr json::TableDeChamps table_de_la_liste_de_blocs{champs_de_la_liste_de_blocs};

constexpr json::Champ champs_du_fichier[] = {
    json::champ::texte<&FichierDuManifeste::chemin>("chemin"),
    json::champ::entier<&FichierDuManifeste::taille>("taille"),
    // L'empreinte se range par le manifeste : mal formée, elle y est gardée pour la validation.
    json::champ::texte_au_parent<Manifeste, &ranger_l_empreinte>("empreinte"),
    // Mal typée ou mal formée, la liste de blocs est vide : le fichier se lit comme sans elle.
    json::champ::enregistrement_tolere<&FichierDuManifeste::blocs>("blocs",
                                                                   table_de_la_liste_de_blocs),
};
constexpr json::TableDeChamps table_du_fichier{champs_du_fichier};

constexpr json::Champ champs_du_manifeste[] = {
    json::champ::entier<&Manifeste::format>("format"),
    json::champ::texte<&Manifeste::version>("version"),
    json::champ::texte<&Manifeste::base>("base"),
    json::champ::texte<&Manifeste::executable>("executable"),
    json::champ::texte<&Manifeste::publie_le>("publie_le"),
    json::champ::entier<&Manifeste::taille_totale>("taille_totale"),
    json::champ::texte<&Manifeste::commit>("commit"),
    json::champ::textes<&Manifeste::nouveautes>("nouveautes", json::Presence::facultative),
    // Aucun fichier ne s'écrit en moins de {"chemin":"","taille":0,"empreinte":""}, virgule
    // comprise : de quoi réserver la liste en une fois.
    json::champ::enregistrements<&Manifeste::fichiers>("fichiers", table_du_fichier, 40),
};
constexpr json::TableDeChamps table_du_manifeste{champs_du_manifeste, json::Doublons::refuses};

// Les trois genres d'échec de la lecture, et leur préfixe sur la sortie d'erreur.
enum class GenreDEchec { injoignable, illisible, refuse };

// The cause survives only in the log, because the returned value carries no detail. The prefix is
// what tells the three kinds apart.
std::unexpected<ManifesteInjoignable> echouer(GenreDEchec genre, std::string_view cause) {
  std::string_view prefixe = "manifeste injoignable : ";
  if (genre == GenreDEchec::illisible)
    prefixe = "manifeste illisible : ";
  if (genre == GenreDEchec::refuse)
    prefixe = "manifeste refusé : ";
  plateforme::journal("mise à jour : " + std::string(prefixe) + std::string(cause));
  return std::unexpected(ManifesteInjoignable{});
}

}  // namespace

// This address is both the parent of the manifest and the prefix that valider_manifeste requires
// of `base`. The final slash lets url_du_manifeste append a bare file name, and stops a sibling
// such as "/jeu-autre/" from matching the prefix.
std::string url_des_publications(const Configuration& configuration) {
  return configuration.adresse_https("/jeu/");
}

std::string url_du_manifeste(const Configuration& configuration) {
  return url_des_publications(configuration) + "manifeste.json";
}

// Accepts the form "1.4.0-12.gabc1234": three numbers, a dash, a number, then ".g" and 7 to 40
// lowercase hexadecimal digits. Leading zeros are allowed, unlike in lire_version_semantique.
bool version_bien_formee(std::string_view version) {
  const std::size_t tiret = version.find('-');
  if (tiret == std::string_view::npos)
    return false;
  const std::string_view noyau = version.substr(0, tiret);
  const std::string_view suite = version.substr(tiret + 1);
  const std::size_t point1 = noyau.find('.');
  if (point1 == std::string_view::npos)
    return false;
  const std::size_t point2 = noyau.find('.', point1 + 1);
  if (point2 == std::string_view::npos)
    return false;
  if (!que_des_chiffres(noyau.substr(0, point1)) ||
      !que_des_chiffres(noyau.substr(point1 + 1, point2 - point1 - 1)) ||
      !que_des_chiffres(noyau.substr(point2 + 1))) {
    return false;
  }
  const std::size_t g = suite.find(".g");
  if (g == std::string_view::npos || !que_des_chiffres(suite.substr(0, g)))
    return false;
  const std::string_view abrege = suite.substr(g + 2);
  return abrege.size() >= 7 && abrege.size() <= 40 && encodage::est_hexadecimal_minuscule(abrege);
}

std::expected<Manifeste, std::string> manifeste_depuis_texte(std::string_view texte) {
  auto manifeste = json::lire_texte<Manifeste>(texte, table_du_manifeste);
  if (manifeste)
    ecarter_les_listes_de_blocs_refusees(*manifeste);
  return manifeste;
}

void ecarter_les_listes_de_blocs_refusees(Manifeste& manifeste) {
  // Le cas ordinaire, un manifeste sans liste de blocs, ne coûte qu'un regard par fichier.
  const auto avec_liste = [](const FichierDuManifeste& f) { return f.blocs.has_value(); };
  if (std::ranges::none_of(manifeste.fichiers, avec_liste))
    return;
  // Une liste qui porterait le nom d'un fichier serait ce fichier lu de travers : refusée sans
  // tenir compte de la casse, comme les chemins des fichiers entre eux.
  std::unordered_set<std::string> chemins;
  chemins.reserve(manifeste.fichiers.size());
  for (const FichierDuManifeste& f : manifeste.fichiers)
    chemins.insert(texte::minuscules(f.chemin));
  for (FichierDuManifeste& f : manifeste.fichiers) {
    if (!f.blocs)
      continue;
    const ListeDeBlocsNommee& liste = *f.blocs;
    std::string raison;
    if (auto admis = verifier_chemin_relatif(liste.chemin); !admis)
      raison = admis.error();
    else if (chemins.contains(texte::minuscules(liste.chemin)))
      raison = "chemin d'un fichier de la version : " + liste.chemin;
    else if (liste.taille == 0 || liste.taille > taille_max_de_liste_de_blocs)
      raison = "taille hors limites : " + std::to_string(liste.taille) + " octets (au plus " +
               std::to_string(taille_max_de_liste_de_blocs) + ")";
    if (raison.empty())
      continue;
    manifeste.listes_de_blocs_ecartees.push_back("liste de blocs de " + f.chemin +
                                                 " écartée : " + raison);
    f.blocs.reset();
  }
}

void ranger_l_empreinte(Manifeste& manifeste, std::size_t rang, std::string_view texte) {
  auto& mal_formees = manifeste.empreintes_mal_formees;
  if (!mal_formees.empty() && mal_formees.back().rang == rang)
    mal_formees.pop_back();
  if (auto octets = encodage::empreinte_depuis_hexadecimal(texte))
    manifeste.fichiers[rang].empreinte = *octets;
  else
    mal_formees.push_back({rang, std::string(texte)});
}

std::expected<void, std::string> valider_manifeste(const Manifeste& m,
                                                   std::string_view publications) {
  if (m.format != 1) {
    return std::unexpected("format de manifeste inconnu : " + std::to_string(m.format));
  }
  if (!version_bien_formee(m.version)) {
    return std::unexpected("version mal formée : " + guillemets(m.version));
  }
  if (m.commit.size() != 40 || !encodage::est_hexadecimal_minuscule(m.commit)) {
    return std::unexpected("commit mal formé : " + guillemets(m.commit));
  }
  if (!m.base.starts_with(publications))
    return std::unexpected("base étrangère : " + m.base);
  std::string_view reste = std::string_view(m.base).substr(publications.size());
  if (reste.find_first_of("%#?") != std::string_view::npos) {
    return std::unexpected("base mal formée : " + m.base);
  }
  if (reste.ends_with('/'))
    reste.remove_suffix(1);
  if (!reste.empty()) {
    if (auto admis = verifier_chemin_relatif(reste); !admis) {
      return std::unexpected("base mal formée : " + admis.error());
    }
  }
  if (m.fichiers.empty())
    return std::unexpected(std::string("manifeste sans fichier"));

  // La première empreinte mal formée, seule à pouvoir être nommée : la boucle s'arrête sur elle.
  const auto mal_formee =
      std::ranges::min_element(m.empreintes_mal_formees, {}, &EmpreinteMalFormee::rang);
  // Les dossiers de Windows ignorent la casse : doublons et conflits se jugent en minuscules.
  // L'arbre garde chaque segment une fois, si bien que la mémoire reste linéaire même pour un
  // chemin de dizaines de milliers de segments.
  ArbreDesChemins arbre;
  arbre.reserver(m.fichiers.size());
  for (std::size_t rang = 0; rang < m.fichiers.size(); ++rang) {
    const FichierDuManifeste& f = m.fichiers[rang];
    if (auto admis = verifier_chemin_relatif(f.chemin); !admis) {
      return std::unexpected(admis.error());
    }
    std::string minuscule = texte::minuscules(f.chemin);
    const std::string_view premier = std::string_view(minuscule).substr(0, minuscule.find('/'));
    if (std::ranges::find(noms_reserves_a_la_racine, premier) != noms_reserves_a_la_racine.end() ||
        plateforme::est_un_nom_de_travail(premier, nom_du_fichier_d_etat) ||
        plateforme::est_un_nom_de_travail(premier, nom_du_marqueur)) {
      return std::unexpected("nom réservé au launcher : " + f.chemin);
    }
    if (!arbre.ajouter_fichier(std::move(minuscule)))
      return std::unexpected("chemin en double : " + f.chemin);
    if (mal_formee != m.empreintes_mal_formees.end() && mal_formee->rang == rang) {
      return std::unexpected("empreinte mal formée pour " + f.chemin + " : " +
                             guillemets(mal_formee->texte));
    }
  }
  // Le premier conflit dans l'ordre du manifeste, pour un message stable.
  for (std::size_t rang = 0; rang < m.fichiers.size(); ++rang) {
    if (arbre.est_aussi_un_dossier(rang)) {
      return std::unexpected(std::string(arbre.fichier(rang)) +
                             " est à la fois un fichier et un dossier");
    }
  }

  if (!texte::minuscules_ascii(m.executable).ends_with(".exe")) {
    return std::unexpected("l'exécutable n'est pas un .exe : " + m.executable);
  }
  const bool liste =
      std::any_of(m.fichiers.begin(), m.fichiers.end(),
                  [&](const FichierDuManifeste& f) { return f.chemin == m.executable; });
  if (!liste) {
    return std::unexpected("l'exécutable " + m.executable +
                           " n'est pas dans la liste des fichiers");
  }
  // Une somme qui déborde repasserait sous l'espace libre : le plan et la pose comptent sur un
  // total exact.
  std::uint64_t total = 0;
  for (const FichierDuManifeste& f : m.fichiers) {
    if (f.taille > std::numeric_limits<std::uint64_t>::max() - total)
      return std::unexpected(std::string("taille totale hors limites"));
    total += f.taille;
  }
  return {};
}

std::expected<Manifeste, ManifesteInjoignable> lire_manifeste_depuis(
    const Configuration& configuration, std::string_view url, plateforme::DelaisHttp delais) {
  const auto depuis_1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto secondes = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(depuis_1970).count());

  // La requête anti-cache : un relais ne doit jamais servir un manifeste périmé.
  const plateforme::DemandeDeDocument demande{
      .url = std::string(url) + "?t=" + std::to_string(secondes),
      .delais = delais,
      .taille_max = taille_max_du_manifeste,
      .message_trop_long = "corps de plus de " + std::to_string(taille_max_du_manifeste) +
                           " octets (limite de 10 Mio)",
  };
  auto document = plateforme::lire_document(configuration.reglages_http(), demande);
  if (!document) {
    return echouer(document.error().genre == plateforme::ErreurDeDocument::Genre::injoignable
                       ? GenreDEchec::injoignable
                       : GenreDEchec::illisible,
                   document.error().cause);
  }
  // Un octet invalide devient U+FFFD ; un corps déjà valide, le cas ordinaire, n'est pas recopié.
  if (!texte::est_utf8_valide(*document))
    *document = texte::remplacer_invalides(*document);
  auto manifeste = manifeste_depuis_texte(*document);
  if (!manifeste)
    return echouer(GenreDEchec::illisible, manifeste.error());
  if (auto valide = valider_manifeste(*manifeste, url_des_publications(configuration)); !valide) {
    return echouer(GenreDEchec::refuse, valide.error());
  }
  // Le manifeste reste admis : la ligne ne sert qu'à qui publie.
  for (const std::string& ecartee : manifeste->listes_de_blocs_ecartees)
    plateforme::journal("mise à jour : " + ecartee);
  return std::move(*manifeste);
}

std::expected<Manifeste, ManifesteInjoignable> lire_manifeste(const Configuration& configuration) {
  return lire_manifeste_depuis(configuration, url_du_manifeste(configuration), delais_du_manifeste);
}

}  // namespace brisel
