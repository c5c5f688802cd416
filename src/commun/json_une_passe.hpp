#pragma once
// Lecture d'un document JSON en une seule passe, droit dans l'enregistrement qu'il remplit,
// sans arbre. La syntaxe est celle de json::lire (même analyseur), avec les mêmes bornes :
// marque d'ordre des octets refusée, une seule valeur, au plus `profondeur_max` niveaux, clés
// en double refusées en temps linéaire. La classe dérivée ne reçoit que les valeurs des clés
// qu'elle connaît ; le reste est vérifié puis ignoré.
//
// Un refus ne dit pas pourquoi : le lecteur d'un enregistrement relit alors le texte par
// json::lire pour le message exact. Le cas ordinaire, un document bien formé, ne paie ainsi
// que la lecture utile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commun/json.hpp"

namespace brisel::json {

class LecteurEnUnePasse : public nlohmann::json_sax<Json> {
 public:
  // Un conteneur que la classe dérivée ne lit pas : vérifié, jamais rempli.
  static constexpr int ignore = -1;
  // Un conteneur ou une valeur que la classe dérivée refuse.
  static constexpr int refuse = -2;

  // Vrai si le texte est un document que la classe dérivée a lu en entier.
  [[nodiscard]] bool analyser(std::string_view texte);

  // La taille du texte en cours d'analyse : de quoi borner une réservation.
  [[nodiscard]] std::size_t taille_du_texte() const { return m_taille_du_texte; }

  // Les événements de l'analyseur (publics pour lui seul).
  bool null() final;
  bool boolean(bool) final;
  bool number_integer(number_integer_t) final;
  bool number_unsigned(number_unsigned_t) final;
  bool number_float(number_float_t, const string_t&) final;
  bool string(string_t& valeur) final;
  bool binary(binary_t&) final;
  bool start_object(std::size_t) final;
  bool key(string_t& cle) final;
  bool end_object() final;
  bool start_array(std::size_t) final;
  bool end_array() final;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final;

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
  // est le tampon de l'analyseur : le copier plutôt que le prendre lui laisse sa capacité,
  // là où le prendre le ferait regrandir caractère par caractère pour chaque texte suivant.
  virtual bool recevoir_texte(int role, int cle, std::string& valeur) = 0;
  virtual bool recevoir_entier(int role, int cle, std::uint64_t valeur) = 0;
  // Null, booléen, nombre négatif ou non entier.
  virtual bool recevoir_autre(int role, int cle, bool est_null) = 0;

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

  bool valeur_simple(bool texte, std::string* valeur, std::optional<std::uint64_t> entier,
                     bool est_null);
  bool ouvrir(bool objet);

  std::vector<Cadre> m_pile;  // jamais rétrécie : ses tampons servent tout le document
  std::size_t m_profondeur = 0;
  std::size_t m_taille_du_texte = 0;
};

}  // namespace brisel::json
