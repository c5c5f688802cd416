#pragma once
// La création d'un fichier qui ne suit jamais rien et n'ouvre jamais un périphérique (interne
// à windows/).

#include <windows.h>

#include <expected>
#include <filesystem>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme::windows {

// Un poignée de fichier fermée à la destruction.
class Poignee {
 public:
  Poignee() = default;
  explicit Poignee(HANDLE h) : m_h(h) {}
  ~Poignee() { fermer(); }
  Poignee(Poignee&& autre) noexcept : m_h(autre.liberer()) {}
  Poignee& operator=(Poignee&& autre) noexcept {
    if (this != &autre) {
      fermer();
      m_h = autre.liberer();
    }
    return *this;
  }
  Poignee(const Poignee&) = delete;
  Poignee& operator=(const Poignee&) = delete;

  [[nodiscard]] HANDLE get() const { return m_h; }
  [[nodiscard]] bool valide() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE liberer() {
    const HANDLE h = m_h;
    m_h = INVALID_HANDLE_VALUE;
    return h;
  }
  void fermer() {
    if (valide())
      ::CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

// Un nom que le système lit comme un périphérique (CON, NUL.txt, COM1...) : le refus porte le
// message du système pour un nom invalide, avant toute ouverture.
[[nodiscard]] std::expected<void, Erreur> refuser_un_peripherique(
    const std::filesystem::path& chemin);

// Crée le fichier à ce nom, en écriture, sans jamais ouvrir ce qui s'y trouvait : une entrée
// déjà là (fichier, lien symbolique ou en dur, jonction, dossier vide) est retirée sans être
// suivie, puis le nom est pris en exclusivité. `refuser_un_lien` : un point d'analyse à ce
// nom fait échouer la création au lieu d'être retiré.
[[nodiscard]] std::expected<Poignee, Erreur> creer_sans_suivre(const std::filesystem::path& chemin,
                                                               bool refuser_un_lien);

// Écrit tout le bloc.
[[nodiscard]] std::expected<void, Erreur> ecrire_tout(HANDLE fichier, const char* octets,
                                                      std::size_t taille);

}  // namespace brisel::plateforme::windows
