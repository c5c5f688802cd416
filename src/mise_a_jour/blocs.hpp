#pragma once
// Les blocs d'un fichier coupés par leur contenu (un hachage roulant), et la lecture de la
// liste de blocs qu'en publie la version : une insertion ne déplace que les blocs qu'elle
// touche, et l'éditeur coupe exactement comme le launcher.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/encodage.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {

// La seule découpe que connaît le format 1 des listes de blocs.
struct Decoupe {
  std::uint64_t minimum = 16384;
  std::uint64_t moyenne = 65536;
  std::uint64_t maximum = 262144;
};
inline constexpr Decoupe decoupe_des_blocs{};

// Une liste de blocs ne peut dépasser 64 Mio.
inline constexpr std::uint64_t taille_max_de_liste_de_blocs = 64ull * 1024 * 1024;

struct Bloc {
  std::uint64_t longueur = 0;
  EmpreinteSha256 empreinte{};

  bool operator==(const Bloc&) const = default;
};

// La table du hachage roulant : T[i] = les 8 premiers octets (gros-boutistes) du SHA-256 de
// « brisel-blocs » suivi de l'octet i. Calculée une fois.
[[nodiscard]] const std::array<std::uint64_t, 256>& table_des_blocs();

// Coupe un flux fourni morceau par morceau (de toute taille) : h part de 0 à chaque bloc et
// prend h = (h << 1) + T[b] pour chaque octet ; le bloc finit après un octet quand il en tient
// au moins `minimum` et que les log2(moyenne) bits du haut de h sont nuls, quand il atteint
// `maximum`, ou à la fin du flux. Chaque bloc a son SHA-256. Un seul fil à la fois.
class DecoupeurDeBlocs {
 public:
  DecoupeurDeBlocs();

  void ajouter(std::span<const char> octets);
  // Rend les blocs déjà finis et les oublie, sans finir celui en cours : qui lit un gros
  // fichier ne garde ainsi que ce dont il a besoin.
  [[nodiscard]] std::vector<Bloc> blocs_finis() { return std::exchange(m_blocs, {}); }
  // Termine le dernier bloc et rend tous les blocs, dans l'ordre ; le découpeur repart à zéro.
  [[nodiscard]] std::vector<Bloc> terminer();

 private:
  void couper();

  const std::array<std::uint64_t, 256>& m_table;
  std::uint64_t m_h = 0;
  std::uint64_t m_longueur = 0;  // octets du bloc en cours
  plateforme::CalculSha256 m_calcul;
  std::vector<Bloc> m_blocs;
};

// Les blocs du fichier, lu par blocs (mémoire plate), ou l'erreur de lecture du système.
// Bloquant : à appeler depuis un fil de travail.
[[nodiscard]] std::expected<std::vector<Bloc>, std::string> blocs_du_fichier(
    const std::filesystem::path& chemin);

// Une liste de blocs publiée : le fichier entier (taille, empreinte) et ses blocs.
struct ListeDeBlocs {
  std::uint64_t taille = 0;
  EmpreinteSha256 empreinte{};
  std::vector<Bloc> blocs;
};

// Lit le document d'une liste de blocs, venu d'un hôte qu'on ne croit pas : format 1, la
// découpe exactement celle du format, des blocs non vides d'au plus `maximum` octets (d'au
// moins `minimum` sauf le dernier) dont les longueurs font `taille`, des empreintes bien
// formées, au plus 64 Mio de texte. L'erreur est une description française.
[[nodiscard]] std::expected<ListeDeBlocs, std::string> lire_la_liste_de_blocs(
    std::string_view texte);

}  // namespace brisel
