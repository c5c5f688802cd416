#pragma once
// Le dossier temporaire, la permutation et le retour en arrière. Une mise à jour ne modifie
// jamais le dossier du jeu sur place : la nouvelle version est assemblée dans un dossier voisin
// (« Jeu.maj »), scellée par son propre fichier d'état, puis échangée avec le dossier du jeu
// par deux renommages sur le même volume ; l'ancienne version passe par « Jeu.ancien » avant
// d'être effacée. Quoi qu'il arrive, la course suivante retrouve son chemin :
//
//   Jeu seul                       course normale
//   Jeu.maj avec marqueur          accepté, élagué, ses bons fichiers gardés
//   Jeu.maj scellé, sans marqueur  accepté (il porte l'état), élagué et rescellé
//   Jeu.ancien sans Jeu            Jeu.ancien revient en Jeu (recuperer_l_ancien)
//   Jeu.ancien et Jeu              Jeu.ancien est effacé (recuperer_l_ancien)
//
// Un dossier que le launcher n'a pas créé n'est jamais effacé ; un dossier du jeu ni vide ni
// au launcher n'est jamais touché. Chaque étape ratée rend son message et laisse les dossiers
// en l'état. Ordre d'appel d'une course : dossiers_voisins, recuperer_l_ancien,
// verifier_le_dossier_du_jeu ; puis, seulement s'il y a à faire,
// preparer_le_dossier_temporaire, la pose des fichiers, sceller_le_dossier_temporaire,
// permuter. Fonctions bloquantes (disque) : à appeler depuis un fil de travail, une course à
// la fois.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jeu/dossier_du_jeu.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/plan.hpp"
#include "plateforme/erreur.hpp"

namespace brisel {

// Le contenu exact du marqueur `.brisel_maj_en_cours` (31 octets, « a » sans accent).
inline constexpr std::string_view contenu_du_marqueur = "mise a jour de Brisel en cours\n";

struct DossiersDeLaMiseAJour {
  std::filesystem::path jeu;         // D : la version installée
  std::filesystem::path temporaire;  // M : parent de D, nom de D + ".maj"
  std::filesystem::path ancien;      // A : parent de D, nom de D + ".ancien"

  bool operator==(const DossiersDeLaMiseAJour&) const = default;
};

// Le parent et le dernier composant d'un chemin, lus sans toucher au disque. Les séparateurs de
// queue et les composants « . » sont ignorés ; rien si le chemin n'a pas de dernier composant
// (une racine : « / », « E:\ », « \\serveur\partage ») ou s'il finit par « .. ». Pure : la
// règle Windows s'éprouve sur tout système.
struct ParentEtNom {
  std::string parent;
  std::string nom;

  bool operator==(const ParentEtNom&) const = default;
};
[[nodiscard]] std::optional<ParentEtNom> parent_et_nom(std::string_view chemin,
                                                       RegleDeChemin regle);

// Les trois dossiers frères. Le nom de D est pris comme texte (octets non UTF-8 remplacés par
// U+FFFD) ; D est rendu comme parent + nom, sans « / » ni « . » de queue qui feraient échouer
// ses renommages. Échec : D + " ne peut pas servir de dossier d'installation (choisissez un
// sous-dossier)".
[[nodiscard]] std::expected<DossiersDeLaMiseAJour, std::string> dossiers_voisins(
    const std::filesystem::path& jeu, RegleDeChemin regle = RegleDeChemin::native);

// Au début de chaque course : un A laissé par une permutation interrompue revient en D si D
// manque, sinon il est effacé ; un A qui ne porte pas l'état, ou qui est un lien, est refusé ("Le
// dossier A existe et n'a pas été créé par le launcher : retirez-le ou renommez-le.").
[[nodiscard]] std::expected<void, std::string> recuperer_l_ancien(
    const DossiersDeLaMiseAJour& dossiers);

// Refuse un D qui n'est pas un dossier, ou qui n'est ni vide ni au launcher. Un D absent ou
// vide est accepté (première installation). N'écrit rien.
[[nodiscard]] std::expected<void, std::string> verifier_le_dossier_du_jeu(
    const DossiersDeLaMiseAJour& dossiers);

// Accepte M s'il porte le marqueur ou l'état (sinon refus « retirez-le ou renommez-le », de même
// pour un lien à ce nom, jamais suivi), ou le crée ; écrit le marqueur ; puis élague M sans jamais
// suivre un lien : n'y restent que le marqueur et les fichiers que le manifeste nomme (chacun
// peut-être périmé : la pose des fichiers les vérifie tous). Un ancien fichier d'état y est donc
// effacé.
[[nodiscard]] std::expected<void, std::string> preparer_le_dossier_temporaire(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste);

// Relève la taille et la date de chaque fichier du manifeste posé dans M (liens suivis), met les
// données du volume sur le disque, écrit l'état de M, puis retire le marqueur : M porte désormais
// l'état, prêt à être permuté. L'état n'inscrit que ce qui a été vérifié : un fichier dont la
// taille ou la date n'est plus celle que `verifies` a relevée à sa pose (ou tout fichier, sans
// `verifies`) est relu, et refusé (« … a changé depuis sa vérification ») si son contenu n'est
// plus celui du manifeste.
[[nodiscard]] std::expected<void, std::string> sceller_le_dossier_temporaire(
    const DossiersDeLaMiseAJour& dossiers, const Manifeste& manifeste,
    const std::vector<FichierVerifie>* verifies = nullptr);

// Le renommage employé par `permuter` ; les essais y glissent des échecs.
using Renommage = std::function<std::expected<void, plateforme::Erreur>(
    const std::filesystem::path& de, const std::filesystem::path& vers)>;

// Échange M et D : un D vide est d'abord retiré ; un D plein passe en A, M passe en D (au
// moindre échec, A revient en D), puis A est effacé. Un D encore ouvert (le jeu tourne) ne se
// renomme pas : rien n'a changé et M reste scellé pour la course suivante.
[[nodiscard]] std::expected<void, std::string> permuter(const DossiersDeLaMiseAJour& dossiers,
                                                        const Renommage& renommer = {});

// Le dossier du jeu sur lequel travaille une course : D lui-même, ou ce que désigne D s'il est
// un lien (les joueurs déplacent ainsi un jeu sur un autre disque). Les dossiers voisins sont
// alors à côté de la cible, sur son volume, et le lien désigne toujours la version posée.
[[nodiscard]] std::expected<std::filesystem::path, std::string> cible_du_dossier_du_jeu(
    const std::filesystem::path& jeu);

// Efface A s'il est un dossier (pas un lien) qui porte l'état, sans suivre les liens. Ne rate
// jamais : un refus ou un échec devient une ligne « mise à jour : … » sur la sortie d'erreur.
void effacer_l_ancien(const std::filesystem::path& ancien);

}  // namespace brisel
