#pragma once
// Le téléchargement et la vérification des fichiers d'une version, et la pose de tous les
// fichiers du plan dans le dossier temporaire.
//
// Un fichier téléchargé coule vers le disque par blocs de 256 Kio, haché au passage : il n'est
// jamais relu. Il s'écrit sous un nom de travail fixe, voisin de sa destination, dont toute la
// place est réservée d'emblée, et ne prend son nom définitif qu'une fois complet et vérifié
// (taille et empreinte). Un transfert coupé garde ce qu'il a reçu : la course suivante hache ce
// préfixe et ne demande que la suite (Range) ; un hôte qui refuse, une plage qui ne colle pas ou
// une empreinte finale fausse font repartir le fichier de zéro, une fois. Un fichier
// repris de l'installation est lié en dur, ou copié avec sa date quand le lien est impossible.
//
// Tout ici bloque sur le réseau et le disque : à n'appeler que depuis le fil de travail de la
// mise à jour. Le client et les compteurs appartiennent à ce seul fil.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandes/configuration.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/plan.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/http.hpp"

namespace brisel {

// Taille d'un bloc de transfert : le tampon d'un téléchargement, alloué une fois par fichier.
inline constexpr std::size_t taille_du_bloc_de_transfert = 256 * 1024;

// 10 s pour se connecter, 30 s de silence au plus entre deux réceptions, et aucune limite
// totale : un gros fichier prend le temps qu'il faut tant que les données arrivent.
inline constexpr plateforme::DelaisHttp delais_des_telechargements{
    .connexion = std::chrono::seconds(10), .lecture = std::chrono::seconds(30)};

// Le client d'une exécution de la mise à jour, réutilisé pour tous ses fichiers afin de garder
// la connexion ouverte.
struct ClientDeTelechargement {
  plateforme::ClientHttp http;
  plateforme::DelaisHttp delais = delais_des_telechargements;
};

[[nodiscard]] std::expected<ClientDeTelechargement, std::string> creer_client_de_telechargement(
    const Configuration& configuration);

// Les compteurs d'octets d'une exécution. `faits` : octets des téléchargements menés à bien ;
// `total` : les octets à télécharger du plan. Les fichiers repris ne comptent pour rien.
struct CompteursDeTelechargement {
  std::uint64_t faits = 0;
  std::uint64_t total = 0;
};

// Ce qui reçoit la progression (étape, octets faits, total) ; c'est lui qui décide d'émettre
// ou non un événement.
using SignalerProgression =
    std::function<void(std::string_view etape, std::uint64_t faits, std::uint64_t total)>;

// La base, une barre oblique si elle n'en finit pas, puis chaque segment du chemin dont les
// octets autres que lettres et chiffres ASCII et « -._~ » sont écrits %XX (majuscules).
[[nodiscard]] std::string url_du_fichier(std::string_view base, std::string_view chemin);

// Les noms de travail des fichiers du manifeste, dans son ordre, relatifs au dossier
// temporaire : le chemin suivi de « .partiel » (et d'un rang si le manifeste nomme déjà ce
// nom, même à la casse près). Fixes d'une course à l'autre, pour que le préfixe gardé se
// retrouve, et épargnés par l'élagage du dossier temporaire.
[[nodiscard]] std::vector<std::string> chemins_de_travail(const Manifeste& manifeste);

// Télécharge un fichier vers `destination` par le fichier de travail `travail` (repris s'il
// garde un préfixe sûr, créé sinon avec les droits donnés, jamais au travers d'un lien), en
// vérifiant au passage sa taille et son empreinte. En cas d'échec, rien ne reste à la
// destination ; le fichier de travail ne reste que pour un transfert coupé ou refusé, avec ce
// qu'il a reçu ; le message dit pourquoi (« téléchargement de … impossible : », « … interrompu : »,
// « … le serveur envoie plus que les … », « … octets reçus sur … », « … est arrivé corrompu … », «
// écriture de … : »). `ancien`, s'il est donné, est la version installée du fichier : quand
// l'entrée nomme une liste de blocs, le fichier est d'abord assemblé de ses blocs et des seules
// plages qui manquent (assemblage.hpp), le téléchargement entier ne venant qu'en repli.
// `arret`, devenu vrai, arrête le transfert au bloc suivant (ceux déjà écrits restent dans le
// fichier de travail, pour la reprise) sur « … interrompu : ».
[[nodiscard]] std::expected<void, std::string> telecharger_vers(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& destination, const std::filesystem::path& travail,
    plateforme::Droits droits, CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler,
    const std::optional<std::filesystem::path>& ancien = std::nullopt,
    const std::atomic<bool>* arret = nullptr);

// Pose chaque fichier du manifeste dans le dossier temporaire selon son action du plan, dans
// l'ordre du manifeste : lien en dur (ou copie datée) d'un fichier repris, fichier déjà complet
// d'une exécution interrompue compté fait d'emblée, téléchargement sinon. Un fichier repris
// est revu une fois posé (taille et date garanties par l'état, sinon son empreinte) ; changé
// depuis le plan, il est téléchargé et le total grandit d'autant. S'arrête au premier échec, en
// laissant en place ce qui est déjà posé pour la prochaine exécution. `verifies`, s'il est
// donné, reçoit pour chaque fichier la taille et la date relevées quand il a été vérifié.
// `arret` (la pause du joueur), devenu vrai : plus aucun fichier n'est posé, le transfert en
// cours s'arrête à son bloc suivant en gardant son préfixe, et la pose échoue.
[[nodiscard]] std::expected<void, std::string> poser_les_fichiers(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& dossier_temporaire, ClientDeTelechargement& client,
    CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
    std::vector<FichierVerifie>* verifies = nullptr, const std::atomic<bool>* arret = nullptr);

}  // namespace brisel
