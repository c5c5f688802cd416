/*
 * Reads a JSON document in one pass without building a tree, handing values to the receiving
 * methods as the parser meets them. Each open object or list has a frame on a stack, holding its
 * role and, for an object, the number of its current key; that pair tells the receiver where a
 * value belongs. Subtrees marked `ignore` are still parsed and checked but deliver nothing. Any
 * callback that returns false stops the parse, and `analyser` then returns false.
 */
#include "commun/json_une_passe.hpp"

#include <algorithm>
#include <span>

namespace brisel::json {
namespace {

// Comme pour json::lire : en dessous, un coup d'oeil sur les clés coûte moins que le hachage.
constexpr std::size_t seuil_de_l_index = 32;

}  // namespace

bool LecteurEnUnePasse::analyser(std::string_view texte) {
  if (texte.starts_with("\xEF\xBB\xBF"))
    return false;
  // Only the depth is reset: frames left by an earlier parse, even one stopped midway, are reused
  // along with their key storage.
  m_profondeur = 0;
  m_taille_du_texte = texte.size();
  return Json::sax_parse(texte.begin(), texte.end(), this, nlohmann::detail::input_format_t::json,
                         true);
}

// Routes a scalar by the innermost frame. `valeur` is read only when `texte` is true; booleans,
// fractions and negative integers all reach `recevoir_autre` with `est_null` false.
bool LecteurEnUnePasse::valeur_simple(bool texte, std::string* valeur,
                                      std::optional<std::uint64_t> entier, bool est_null) {
  if (m_profondeur == 0)
    return false;  // une valeur simple pour tout document : aucun enregistrement
  const Cadre& cadre = m_pile[m_profondeur - 1];
  if (cadre.role == ignore || (cadre.est_objet && cadre.cle == ignore))
    return true;
  if (texte)
    return recevoir_texte(cadre.role, cadre.cle, *valeur);
  if (entier)
    return recevoir_entier(cadre.role, cadre.cle, *entier);
  return recevoir_autre(cadre.role, cadre.cle, est_null);
}

// The role of a new container is chosen from its parent's role and key before anything is pushed.
// Under an ignored parent or key it stays `ignore`, so the whole subtree is skipped without asking
// again.
bool LecteurEnUnePasse::ouvrir(bool objet) {
  if (m_profondeur >= profondeur_max)
    return false;
  int role = ignore;
  if (m_profondeur == 0) {
    role = objet ? ouvrir_objet(ignore, ignore) : ouvrir_liste(ignore, ignore);
  } else {
    const Cadre& parent = m_pile[m_profondeur - 1];
    if (parent.role != ignore && !(parent.est_objet && parent.cle == ignore)) {
      role = objet ? ouvrir_objet(parent.role, parent.cle) : ouvrir_liste(parent.role, parent.cle);
    }
  }
  if (role == refuse)
    return false;
  // Growing the stack can move its frames, so the reference to the new one is taken only
  // afterwards.
  if (m_profondeur == m_pile.size())
    m_pile.emplace_back();
  Cadre& cadre = m_pile[m_profondeur++];
  cadre.role = role;
  cadre.est_objet = objet;
  cadre.cle = ignore;
  // The strings in `cles` are kept for reuse; only the first `nombre_de_cles` belong to the
  // current object.
  cadre.nombre_de_cles = 0;
  cadre.index.reset();
  return true;
}

bool LecteurEnUnePasse::null() {
  return valeur_simple(false, nullptr, std::nullopt, true);
}
bool LecteurEnUnePasse::boolean(bool) {
  return valeur_simple(false, nullptr, std::nullopt, false);
}
bool LecteurEnUnePasse::number_integer(number_integer_t v) {
  // L'analyseur ne rend signés que les entiers négatifs.
  if (v >= 0)
    return valeur_simple(false, nullptr, static_cast<std::uint64_t>(v), false);
  return valeur_simple(false, nullptr, std::nullopt, false);
}
bool LecteurEnUnePasse::number_unsigned(number_unsigned_t v) {
  return valeur_simple(false, nullptr, v, false);
}
bool LecteurEnUnePasse::number_float(number_float_t, const string_t&) {
  return valeur_simple(false, nullptr, std::nullopt, false);
}
bool LecteurEnUnePasse::string(string_t& valeur) {
  return valeur_simple(true, &valeur, std::nullopt, false);
}
bool LecteurEnUnePasse::binary(binary_t&) {
  return false;
}

bool LecteurEnUnePasse::start_object(std::size_t) {
  return ouvrir(true);
}
bool LecteurEnUnePasse::start_array(std::size_t) {
  return ouvrir(false);
}

// Duplicates are refused even in ignored objects, since this check comes before the role is looked
// at.
bool LecteurEnUnePasse::key(string_t& cle) {
  Cadre& cadre = m_pile[m_profondeur - 1];
  if (cadre.index) {
    if (!cadre.index->insert(cle).second)
      return false;
  } else {
    const auto vues = std::span(cadre.cles).first(cadre.nombre_de_cles);
    if (std::ranges::find(vues, cle) != vues.end())
      return false;
    if (cadre.nombre_de_cles == cadre.cles.size())
      cadre.cles.emplace_back();
    cadre.cles[cadre.nombre_de_cles++].assign(cle);
    // The 32nd key copies all 32 into the index; from the 33rd on, keys go only there and `cles`
    // no longer grows.
    if (cadre.nombre_de_cles >= seuil_de_l_index) {
      cadre.index.emplace(cadre.cles.begin(),
                          cadre.cles.begin() + static_cast<std::ptrdiff_t>(cadre.nombre_de_cles));
    }
  }
  cadre.cle = cadre.role == ignore ? ignore : numero_de_cle(cadre.role, cle);
  return true;
}

bool LecteurEnUnePasse::end_object() {
  // The frame is popped before `fermer` runs, so the depth is already the parent's; the popped
  // slot stays readable until the next opening.
  const int role = m_pile[--m_profondeur].role;
  return role == ignore || fermer(role);
}
bool LecteurEnUnePasse::end_array() {
  const int role = m_pile[--m_profondeur].role;
  return role == ignore || fermer(role);
}

bool LecteurEnUnePasse::parse_error(std::size_t, const std::string&,
                                    const nlohmann::detail::exception&) {
  return false;
}

}  // namespace brisel::json
