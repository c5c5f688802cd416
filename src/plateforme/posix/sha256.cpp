/*
 * Computes SHA-256 incrementally through an OpenSSL digest context held behind a private pointer.
 * The constructor readies the context, each added block feeds it, and finishing yields the digest
 * and starts a new one on the same context.
 */
#include "plateforme/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace brisel::plateforme {

struct CalculSha256::Etat {
  EVP_MD_CTX* contexte = nullptr;
  // Also runs when the constructor throws, since m_etat is already built by then; freeing a null
  // context does nothing.
  ~Etat() { EVP_MD_CTX_free(contexte); }
};

CalculSha256::CalculSha256() : m_etat(std::make_unique<Etat>()) {
  m_etat->contexte = EVP_MD_CTX_new();
  // Sans contexte, rien ne peut être calculé : c'est une panne de mémoire, pas une erreur
  // d'entrée.
  if (!m_etat->contexte || EVP_DigestInit_ex(m_etat->contexte, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 indisponible");
  }
}

CalculSha256::~CalculSha256() = default;
// A moved-from object holds a null m_etat, so it must be assigned to before further use.
CalculSha256::CalculSha256(CalculSha256&&) noexcept = default;
CalculSha256& CalculSha256::operator=(CalculSha256&&) noexcept = default;

void CalculSha256::ajouter(std::span<const std::uint8_t> octets) {
  EVP_DigestUpdate(m_etat->contexte, octets.data(), octets.size());
}

void CalculSha256::ajouter(std::span<const char> octets) {
  EVP_DigestUpdate(m_etat->contexte, octets.data(), octets.size());
}

std::array<std::uint8_t, 32> CalculSha256::terminer() {
  std::array<std::uint8_t, 32> empreinte{};
  unsigned int taille = 0;
  EVP_DigestFinal_ex(m_etat->contexte, empreinte.data(), &taille);
  // A finalized context accepts no more data until it is initialized again.
  EVP_DigestInit_ex(m_etat->contexte, EVP_sha256(), nullptr);
  return empreinte;
}

}  // namespace brisel::plateforme
