#include "plateforme/debit.hpp"

#include <algorithm>
#include <thread>

namespace brisel::plateforme {
namespace {

using Nano = std::chrono::nanoseconds;

// Le temps que coûtent `octets` au débit donné, arrondi au-dessus : une suite de petits blocs
// ne doit pas passer plus vite que le plafond.
Nano cout(std::uint64_t octets, std::uint64_t debit) {
  constexpr std::uint64_t par_seconde = 1'000'000'000;
  const std::uint64_t secondes = octets / debit;
  const std::uint64_t reste = octets % debit;
  return Nano(
      static_cast<Nano::rep>(secondes * par_seconde + (reste * par_seconde + debit - 1) / debit));
}

}  // namespace

LimiteurDeDebit::LimiteurDeDebit(std::uint64_t octets_par_seconde) : m_debit(octets_par_seconde) {}

void LimiteurDeDebit::regler(std::uint64_t octets_par_seconde) {
  const std::scoped_lock verrou(m_verrou);
  m_debit = octets_par_seconde;
}

std::uint64_t LimiteurDeDebit::octets_par_seconde() const {
  const std::scoped_lock verrou(m_verrou);
  return m_debit;
}

std::size_t LimiteurDeDebit::paquet(std::size_t tampon) const {
  const std::scoped_lock verrou(m_verrou);
  if (m_debit == 0)
    return tampon;
  const std::uint64_t fenetre_d_octets =
      m_debit * static_cast<std::uint64_t>(fenetre.count()) / 1000;
  const std::uint64_t taille = std::max<std::uint64_t>(fenetre_d_octets, paquet_min);
  return static_cast<std::size_t>(std::min<std::uint64_t>(taille, tampon));
}

LimiteurDeDebit::Horloge::time_point LimiteurDeDebit::compter(std::size_t octets,
                                                              Horloge::time_point maintenant) {
  const std::scoped_lock verrou(m_verrou);
  if (m_debit == 0)
    return maintenant;
  // La dette court depuis maintenant quand le seau est plein ; chaque bloc l'allonge de son coût.
  m_rendu = std::max(m_rendu, maintenant) + std::chrono::duration_cast<Horloge::duration>(
                                                cout(static_cast<std::uint64_t>(octets), m_debit));
  // Une dette d'au plus 50 ms tient dans le seau et passe sans attendre ; au-delà, la lecture
  // suivante attend que le seau la tienne de nouveau.
  return std::max(maintenant, m_rendu - std::chrono::duration_cast<Horloge::duration>(fenetre));
}

void LimiteurDeDebit::payer(std::size_t octets) {
  const auto jusqu_a = compter(octets, Horloge::now());
  std::this_thread::sleep_until(jusqu_a);
}

std::shared_ptr<LimiteurDeDebit> limiteur_des_telechargements() {
  static const auto limiteur = std::make_shared<LimiteurDeDebit>(0);
  return limiteur;
}

}  // namespace brisel::plateforme
