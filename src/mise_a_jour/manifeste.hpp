#pragma once
// Le manifeste de la version publiée du jeu : sa lecture sur l'hôte web, son analyse stricte
// et sa validation. Rien d'autre dans le launcher ne se fie à un manifeste qui n'a pas passé
// `valider_manifeste`. Aucun cache : chaque vérification et chaque mise à jour le relisent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/configuration.hpp"
#include "commun/boite.hpp"
#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "plateforme/http.hpp"

namespace brisel {

// La liste de blocs que nomme une entrée du manifeste : le document à lire sous la base, sa
// taille et son empreinte exactes.
struct ListeDeBlocsNommee {
  std::string chemin;           // chemin relatif sous la base
  std::uint64_t taille = 0;     // au plus taille_max_de_liste_de_blocs
  EmpreinteSha256 empreinte{};  // SHA-256 du document

  bool operator==(const ListeDeBlocsNommee&) const = default;
};

struct FichierDuManifeste {
  std::string chemin;           // chemin relatif dans le dossier du jeu
  std::uint64_t taille = 0;     // taille exacte en octets
  EmpreinteSha256 empreinte{};  // SHA-256 du contenu (64 chiffres hexadécimaux minuscules)
  // Facultative : absente ou refusée, le fichier se télécharge en entier, comme avant. Hors
  // de l'entrée, qui reste petite : la lecture d'une longue liste n'en ralentit pas.
  Boite<ListeDeBlocsNommee> blocs;

  bool operator==(const FichierDuManifeste&) const = default;
};

// Une empreinte que le texte du manifeste n'écrit pas en 64 chiffres hexadécimaux minuscules :
// le fichier de ce rang la porte à zéro, et la validation la refuse avec ce texte.
struct EmpreinteMalFormee {
  std::size_t rang = 0;
  std::string texte;

  bool operator==(const EmpreinteMalFormee&) const = default;
};

struct Manifeste {
  std::uint32_t format = 0;
  std::string version;
  std::string base;                      // adresse du dossier des fichiers de la version
  std::string executable;                // chemin relatif de l'exécutable, l'un des `fichiers`
  std::optional<std::string> publie_le;  // porté, jamais interprété
  std::optional<std::uint64_t> taille_totale;  // porté, jamais utilisé
  std::string commit;
  std::vector<std::string> nouveautes;
  std::vector<FichierDuManifeste> fichiers;                // dans l'ordre de traitement
  std::vector<EmpreinteMalFormee> empreintes_mal_formees;  // par rang croissant
  // Pourquoi une liste de blocs nommée a été écartée, une ligne par fichier : le manifeste
  // n'en est pas refusé, seule la reprise des blocs de ce fichier est perdue.
  std::vector<std::string> listes_de_blocs_ecartees;

  bool operator==(const Manifeste&) const = default;
};

// Le seul code d'erreur de la lecture du manifeste, quelle qu'en soit la cause : le détail
// part sur la sortie d'erreur et n'atteint jamais la page.
inline constexpr std::string_view code_manifeste_injoignable = "MANIFESTE_INJOIGNABLE";
struct ManifesteInjoignable {
  bool operator==(const ManifesteInjoignable&) const = default;
};

// Le corps du manifeste ne peut dépasser 10 Mio.
inline constexpr std::uint64_t taille_max_du_manifeste = 10 * 1024 * 1024;

// Délais de la requête du manifeste : 5 s pour se connecter, 15 s en tout.
inline constexpr plateforme::DelaisHttp delais_du_manifeste{.connexion = std::chrono::seconds(5),
                                                            .total = std::chrono::seconds(15)};

// "https://" + hôte + "/jeu/" : le dossier des publications, préfixe de toute `base` admise.
[[nodiscard]] std::string url_des_publications(const Configuration& configuration);

// L'adresse du manifeste, sans la requête anti-cache.
[[nodiscard]] std::string url_du_manifeste(const Configuration& configuration);

// Vrai si la version suit la grammaire « 1.2.3-45.gabcdef0 » (7 à 40 chiffres après « .g »).
[[nodiscard]] bool version_bien_formee(std::string_view version);

// Analyse un manifeste : une seule valeur JSON, clés en double refusées, types exacts, clés
// obligatoires présentes, clés inconnues ignorées. Le texte est lu en une passe, droit dans le
// manifeste ; l'erreur nomme la clé et la raison.
[[nodiscard]] std::expected<Manifeste, std::string> manifeste_depuis_texte(std::string_view texte);

// Écarte la liste de blocs des fichiers dont elle est refusée (chemin hors des règles ou égal,
// sans tenir compte de la casse, au chemin d'un fichier ; taille nulle ou de plus de 64 Mio) et
// dit pourquoi dans `listes_de_blocs_ecartees`. Appelée par `manifeste_depuis_texte`.
void ecarter_les_listes_de_blocs_refusees(Manifeste& manifeste);

// L'empreinte du fichier de ce rang (qui doit exister), depuis son texte : ses octets si elle
// est bien formée, sinon le texte parmi les empreintes mal formées, que la validation refusera.
void ranger_l_empreinte(Manifeste& manifeste, std::size_t rang, std::string_view texte);

// Les vérifications dans leur ordre ; la première qui échoue donne le message français.
// Ne touche pas au système de fichiers.
[[nodiscard]] std::expected<void, std::string> valider_manifeste(
    const Manifeste& manifeste, std::string_view url_des_publications);

// Lit, analyse et valide le manifeste publié. Bloque jusqu'aux délais : à n'appeler que depuis
// un fil de travail. Tout échec écrit une ligne « mise à jour : manifeste … : cause » sur la
// sortie d'erreur et rend ManifesteInjoignable.
[[nodiscard]] std::expected<Manifeste, ManifesteInjoignable> lire_manifeste(
    const Configuration& configuration);

// La même lecture, à l'adresse et avec les délais donnés (pour les essais).
[[nodiscard]] std::expected<Manifeste, ManifesteInjoignable> lire_manifeste_depuis(
    const Configuration& configuration, std::string_view url, plateforme::DelaisHttp delais);

}  // namespace brisel
