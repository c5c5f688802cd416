#include "coquille/gtk/rendu.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string_view>
#include <vector>

namespace brisel::coquille {
namespace {

bool contient(const char* liste, std::string_view extension) {
  if (!liste)
    return false;
  const std::string_view texte(liste);
  for (std::size_t debut = 0; debut < texte.size();) {
    const std::size_t fin = std::min(texte.find(' ', debut), texte.size());
    if (texte.substr(debut, fin - debut) == extension)
      return true;
    debut = fin + 1;
  }
  return false;
}

}  // namespace

// Les périphériques EGL se lisent sans ouvrir d'affichage ni créer de contexte : rien n'est
// initialisé, la question coûte quelques millisecondes. Mesa marque son rendu logiciel de
// l'extension EGL_MESA_device_software ; tout autre périphérique (DRM de Mesa, NVIDIA) est
// un vrai processeur graphique.
RenduOpenGL rendu_opengl() {
  const char* clients = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!contient(clients, "EGL_EXT_device_enumeration") &&
      !contient(clients, "EGL_EXT_device_base")) {
    return RenduOpenGL::inconnu;
  }
  auto peripheriques =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto chaine = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!peripheriques || !chaine)
    return RenduOpenGL::inconnu;
  EGLint nombre = 0;
  if (!peripheriques(0, nullptr, &nombre) || nombre <= 0)
    return RenduOpenGL::inconnu;
  std::vector<EGLDeviceEXT> liste(static_cast<std::size_t>(nombre));
  if (!peripheriques(nombre, liste.data(), &nombre))
    return RenduOpenGL::inconnu;
  for (EGLint i = 0; i < nombre; ++i) {
    if (!contient(chaine(liste[static_cast<std::size_t>(i)], EGL_EXTENSIONS),
                  "EGL_MESA_device_software")) {
      return RenduOpenGL::materiel;
    }
  }
  return RenduOpenGL::logiciel;
}

}  // namespace brisel::coquille
