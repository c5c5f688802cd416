// Le remplacement d'un fichier entier sous Linux. Un écrivain tient un verrou consultatif
// (flock) sur son nom de travail du début à la fin : c'est ce qui distingue le nom de travail
// d'un écrivain vivant de celui qu'un écrivain tué a laissé, que la prochaine écriture retire.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plateforme/fichiers.hpp"
#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {
namespace {

std::unexpected<Erreur> echec(int numero) {
  return std::unexpected(erreur_du_systeme(numero));
}

struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0)
      ::close(fd);
  }
};

bool meme_entree(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Retire un nom de travail abandonné : un fichier ordinaire dont personne ne tient le verrou,
// et qui porte encore ce nom quand on le tient. Ce qu'aucun écrivain ne pose (lien, tube,
// dossier vide) part sans être suivi. Tout échec le laisse en place.
void retirer_s_il_est_abandonne(int dossier, const char* nom) {
  struct stat entree {};
  if (::fstatat(dossier, nom, &entree, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  if (S_ISDIR(entree.st_mode)) {
    (void)::unlinkat(dossier, nom, AT_REMOVEDIR);
    return;
  }
  if (!S_ISREG(entree.st_mode)) {
    (void)::unlinkat(dossier, nom, 0);
    return;
  }
  Descripteur f{::openat(dossier, nom, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat ouvert {};
  struct stat au_nom {};
  if (f.fd < 0 || ::fstat(f.fd, &ouvert) != 0 || !S_ISREG(ouvert.st_mode) ||
      ::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
    return;
  if (::fstatat(dossier, nom, &au_nom, AT_SYMLINK_NOFOLLOW) == 0 && meme_entree(ouvert, au_nom))
    (void)::unlinkat(dossier, nom, 0);
}

void retirer_les_abandonnes(int dossier, std::string_view nom) {
  const int copie = ::dup(dossier);
  if (copie < 0)
    return;
  DIR* flux = ::fdopendir(copie);
  if (!flux) {
    ::close(copie);
    return;
  }
  while (const dirent* entree = ::readdir(flux)) {
    if (est_un_nom_de_travail(entree->d_name, nom))
      retirer_s_il_est_abandonne(dossier, entree->d_name);
  }
  ::closedir(flux);
}

// Crée un nom de travail neuf et en prend le verrou. Un nettoyeur a pu le retirer entre la
// création et le verrou : on le vérifie une fois le verrou tenu, et on recommence.
std::expected<std::string, Erreur> creer_le_nom_de_travail(int dossier, std::string_view nom,
                                                           Descripteur& f) {
  for (int essai = 0; essai < 8; ++essai) {
    auto travail = nom_de_travail(nom);
    if (!travail)
      return std::unexpected(travail.error());
    f.fd = ::openat(dossier, travail->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
    if (f.fd < 0) {
      if (errno == EEXIST)
        continue;
      return echec(errno);
    }
    struct stat ouvert {};
    struct stat au_nom {};
    if (::flock(f.fd, LOCK_EX) != 0 || ::fstat(f.fd, &ouvert) != 0)
      return echec(errno);
    if (::fstatat(dossier, travail->c_str(), &au_nom, AT_SYMLINK_NOFOLLOW) == 0 &&
        meme_entree(ouvert, au_nom))
      return *travail;
    ::close(f.fd);
    f.fd = -1;
  }
  return echec(EEXIST);
}

std::expected<void, Erreur> ecrire_tout(int fd, std::string_view contenu) {
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    const ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return echec(errno);
    }
    ecrits += static_cast<std::size_t>(n);
  }
  return {};
}

// Un dossier vide au nom final n'est à personne : il part, et le renommage est refait.
bool renommer_sur(int dossier, const std::string& travail, const std::string& nom) {
  if (::renameat(dossier, travail.c_str(), dossier, nom.c_str()) == 0)
    return true;
  // Toute autre cause (disque plein, entrée-sortie) reste celle que l'on rend.
  if (errno != EISDIR)
    return false;
  if (::unlinkat(dossier, nom.c_str(), AT_REMOVEDIR) != 0) {
    errno = EISDIR;
    return false;
  }
  return ::renameat(dossier, travail.c_str(), dossier, nom.c_str()) == 0;
}

}  // namespace

std::expected<void, Erreur> ecrire_par_renommage(const std::filesystem::path& chemin,
                                                 std::string_view contenu) {
  const std::filesystem::path parent =
      chemin.has_parent_path() ? chemin.parent_path() : std::filesystem::path(".");
  const std::string nom = chemin.filename().string();
  Descripteur dossier{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dossier.fd < 0)
    return echec(errno);
  retirer_les_abandonnes(dossier.fd, nom);
  Descripteur f;
  auto travail = creer_le_nom_de_travail(dossier.fd, nom, f);
  if (!travail)
    return std::unexpected(travail.error());
  // Le contenu sur le disque avant que le renommage ne le rende visible : sinon, après une
  // coupure, le nom désignerait un fichier vide.
  auto ecrit = ecrire_tout(f.fd, contenu);
  if (ecrit && ::fsync(f.fd) != 0)
    ecrit = echec(errno);
  if (ecrit && !renommer_sur(dossier.fd, *travail, nom))
    ecrit = echec(errno);
  if (!ecrit) {
    (void)::unlinkat(dossier.fd, travail->c_str(), 0);
    return ecrit;
  }
  // Le renommage lui-même sur le disque : sans cela, une coupure peut rendre l'ancien nom.
  if (::fsync(dossier.fd) != 0)
    return echec(errno);
  return {};
}

std::expected<void, Erreur> mettre_le_dossier_sur_le_disque(const std::filesystem::path& dossier) {
  Descripteur d{::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0)
    return echec(errno);
  if (::fsync(d.fd) != 0)
    return echec(errno);
  return {};
}

}  // namespace brisel::plateforme
