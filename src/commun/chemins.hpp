#pragma once
// Les règles des chemins relatifs venus de l'extérieur (manifeste, fichier d'état). Un chemin
// qui les passe peut être joint sous le dossier du jeu ou le dossier temporaire sans en sortir.
// Les règles refusent, elles ne réparent jamais. Fonctions pures : appelables de tout fil.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// Rien en cas de succès ; sinon le message de la première règle enfreinte, suivi du chemin tel
// qu'il a été reçu (sauf pour le chemin vide : "chemin vide").
[[nodiscard]] std::expected<void, std::string> verifier_chemin_relatif(std::string_view chemin);

// Le dossier, puis chaque segment du chemin comme un composant. Ne vérifie rien : l'appelant ne
// passe que des chemins admis par verifier_chemin_relatif.
[[nodiscard]] std::filesystem::path joindre_chemin_relatif(const std::filesystem::path& dossier,
                                                           std::string_view chemin);

// Des chemins relatifs admis, rangés segment par segment, pour savoir en temps et en mémoire
// linéaires en leur longueur totale ce qui est un fichier, ce qui est un dossier, et quels
// noms sont les deux. Un segment n'est gardé qu'une fois par dossier : un chemin de 64 000
// segments ne coûte que sa longueur, là où garder chaque dossier parent en entier coûterait
// le carré. Les chemins sont comparés octet pour octet : à l'appelant de les passer en
// minuscules s'il juge sans la casse.
class ArbreDesChemins {
 public:
  enum class Genre { absent, fichier, dossier, fichier_et_dossier };

  // Prépare la place de ce nombre de fichiers (et d'autant de dossiers) : les tables ne se
  // refont pas en cours de route.
  void reserver(std::size_t fichiers);

  // Ajoute un fichier et tous ses dossiers parents. Rend son rang d'ajout, ou rien si ce
  // chemin était déjà celui d'un fichier (le chemin n'est alors pas ajouté de nouveau).
  [[nodiscard]] std::optional<std::size_t> ajouter_fichier(std::string chemin);

  // Le chemin du fichier de ce rang, et s'il est aussi le dossier d'un autre fichier.
  [[nodiscard]] std::string_view fichier(std::size_t rang) const;
  [[nodiscard]] bool est_aussi_un_dossier(std::size_t rang) const;

  [[nodiscard]] Genre genre(std::string_view chemin) const;

 private:
  // Un segment sous son dossier parent, et le noeud qu'il désigne ; une case libre a le noeud
  // 0, celui de la racine, qui n'est l'enfant de personne.
  struct Case {
    std::uint32_t parent = 0;
    std::uint32_t noeud = 0;
    std::string_view segment;  // dans l'un des blocs
  };
  struct Noeud {
    bool fichier = false;
    bool dossier = false;
  };

  [[nodiscard]] std::optional<std::uint32_t> trouver(std::string_view chemin) const;
  // La case de ce segment sous ce parent : la sienne, ou la libre où il irait.
  [[nodiscard]] std::size_t case_de(std::uint32_t parent, std::string_view segment) const;
  void preparer_les_cases(std::size_t enfants);

  // Les textes, à la suite dans des blocs qui ne grandissent jamais au-delà de leur réserve :
  // les vues sur eux restent valables, sans une allocation par chemin.
  std::deque<std::string> m_blocs;
  std::vector<Case> m_cases;  // adressage ouvert, sondage linéaire, taille en puissance de 2
  std::size_t m_enfants = 0;  // cases occupées
  std::vector<Noeud> m_noeuds{Noeud{}};    // le premier est la racine
  std::vector<std::uint32_t> m_fichiers;   // le noeud de chaque fichier, par rang d'ajout
  std::vector<std::string_view> m_textes;  // le texte de chaque fichier, par rang d'ajout
};

}  // namespace brisel
