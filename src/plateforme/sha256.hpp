#pragma once
// SHA-256 en flux. Sous Linux, OpenSSL (qui se sert des instructions SHA du processeur).
// Un calcul appartient à un seul fil à la fois.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace brisel::plateforme {

class CalculSha256 {
 public:
  CalculSha256();
  ~CalculSha256();
  CalculSha256(CalculSha256&&) noexcept;
  CalculSha256& operator=(CalculSha256&&) noexcept;

  void ajouter(std::span<const std::uint8_t> octets);
  void ajouter(std::span<const char> octets);
  // Rend l'empreinte et remet le calcul à zéro.
  [[nodiscard]] std::array<std::uint8_t, 32> terminer();

 private:
  struct Etat;
  std::unique_ptr<Etat> m_etat;
};

}  // namespace brisel::plateforme
