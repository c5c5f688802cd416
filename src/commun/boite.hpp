#pragma once
// Une valeur facultative rangée hors de l'enregistrement qui la tient : un pointeur quand elle
// manque, si bien qu'un membre rare ne grossit pas chaque élément d'une longue liste. Elle se
// copie et se compare comme sa valeur (les mêmes noms que std::optional).

#include <memory>
#include <utility>

namespace brisel {

template <typename T>
class Boite {
 public:
  Boite() = default;
  Boite(T valeur) : m_valeur(std::make_unique<T>(std::move(valeur))) {}  // NOLINT: comme optional
  Boite(const Boite& autre) : m_valeur(autre ? std::make_unique<T>(*autre) : nullptr) {}
  Boite(Boite&&) noexcept = default;
  Boite& operator=(const Boite& autre) {
    if (this != &autre)
      m_valeur = autre ? std::make_unique<T>(*autre) : nullptr;
    return *this;
  }
  Boite& operator=(Boite&&) noexcept = default;
  ~Boite() = default;

  T& emplace() {
    m_valeur = std::make_unique<T>();
    return *m_valeur;
  }
  void reset() { m_valeur.reset(); }

  [[nodiscard]] bool has_value() const { return m_valeur != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *m_valeur; }
  const T& operator*() const { return *m_valeur; }
  T* operator->() { return m_valeur.get(); }
  const T* operator->() const { return m_valeur.get(); }

  friend bool operator==(const Boite& a, const Boite& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  std::unique_ptr<T> m_valeur;
};

}  // namespace brisel
