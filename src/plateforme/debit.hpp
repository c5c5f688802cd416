#pragma once
// Un plafond de débit partagé par les transferts d'un client (ceux d'une mise à jour du jeu) :
// un seau de jetons rempli en continu. Chaque bloc reçu se paie à sa réception ; le suivant
// n'est lu qu'une fois la dette rendue. Le seau tient au plus 50 ms d'octets et les lectures
// sont coupées à cette taille : jamais de rafale qui prendrait toute la ligne au jeu.
//
// Appelable depuis n'importe quel fil : plusieurs transferts le partagent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace brisel::plateforme {

class LimiteurDeDebit {
 public:
  using Horloge = std::chrono::steady_clock;

  // Ce que le seau tient au plus, en temps de débit.
  static constexpr std::chrono::milliseconds fenetre{50};
  // Une lecture n'est jamais plus petite : sous 20 ko/s, 50 ms d'octets ne font plus un paquet.
  static constexpr std::size_t paquet_min = 1024;

  // `octets_par_seconde` : zéro, aucune limite.
  explicit LimiteurDeDebit(std::uint64_t octets_par_seconde);

  void regler(std::uint64_t octets_par_seconde);
  [[nodiscard]] std::uint64_t octets_par_seconde() const;

  // La plus grande lecture admise d'un coup : 50 ms d'octets, au moins `paquet_min`, au plus
  // `tampon`.
  [[nodiscard]] std::size_t paquet(std::size_t tampon) const;

  // Compte `octets` reçus à l'instant `maintenant` ; rend l'instant avant lequel la lecture
  // suivante attend (au plus tôt `maintenant`). Le seau plein, 50 ms d'octets passent sans
  // attendre ; au-delà, chacun attend la part qui lui revient.
  [[nodiscard]] Horloge::time_point compter(std::size_t octets, Horloge::time_point maintenant);

  // `compter` à l'horloge du système, puis l'attente jusqu'à l'instant rendu.
  void payer(std::size_t octets);

 private:
  mutable std::mutex m_verrou;
  std::uint64_t m_debit;
  // L'instant où toute la dette est rendue ; passé, le seau est plein.
  Horloge::time_point m_rendu{};
};

// Le limiteur des téléchargements du jeu de ce processus : celui que la mise à jour donne à son
// client et que l'enregistrement des réglages règle, si bien qu'un plafond changé pendant une
// course vaut dès le paquet suivant. Sans limite tant que personne ne l'a réglé.
[[nodiscard]] std::shared_ptr<LimiteurDeDebit> limiteur_des_telechargements();

// Les kilo-octets par seconde des réglages (1 000 octets) en octets par seconde.
[[nodiscard]] constexpr std::uint64_t octets_par_seconde_de_ko(std::uint32_t ko_s) {
  return std::uint64_t{ko_s} * 1000;
}

}  // namespace brisel::plateforme
