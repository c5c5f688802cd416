#pragma once
// Opérations de fichiers dont le coeur a besoin. Les descriptions d'échec sont celles du
// système ; le coeur les place après ses propres préfixes français.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/erreur.hpp"

namespace brisel::plateforme {

// Lit tout le fichier, liens suivis, s'il est un fichier ordinaire (jugé sur le fichier ouvert,
// sans jamais bloquer à l'ouverture : un tube est refusé avec le genre `pas_un_fichier`) d'au
// plus `taille_max` octets (au-delà : `trop_grand`, sans rien lire de plus).
[[nodiscard]] std::expected<std::string, Erreur> lire_fichier(const std::filesystem::path& chemin,
                                                              std::uint64_t taille_max);

// Crée le dossier et tous ceux qui manquent au-dessus.
[[nodiscard]] std::expected<void, Erreur> creer_dossiers(const std::filesystem::path& dossier);

// Crée le fichier, puis y écrit tout le contenu et le met sur le disque. Ce qui occupait déjà
// ce nom (fichier, lien symbolique ou en dur, tube, dossier vide) est d'abord retiré sans être
// suivi : rien n'est jamais écrit au travers d'un lien.
[[nodiscard]] std::expected<void, Erreur> ecrire_fichier(const std::filesystem::path& chemin,
                                                         std::string_view contenu);

// Renomme en remplaçant la destination si elle existe.
[[nodiscard]] std::expected<void, Erreur> renommer(const std::filesystem::path& de,
                                                   const std::filesystem::path& vers);

// Le remplacement d'un fichier qu'on possède (réglages, état, marqueur) : tout le contenu écrit
// sous un nom de travail unique du même dossier (`nom_de_travail`), mis sur le disque, puis
// renommé en `chemin` ; sous Linux, le dossier est ensuite mis sur le disque à son tour. Un
// lecteur voit l'ancien contenu ou le nouveau, jamais un mélange ; deux écrivains à la fois ne
// publient jamais les octets l'un de l'autre. Les noms de travail qu'un écrivain tué a laissés
// pour ce même fichier sont retirés d'abord (jamais celui d'un écrivain vivant, jamais un autre
// fichier). Après un échec, le nom de travail est retiré ; un échec de la mise sur le disque du
// dossier survient après le renommage : le nouveau contenu est alors en place, mais rien ne
// garantit qu'il survive à une coupure.
[[nodiscard]] std::expected<void, Erreur> ecrire_par_renommage(const std::filesystem::path& chemin,
                                                               std::string_view contenu);

// Le nom de travail d'un remplacement de `nom` : `nom` + « .tmp- » + seize chiffres
// hexadécimaux tirés au hasard.
[[nodiscard]] std::expected<std::string, Erreur> nom_de_travail(std::string_view nom);

// Ce nom est-il un nom de travail d'un remplacement de `nom` ? Pure.
[[nodiscard]] bool est_un_nom_de_travail(std::string_view candidat, std::string_view nom);

// Met sur le disque les entrées du dossier (noms créés, renommés, retirés) : sous Linux un
// fsync du dossier ; sous Windows les renommages sont déjà écrits au travers, rien de plus.
[[nodiscard]] std::expected<void, Erreur> mettre_le_dossier_sur_le_disque(
    const std::filesystem::path& dossier);

// Ce qu'est une entrée du système de fichiers, lue sans suivre les liens. Un lien
// symbolique (sous Windows, un point d'analyse de type « substitut de nom ») est un `lien`,
// jamais ce qu'il désigne.
enum class GenreDEntree { absente, fichier, dossier, lien, autre };

struct EtatDEntree {
  GenreDEntree genre = GenreDEntree::absente;
  std::uint64_t taille = 0;
  // Dernière écriture, en nanosecondes depuis l'époque Unix.
  std::int64_t modifie_le_ns = 0;
};

// Secondes et nanosecondes depuis l'époque Unix en nanosecondes, bornées aux limites d'un
// entier signé de 64 bits (une date après 2262 ou avant 1678 ne déborde pas). Pure.
[[nodiscard]] std::int64_t nanosecondes_depuis_1970(std::int64_t secondes,
                                                    std::int64_t nanosecondes);

// Une entrée absente n'est pas une erreur : elle rend le genre `absente`.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_sans_suivre(
    const std::filesystem::path& chemin);

// Un dossier tenu ouvert, pour lire l'état de ses entrées par chemin relatif sans refaire à
// chaque fois la résolution de son propre chemin : le plan en lit des dizaines de milliers.
// Il garde ouverts au plus `sous_dossiers_ouverts_max` sous-dossiers (les plus récemment
// servis) : ses descripteurs ne privent jamais le reste du processus des siens.
class DossierOuvert {
 public:
  static constexpr std::size_t sous_dossiers_ouverts_max = 64;
  [[nodiscard]] static std::expected<DossierOuvert, Erreur> ouvrir(
      const std::filesystem::path& dossier);
  ~DossierOuvert();
  DossierOuvert(DossierOuvert&&) noexcept;
  DossierOuvert& operator=(DossierOuvert&&) noexcept;

  // Comme `etat_sans_suivre`, pour un chemin relatif à ce dossier, en UTF-8 avec la barre
  // pour séparateur (la forme des chemins du manifeste), sans « . » ni « .. ».
  [[nodiscard]] std::expected<EtatDEntree, Erreur> etat_sans_suivre(std::string_view relatif) const;

 private:
  struct Etat;
  explicit DossierOuvert(std::unique_ptr<Etat> etat);
  // Les sous-dossiers déjà ouverts y sont gardés : chaque entrée n'est alors plus qu'un seul
  // nom à chercher pour le système. Propre à un fil, comme tout l'objet.
  std::unique_ptr<Etat> m_etat;
};

// Lit le fichier par blocs de `taille_de_bloc` octets ; `recevoir` rend faux pour arrêter.
[[nodiscard]] std::expected<void, Erreur> lire_par_blocs(
    const std::filesystem::path& chemin, std::size_t taille_de_bloc,
    const std::function<bool(std::span<const char>)>& recevoir);

// Un second nom pour le même contenu.
[[nodiscard]] std::expected<void, Erreur> lier_en_dur(const std::filesystem::path& existant,
                                                      const std::filesystem::path& nouveau);

// Copie le contenu et garde la date de dernière écriture de l'original.
[[nodiscard]] std::expected<void, Erreur> copier_en_gardant_la_date(
    const std::filesystem::path& de, const std::filesystem::path& vers);

// Supprime un fichier, un lien ou un dossier et tout son contenu, sans jamais suivre un lien :
// un lien vers un dossier extérieur est supprimé, pas ce qu'il désigne. Comme `elaguer_dossier`,
// sans récursion et avec peu de descripteurs, quelle que soit la profondeur de l'arbre.
[[nodiscard]] std::expected<void, Erreur> supprimer_sans_suivre(
    const std::filesystem::path& chemin);

// L'échec d'un parcours d'arbre : l'entrée en cause et ce qu'on y faisait.
struct EchecDeParcours {
  enum class Etape { lecture, retrait };
  Etape etape = Etape::lecture;
  std::filesystem::path chemin;
  Erreur erreur;
};

// Élague l'arbre du dossier sans jamais suivre un lien : chaque entrée qui n'est pas un dossier
// (fichier, lien, tube...) est supprimée, sauf si `garder` la retient, puis chaque sous-dossier
// resté vide l'est aussi ; le dossier lui-même reste. `garder` reçoit le chemin relatif au
// dossier, noms du système séparés par « / » ; vide, rien n'est gardé. Le parcours est itératif
// et ne tient qu'un petit nombre de descripteurs ouverts : un arbre planté de cent mille
// niveaux ne fait déborder ni la pile ni la table des descripteurs.
[[nodiscard]] std::expected<void, EchecDeParcours> elaguer_dossier(
    const std::filesystem::path& dossier, const std::function<bool(std::string_view)>& garder);

// L'état d'une entrée en suivant les liens : un lien vers un fichier est ce fichier ; un lien
// brisé est une entrée `absente`.
[[nodiscard]] std::expected<EtatDEntree, Erreur> etat_en_suivant(
    const std::filesystem::path& chemin);

// Le chemin sans aucun lien : chaque lien symbolique qu'il traverse, le dernier composant
// compris, remplacé par ce qu'il désigne. Échoue si l'un d'eux ne mène nulle part.
[[nodiscard]] std::expected<std::filesystem::path, Erreur> chemin_sans_lien(
    const std::filesystem::path& chemin);

// Le système peut-il désigner ce chemin d'un seul tenant, son dernier nom allongé de `marge`
// octets (le suffixe d'un nom de travail) ? Longueur totale et longueur de chaque nom sous les
// limites du système ; au-delà, le genre `trop_grand` et les limites en clair. Pure.
[[nodiscard]] std::expected<void, Erreur> chemin_designable(const std::filesystem::path& chemin,
                                                            std::size_t marge);

// Les octets libres pour l'utilisateur sur le volume du dossier.
[[nodiscard]] std::expected<std::uint64_t, Erreur> espace_libre(
    const std::filesystem::path& dossier);

// Met sur le disque les données déjà écrites des fichiers du volume de ce dossier, avant
// qu'un fichier (l'état) ne se porte garant de leur contenu.
[[nodiscard]] std::expected<void, Erreur> mettre_sur_le_disque(
    const std::filesystem::path& dossier);

// Les noms des entrées d'un dossier, sans « . » ni « .. », dans l'ordre du système. Ne suit
// pas les liens qu'il contient.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, Erreur> lister_dossier(
    const std::filesystem::path& dossier);

// Supprime un fichier ou un lien (jamais ce qu'il désigne).
[[nodiscard]] std::expected<void, Erreur> supprimer_fichier(const std::filesystem::path& chemin);

// Supprime un dossier vide ; échoue s'il ne l'est pas. Sous Windows, c'est aussi ainsi que
// part une jonction ou un lien vers un dossier.
[[nodiscard]] std::expected<void, Erreur> supprimer_dossier_vide(
    const std::filesystem::path& dossier);

}  // namespace brisel::plateforme
