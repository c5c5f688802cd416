#pragma once
// Empreintes SHA-256 sous leur forme texte : 64 chiffres hexadécimaux minuscules.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plateforme/sha256.hpp"

namespace brisel {

// Taille des blocs lus pour l'empreinte d'un fichier : la mémoire reste plate quelle que soit
// sa taille.
inline constexpr std::size_t taille_de_bloc_d_empreinte = 256 * 1024;

// L'empreinte du contenu du fichier, ou l'erreur de lecture du système. Bloquant (il peut lire
// de gros fichiers) : à appeler depuis un fil de travail.
[[nodiscard]] std::expected<std::string, std::string> empreinte_du_fichier(
    const std::filesystem::path& chemin);

// Un SHA-256 calculé sur un autre fil que celui qui reçoit les octets : pendant que l'un reçoit
// et écrit un bloc, l'autre hache le précédent. Les octets sont copiés dans une petite file
// bornée (`blocs_en_file` tampons de `taille_de_bloc_d_empreinte`), car le tampon du client ne
// lui appartient que le temps de l'appel : la mémoire reste plate quelle que soit la longueur
// du flux, et quand la file est pleine, `ajouter` attend.
// Chaque tampon rempli est aussi passé à `suite` (l'écriture du fichier) pendant qu'il est
// haché : une écriture par tampon plutôt qu'une par petit bloc du client, sans autre copie.
// Sans fil disponible, le calcul se fait sur place et `suite` reçoit chaque bloc tel quel.
// Un seul fil appelle ajouter, livrer_le_reste et terminer.
class EmpreinteEnParallele {
 public:
  // Reçoit, dans l'ordre, des morceaux qui mis bout à bout font tout le flux ; faux arrête.
  using Suite = std::function<bool(std::span<const char>)>;

  static constexpr std::size_t blocs_en_file = 4;

  // `a_part` faux : tout se calcule sur place (un flux court ne vaut pas un fil).
  explicit EmpreinteEnParallele(bool a_part = true);
  // Arrête le fil de calcul sans finir les blocs en attente (un abandon).
  ~EmpreinteEnParallele();
  EmpreinteEnParallele(const EmpreinteEnParallele&) = delete;
  EmpreinteEnParallele& operator=(const EmpreinteEnParallele&) = delete;

  // Faux si `suite` a refusé un morceau (l'appelant abandonne alors le flux).
  bool ajouter(std::span<const char> octets, const Suite& suite = {});
  // Fait passer le tampon en remplissage, même incomplet, au calcul et à `suite`.
  bool livrer_le_reste(const Suite& suite = {});
  // Attend les blocs en file et rend l'empreinte de tout ce qui a été ajouté.
  [[nodiscard]] std::array<std::uint8_t, 32> terminer();

 private:
  void calculer();
  void arreter();
  void livrer();  // met en file le tampon en remplissage

  plateforme::CalculSha256 m_calcul;
  std::mutex m_verrou;
  std::condition_variable m_place_libre;
  std::condition_variable m_bloc_pret;
  std::array<std::vector<char>, blocs_en_file> m_tampons;
  std::size_t m_premier = 0;  // le plus ancien bloc en file
  std::size_t m_nombre = 0;   // blocs en file, celui en cours de hachage compris
  std::vector<char>* m_en_remplissage = nullptr;  // le tampon que remplit `ajouter`
  bool m_fin = false;
  std::thread m_fil;
};

}  // namespace brisel
