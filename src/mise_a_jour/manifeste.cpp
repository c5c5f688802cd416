#include "mise_a_jour/manifeste.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <span>

#include "commun/encodage.hpp"
#include "commun/guillemets.hpp"
#include "commun/json_champs.hpp"
#include "commun/json_une_passe.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "mise_a_jour/chemins.hpp"
#include "plateforme/journal.hpp"

namespace brisel {
namespace {

bool que_des_chiffres(std::string_view texte) {
  return !texte.empty() &&
         std::all_of(texte.begin(), texte.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using texte::guillemets;

// Lecture d'une clé ; le message nomme la clé et son contexte.
template <typename T>
std::expected<T, std::string> cle(const Json& objet, std::string_view nom, std::string_view ou) {
  auto lu = json::cle<T>(objet, nom);
  if (!lu)
    return std::unexpected(lu.error().message(ou));
  return std::move(*lu);
}

template <typename T>
std::expected<std::optional<T>, std::string> cle_facultative(const Json& objet,
                                                             std::string_view nom) {
  auto lu = json::cle_facultative<T>(objet, nom);
  if (!lu)
    return std::unexpected(lu.error().message());
  return std::move(*lu);
}

// Le fichier de ce rang, ajouté au manifeste.
std::expected<void, std::string> fichier_depuis_json(const Json& valeur, std::size_t rang,
                                                     Manifeste& manifeste) {
  const std::string ou = " du fichier n° " + std::to_string(rang + 1);
  if (!valeur.is_object()) {
    return std::unexpected("le fichier n° " + std::to_string(rang + 1) +
                           " n'est pas un objet mais " + json::nom_du_type(valeur));
  }
  auto chemin = cle<std::string>(valeur, "chemin", ou);
  if (!chemin)
    return std::unexpected(chemin.error());
  auto taille = cle<std::uint64_t>(valeur, "taille", ou);
  if (!taille)
    return std::unexpected(taille.error());
  auto empreinte = cle<std::string>(valeur, "empreinte", ou);
  if (!empreinte)
    return std::unexpected(empreinte.error());
  manifeste.fichiers.push_back({std::move(*chemin), *taille, {}});
  ranger_l_empreinte(manifeste, rang, *empreinte);
  return {};
}

// Les trois genres d'échec de la lecture, et leur préfixe sur la sortie d'erreur.
enum class GenreDEchec { injoignable, illisible, refuse };

std::unexpected<ManifesteInjoignable> echouer(GenreDEchec genre, std::string_view cause) {
  std::string_view prefixe = "manifeste injoignable : ";
  if (genre == GenreDEchec::illisible)
    prefixe = "manifeste illisible : ";
  if (genre == GenreDEchec::refuse)
    prefixe = "manifeste refusé : ";
  plateforme::journal("mise à jour : " + std::string(prefixe) + std::string(cause));
  return std::unexpected(ManifesteInjoignable{});
}

// Le manifeste lu en une passe, droit dans ses enregistrements. Il refuse tout ce que
// manifeste_depuis_json refuserait (et le lecteur relit alors par l'arbre pour le message).
class LecteurDeManifeste final : public json::LecteurEnUnePasse {
 public:
  Manifeste manifeste;

 private:
  enum Role { racine, nouveautes, fichiers, fichier };
  enum CleDeRacine {
    format,
    version,
    base,
    executable,
    publie_le,
    taille_totale,
    commit,
    cle_nouveautes,
    cle_fichiers
  };
  enum CleDeFichier { chemin, taille, empreinte };
  static constexpr unsigned obligatoires_de_racine = (1u << format) | (1u << version) |
                                                     (1u << base) | (1u << executable) |
                                                     (1u << commit) | (1u << cle_fichiers);
  static constexpr unsigned obligatoires_de_fichier =
      (1u << chemin) | (1u << taille) | (1u << empreinte);

  int ouvrir_objet(int parent, int cle) override {
    if (parent == ignore && cle == ignore)
      return racine;
    if (parent == fichiers) {
      manifeste.fichiers.emplace_back();
      m_vues_du_fichier = 0;
      return fichier;
    }
    return refuse;
  }
  int ouvrir_liste(int parent, int cle) override {
    if (parent == racine && cle == cle_nouveautes)
      return marquer(cle) ? nouveautes : refuse;
    if (parent == racine && cle == cle_fichiers) {
      // Une seule allocation pour la liste : aucun fichier ne s'écrit en moins de
      // {"chemin":"","taille":0,"empreinte":""}, virgule comprise. La réserve non remplie
      // n'est jamais touchée.
      manifeste.fichiers.reserve(taille_du_texte() / 40);
      return marquer(cle) ? fichiers : refuse;
    }
    return refuse;
  }
  bool fermer(int role) override {
    if (role == racine)
      return (m_vues_de_racine & obligatoires_de_racine) == obligatoires_de_racine;
    if (role == fichier)
      return m_vues_du_fichier == obligatoires_de_fichier;
    return true;
  }
  int numero_de_cle(int role, std::string_view nom) override {
    static constexpr std::string_view de_racine[] = {"format",     "version",    "base",
                                                     "executable", "publie_le",  "taille_totale",
                                                     "commit",     "nouveautes", "fichiers"};
    static constexpr std::string_view de_fichier[] = {"chemin", "taille", "empreinte"};
    const std::span<const std::string_view> noms =
        role == racine ? std::span<const std::string_view>(de_racine)
                       : (role == fichier ? std::span<const std::string_view>(de_fichier)
                                          : std::span<const std::string_view>());
    const auto trouve = std::ranges::find(noms, nom);
    return trouve == noms.end() ? ignore : static_cast<int>(trouve - noms.begin());
  }
  bool recevoir_texte(int role, int cle, std::string_view valeur) override {
    if (role == nouveautes) {
      manifeste.nouveautes.emplace_back(valeur);
      return true;
    }
    std::string* cible = nullptr;
    if (role == racine) {
      switch (cle) {
        case version:
          cible = &manifeste.version;
          break;
        case base:
          cible = &manifeste.base;
          break;
        case executable:
          cible = &manifeste.executable;
          break;
        case commit:
          cible = &manifeste.commit;
          break;
        case publie_le:
          cible = &manifeste.publie_le.emplace();
          break;
        default:
          return false;
      }
    } else if (role == fichier && cle == chemin) {
      manifeste.fichiers.back().chemin.assign(valeur);
      m_vues_du_fichier |= 1u << cle;
      return true;
    } else if (role == fichier && cle == empreinte) {
      ranger_l_empreinte(manifeste, manifeste.fichiers.size() - 1, valeur);
      m_vues_du_fichier |= 1u << cle;
      return true;
    } else {
      return false;
    }
    m_vues_de_racine |= 1u << cle;
    cible->assign(valeur);
    return true;
  }
  bool recevoir_entier(int role, int cle, std::uint64_t valeur) override {
    if (role == racine && cle == format && valeur <= std::numeric_limits<std::uint32_t>::max()) {
      manifeste.format = static_cast<std::uint32_t>(valeur);
      return marquer(cle);
    }
    if (role == racine && cle == taille_totale) {
      manifeste.taille_totale = valeur;
      return marquer(cle);
    }
    if (role == fichier && cle == taille) {
      manifeste.fichiers.back().taille = valeur;
      m_vues_du_fichier |= 1u << cle;
      return true;
    }
    return false;
  }
  bool recevoir_autre(int role, int cle, bool est_null) override {
    // Seules les clés facultatives admettent null, qui vaut leur absence.
    return role == racine && est_null && (cle == publie_le || cle == taille_totale) && marquer(cle);
  }
  bool marquer(int cle) {
    m_vues_de_racine |= 1u << cle;
    return true;
  }

  unsigned m_vues_de_racine = 0;
  unsigned m_vues_du_fichier = 0;
};

}  // namespace

std::string url_des_publications(const Configuration& configuration) {
  return configuration.adresse_https("/jeu/");
}

std::string url_du_manifeste(const Configuration& configuration) {
  return url_des_publications(configuration) + "manifeste.json";
}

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

std::expected<Manifeste, std::string> manifeste_depuis_json(const Json& valeur) {
  if (!valeur.is_object()) {
    return std::unexpected("le manifeste n'est pas un objet mais " + json::nom_du_type(valeur));
  }
  Manifeste m;
  const auto texte_obligatoire = [&](std::string_view nom,
                                     std::string& sortie) -> std::expected<void, std::string> {
    auto lu = cle<std::string>(valeur, nom, "");
    if (!lu)
      return std::unexpected(lu.error());
    sortie = std::move(*lu);
    return {};
  };

  auto format = cle<std::uint32_t>(valeur, "format", "");
  if (!format)
    return std::unexpected(format.error());
  m.format = *format;
  if (auto lu = texte_obligatoire("version", m.version); !lu)
    return std::unexpected(lu.error());
  if (auto lu = texte_obligatoire("base", m.base); !lu)
    return std::unexpected(lu.error());
  if (auto lu = texte_obligatoire("executable", m.executable); !lu) {
    return std::unexpected(lu.error());
  }
  auto publie_le = cle_facultative<std::string>(valeur, "publie_le");
  if (!publie_le)
    return std::unexpected(publie_le.error());
  m.publie_le = std::move(*publie_le);
  auto taille_totale = cle_facultative<std::uint64_t>(valeur, "taille_totale");
  if (!taille_totale)
    return std::unexpected(taille_totale.error());
  m.taille_totale = *taille_totale;
  if (auto lu = texte_obligatoire("commit", m.commit); !lu)
    return std::unexpected(lu.error());
  if (const Json* v = json::trouver(valeur, "nouveautes")) {
    if (!v->is_array()) {
      return std::unexpected("clé « nouveautes » : un tableau de textes était attendu, pas " +
                             json::nom_du_type(*v));
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
      auto lu = json::en<std::string>((*v)[i]);
      if (!lu) {
        const json::ErreurDeCle erreur{json::ErreurDeCle::Genre::mal_typee, "nouveautes",
                                       std::move(lu.error())};
        return std::unexpected(erreur.message(" (ligne n° " + std::to_string(i + 1) + ")"));
      }
      m.nouveautes.push_back(std::move(*lu));
    }
  }
  const Json* fichiers = json::trouver(valeur, "fichiers");
  if (!fichiers)
    return std::unexpected(
        json::ErreurDeCle{json::ErreurDeCle::Genre::manquante, "fichiers", {}}.message());
  if (!fichiers->is_array()) {
    return std::unexpected("clé « fichiers » : un tableau était attendu, pas " +
                           json::nom_du_type(*fichiers));
  }
  m.fichiers.reserve(fichiers->size());
  for (std::size_t i = 0; i < fichiers->size(); ++i) {
    if (auto fichier = fichier_depuis_json((*fichiers)[i], i, m); !fichier)
      return std::unexpected(fichier.error());
  }
  return m;
}

std::optional<Manifeste> manifeste_en_une_passe(std::string_view texte) {
  LecteurDeManifeste lecteur;
  if (!lecteur.analyser(texte))
    return std::nullopt;
  return std::move(lecteur.manifeste);
}

std::expected<Manifeste, std::string> manifeste_depuis_texte(std::string_view texte) {
  if (auto lu = manifeste_en_une_passe(texte))
    return std::move(*lu);
  // Refusé : l'arbre dit pourquoi, avec les messages de chaque clé.
  auto valeur = json::lire(texte);
  if (!valeur)
    return std::unexpected(valeur.error());
  return manifeste_depuis_json(*valeur);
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
    if (std::ranges::find(noms_reserves_a_la_racine, premier) != noms_reserves_a_la_racine.end()) {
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
  return std::move(*manifeste);
}

std::expected<Manifeste, ManifesteInjoignable> lire_manifeste(const Configuration& configuration) {
  return lire_manifeste_depuis(configuration, url_du_manifeste(configuration), delais_du_manifeste);
}

}  // namespace brisel
