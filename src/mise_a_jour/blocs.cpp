/*
 * Cuts a byte stream into blocks whose ends depend on the content, each with its SHA-256, and
 * parses the published list that must describe a file under that same cut. Bytes go through
 * DecoupeurDeBlocs::ajouter, which carries the rolling value, the current length and the running
 * hash from one call to the next, so the boundaries do not depend on how the stream is handed
 * over; terminer then closes the last block. blocs_du_fichier feeds a file to that cutter, while
 * lire_la_liste_de_blocs works on JSON text alone and stops at the first broken rule.
 */
#include "mise_a_jour/blocs.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "commun/json.hpp"
#include "commun/json_champs.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {

namespace {

// Les bits du haut de h qui doivent être nuls pour couper.
constexpr int bits_de_coupure = std::countr_zero(decoupe_des_blocs.moyenne);
static_assert(std::has_single_bit(decoupe_des_blocs.moyenne));

// Taille des lectures du fichier : celle des empreintes, la mémoire reste plate.
constexpr std::size_t taille_de_lecture = 256 * 1024;

std::string erreur(std::string_view raison) {
  return "liste de blocs invalide : " + std::string(raison);
}

}  // namespace

const std::array<std::uint64_t, 256>& table_des_blocs() {
  // Filled by the lambda on the first call only. The language guards the initialisation of a local
  // static, so several threads may make that first call at once.
  static const std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> t{};
    plateforme::CalculSha256 calcul;
    constexpr std::string_view graine = "brisel-blocs";
    for (std::size_t i = 0; i < t.size(); ++i) {
      // One calculator serves all 256 entries: this relies on terminer leaving it ready for a new
      // message.
      calcul.ajouter(std::span<const char>(graine.data(), graine.size()));
      const std::array<std::uint8_t, 1> octet{static_cast<std::uint8_t>(i)};
      calcul.ajouter(std::span<const std::uint8_t>(octet));
      const auto empreinte = calcul.terminer();
      std::uint64_t valeur = 0;
      for (std::size_t k = 0; k < 8; ++k)
        valeur = (valeur << 8) | empreinte[k];
      t[i] = valeur;
    }
    return t;
  }();
  return table;
}

DecoupeurDeBlocs::DecoupeurDeBlocs() : m_table(table_des_blocs()) {}

void DecoupeurDeBlocs::couper() {
  // The caller must already have added the block's last bytes to m_calcul. The length is stored
  // before it is reset below, and terminer leaves the calculator ready for the next block.
  m_blocs.push_back(Bloc{m_longueur, m_calcul.terminer()});
  m_h = 0;
  m_longueur = 0;
}

void DecoupeurDeBlocs::ajouter(std::span<const char> octets) {
  constexpr auto minimum = decoupe_des_blocs.minimum;
  constexpr auto maximum = decoupe_des_blocs.maximum;
  // h ne garde que les 64 derniers octets (un bit de décalage par octet) et ne compte qu'à
  // partir de `minimum` : les minimum - 64 premiers octets d'un bloc se sautent, h restant à 0.
  constexpr std::uint64_t sans_hachage = minimum - 64;
  static_assert(minimum >= 64);
  std::size_t debut = 0;  // début, dans `octets`, du morceau du bloc en cours
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (m_longueur < sans_hachage) {
      // Skips to the byte where hashing starts, or to the end of this piece. With a new block and
      // 20000 bytes, saut is 16320 and i becomes 16319; the loop's own increment then lands on
      // byte 16320. The skipped bytes still reach the SHA-256, since they lie after debut.
      const std::size_t saut = std::min<std::size_t>(octets.size() - i, sans_hachage - m_longueur);
      m_longueur += saut;
      i += saut - 1;
      continue;
    }
    m_h = (m_h << 1) + m_table[static_cast<std::uint8_t>(octets[i])];
    ++m_longueur;
    // moyenne is 65536, so bits_de_coupure is 16 and the shift by 48 leaves the top 16 bits of h.
    // When the length first reaches 16384, exactly 64 bytes have been shifted in, so the test
    // depends on those bytes alone. The maximum ends a block in which no value passes.
    if ((m_longueur >= minimum && (m_h >> (64 - bits_de_coupure)) == 0) || m_longueur == maximum) {
      m_calcul.ajouter(octets.subspan(debut, i + 1 - debut));
      debut = i + 1;
      couper();
    }
  }
  // Hashes the part of the unfinished block held by this piece, because the caller's buffer may be
  // gone at the next call. If the last byte ended a block, debut equals the size and the span is
  // empty.
  m_calcul.ajouter(octets.subspan(debut));
}

std::vector<Bloc> DecoupeurDeBlocs::terminer() {
  // A stream that is empty, or that ends exactly on a cut, adds no empty block.
  if (m_longueur > 0)
    couper();
  return std::exchange(m_blocs, {});
}

std::expected<std::vector<Bloc>, std::string> blocs_du_fichier(
    const std::filesystem::path& chemin) {
  DecoupeurDeBlocs decoupeur;
  auto lu = plateforme::lire_par_blocs(chemin, taille_de_lecture, [&](std::span<const char> bloc) {
    decoupeur.ajouter(bloc);
    return true;
  });
  if (!lu)
    return std::unexpected(lu.error().message);
  return decoupeur.terminer();
}

std::expected<ListeDeBlocs, std::string> lire_la_liste_de_blocs(std::string_view texte) {
  if (texte.size() > taille_max_de_liste_de_blocs)
    return std::unexpected(erreur("plus de 64 Mio"));
  // L'arbre lu coûte bien plus par valeur que son texte : une vraie liste a au plus trois
  // valeurs par bloc de 75 octets au moins (« [16384,"…64 chiffres…"], »), une liste hostile
  // de petites valeurs (« [[1,1],[1,1]… ») est refusée avant d'être lue.
  const auto valeurs =
      std::ranges::count_if(texte, [](char c) { return c == ',' || c == '[' || c == '{'; });
  // A real entry holds one bracket and two commas: 3 x 20 = 60, under its 75 bytes. A pair such as
  // [1,1] with its comma also counts 60, but for 6 bytes, so about 76 of them use up the 4096
  // bytes of slack given to small documents.
  if (static_cast<std::uint64_t>(valeurs) * 20 > texte.size() + 4096)
    return std::unexpected(erreur("trop de valeurs pour sa taille"));
  auto document = json::lire(texte);
  if (!document)
    return std::unexpected(erreur(document.error()));
  if (!document->is_object())
    return std::unexpected(erreur("le document n'est pas un objet"));

  auto format = json::cle<std::uint32_t>(*document, "format");
  if (!format)
    return std::unexpected(erreur(format.error().message()));
  if (*format != 1)
    return std::unexpected(erreur("format " + std::to_string(*format) + " inconnu"));

  ListeDeBlocs liste;
  auto taille = json::cle<std::uint64_t>(*document, "taille");
  if (!taille)
    return std::unexpected(erreur(taille.error().message()));
  liste.taille = *taille;
  auto empreinte = json::cle<std::string>(*document, "empreinte");
  if (!empreinte)
    return std::unexpected(erreur(empreinte.error().message()));
  auto octets = encodage::empreinte_depuis_hexadecimal(*empreinte);
  if (!octets)
    return std::unexpected(erreur("empreinte du fichier mal formée"));
  liste.empreinte = *octets;

  const Json* decoupe = json::trouver(*document, "decoupe");
  if (!decoupe || !decoupe->is_object())
    return std::unexpected(erreur("clé « decoupe » manquante ou qui n'est pas un objet"));
  const std::pair<std::string_view, std::uint64_t> attendues[] = {
      {"minimum", decoupe_des_blocs.minimum},
      {"moyenne", decoupe_des_blocs.moyenne},
      {"maximum", decoupe_des_blocs.maximum}};
  // The loop below looks only for the three expected keys, so this count is what refuses an extra
  // one.
  if (decoupe->size() != std::size(attendues))
    return std::unexpected(erreur("la découpe n'a pas exactement minimum, moyenne et maximum"));
  for (const auto& [nom, valeur] : attendues) {
    auto lue = json::cle<std::uint64_t>(*decoupe, nom);
    if (!lue)
      return std::unexpected(erreur(lue.error().message(" dans la découpe")));
    if (*lue != valeur) {
      return std::unexpected(erreur("découpe « " + std::string(nom) + " » de " +
                                    std::to_string(*lue) + " au lieu de " +
                                    std::to_string(valeur)));
    }
  }

  const Json* blocs = json::trouver(*document, "blocs");
  if (!blocs || !blocs->is_array())
    return std::unexpected(erreur("clé « blocs » manquante ou qui n'est pas une liste"));
  // Chaque bloc sauf le dernier tient au moins `minimum` octets, aucun plus de `maximum` : le
  // nombre de blocs est borné des deux côtés par la taille.
  const std::uint64_t au_plus = liste.taille / decoupe_des_blocs.minimum + 1;
  // Division rounded up. For 300000 bytes, au_moins is 1 + 1 = 2 and au_plus is 18 + 1 = 19. A
  // size of 0 accepts only an empty list, since a block of length 0 is refused further down.
  const std::uint64_t au_moins =
      liste.taille / decoupe_des_blocs.maximum + (liste.taille % decoupe_des_blocs.maximum != 0);
  if (blocs->size() > au_plus || blocs->size() < au_moins) {
    return std::unexpected(erreur(std::to_string(blocs->size()) + " blocs pour " +
                                  std::to_string(liste.taille) + " octets"));
  }
  liste.blocs.reserve(blocs->size());
  std::uint64_t somme = 0;
  for (std::size_t rang = 0; rang < blocs->size(); ++rang) {
    const Json& entree = (*blocs)[rang];
    const std::string ou = "bloc " + std::to_string(rang) + " : ";
    if (!entree.is_array() || entree.size() != 2)
      return std::unexpected(erreur(ou + "pas une paire [longueur, empreinte]"));
    auto longueur = json::en<std::uint64_t>(entree[0]);
    if (!longueur)
      return std::unexpected(erreur(ou + "longueur : " + longueur.error()));
    const bool dernier = rang + 1 == blocs->size();
    if (*longueur == 0 || *longueur > decoupe_des_blocs.maximum ||
        (!dernier && *longueur < decoupe_des_blocs.minimum)) {
      return std::unexpected(
          erreur(ou + "longueur " + std::to_string(*longueur) + " hors de la découpe"));
    }
    auto texte_empreinte = json::en<std::string>(entree[1]);
    if (!texte_empreinte)
      return std::unexpected(erreur(ou + "empreinte : " + texte_empreinte.error()));
    auto empreinte_du_bloc = encodage::empreinte_depuis_hexadecimal(*texte_empreinte);
    if (!empreinte_du_bloc)
      return std::unexpected(erreur(ou + "empreinte mal formée"));
    // Chaque longueur est d'au plus `maximum` et leur nombre borné : la somme ne déborde pas.
    somme += *longueur;
    // Stops at the first block that overruns the size; the check after the loop catches a list
    // that falls short.
    if (somme > liste.taille)
      return std::unexpected(erreur(ou + "les blocs dépassent la fin du fichier"));
    liste.blocs.push_back(Bloc{*longueur, *empreinte_du_bloc});
  }
  if (somme != liste.taille) {
    return std::unexpected(erreur("les blocs font " + std::to_string(somme) +
                                  " octets au lieu de " + std::to_string(liste.taille)));
  }
  return liste;
}

}  // namespace brisel
