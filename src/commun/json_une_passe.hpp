#pragma once
// Lecture d'un document JSON en une seule passe, droit dans l'enregistrement qu'il remplit,
// sans arbre ni analyseur tiers. Le texte admis est exactement celui qu'admet json::lire, avec
// les mêmes valeurs : RFC 8259 stricte, marque d'ordre des octets refusée, une seule valeur,
// au plus `profondeur_max` niveaux, clés en double refusées en temps linéaire. La classe
// dérivée ne reçoit que les valeurs des clés qu'elle connaît ; le reste est vérifié puis ignoré.
//
// Un refus dit pourquoi (`erreur`) : le lecteur donne la raison d'un texte qui n'est pas du JSON
// admis, la classe dérivée celle d'une valeur qu'elle refuse (`refuser`). La règle des clés en
// double est celle du document : refusées, ou la dernière gagne (elle est alors reçue après
// la première, qu'elle remplace).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commun/json.hpp"

namespace brisel::json {

class LecteurEnUnePasse {
 public:
  // Un conteneur que la classe dérivée ne lit pas : vérifié, jamais rempli.
  static constexpr int ignore = -1;
  // Un conteneur ou une valeur que la classe dérivée refuse.
  static constexpr int refuse = -2;

  virtual ~LecteurEnUnePasse() = default;

  // Vrai si le texte est un document que la classe dérivée a lu en entier ; sinon `erreur`
  // dit pourquoi.
  [[nodiscard]] bool analyser(std::string_view texte, Doublons doublons = Doublons::refuses);

  // La raison du dernier refus.
  [[nodiscard]] const std::string& erreur() const { return m_erreur; }

  // La taille du texte en cours d'analyse : de quoi borner une réservation.
  [[nodiscard]] std::size_t taille_du_texte() const { return m_taille_du_texte; }

 protected:
  // Le rôle d'un objet ou d'une liste qui s'ouvre, selon le rôle du conteneur parent (ignore
  // pour la racine) et la clé qui y mène (ignore dans une liste) ; `refuse` arrête tout.
  virtual int ouvrir_objet(int parent, int cle) = 0;
  virtual int ouvrir_liste(int parent, int cle) = 0;
  // Rend faux pour refuser l'objet ou la liste qui se ferme (une clé obligatoire manque).
  virtual bool fermer(int role) = 0;
  // Le numéro d'une clé connue d'un objet de ce rôle, ou `ignore`.
  virtual int numero_de_cle(int role, std::string_view nom) = 0;
  // Une valeur simple sous une clé connue (ou dans une liste lue) ; faux la refuse. Le texte
  // ne vit que le temps de l'appel : il pointe dans le document, ou dans un tampon du lecteur
  // quand il avait des échappements.
  virtual bool recevoir_texte(int role, int cle, std::string_view valeur) = 0;
  virtual bool recevoir_entier(int role, int cle, std::uint64_t valeur) = 0;
  // Null, booléen, nombre négatif ou non entier.
  virtual bool recevoir_autre(int role, int cle, bool est_null) = 0;
  // Un booléen, un entier négatif : par défaut, comme toute autre valeur.
  virtual bool recevoir_booleen(int role, int cle, bool) {
    return recevoir_autre(role, cle, false);
  }
  virtual bool recevoir_negatif(int role, int cle, std::int64_t) {
    return recevoir_autre(role, cle, false);
  }

  // Pose la raison du refus (la première donnée l'emporte) et rend faux.
  bool refuser(std::string raison);
  // Le rang de l'octet où en est la lecture, pour les messages.
  [[nodiscard]] std::size_t position() const {
    return static_cast<std::size_t>(m_curseur - m_debut);
  }

 private:
  struct Cadre {
    int role = ignore;
    bool est_objet = false;
    int cle = ignore;  // la clé en cours de cet objet
    std::size_t nombre_de_cles = 0;
    // Les clés déjà vues, pour les doublons : les premières dans un tableau dont les tampons
    // resservent d'un objet à l'autre, toutes dans un ensemble haché au-delà d'un seuil.
    std::vector<std::string> cles;
    std::optional<std::unordered_set<std::string>> index;
  };

  bool lire_le_document();
  bool invalide(std::string_view raison);

  // Chaque lecture avance m_curseur ; faux si le texte n'est pas du JSON admis.
  bool lire_texte(std::string_view& valeur);
  bool lire_cle();
  bool lire_nombre();
  bool lire_litteral(std::string_view litteral, int genre);
  bool nombre_fini(const char* debut, const char* fin);
  void sauter_les_espaces();

  // Le conteneur qui lit la valeur simple en cours, ou nul s'il l'ignore.
  [[nodiscard]] const Cadre* lecteur_de_la_valeur() const;
  bool valeur_texte(std::string_view valeur);
  bool valeur_entiere(std::uint64_t valeur);
  bool valeur_autre(bool est_null);
  bool valeur_booleenne(bool valeur);
  bool valeur_negative(std::int64_t valeur);
  bool ouvrir(bool objet);
  bool fermer_le_cadre();
  bool cle_vue(std::string_view cle);

  const char* m_debut = nullptr;
  const char* m_curseur = nullptr;
  const char* m_fin = nullptr;
  std::string m_tampon;       // le texte d'une chaîne à échappements
  std::string m_nombre;       // un nombre non entier, pour strtod
  std::vector<Cadre> m_pile;  // jamais rétrécie : ses tampons servent tout le document
  std::size_t m_profondeur = 0;
  std::size_t m_taille_du_texte = 0;
  Doublons m_doublons = Doublons::refuses;
  std::string m_erreur;
};

}  // namespace brisel::json
