#include "plateforme/sha256.hpp"

#include <windows.h>
// Après windows.h, dont il prend les types.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace brisel::plateforme {
namespace {

// Le fournisseur est ouvert une fois pour tout le processus : l'ouvrir coûte bien plus qu'un
// calcul.
BCRYPT_ALG_HANDLE fournisseur() {
  static const BCRYPT_ALG_HANDLE algorithme = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (::BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{};
    return a;
  }();
  // Sans fournisseur, rien ne peut être calculé : une panne du système, pas une erreur
  // d'entrée.
  if (!algorithme)
    throw std::runtime_error("SHA-256 indisponible");
  return algorithme;
}

BCRYPT_HASH_HANDLE nouveau_calcul() {
  BCRYPT_HASH_HANDLE calcul = nullptr;
  if (::BCryptCreateHash(fournisseur(), &calcul, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("SHA-256 indisponible");
  return calcul;
}

}  // namespace

struct CalculSha256::Etat {
  BCRYPT_HASH_HANDLE calcul = nullptr;
  ~Etat() {
    if (calcul)
      ::BCryptDestroyHash(calcul);
  }
  void ajouter(const void* octets, std::size_t taille) {
    auto* p = static_cast<UCHAR*>(const_cast<void*>(octets));
    while (taille > 0) {
      const ULONG tranche = static_cast<ULONG>(std::min<std::size_t>(taille, 1u << 30));
      ::BCryptHashData(calcul, p, tranche, 0);
      p += tranche;
      taille -= tranche;
    }
  }
};

CalculSha256::CalculSha256() : m_etat(std::make_unique<Etat>()) {
  m_etat->calcul = nouveau_calcul();
}

CalculSha256::~CalculSha256() = default;
CalculSha256::CalculSha256(CalculSha256&&) noexcept = default;
CalculSha256& CalculSha256::operator=(CalculSha256&&) noexcept = default;

void CalculSha256::ajouter(std::span<const std::uint8_t> octets) {
  m_etat->ajouter(octets.data(), octets.size());
}

void CalculSha256::ajouter(std::span<const char> octets) {
  m_etat->ajouter(octets.data(), octets.size());
}

std::array<std::uint8_t, 32> CalculSha256::terminer() {
  std::array<std::uint8_t, 32> empreinte{};
  ::BCryptFinishHash(m_etat->calcul, empreinte.data(), static_cast<ULONG>(empreinte.size()), 0);
  // Un calcul fini ne resert pas : un neuf prend sa place.
  ::BCryptDestroyHash(m_etat->calcul);
  m_etat->calcul = nullptr;
  m_etat->calcul = nouveau_calcul();
  return empreinte;
}

}  // namespace brisel::plateforme
