#pragma once
// Le verrou d'un dossier du jeu entre processus : un verrou consultatif du système (flock sous
// Linux, LockFileEx sous Windows) tenu sur un fichier ouvert tant que l'objet vit. Le contenu
// du fichier n'est jamais lu ni cru : seul le verrou compte, et le système le rend de lui-même
// quand le processus meurt, si bien qu'un verrou ne reste jamais pris après un arrêt forcé.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

class VerrouDeFichier {
 public:
  VerrouDeFichier(VerrouDeFichier&& autre) noexcept;
  VerrouDeFichier& operator=(VerrouDeFichier&& autre) noexcept;
  VerrouDeFichier(const VerrouDeFichier&) = delete;
  VerrouDeFichier& operator=(const VerrouDeFichier&) = delete;
  // Rend le verrou et ferme le fichier, qui reste en place pour la course suivante.
  ~VerrouDeFichier();

 private:
  explicit VerrouDeFichier(std::intptr_t poignee) : m_poignee(poignee) {}
  std::intptr_t m_poignee;

  friend std::expected<VerrouDeFichier, Erreur> prendre_le_verrou(
      const std::filesystem::path& fichier);
};

// Crée le fichier en exclusivité s'il manque, ou ouvre celui qui est là sans jamais suivre un
// lien ; le fichier ouvert doit être un fichier ordinaire de l'utilisateur du processus. Puis
// prend le verrou sans attendre. Échecs : `en_usage` quand un autre (processus ou ouverture)
// le tient, `autre_proprietaire` pour un fichier d'un autre utilisateur, `pas_un_fichier` pour
// un lien ou autre chose qu'un fichier.
[[nodiscard]] std::expected<VerrouDeFichier, Erreur> prendre_le_verrou(
    const std::filesystem::path& fichier);

}  // namespace brisel::plateforme
