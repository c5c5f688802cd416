// Propriétaires et droits d'écriture des autres sous Linux, jugés sur l'utilisateur effectif du
// processus (celui dont les fichiers créés portent le nom).

#include "plateforme/proprietaire.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plateforme/posix/erreur_du_systeme.hpp"

namespace brisel::plateforme {
namespace {

// Un groupe privé de l'utilisateur : de son nom, sans autre membre. Y donner l'écriture
// n'ouvre le dossier à personne d'autre.
bool groupe_prive_de_l_utilisateur(gid_t groupe) {
  std::vector<char> tampon(16384);
  struct passwd utilisateur {};
  struct passwd* trouve_u = nullptr;
  if (::getpwuid_r(::geteuid(), &utilisateur, tampon.data(), tampon.size(), &trouve_u) != 0 ||
      trouve_u == nullptr) {
    return false;
  }
  const std::string nom = utilisateur.pw_name;
  if (utilisateur.pw_gid != groupe)
    return false;
  struct group g {};
  struct group* trouve_g = nullptr;
  if (::getgrgid_r(groupe, &g, tampon.data(), tampon.size(), &trouve_g) != 0 ||
      trouve_g == nullptr) {
    return false;
  }
  if (nom != g.gr_name)
    return false;
  for (char** membre = g.gr_mem; membre && *membre; ++membre) {
    if (nom != *membre)
      return false;
  }
  return true;
}

}  // namespace

std::expected<Proprietaire, Erreur> proprietaire(const std::filesystem::path& chemin) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) {
    if (errno == ENOENT)
      return Proprietaire::absente;
    return std::unexpected(erreur_du_systeme(errno));
  }
  return etat.st_uid == ::geteuid() ? Proprietaire::utilisateur : Proprietaire::autre;
}

std::expected<bool, Erreur> ouvert_aux_autres(const std::filesystem::path& dossier) {
  struct stat etat {};
  if (::stat(dossier.c_str(), &etat) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  if (etat.st_mode & S_ISVTX)
    return false;  // le bit collant : chacun ne retire ou ne renomme que ses propres entrées
  // Le propriétaire du dossier, s'il n'est ni l'utilisateur ni l'administrateur, y écrit aussi.
  if (etat.st_uid != ::geteuid() && etat.st_uid != 0 && (etat.st_mode & S_IWUSR))
    return true;
  if (etat.st_mode & S_IWOTH)
    return true;
  if ((etat.st_mode & S_IWGRP) && !groupe_prive_de_l_utilisateur(etat.st_gid))
    return true;
  return false;
}

std::expected<void, Erreur> creer_dossier_exclusif(const std::filesystem::path& dossier) {
  if (::mkdir(dossier.c_str(), 0777) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return {};
}

}  // namespace brisel::plateforme
