#pragma once
// Le dossier temporaire des essais : neuf, propre à son créateur (ctest lance les essais en
// parallèle, chacun dans son processus), effacé avec tout son contenu à la destruction.

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
// Après windows.h, dont ils prennent les types.
#include <knownfolders.h>
#include <shlobj.h>

#include <random>

#include "plateforme/dossiers.hpp"
#include "plateforme/parcours.hpp"
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace brisel::essai {

class DossierTemporaire {
 public:
  // Crée « <dossier temporaire du système>/<prefixe>-XXXXXX ». Un échec lève une exception,
  // que GoogleTest compte comme un échec de l'essai.
  explicit DossierTemporaire(std::string_view prefixe) {
#ifdef _WIN32
    // Windows n'a pas mkdtemp : un nom tiré au hasard, pris seulement s'il est neuf.
    std::random_device hasard;
    for (int essai = 0; essai < 100 && m_chemin.empty(); ++essai) {
      const std::filesystem::path candidat =
          std::filesystem::temp_directory_path() /
          (std::string(prefixe) + "-" + std::to_string(hasard()));
      if (std::filesystem::create_directory(candidat))
        m_chemin = candidat;
    }
    if (m_chemin.empty())
      throw std::runtime_error("dossier temporaire impossible à créer");
#else
    std::string modele =
        (std::filesystem::temp_directory_path() / (std::string(prefixe) + "-XXXXXX")).string();
    if (mkdtemp(modele.data()) == nullptr) {
      throw std::runtime_error("dossier temporaire impossible à créer : " + modele);
    }
    m_chemin = modele;
#endif
  }
  ~DossierTemporaire() {
#ifdef _WIN32
    // remove_all de MinGW traverserait une jonction plantée par l'essai.
    (void)plateforme::supprimer_sans_suivre(m_chemin);
#else
    std::error_code ignore;
    std::filesystem::remove_all(m_chemin, ignore);
#endif
  }
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;

  [[nodiscard]] const std::filesystem::path& chemin() const {
    return m_chemin;
  }

 private:
  std::filesystem::path m_chemin;
};

// Dirige les dossiers de configuration et de données du launcher (XDG_CONFIG_HOME et
// XDG_DATA_HOME) vers « racine/config » et « racine/donnees ».
// Sous Windows, les dossiers connus AppData itinérant et local de l'utilisateur, changés
// pour de bon (le préfixe Wine des essais leur est propre) ; les programmes d'essais Windows ne
// tournent donc jamais en même temps.
inline void diriger_les_dossiers_utilisateur(const std::filesystem::path& racine) {
#ifdef _WIN32
  std::filesystem::create_directories(racine / "config");
  std::filesystem::create_directories(racine / "donnees");
  // Par les valeurs « User Shell Folders » que lit SHGetKnownFolderPath : Wine n'a pas
  // SHSetKnownFolderPath.
  const auto diriger = [](const wchar_t* nom, const std::filesystem::path& dossier) {
    const std::wstring& valeur = dossier.native();
    return ::RegSetKeyValueW(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                             L"Shell Folders",
                             nom, REG_EXPAND_SZ, valeur.c_str(),
                             static_cast<DWORD>((valeur.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  };
  if (!diriger(L"AppData", racine / "config") || !diriger(L"Local AppData", racine / "donnees"))
    throw std::runtime_error("dossiers connus impossibles à diriger");
  if (plateforme::dossier_donnees_locales() != racine / "donnees" ||
      plateforme::dossier_donnees_itinerantes() != racine / "config")
    throw std::runtime_error("dossiers connus dirigés mais pas suivis par la plateforme");
#else
  setenv("XDG_CONFIG_HOME", (racine / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (racine / "donnees").c_str(), 1);
#endif
}

}  // namespace brisel::essai
