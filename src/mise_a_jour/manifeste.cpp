#include "mise_a_jour/manifeste.hpp"

#include <algorithm>
#include <set>

#include "commun/texte.hpp"
#include "mise_a_jour/chemins.hpp"
#include "plateforme/journal.hpp"

namespace brisel {
namespace {

// Noms réservés à la racine du dossier du jeu : le marqueur, l'état et son nom temporaire.
// Le temporaire est réservé lui aussi : un fichier de ce nom serait écrasé puis emporté par
// l'écriture de l'état au scellement, et la version installée serait incomplète.
constexpr std::string_view noms_reserves[] = {
    ".brisel_maj_en_cours",
    ".brisel_installation.json",
    ".brisel_installation.json.tmp",
};

bool que_des_chiffres(std::string_view texte) {
  return !texte.empty() &&
         std::all_of(texte.begin(), texte.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hexadecimal_minuscule(std::string_view texte) {
  return std::all_of(texte.begin(), texte.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string guillemets(std::string_view texte) {
  return "« " + std::string(texte) + " »";
}

// Lecture d'une clé obligatoire ; le message nomme la clé et son contexte.
const Json* cle(const Json& objet, std::string_view nom) {
  const auto trouve = objet.find(nom);
  return trouve == objet.end() ? nullptr : &*trouve;
}

std::unexpected<std::string> manquante(std::string_view nom, std::string_view ou) {
  return std::unexpected("clé " + guillemets(nom) + " manquante" + std::string(ou));
}

template <typename T>
std::expected<T, std::string> typee(std::expected<T, std::string> lu, std::string_view nom,
                                    std::string_view ou) {
  if (!lu)
    return std::unexpected("clé " + guillemets(nom) + std::string(ou) + " : " + lu.error());
  return lu;
}

std::expected<FichierDuManifeste, std::string> fichier_depuis_json(const Json& valeur,
                                                                   std::size_t rang) {
  const std::string ou = " du fichier n° " + std::to_string(rang + 1);
  if (!valeur.is_object()) {
    return std::unexpected("le fichier n° " + std::to_string(rang + 1) +
                           " n'est pas un objet mais " + json::nom_du_type(valeur));
  }
  FichierDuManifeste fichier;
  const Json* chemin = cle(valeur, "chemin");
  if (!chemin)
    return manquante("chemin", ou);
  auto lu_chemin = typee(json::en_texte(*chemin), "chemin", ou);
  if (!lu_chemin)
    return std::unexpected(lu_chemin.error());
  fichier.chemin = std::move(*lu_chemin);
  const Json* taille = cle(valeur, "taille");
  if (!taille)
    return manquante("taille", ou);
  auto lu_taille = typee(json::en_u64(*taille), "taille", ou);
  if (!lu_taille)
    return std::unexpected(lu_taille.error());
  fichier.taille = *lu_taille;
  const Json* empreinte = cle(valeur, "empreinte");
  if (!empreinte)
    return manquante("empreinte", ou);
  auto lu_empreinte = typee(json::en_texte(*empreinte), "empreinte", ou);
  if (!lu_empreinte)
    return std::unexpected(lu_empreinte.error());
  fichier.empreinte = std::move(*lu_empreinte);
  return fichier;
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

// Reçoit le corps en mémoire et distingue ses deux refus : un statut d'erreur (le serveur
// est injoignable pour nous) et un corps trop long (le document est illisible).
class PuitsDuManifeste final : public plateforme::PuitsHttp {
 public:
  std::expected<void, std::string> ouvrir(long statut, std::optional<std::uint64_t>) override {
    if (statut >= 400) {
      return std::unexpected("le serveur a répondu " + std::to_string(statut));
    }
    return {};
  }
  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    if (bloc.size() > taille_max_du_manifeste - m_corps.size()) {
      m_trop_long = true;
      return std::unexpected("corps de plus de " + std::to_string(taille_max_du_manifeste) +
                             " octets (limite de 10 Mio)");
    }
    m_corps.append(bloc.data(), bloc.size());
    return {};
  }

  [[nodiscard]] bool trop_long() const { return m_trop_long; }
  [[nodiscard]] std::string& corps() { return m_corps; }

 private:
  std::string m_corps;
  bool m_trop_long = false;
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
  return abrege.size() >= 7 && abrege.size() <= 40 && hexadecimal_minuscule(abrege);
}

std::expected<Manifeste, std::string> manifeste_depuis_json(const Json& valeur) {
  if (!valeur.is_object()) {
    return std::unexpected("le manifeste n'est pas un objet mais " + json::nom_du_type(valeur));
  }
  Manifeste m;
  const auto texte_obligatoire = [&](std::string_view nom,
                                     std::string& sortie) -> std::expected<void, std::string> {
    const Json* v = cle(valeur, nom);
    if (!v)
      return manquante(nom, "");
    auto lu = typee(json::en_texte(*v), nom, "");
    if (!lu)
      return std::unexpected(lu.error());
    sortie = std::move(*lu);
    return {};
  };

  const Json* format = cle(valeur, "format");
  if (!format)
    return manquante("format", "");
  auto lu_format = typee(json::en_u32(*format), "format", "");
  if (!lu_format)
    return std::unexpected(lu_format.error());
  m.format = *lu_format;
  if (auto lu = texte_obligatoire("version", m.version); !lu)
    return std::unexpected(lu.error());
  if (auto lu = texte_obligatoire("base", m.base); !lu)
    return std::unexpected(lu.error());
  if (auto lu = texte_obligatoire("executable", m.executable); !lu) {
    return std::unexpected(lu.error());
  }
  if (const Json* v = cle(valeur, "publie_le"); v && !v->is_null()) {
    auto lu = typee(json::en_texte(*v), "publie_le", "");
    if (!lu)
      return std::unexpected(lu.error());
    m.publie_le = std::move(*lu);
  }
  if (const Json* v = cle(valeur, "taille_totale"); v && !v->is_null()) {
    auto lu = typee(json::en_u64(*v), "taille_totale", "");
    if (!lu)
      return std::unexpected(lu.error());
    m.taille_totale = *lu;
  }
  if (auto lu = texte_obligatoire("commit", m.commit); !lu)
    return std::unexpected(lu.error());
  if (const Json* v = cle(valeur, "nouveautes")) {
    if (!v->is_array()) {
      return std::unexpected("clé « nouveautes » : un tableau de textes était attendu, pas " +
                             json::nom_du_type(*v));
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
      auto lu =
          typee(json::en_texte((*v)[i]), "nouveautes", " (ligne n° " + std::to_string(i + 1) + ")");
      if (!lu)
        return std::unexpected(lu.error());
      m.nouveautes.push_back(std::move(*lu));
    }
  }
  const Json* fichiers = cle(valeur, "fichiers");
  if (!fichiers)
    return manquante("fichiers", "");
  if (!fichiers->is_array()) {
    return std::unexpected("clé « fichiers » : un tableau était attendu, pas " +
                           json::nom_du_type(*fichiers));
  }
  m.fichiers.reserve(fichiers->size());
  for (std::size_t i = 0; i < fichiers->size(); ++i) {
    auto fichier = fichier_depuis_json((*fichiers)[i], i);
    if (!fichier)
      return std::unexpected(fichier.error());
    m.fichiers.push_back(std::move(*fichier));
  }
  return m;
}

std::expected<Manifeste, std::string> manifeste_depuis_texte(std::string_view texte) {
  auto valeur = json::lire(texte);
  if (!valeur)
    return std::unexpected(valeur.error());
  return manifeste_depuis_json(*valeur);
}

std::expected<void, std::string> valider_manifeste(const Manifeste& m,
                                                   std::string_view publications) {
  if (m.format != 1) {
    return std::unexpected("format de manifeste inconnu : " + std::to_string(m.format));
  }
  if (!version_bien_formee(m.version)) {
    return std::unexpected("version mal formée : " + guillemets(m.version));
  }
  if (m.commit.size() != 40 || !hexadecimal_minuscule(m.commit)) {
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

  // Les dossiers de Windows ignorent la casse : doublons et conflits se jugent en minuscules.
  std::set<std::string, std::less<>> vus;
  std::set<std::string, std::less<>> dossiers;
  std::vector<std::string> en_minuscules;
  en_minuscules.reserve(m.fichiers.size());
  for (const FichierDuManifeste& f : m.fichiers) {
    if (auto admis = verifier_chemin_relatif(f.chemin); !admis) {
      return std::unexpected(admis.error());
    }
    std::string minuscule = texte::minuscules(f.chemin);
    const std::string_view premier = std::string_view(minuscule).substr(0, minuscule.find('/'));
    if (std::find(std::begin(noms_reserves), std::end(noms_reserves), premier) !=
        std::end(noms_reserves)) {
      return std::unexpected("nom réservé au launcher : " + f.chemin);
    }
    if (!vus.insert(minuscule).second)
      return std::unexpected("chemin en double : " + f.chemin);
    for (std::size_t barre = minuscule.find('/'); barre != std::string::npos;
         barre = minuscule.find('/', barre + 1)) {
      dossiers.insert(minuscule.substr(0, barre));
    }
    if (f.empreinte.size() != 64 || !hexadecimal_minuscule(f.empreinte)) {
      return std::unexpected("empreinte mal formée pour " + f.chemin + " : " +
                             guillemets(f.empreinte));
    }
    en_minuscules.push_back(std::move(minuscule));
  }
  // Le premier conflit dans l'ordre du manifeste, pour un message stable.
  for (const std::string& chemin : en_minuscules) {
    if (dossiers.contains(chemin)) {
      return std::unexpected(chemin + " est à la fois un fichier et un dossier");
    }
  }

  std::string executable = m.executable;
  std::transform(executable.begin(), executable.end(), executable.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (!executable.ends_with(".exe")) {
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

  auto client = plateforme::ClientHttp::creer(configuration.reglages_http());
  if (!client)
    return echouer(GenreDEchec::injoignable, client.error());
  // La requête anti-cache : un relais ne doit jamais servir un manifeste périmé.
  plateforme::RequeteHttp requete{.url = std::string(url) + "?t=" + std::to_string(secondes),
                                  .delais = delais};
  PuitsDuManifeste puits;
  auto statut = client->envoyer(requete, puits);
  if (!statut) {
    return echouer(puits.trop_long() ? GenreDEchec::illisible : GenreDEchec::injoignable,
                   statut.error());
  }
  if (*statut >= 400) {
    return echouer(GenreDEchec::injoignable, "le serveur a répondu " + std::to_string(*statut));
  }

  auto manifeste = manifeste_depuis_texte(texte::remplacer_invalides(puits.corps()));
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
