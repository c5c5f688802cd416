#include "plateforme/ecriture.hpp"

#include <utility>

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

struct FichierEnEcriture::Etat {
  windows::Poignee fichier;
};

FichierEnEcriture::FichierEnEcriture(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
FichierEnEcriture::~FichierEnEcriture() = default;
FichierEnEcriture::FichierEnEcriture(FichierEnEcriture&&) noexcept = default;
FichierEnEcriture& FichierEnEcriture::operator=(FichierEnEcriture&&) noexcept = default;

std::expected<FichierEnEcriture, Erreur> FichierEnEcriture::creer(
    const std::filesystem::path& chemin, Droits) {
  // Windows ne tient pas compte d'un droit d'exécution : les deux se créent de même. Un lien
  // posé à ce nom de travail fait échouer la création.
  auto fichier = windows::creer_sans_suivre(chemin, true);
  if (!fichier)
    return std::unexpected(fichier.error());
  auto etat = std::make_unique<Etat>();
  etat->fichier = std::move(*fichier);
  return FichierEnEcriture(std::move(etat));
}

std::expected<void, Erreur> FichierEnEcriture::ecrire(std::span<const char> bloc) {
  if (!m_etat || !m_etat->fichier.valide())
    return std::unexpected(windows::erreur_du_systeme(ERROR_INVALID_HANDLE));
  return windows::ecrire_tout(m_etat->fichier.get(), bloc.data(), bloc.size());
}

std::expected<void, Erreur> FichierEnEcriture::fermer() {
  if (!m_etat || !m_etat->fichier.valide())
    return {};
  windows::Poignee fichier = std::move(m_etat->fichier);
  // Windows ne sait mettre tout un volume sur le disque qu'à un administrateur : chaque
  // fichier y est donc mis à sa fermeture, avant que l'état ne se porte garant de lui.
  if (!::FlushFileBuffers(fichier.get()))
    return windows::echec_du_systeme();
  if (!::CloseHandle(fichier.liberer()))
    return windows::echec_du_systeme();
  return {};
}

}  // namespace brisel::plateforme
