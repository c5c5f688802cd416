// Propriétaires et droits d'écriture des autres sous Linux, jugés sur l'utilisateur effectif du
// processus (celui dont les fichiers créés portent le nom).

#include "plateforme/proprietaire.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// La liste d'accès du dossier (son attribut étendu, au format du noyau : une version, puis des
// entrées étiquette, droits, identifiant) donne-t-elle l'écriture à un autre utilisateur ou à un
// groupe qui n'est pas celui de l'utilisateur seul ? Le masque borne ces entrées nommées.
std::expected<bool, Erreur> ouvert_par_la_liste_d_acces(const std::filesystem::path& dossier) {
  constexpr std::uint16_t utilisateur_nomme = 0x02;
  constexpr std::uint16_t groupe_nomme = 0x08;
  constexpr std::uint16_t masque = 0x10;
  constexpr std::uint16_t ecriture = 0x02;
  std::vector<unsigned char> octets(4096);
  const ssize_t lus =
      ::getxattr(dossier.c_str(), "system.posix_acl_access", octets.data(), octets.size());
  if (lus < 0) {
    if (errno == ENODATA || errno == ENOTSUP)
      return false;  // pas de liste : les droits du mode disent tout
    return std::unexpected(erreur_du_systeme(errno));
  }
  const auto lire = [&](std::size_t rang, int largeur) {
    std::uint32_t valeur = 0;
    for (int i = largeur - 1; i >= 0; --i)
      valeur = (valeur << 8) | octets[rang + static_cast<std::size_t>(i)];
    return valeur;
  };
  bool masque_ecrit = true;
  bool nomme_ecrit = false;
  for (std::size_t rang = 4; rang + 8 <= static_cast<std::size_t>(lus); rang += 8) {
    const auto etiquette = static_cast<std::uint16_t>(lire(rang, 2));
    const bool ecrit = (lire(rang + 2, 2) & ecriture) != 0;
    const std::uint32_t identifiant = lire(rang + 4, 4);
    if (etiquette == masque)
      masque_ecrit = ecrit;
    else if (ecrit && etiquette == utilisateur_nomme && identifiant != ::geteuid())
      nomme_ecrit = true;
    else if (ecrit && etiquette == groupe_nomme && !groupe_prive_de_l_utilisateur(identifiant))
      nomme_ecrit = true;
  }
  return nomme_ecrit && masque_ecrit;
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
  return ouvert_par_la_liste_d_acces(dossier);
}

std::expected<void, Erreur> creer_dossier_exclusif(const std::filesystem::path& dossier) {
  if (::mkdir(dossier.c_str(), 0777) != 0)
    return std::unexpected(erreur_du_systeme(errno));
  return {};
}

}  // namespace brisel::plateforme
