#pragma once
// Un fichier lu à des positions choisies, pour reprendre des blocs d'un fichier installé :
// ouvert sans suivre de lien, seulement s'il est un fichier ordinaire (jamais un tube, un
// dossier ni un périphérique, sans bloquer à l'ouverture), et partagé avec qui l'écrit ou
// l'efface. Un fichier n'appartient qu'à un seul fil.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

class FichierEnLecture {
 public:
  // Un lien (symbolique, jonction) au dernier nom est refusé avec le genre `pas_un_fichier`.
  [[nodiscard]] static std::expected<FichierEnLecture, Erreur> ouvrir_sans_suivre(
      const std::filesystem::path& chemin);
  ~FichierEnLecture();
  FichierEnLecture(FichierEnLecture&&) noexcept;
  FichierEnLecture& operator=(FichierEnLecture&&) noexcept;
  FichierEnLecture(const FichierEnLecture&) = delete;
  FichierEnLecture& operator=(const FichierEnLecture&) = delete;

  // La taille relevée à l'ouverture.
  [[nodiscard]] std::uint64_t taille() const;
  // Remplit le tampon depuis `position` ; moins d'octets seulement à la fin du fichier.
  [[nodiscard]] std::expected<std::size_t, Erreur> lire_a(std::uint64_t position,
                                                          std::span<char> tampon);

 private:
  struct Etat;
  explicit FichierEnLecture(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> m_etat;
};

}  // namespace brisel::plateforme
