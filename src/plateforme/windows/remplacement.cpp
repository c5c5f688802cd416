// Le remplacement d'un fichier entier sous Windows. Le nom de travail est tenu ouvert sans
// partage du début de l'écriture à sa mise sur le disque : tant qu'un écrivain vit, personne ne
// peut l'effacer, et ce que DeleteFileW parvient à retirer est le reste d'un écrivain tué.

#include <windows.h>

#include <string>

#include "plateforme/entrees.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/windows/creer_sans_suivre.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

using windows::echec_du_systeme;

std::string en_utf8(const std::filesystem::path& nom) {
  const std::u8string u8 = nom.u8string();
  return {reinterpret_cast<const char*>(u8.data()), u8.size()};
}

// Ce qui occupe un nom sans être à un écrivain vivant : un dossier vide ou une jonction, un
// fichier même en lecture seule. Un fichier ouvert sans partage reste.
void retirer(const std::filesystem::path& chemin) {
  const std::wstring etendu = windows::etendu(chemin);
  const DWORD attributs = ::GetFileAttributesW(etendu.c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return;
  if (attributs & FILE_ATTRIBUTE_DIRECTORY) {
    (void)::RemoveDirectoryW(etendu.c_str());
    return;
  }
  if (attributs & FILE_ATTRIBUTE_READONLY)
    (void)::SetFileAttributesW(etendu.c_str(), attributs & ~FILE_ATTRIBUTE_READONLY);
  (void)::DeleteFileW(etendu.c_str());
}

// Le seul obstacle levé au nom final : un dossier vide (ou une jonction) retiré, l'attribut
// de lecture seule ôté ; jamais le fichier lui-même, qui reste tant que le renommage échoue.
bool lever_l_obstacle(const std::filesystem::path& chemin) {
  const std::wstring etendu = windows::etendu(chemin);
  const DWORD attributs = ::GetFileAttributesW(etendu.c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES)
    return false;
  if (attributs & FILE_ATTRIBUTE_DIRECTORY)
    return ::RemoveDirectoryW(etendu.c_str()) != 0;
  if (attributs & FILE_ATTRIBUTE_READONLY)
    return ::SetFileAttributesW(etendu.c_str(), attributs & ~FILE_ATTRIBUTE_READONLY) != 0;
  return false;
}

void retirer_les_abandonnes(const std::filesystem::path& dossier, std::string_view nom) {
  auto noms = lister_dossier(dossier);
  if (!noms)
    return;
  for (const std::filesystem::path& candidat : *noms) {
    // Un lien à ce nom part lui-même, jamais ce qu'il désigne ; un fichier ouvert reste.
    if (est_un_nom_de_travail(en_utf8(candidat), nom))
      retirer(dossier / candidat);
  }
}

std::expected<void, Erreur> ecrire_le_travail(const std::filesystem::path& travail,
                                              std::string_view contenu) {
  if (auto refus = windows::refuser_un_peripherique(travail); !refus)
    return refus;
  windows::Poignee fichier(
      ::CreateFileW(windows::etendu(travail).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!fichier.valide())
    return echec_du_systeme();
  if (auto ecrit = windows::ecrire_tout(fichier.get(), contenu.data(), contenu.size()); !ecrit)
    return ecrit;
  // Le contenu sur le disque avant que le renommage ne le rende visible.
  if (!::FlushFileBuffers(fichier.get()))
    return echec_du_systeme();
  if (!::CloseHandle(fichier.liberer()))
    return echec_du_systeme();
  return {};
}

// Renommé avec écriture au travers : l'entrée du dossier est sur le disque au retour. Un
// dossier vide ou un fichier en lecture seule au nom final ne l'arrête pas, comme sous Linux où
// seul le dossier parent compte. Un autre remplacement du même nom au même instant (un second
// écrivain, un antivirus, l'indexeur) refuse l'accès un moment : quelques nouveaux essais, sur
// un peu plus d'une seconde, l'ancien fichier restant entier entre eux.
std::expected<void, Erreur> poser(const std::filesystem::path& travail,
                                  const std::filesystem::path& chemin) {
  auto pose = renommer(travail, chemin);
  if (!pose && lever_l_obstacle(chemin))
    pose = renommer(travail, chemin);
  for (DWORD attente = 1; !pose && attente <= 45; ++attente) {
    const GenreDErreur genre = pose.error().genre;
    if (genre != GenreDErreur::acces_refuse && genre != GenreDErreur::en_usage)
      break;
    ::Sleep(attente);
    pose = renommer(travail, chemin);
  }
  return pose;
}

}  // namespace

std::expected<void, Erreur> ecrire_par_renommage(const std::filesystem::path& chemin,
                                                 std::string_view contenu) {
  const std::filesystem::path parent =
      chemin.has_parent_path() ? chemin.parent_path() : std::filesystem::path(L".");
  const std::string nom = en_utf8(chemin.filename());
  retirer_les_abandonnes(parent, nom);
  // Entre la fermeture du nom de travail et son renommage, un second écrivain peut le prendre
  // pour un reste et l'effacer : le renommage le dit absent, et tout est refait sous un autre
  // nom, l'ancien fichier restant entier.
  std::expected<void, Erreur> ecrit;
  for (int essai = 0; essai < 4; ++essai) {
    auto travail_nomme = nom_de_travail(nom);
    if (!travail_nomme)
      return std::unexpected(travail_nomme.error());
    std::filesystem::path travail = chemin;
    travail += travail_nomme->substr(nom.size());
    ecrit = ecrire_le_travail(travail, contenu);
    if (!ecrit) {
      (void)::DeleteFileW(windows::etendu(travail).c_str());
      break;
    }
    ecrit = poser(travail, chemin);
    if (ecrit)
      return ecrit;
    const bool efface_par_un_autre =
        ecrit.error().genre == GenreDErreur::absent &&
        ::GetFileAttributesW(windows::etendu(travail).c_str()) == INVALID_FILE_ATTRIBUTES;
    (void)::DeleteFileW(windows::etendu(travail).c_str());
    if (!efface_par_un_autre)
      break;
  }
  return ecrit;
}

std::expected<void, Erreur> mettre_le_dossier_sur_le_disque(const std::filesystem::path&) {
  return {};
}

}  // namespace brisel::plateforme
