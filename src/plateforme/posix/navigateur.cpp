#include "plateforme/navigateur.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace brisel::plateforme {
namespace {

// Le schéma en minuscules ("http" ou "https"), ou vide pour toute autre adresse. Une adresse
// avec un espace ou un caractère de commande n'en est pas une : le navigateur la couperait.
std::string_view schema_web(std::string_view adresse) {
  for (const char c : adresse) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= 0x20 || octet == 0x7F)
      return {};
  }
  for (std::string_view schema : {"https", "http"}) {
    if (adresse.size() > schema.size() + 3 && adresse.starts_with(schema) &&
        adresse.substr(schema.size(), 3) == "://")
      return schema;
  }
  return {};
}

std::string message_de(GError* erreur) {
  std::string message =
      erreur != nullptr && erreur->message != nullptr ? erreur->message : "cause inconnue";
  if (erreur != nullptr)
    g_error_free(erreur);
  return message;
}

}  // namespace

std::expected<void, std::string> ouvrir_dans_le_navigateur(const std::string& adresse) {
  const std::string_view schema = schema_web(adresse);
  if (schema.empty())
    return std::unexpected("seules les adresses http et https s'ouvrent dans le navigateur");

  // L'application que les associations XDG donnent pour ce schéma, comme le ferait le bureau.
  GAppInfo* application = g_app_info_get_default_for_uri_scheme(std::string(schema).c_str());
  if (application == nullptr)
    return std::unexpected("aucun navigateur par défaut n'est déclaré pour les adresses " +
                           std::string(schema));

  GList adresses{const_cast<char*>(adresse.c_str()), nullptr, nullptr};
  GError* erreur = nullptr;
  gboolean lance = FALSE;
  if (G_IS_DESKTOP_APP_INFO(application)) {
    // Le navigateur ne reçoit pas les flux du launcher : brisel-commande écrit ses résultats
    // sur sa sortie, qu'un navigateur resté ouvert tiendrait sinon ouverte.
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) {
      g_object_unref(application);
      return std::unexpected(std::generic_category().message(errno));
    }
    lance = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(application), &adresses, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        nullptr, nullptr, nul, nul, nul, &erreur);
    ::close(nul);
  } else {
    lance = g_app_info_launch_uris(application, &adresses, nullptr, &erreur);
  }
  g_object_unref(application);
  if (!lance)
    return std::unexpected(message_de(erreur));
  return {};
}

}  // namespace brisel::plateforme
