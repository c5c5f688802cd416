#include "commun/json_une_passe.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "commun/texte.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brisel::json {
namespace {

// Comme pour json::lire : en dessous, un coup d'oeil sur les clés coûte moins que le hachage.
constexpr std::size_t seuil_de_l_index = 32;

bool est_chiffre(char c) {
  return c >= '0' && c <= '9';
}

// Un octet qui continue une chaîne sans rien demander : ni guillemet, ni barre oblique
// inversée, ni caractère de contrôle, ni début d'une séquence UTF-8 à valider.
bool est_ordinaire(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Le premier octet qui n'est pas ordinaire à partir de p, ou fin. Seize octets à la fois : un
// chemin ou une empreinte se parcourt sans s'arrêter à chaque caractère.
const char* premier_non_ordinaire(const char* p, const char* fin) {
#if defined(__SSE2__)
  const __m128i guillemet = _mm_set1_epi8('"');
  const __m128i barre = _mm_set1_epi8('\\');
  // En octets signés, « moins de 0x20 » prend aussi tous les octets de 0x80 à 0xFF.
  const __m128i espace = _mm_set1_epi8(0x20);
  while (fin - p >= 16) {
    const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i speciaux =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bloc, guillemet), _mm_cmpeq_epi8(bloc, barre)),
                     _mm_cmplt_epi8(bloc, espace));
    const int masque = _mm_movemask_epi8(speciaux);
    if (masque != 0)
      return p + __builtin_ctz(static_cast<unsigned>(masque));
    p += 16;
  }
#endif
  while (p != fin && est_ordinaire(static_cast<unsigned char>(*p)))
    ++p;
  return p;
}

// Quatre chiffres hexadécimaux, ou -1.
int quatre_hexadecimaux(const char* p, const char* fin) {
  if (fin - p < 4)
    return -1;
  int valeur = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int chiffre = 0;
    if (c >= '0' && c <= '9')
      chiffre = c - '0';
    else if (c >= 'a' && c <= 'f')
      chiffre = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      chiffre = c - 'A' + 10;
    else
      return -1;
    valeur = valeur * 16 + chiffre;
  }
  return valeur;
}

// L'échappement qui suit une barre oblique inversée en p, ajouté à la sortie ; rend la suite,
// ou nul. Un demi-codet de substitution seul est refusé, comme le fait json::lire.
const char* echappement(const char* p, const char* fin, std::string& sortie) {
  if (p == fin)
    return nullptr;
  // Les échappements d'un caractère, et ce qu'ils donnent.
  constexpr std::string_view simples = "\"\\/bfnrt";
  constexpr std::string_view valeurs = "\"\\/\b\f\n\r\t";
  const char lettre = *p++;
  if (const auto rang = simples.find(lettre); rang != std::string_view::npos) {
    sortie.push_back(valeurs[rang]);
    return p;
  }
  if (lettre != 'u')
    return nullptr;
  const int premier = quatre_hexadecimaux(p, fin);
  if (premier < 0 || (premier >= 0xDC00 && premier <= 0xDFFF))
    return nullptr;
  p += 4;
  auto point = static_cast<std::uint32_t>(premier);
  if (premier >= 0xD800 && premier <= 0xDBFF) {
    if (fin - p < 2 || p[0] != '\\' || p[1] != 'u')
      return nullptr;
    const int second = quatre_hexadecimaux(p + 2, fin);
    if (second < 0xDC00 || second > 0xDFFF)
      return nullptr;
    p += 6;
    point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
  }
  texte::ajouter_en_utf8(sortie, point);
  return p;
}

// Des chiffres décimaux sans signe en un entier de 64 bits, ou rien s'il déborde.
std::optional<std::uint64_t> en_u64(const char* debut, const char* fin) {
  std::uint64_t valeur = 0;
  for (const char* p = debut; p != fin; ++p) {
    const auto chiffre = static_cast<std::uint64_t>(*p - '0');
    if (valeur > (std::numeric_limits<std::uint64_t>::max() - chiffre) / 10)
      return std::nullopt;
    valeur = valeur * 10 + chiffre;
  }
  return valeur;
}

}  // namespace

bool LecteurEnUnePasse::analyser(std::string_view texte, Doublons doublons) {
  m_erreur.clear();
  if (texte.starts_with("\xEF\xBB\xBF"))
    return refuser("marque d'ordre des octets interdite en tête du document");
  m_debut = texte.data();
  m_curseur = texte.data();
  m_fin = m_curseur + texte.size();
  m_profondeur = 0;
  m_taille_du_texte = texte.size();
  m_doublons = doublons;
  if (lire_le_document())
    return true;
  // Une faute de syntaxe n'a pas encore de raison : l'octet où la lecture s'est arrêtée.
  if (m_erreur.empty())
    return invalide(m_curseur == m_fin ? "fin du texte inattendue" : "caractère inattendu");
  return false;
}

bool LecteurEnUnePasse::refuser(std::string raison) {
  if (m_erreur.empty())
    m_erreur = std::move(raison);
  return false;
}

bool LecteurEnUnePasse::invalide(std::string_view raison) {
  return refuser("JSON invalide : " + std::string(raison) + " à l'octet " +
                 std::to_string(position() + 1));
}

bool LecteurEnUnePasse::lire_le_document() {
  sauter_les_espaces();
  for (;;) {
    // Une valeur est attendue, les espaces qui la précèdent déjà sautés.
    if (m_curseur == m_fin)
      return false;
    switch (*m_curseur) {
      case '{':
      case '[': {
        const bool objet = *m_curseur++ == '{';
        if (!ouvrir(objet))
          return false;
        sauter_les_espaces();
        // Un conteneur vide se ferme aussitôt ; sinon un objet commence par sa première clé.
        if (m_curseur != m_fin && *m_curseur == (objet ? '}' : ']')) {
          ++m_curseur;
          if (!fermer_le_cadre())
            return false;
          break;
        }
        if (objet && !lire_cle())
          return false;
        continue;
      }
      case '"': {
        std::string_view valeur;
        if (!lire_texte(valeur) || !valeur_texte(valeur))
          return false;
        break;
      }
      case 't':
        if (!lire_litteral("true", 1))
          return false;
        break;
      case 'f':
        if (!lire_litteral("false", 0))
          return false;
        break;
      case 'n':
        if (!lire_litteral("null", -1))
          return false;
        break;
      default:
        if (!lire_nombre())
          return false;
        break;
    }
    // Une valeur vient de finir : une virgule mène à la suivante, sinon son conteneur se
    // ferme, et peut-être le sien à son tour.
    for (;;) {
      sauter_les_espaces();
      if (m_profondeur == 0)
        return m_curseur == m_fin || invalide("texte après la valeur");
      if (m_curseur == m_fin)
        return false;
      const char c = *m_curseur++;
      const bool objet = m_pile[m_profondeur - 1].est_objet;
      if (c == ',') {
        sauter_les_espaces();
        if (objet && !lire_cle())
          return false;
        break;
      }
      if (c != (objet ? '}' : ']') || !fermer_le_cadre())
        return false;
    }
  }
}

void LecteurEnUnePasse::sauter_les_espaces() {
  while (m_curseur != m_fin &&
         (*m_curseur == ' ' || *m_curseur == '\n' || *m_curseur == '\r' || *m_curseur == '\t')) {
    ++m_curseur;
  }
}

bool LecteurEnUnePasse::lire_texte(std::string_view& valeur) {
  const char* const fin = m_fin;
  const char* p = m_curseur + 1;  // après le guillemet ouvrant
  const char* morceau = p;        // le début de ce qui reste à recopier
  bool echappe = false;
  for (;;) {
    p = premier_non_ordinaire(p, fin);
    if (p == fin)
      return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (echappe) {
        m_tampon.append(morceau, p);
        valeur = m_tampon;
      } else {
        valeur = std::string_view(morceau, static_cast<std::size_t>(p - morceau));
      }
      m_curseur = p + 1;
      return true;
    }
    if (c == '\\') {
      // Le texte ne se recopie qu'à partir du premier échappement, par morceaux.
      if (!echappe)
        m_tampon.clear();
      echappe = true;
      m_tampon.append(morceau, p);
      p = echappement(p + 1, fin, m_tampon);
      if (p == nullptr)
        return false;
      morceau = p;
    } else if (c < 0x20) {
      return false;
    } else {
      // Les bornes de la RFC 3629, comme l'analyseur de json::lire.
      const std::size_t longueur =
          texte::longueur_de_la_sequence(std::string_view(p, static_cast<std::size_t>(fin - p)), 0);
      if (longueur == 0)
        return false;
      p += longueur;
    }
  }
}

bool LecteurEnUnePasse::lire_cle() {
  std::string_view cle;
  if (m_curseur == m_fin || *m_curseur != '"' || !lire_texte(cle) || !cle_vue(cle))
    return false;
  sauter_les_espaces();
  if (m_curseur == m_fin || *m_curseur != ':')
    return false;
  ++m_curseur;
  sauter_les_espaces();
  return true;
}

// Le genre : -1 pour null, 0 ou 1 pour un booléen.
bool LecteurEnUnePasse::lire_litteral(std::string_view litteral, int genre) {
  if (static_cast<std::size_t>(m_fin - m_curseur) < litteral.size() ||
      std::memcmp(m_curseur, litteral.data(), litteral.size()) != 0) {
    return false;
  }
  m_curseur += litteral.size();
  return genre < 0 ? valeur_autre(true) : valeur_booleenne(genre == 1);
}

// La grammaire de la RFC : un signe moins facultatif, 0 ou un chiffre non nul suivi d'autres,
// une fraction, un exposant. Le classement est celui de json::lire : entier sans signe, entier
// signé (donc négatif, ou -0 qui vaut 0), sinon nombre à virgule, qui doit être fini.
bool LecteurEnUnePasse::lire_nombre() {
  const char* const fin = m_fin;
  const char* const debut = m_curseur;
  const char* p = debut;
  const bool negatif = *p == '-';
  if (negatif)
    ++p;
  const char* const chiffres = p;
  if (p == fin || !est_chiffre(*p))
    return false;
  if (*p++ != '0') {
    while (p != fin && est_chiffre(*p))
      ++p;
  }
  const char* const fin_des_chiffres = p;
  bool entier = true;
  if (p != fin && *p == '.') {
    ++p;
    if (p == fin || !est_chiffre(*p))
      return false;
    while (p != fin && est_chiffre(*p))
      ++p;
    entier = false;
  }
  if (p != fin && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != fin && (*p == '+' || *p == '-'))
      ++p;
    if (p == fin || !est_chiffre(*p))
      return false;
    while (p != fin && est_chiffre(*p))
      ++p;
    entier = false;
  }
  m_curseur = p;
  if (entier) {
    const std::optional<std::uint64_t> valeur = en_u64(chiffres, fin_des_chiffres);
    if (valeur && !negatif)
      return valeur_entiere(*valeur);
    // Un négatif qui tient dans 64 bits signés : seul -0 est un entier admis.
    constexpr std::uint64_t plus_grand_negatif = std::uint64_t{1} << 63;
    if (valeur && *valeur <= plus_grand_negatif) {
      if (*valeur == 0)
        return valeur_entiere(0);
      // -2^63 : son opposé ne tient pas en signé, d'où le calcul par le plus petit.
      return valeur_negative(*valeur == plus_grand_negatif
                                 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*valeur));
    }
  }
  return nombre_fini(debut, p) && valeur_autre(false);
}

// Un nombre à virgule qui déborde (1e400) est refusé par json::lire. Le même calcul que le
// sien, strtod avec la virgule de la locale, sur ce cas rare : une frontière exacte.
bool LecteurEnUnePasse::nombre_fini(const char* debut, const char* fin) {
  const lconv* conventions = std::localeconv();
  const char virgule = conventions == nullptr || conventions->decimal_point == nullptr
                           ? '.'
                           : *conventions->decimal_point;
  m_nombre.assign(debut, fin);
  std::ranges::replace(m_nombre, '.', virgule);
  return std::isfinite(std::strtod(m_nombre.c_str(), nullptr));
}

const LecteurEnUnePasse::Cadre* LecteurEnUnePasse::lecteur_de_la_valeur() const {
  const Cadre& cadre = m_pile[m_profondeur - 1];
  if (cadre.role == ignore || (cadre.est_objet && cadre.cle == ignore))
    return nullptr;
  return &cadre;
}

// Une valeur simple pour tout document n'est pas un enregistrement : refusée.
bool LecteurEnUnePasse::valeur_texte(std::string_view valeur) {
  if (m_profondeur == 0)
    return refuser("le document n'est ni un objet ni une liste");
  const Cadre* cadre = lecteur_de_la_valeur();
  return cadre == nullptr || recevoir_texte(cadre->role, cadre->cle, valeur);
}
bool LecteurEnUnePasse::valeur_entiere(std::uint64_t valeur) {
  if (m_profondeur == 0)
    return refuser("le document n'est ni un objet ni une liste");
  const Cadre* cadre = lecteur_de_la_valeur();
  return cadre == nullptr || recevoir_entier(cadre->role, cadre->cle, valeur);
}
bool LecteurEnUnePasse::valeur_autre(bool est_null) {
  if (m_profondeur == 0)
    return refuser("le document n'est ni un objet ni une liste");
  const Cadre* cadre = lecteur_de_la_valeur();
  return cadre == nullptr || recevoir_autre(cadre->role, cadre->cle, est_null);
}
bool LecteurEnUnePasse::valeur_booleenne(bool valeur) {
  if (m_profondeur == 0)
    return refuser("le document n'est ni un objet ni une liste");
  const Cadre* cadre = lecteur_de_la_valeur();
  return cadre == nullptr || recevoir_booleen(cadre->role, cadre->cle, valeur);
}
bool LecteurEnUnePasse::valeur_negative(std::int64_t valeur) {
  if (m_profondeur == 0)
    return refuser("le document n'est ni un objet ni une liste");
  const Cadre* cadre = lecteur_de_la_valeur();
  return cadre == nullptr || recevoir_negatif(cadre->role, cadre->cle, valeur);
}

bool LecteurEnUnePasse::ouvrir(bool objet) {
  if (m_profondeur >= profondeur_max) {
    return refuser("document trop imbriqué : plus de " + std::to_string(profondeur_max) +
                   " niveaux de listes et d'objets");
  }
  int role = ignore;
  if (m_profondeur == 0) {
    role = objet ? ouvrir_objet(ignore, ignore) : ouvrir_liste(ignore, ignore);
  } else if (const Cadre* parent = lecteur_de_la_valeur()) {
    role =
        objet ? ouvrir_objet(parent->role, parent->cle) : ouvrir_liste(parent->role, parent->cle);
  }
  if (role == refuse)
    return false;
  if (m_profondeur == m_pile.size())
    m_pile.emplace_back();
  Cadre& cadre = m_pile[m_profondeur++];
  cadre.role = role;
  cadre.est_objet = objet;
  cadre.cle = ignore;
  cadre.nombre_de_cles = 0;
  cadre.index.reset();
  return true;
}

bool LecteurEnUnePasse::fermer_le_cadre() {
  const int role = m_pile[--m_profondeur].role;
  return role == ignore || fermer(role);
}

bool LecteurEnUnePasse::cle_vue(std::string_view cle) {
  Cadre& cadre = m_pile[m_profondeur - 1];
  if (m_doublons == Doublons::dernier_gagne) {
    // Rien à retenir : la valeur suivante remplace la précédente chez la classe dérivée.
  } else if (cadre.index) {
    if (!cadre.index->emplace(cle).second)
      return refuser("clé en double : \"" + std::string(cle) + "\"");
  } else {
    const auto vues = std::span(cadre.cles).first(cadre.nombre_de_cles);
    if (std::ranges::find(vues, cle) != vues.end())
      return refuser("clé en double : \"" + std::string(cle) + "\"");
    if (cadre.nombre_de_cles == cadre.cles.size())
      cadre.cles.emplace_back();
    cadre.cles[cadre.nombre_de_cles++].assign(cle);
    if (cadre.nombre_de_cles >= seuil_de_l_index) {
      cadre.index.emplace(cadre.cles.begin(),
                          cadre.cles.begin() + static_cast<std::ptrdiff_t>(cadre.nombre_de_cles));
    }
  }
  cadre.cle = cadre.role == ignore ? ignore : numero_de_cle(cadre.role, cle);
  return true;
}

}  // namespace brisel::json
