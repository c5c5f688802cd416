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
// Les transferts des fichiers suivants partent avant leur tour, chacun vers son fichier de
// travail, sur plusieurs connexions (16 transferts en vol au plus, leur nombre croissant tant
// que le débit total croît) ; l'ordre du manifeste décide de tout le reste : chaque fichier est
// posé, compté et signalé à son tour, et le premier échec dans cet ordre est celui de la course.
//
// Tout ici bloque sur le réseau et le disque : à n'appeler que depuis le fil de travail de la
// mise à jour. Les compteurs et la progression appartiennent à ce seul fil ; les transferts
// menés d'avance tournent sur leurs propres fils et ne les touchent pas.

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

// Le nombre de transferts en vol au plus, et au départ.
inline constexpr std::size_t transferts_en_vol_max = 16;
inline constexpr std::size_t transferts_en_vol_au_depart = 4;

// Le client d'une exécution de la mise à jour, réutilisé pour tous ses fichiers afin de garder
// ses connexions ouvertes ; ses transferts le partagent depuis leurs fils.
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

// Ce qu'un transfert mené d'avance change au téléchargement d'un fichier.
struct ConduiteDuTransfert {
  // Faux : le fichier complet et vérifié reste sous son nom de travail, et c'est l'appelant
  // qui le renomme à son tour.
  bool poser = true;
  // L'un ou l'autre vrai : le transfert s'arrête après le bloc en cours, son préfixe gardé ;
  // en attente d'un serveur muet (connexion, tête ou corps), dès qu'il le voit.
  const std::atomic<bool>* arret = nullptr;
  const std::atomic<bool>* arret_de_la_course = nullptr;
  // La version installée du fichier : quand l'entrée nomme une liste de blocs, le fichier est
  // d'abord assemblé de ses blocs et des seules plages qui manquent (assemblage.hpp), le
  // téléchargement entier ne venant qu'en repli.
  std::optional<std::filesystem::path> ancien;
};

// Télécharge un fichier vers `destination` par le fichier de travail `travail` (repris s'il
// garde un préfixe sûr, créé sinon avec les droits donnés, jamais au travers d'un lien), en
// vérifiant au passage sa taille et son empreinte. En cas d'échec, rien ne reste à la
// destination ; le fichier de travail ne reste que pour un transfert coupé ou refusé, avec ce
// qu'il a reçu ; le message dit pourquoi (« téléchargement de … impossible : », « … interrompu : »,
// « … le serveur envoie plus que les … », « … octets reçus sur … », « … est arrivé corrompu … », «
// écriture de … : »).
[[nodiscard]] std::expected<void, std::string> telecharger_vers(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& destination, const std::filesystem::path& travail,
    plateforme::Droits droits, CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, const ConduiteDuTransfert& conduite = {});

// Pose chaque fichier du manifeste dans le dossier temporaire selon son action du plan, dans
// l'ordre du manifeste : lien en dur (ou copie datée) d'un fichier repris, fichier déjà complet
// d'une exécution interrompue compté fait d'emblée, téléchargement sinon. Les téléchargements
// partent d'avance, chacun vérifié dans son fichier de travail ; à son tour, un fichier
// vérifié n'est plus que renommé et compté. Un fichier repris est revu une fois posé (taille
// et date garanties par l'état, sinon son empreinte) ; changé depuis le plan, il est
// téléchargé et le total grandit d'autant. S'arrête au premier échec dans l'ordre du manifeste,
// en laissant en place ce qui est déjà posé, et les fichiers de travail (préfixes et fichiers
// complets pas encore posés) pour la prochaine exécution ; les transferts encore en vol
// s'arrêtent après leur bloc en cours, ou aussitôt s'ils attendent un serveur muet. De même quand
// `arret` devient vrai : plus rien n'est posé, et la course échoue. `verifies`, s'il est donné,
// reçoit pour chaque fichier la taille et la date relevées quand il a été vérifié. La progression
// ne recule jamais, et n'atteint le total qu'une fois tout posé.
[[nodiscard]] std::expected<void, std::string> poser_les_fichiers(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& dossier_temporaire, ClientDeTelechargement& client,
    CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
    std::vector<FichierVerifie>* verifies = nullptr, const std::atomic<bool>* arret = nullptr);

}  // namespace brisel
