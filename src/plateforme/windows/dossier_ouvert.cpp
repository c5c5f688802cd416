#include "plateforme/dossier_ouvert.hpp"

#include <algorithm>
#include <string>

#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/entrees_internes.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {

using windows::echec_du_systeme;
using windows::etat_des_attributs;

struct DossierOuvert::Etat {
  std::filesystem::path dossier;
};

DossierOuvert::DossierOuvert(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}

DossierOuvert::~DossierOuvert() = default;

DossierOuvert::DossierOuvert(DossierOuvert&&) noexcept = default;

DossierOuvert& DossierOuvert::operator=(DossierOuvert&&) noexcept = default;

std::expected<DossierOuvert, Erreur> DossierOuvert::ouvrir(const std::filesystem::path& dossier) {
  // Windows résout chaque chemin en entier : on garde le chemin, vérifié ici une fois.
  const DWORD attributs = ::GetFileAttributesW(windows::etendu(dossier).c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return echec_du_systeme();
  if (!(attributs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(windows::erreur_du_systeme(ERROR_DIRECTORY));
  auto etat = std::make_unique<Etat>();
  etat->dossier = dossier;
  return DossierOuvert(std::move(etat));
}

std::size_t DossierOuvert::sous_dossiers_ouverts() const {
  return 0;  // aucun sous-dossier n'est tenu : chaque chemin est résolu en entier
}

std::expected<EtatDEntree, Erreur> DossierOuvert::etat_sans_suivre(std::string_view relatif) const {
  auto large = windows::utf16_depuis_utf8(relatif);
  if (!large)
    return EtatDEntree{};  // un nom qui n'est pas de l'UTF-8 ne peut pas exister ici
  std::replace(large->begin(), large->end(), L'/', L'\\');
  return etat_des_attributs(m_etat->dossier / *large);
}

}  // namespace brisel::plateforme
