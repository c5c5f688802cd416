#include "commun/chemins.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

namespace brisel {
namespace {

std::unexpected<std::string> refus(std::string_view prefixe, std::string_view chemin) {
  return std::unexpected(std::string(prefixe) + std::string(chemin));
}

// Le chemin vient d'un texte JSON, donc d'UTF-8 valide : les seuls caractères de contrôle
// hors ASCII, U+0080 à U+009F, s'écrivent C2 80 à C2 9F, et aucun autre caractère non ASCII
// n'est refusé. Il suffit donc de regarder les octets, sans décoder.
bool octet_ascii_interdit(unsigned char octet) {
  if (octet <= 0x1F || octet == 0x7F)
    return true;
  switch (octet) {
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

bool contient_un_caractere_interdit(std::string_view chemin) {
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    const auto octet = static_cast<unsigned char>(chemin[i]);
    if (octet < 0x80) {
      if (octet_ascii_interdit(octet))
        return true;
    } else if (octet == 0xC2 && i + 1 < chemin.size()) {
      const auto suivant = static_cast<unsigned char>(chemin[i + 1]);
      if (suivant >= 0x80 && suivant <= 0x9F)
        return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> verifier_chemin_relatif(std::string_view chemin) {
  if (chemin.empty())
    return std::unexpected(std::string("chemin vide"));
  if (chemin.front() == '/')
    return refus("chemin absolu refusé : ", chemin);
  if (chemin.find('\\') != std::string_view::npos) {
    return refus("« \\ » refusé dans un chemin : ", chemin);
  }
  if (chemin.find(':') != std::string_view::npos) {
    return refus("« : » refusé dans un chemin : ", chemin);
  }
  if (contient_un_caractere_interdit(chemin)) {
    return refus("caractère interdit dans un chemin : ", chemin);
  }
  std::size_t debut = 0;
  while (true) {
    const std::size_t fin = chemin.find('/', debut);
    const std::string_view segment =
        chemin.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    if (segment.empty() || segment == "." || segment == "..") {
      return refus("segment vide, « . » ou « .. » refusé : ", chemin);
    }
    // Windows retire en silence le point ou l'espace final : deux noms deviendraient un seul.
    if (segment.back() == '.' || segment.back() == ' ') {
      return refus("segment finissant par un point ou une espace : ", chemin);
    }
    if (fin == std::string_view::npos)
      break;
    debut = fin + 1;
  }
  return {};
}

namespace {

// Un modèle : la branche écartée n'est pas compilée, là où le natif n'est pas du char.
template <class Chemin>
Chemin joindre(const Chemin& dossier, std::string_view chemin) {
  if constexpr (std::is_same_v<typename Chemin::value_type, char> &&
                Chemin::preferred_separator == '/') {
    // Là où le natif est déjà de l'UTF-8 séparé par des barres, un seul texte, analysé une
    // fois : le plan joint ainsi des dizaines de milliers de chemins.
    std::string texte = dossier.native();
    if (!texte.empty() && texte.back() != '/')
      texte += '/';
    texte.append(chemin);
    return Chemin(std::move(texte));
  } else {
    const auto* debut = reinterpret_cast<const char8_t*>(chemin.data());
    Chemin joint = dossier / Chemin(debut, debut + chemin.size());
    joint.make_preferred();
    return joint;
  }
}

// Un bloc de textes : assez grand pour que des dizaines de milliers de chemins n'en prennent
// que quelques-uns.
constexpr std::size_t taille_de_bloc = 64 * 1024;

std::size_t hacher(std::uint32_t parent, std::string_view segment) {
  return std::hash<std::string_view>{}(segment) ^
         (static_cast<std::size_t>(parent) * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

std::filesystem::path joindre_chemin_relatif(const std::filesystem::path& dossier,
                                             std::string_view chemin) {
  // Un chemin admis n'a ni racine, ni segment vide, ni « . » ou « .. » : le lire d'un coup,
  // en UTF-8 et avec la barre pour séparateur, donne exactement un composant par segment.
  return joindre(dossier, chemin);
}

void ArbreDesChemins::reserver(std::size_t fichiers) {
  preparer_les_cases(fichiers + fichiers / 8);
  m_noeuds.reserve(fichiers + fichiers / 8 + 1);
  m_fichiers.reserve(fichiers);
  m_textes.reserve(fichiers);
}

void ArbreDesChemins::preparer_les_cases(std::size_t enfants) {
  // Au plus trois cases pleines sur quatre : les sondages restent courts.
  std::size_t taille = 16;
  while (taille / 4 * 3 < enfants)
    taille *= 2;
  if (taille <= m_cases.size())
    return;
  std::vector<Case> anciennes = std::exchange(m_cases, std::vector<Case>(taille));
  for (const Case& c : anciennes) {
    if (c.noeud != 0)
      m_cases[case_de(c.parent, c.segment)] = c;
  }
}

std::size_t ArbreDesChemins::case_de(std::uint32_t parent, std::string_view segment) const {
  const std::size_t masque = m_cases.size() - 1;
  for (std::size_t k = hacher(parent, segment) & masque;; k = (k + 1) & masque) {
    const Case& c = m_cases[k];
    if (c.noeud == 0 || (c.parent == parent && c.segment == segment))
      return k;
  }
}

std::optional<std::size_t> ArbreDesChemins::ajouter_fichier(std::string chemin) {
  if (m_blocs.empty() || m_blocs.back().capacity() - m_blocs.back().size() < chemin.size()) {
    m_blocs.emplace_back().reserve(std::max(taille_de_bloc, chemin.size()));
  }
  std::string& bloc = m_blocs.back();
  const std::size_t debut_du_texte = bloc.size();
  bloc.append(chemin);  // dans la réserve : les vues déjà prises sur ce bloc restent valables
  const std::string_view texte(bloc.data() + debut_du_texte, chemin.size());
  std::uint32_t noeud = 0;
  std::size_t debut = 0;
  while (true) {
    const std::size_t fin = texte.find('/', debut);
    const std::string_view segment =
        texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut);
    preparer_les_cases(m_enfants + 1);
    Case& c = m_cases[case_de(noeud, segment)];
    if (c.noeud == 0) {
      c = Case{noeud, static_cast<std::uint32_t>(m_noeuds.size()), segment};
      ++m_enfants;
      m_noeuds.emplace_back();
    }
    noeud = c.noeud;
    if (fin == std::string_view::npos)
      break;
    m_noeuds[noeud].dossier = true;
    debut = fin + 1;
  }
  if (m_noeuds[noeud].fichier) {
    // Tous ses segments existaient déjà : aucune vue ne pointe sur ce texte.
    bloc.resize(debut_du_texte);
    return std::nullopt;
  }
  m_noeuds[noeud].fichier = true;
  m_fichiers.push_back(noeud);
  m_textes.push_back(texte);
  return m_fichiers.size() - 1;
}

std::string_view ArbreDesChemins::fichier(std::size_t rang) const {
  return m_textes[rang];
}

bool ArbreDesChemins::est_aussi_un_dossier(std::size_t rang) const {
  return m_noeuds[m_fichiers[rang]].dossier;
}

std::optional<std::uint32_t> ArbreDesChemins::trouver(std::string_view chemin) const {
  if (m_cases.empty())
    return std::nullopt;
  std::uint32_t noeud = 0;
  std::size_t debut = 0;
  while (true) {
    const std::size_t fin = chemin.find('/', debut);
    const Case& c = m_cases[case_de(
        noeud, chemin.substr(debut, fin == std::string_view::npos ? fin : fin - debut))];
    if (c.noeud == 0)
      return std::nullopt;
    noeud = c.noeud;
    if (fin == std::string_view::npos)
      return noeud;
    debut = fin + 1;
  }
}

ArbreDesChemins::Genre ArbreDesChemins::genre(std::string_view chemin) const {
  const auto noeud = trouver(chemin);
  if (!noeud)
    return Genre::absent;
  const Noeud& n = m_noeuds[*noeud];
  if (n.fichier && n.dossier)
    return Genre::fichier_et_dossier;
  if (n.fichier)
    return Genre::fichier;
  return n.dossier ? Genre::dossier : Genre::absent;
}

}  // namespace brisel
