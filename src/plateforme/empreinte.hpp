#pragma once
// Empreintes SHA-256 de fichiers et de flux, en octets (leur texte est encodage::hexadecimal).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commun/encodage.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {

// Taille des blocs lus pour l'empreinte d'un fichier : la mémoire reste plate quelle que soit
// sa taille.
inline constexpr std::size_t taille_de_bloc_d_empreinte = 256 * 1024;

// Le texte de l'échec d'une empreinte arrêtée en route par `arret`.
inline constexpr std::string_view message_empreinte_interrompue = "lecture interrompue";

// L'empreinte du contenu du fichier, ou l'erreur de lecture du système. Bloquant (il peut lire
// de gros fichiers) : à appeler depuis un fil de travail. `arret`, s'il est donné, est revu à
// chaque bloc : devenu vrai, la lecture s'arrête sur `message_empreinte_interrompue`.
[[nodiscard]] std::expected<EmpreinteSha256, std::string> empreinte_du_fichier(
    const std::filesystem::path& chemin, const std::atomic<bool>* arret = nullptr);

// Un SHA-256 calculé sur un autre fil que celui qui reçoit les octets : pendant que l'un reçoit
// et écrit un bloc, l'autre hache le précédent. Les octets sont copiés dans une petite file
// bornée (`blocs_en_file` tampons de `taille_de_bloc_d_empreinte`), car le tampon du client ne
// lui appartient que le temps de l'appel : la mémoire reste plate quelle que soit la longueur
// du flux, et quand la file est pleine, `ajouter` attend.
// Sans fil disponible, le calcul se fait sur place. Un seul fil appelle ajouter et terminer.
class EmpreinteEnParallele {
 public:
  static constexpr std::size_t blocs_en_file = 4;

  // `a_part` faux : tout se calcule sur place (un flux court ne vaut pas un fil).
  explicit EmpreinteEnParallele(bool a_part = true);
  // Arrête le fil de calcul sans finir les blocs en attente (un abandon).
  ~EmpreinteEnParallele();
  EmpreinteEnParallele(const EmpreinteEnParallele&) = delete;
  EmpreinteEnParallele& operator=(const EmpreinteEnParallele&) = delete;

  void ajouter(std::span<const char> octets);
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
