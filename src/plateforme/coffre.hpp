#pragma once
// Le coffre des secrets du système : sous Linux le Service des secrets (libsecret), sous
// Windows le Gestionnaire d'identification. Il ne garde qu'un élément, désigné par un
// utilisateur et un service ; le secret est un texte UTF-8.
//
// Chaque appel bloque au plus `delai` : un bus sans coffre, un coffre verrouillé dont
// personne ne répond à la demande de déverrouillage, ou un démon muet ne bloquent jamais
// l'appelant plus longtemps. Appelable depuis n'importe quel fil. Rien du secret ne part
// dans un fichier, un journal ou la sortie d'erreur.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::plateforme {

struct CleDuCoffre {
  std::string utilisateur;
  std::string service;
};

struct ErreurDuCoffre {
  // `ouverture` : le coffre lui-même est injoignable (pas de bus, pas de service) ;
  // `operation` : le coffre répond mais l'opération échoue (verrouillé, délai, refus).
  enum class Genre { ouverture, operation };
  Genre genre;
  std::string description;
};

// Nom du coffre tel qu'on le présente à l'utilisateur, en tête d'une erreur d'ouverture.
[[nodiscard]] std::string_view nom_du_coffre();

// Le secret gardé sous cette clé, ou rien s'il n'y en a pas.
[[nodiscard]] std::expected<std::optional<std::string>, ErreurDuCoffre> lire_le_secret(
    const CleDuCoffre& cle, std::chrono::milliseconds delai);

// Crée ou remplace l'élément. `libelle` est le commentaire de l'élément, jamais relu. Sous
// Linux, quand aucun trousseau ne peut le garder (pas de service, pas de trousseau par défaut,
// trousseau resté verrouillé, service muet), le secret reste dans la mémoire du processus et
// l'écriture réussit : `secret_passager` le dit. Les descriptions d'erreur sont françaises.
[[nodiscard]] std::expected<void, ErreurDuCoffre> ecrire_le_secret(const CleDuCoffre& cle,
                                                                   std::string_view libelle,
                                                                   std::string_view secret,
                                                                   std::chrono::milliseconds delai);

// Retire l'élément ; un élément absent n'est pas une erreur.
[[nodiscard]] std::expected<void, ErreurDuCoffre> effacer_le_secret(
    const CleDuCoffre& cle, std::chrono::milliseconds delai);

// Vrai quand le secret de cette clé ne vit que dans la mémoire du processus (aucun trousseau
// n'a pu le garder) : il ne survivra pas à la fin du launcher. Toujours faux sous Windows.
[[nodiscard]] bool secret_passager(const CleDuCoffre& cle);

// Règles pures du Gestionnaire d'identification, tenues sur toutes les plateformes.
namespace identification_windows {

inline constexpr unsigned long type_generique = 1;          // CRED_TYPE_GENERIC
inline constexpr unsigned long persistance_entreprise = 3;  // CRED_PERSIST_ENTERPRISE
// Plus grand secret admis, en unités UTF-16 (2560 octets).
inline constexpr std::size_t unites_max_du_secret = 1280;

// La cible : l'utilisateur, un point, puis le service.
[[nodiscard]] std::string nom_de_la_cible(const CleDuCoffre& cle);

// Nombre d'unités UTF-16 d'un texte UTF-8 valide (deux pour un caractère hors du plan de base).
[[nodiscard]] std::size_t unites_utf16(std::string_view texte);

// Le texte en UTF-16 petit-boutien, sans zéro final ; le texte doit être de l'UTF-8 valide.
[[nodiscard]] std::string encoder_utf16le(std::string_view texte);

// Le texte UTF-8 d'un secret UTF-16 petit-boutien ; rien pour une longueur impaire ou une
// demi-paire de substitution isolée.
[[nodiscard]] std::optional<std::string> decoder_utf16le(std::string_view octets);

}  // namespace identification_windows

}  // namespace brisel::plateforme
