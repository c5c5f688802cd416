#include "plateforme/gestionnaire_de_fichiers.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brisel::plateforme {

std::expected<void, std::string> ouvrir_le_dossier(const std::filesystem::path& dossier) {
  // L'application que les associations XDG donnent aux dossiers, comme le ferait le bureau ;
  // elle reçoit l'adresse file:// du dossier, jamais un texte qu'elle interpréterait.
  GAppInfo* application = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (application == nullptr)
    return std::unexpected(std::string("aucun gestionnaire de fichiers n'est déclaré"));
  GFile* fichier = g_file_new_for_path(dossier.c_str());
  GList fichiers{fichier, nullptr, nullptr};
  GError* erreur = nullptr;
  gboolean lance = FALSE;
  if (G_IS_DESKTOP_APP_INFO(application)) {
    // Sans les flux du launcher : brisel-commande écrit ses résultats sur sa sortie, qu'un
    // gestionnaire resté ouvert tiendrait sinon ouverte.
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) {
      g_object_unref(fichier);
      g_object_unref(application);
      return std::unexpected(std::generic_category().message(errno));
    }
    char* adresse = g_file_get_uri(fichier);
    GList adresses{adresse, nullptr, nullptr};
    lance = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(application), &adresses, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        nullptr, nullptr, nul, nul, nul, &erreur);
    g_free(adresse);
    ::close(nul);
  } else {
    lance = g_app_info_launch(application, &fichiers, nullptr, &erreur);
  }
  g_object_unref(fichier);
  g_object_unref(application);
  if (!lance) {
    std::string message =
        erreur != nullptr && erreur->message != nullptr ? erreur->message : "cause inconnue";
    if (erreur != nullptr)
      g_error_free(erreur);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace brisel::plateforme
