#include "plateforme/dossier_ouvert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "plateforme/posix/entrees_internes.hpp"

namespace brisel::plateforme {

using posix::echec;
using posix::etat_depuis;

struct DossierOuvert::Etat {
  int descripteur = -1;
  std::size_t ouvertures = 0;
  std::string tampon;  // le chemin demandé, terminé par un zéro, sans allocation à chaque fois
  // Les sous-dossiers ouverts, du plus récemment servi au plus ancien, et leur index par
  // chemin relatif.
  std::list<std::pair<std::string, int>> recents;
  std::unordered_map<std::string, std::list<std::pair<std::string, int>>::iterator> index;
  ~Etat() {
    for (const auto& [chemin, fd] : recents)
      ::close(fd);
    if (descripteur >= 0)
      ::close(descripteur);
  }

  // Le descripteur du sous-dossier, ou -1 s'il ne s'ouvre pas.
  int sous_dossier(std::string_view parent_demande) {
    // Des chemins servis dossier par dossier retombent sur le dernier : ni clé ni recherche.
    if (!recents.empty() && recents.front().first == parent_demande)
      return recents.front().second;
    const std::string parent(parent_demande);
    if (auto trouve = index.find(parent); trouve != index.end()) {
      recents.splice(recents.begin(), recents, trouve->second);
      return trouve->second->second;
    }
    // Ouvrir le parent suit ses liens comme lstat les suit dans les composants du milieu.
    ++ouvertures;
    const int fd = ::openat(descripteur, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return -1;
    if (recents.size() >= sous_dossiers_ouverts_max) {
      ::close(recents.back().second);
      index.erase(recents.back().first);
      recents.pop_back();
    }
    recents.emplace_front(parent, fd);
    index.emplace(parent, recents.begin());
    return fd;
  }
};

DossierOuvert::DossierOuvert(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}

DossierOuvert::~DossierOuvert() = default;

DossierOuvert::DossierOuvert(DossierOuvert&&) noexcept = default;

DossierOuvert& DossierOuvert::operator=(DossierOuvert&&) noexcept = default;

std::expected<DossierOuvert, Erreur> DossierOuvert::ouvrir(const std::filesystem::path& dossier) {
  const int fd = ::open(dossier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return echec(errno);
  auto etat = std::make_unique<Etat>();
  etat->descripteur = fd;
  return DossierOuvert(std::move(etat));
}

std::size_t DossierOuvert::sous_dossiers_ouverts() const {
  return m_etat->ouvertures;
}

std::expected<EtatDEntree, Erreur> DossierOuvert::etat_sans_suivre(std::string_view relatif) const {
  // Sous Linux, le chemin natif est déjà de l'UTF-8 séparé par des barres.
  const std::string& texte = m_etat->tampon.assign(relatif);
  const std::size_t barre = texte.rfind('/');
  int dossier = m_etat->descripteur;
  const char* nom = texte.c_str();
  if (barre != std::string::npos && barre > 0) {
    // Un parent qui ne s'ouvre pas : le chemin entier dit pourquoi, comme lstat le dirait.
    if (const int fd = m_etat->sous_dossier(std::string_view(texte).substr(0, barre)); fd >= 0) {
      dossier = fd;
      nom = texte.c_str() + barre + 1;
    }
  }
  struct stat s {};
  const int resultat = ::fstatat(dossier, nom, &s, AT_SYMLINK_NOFOLLOW);
  return etat_depuis(resultat, s);
}

}  // namespace brisel::plateforme
