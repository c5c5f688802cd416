#pragma once
// Le dossier temporaire des essais : neuf, propre à son créateur (ctest lance les essais en
// parallèle, chacun dans son processus), effacé avec tout son contenu à la destruction.

#include <stdlib.h>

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
    std::string modele =
        (std::filesystem::temp_directory_path() / (std::string(prefixe) + "-XXXXXX")).string();
    if (mkdtemp(modele.data()) == nullptr) {
      throw std::runtime_error("dossier temporaire impossible à créer : " + modele);
    }
    m_chemin = modele;
  }
  ~DossierTemporaire() {
    std::error_code ignore;
    std::filesystem::remove_all(m_chemin, ignore);
  }
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;

  [[nodiscard]] const std::filesystem::path& chemin() const { return m_chemin; }

 private:
  std::filesystem::path m_chemin;
};

// Dirige les dossiers de configuration et de données du launcher (XDG_CONFIG_HOME et
// XDG_DATA_HOME) vers « racine/config » et « racine/donnees ».
inline void diriger_les_dossiers_utilisateur(const std::filesystem::path& racine) {
  setenv("XDG_CONFIG_HOME", (racine / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (racine / "donnees").c_str(), 1);
}

}  // namespace brisel::essai
