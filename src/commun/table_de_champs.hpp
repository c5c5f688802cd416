#pragma once
// La description d'un enregistrement lu d'un document JSON : une table de champs (clé, type,
// obligatoire ou non, membre) et la règle des clés en double du document. La même table mène
// les deux lectures : celle d'un texte, en une passe et droit dans l'enregistrement, et celle
// d'une valeur JSON déjà analysée (un argument que le pont a reçu, par exemple). Aucun
// enregistrement n'a d'autre lecteur, si bien que les deux ne peuvent diverger.
//
// Les messages nomment le chemin de la clé dans le document (« fichiers[2].taille ») et la
// raison. Les tables sont des constantes : elles se lisent depuis n'importe quel fil.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commun/json.hpp"

namespace brisel::json {

enum class GenreDeChamp {
  texte,
  entier,  // sans signe, borné par `borne`
  entier_signe,
  booleen,
  textes,           // une liste de textes
  enregistrements,  // une liste d'enregistrements d'une autre table
  valeur,           // une valeur que le domaine lit lui-même (lecture d'une valeur seulement)
  dictionnaire,     // un objet aux clés libres dont chaque valeur objet suit une autre table
  enregistrement,   // un objet d'une autre table, toléré : faux, il reste vide
};

enum class Presence {
  obligatoire,   // absente, la clé refuse le document
  facultative,   // absente, le membre garde sa valeur
  nulle_admise,  // absente ou null, le membre est vidé (un std::optional)
  toleree,       // absente, null ou d'un autre type, le membre garde sa valeur
};

struct TableDeChamps;

// Un champ, son type effacé : les fonctions reçoivent l'enregistrement en void*. Les fabriques
// plus bas les écrivent depuis un pointeur de membre ; une table ne les écrit jamais à la main.
struct Champ {
  std::string_view cle;
  GenreDeChamp genre;
  Presence presence;
  std::uint64_t borne = std::numeric_limits<std::uint64_t>::max();
  void (*poser_texte)(void*, std::string_view) = nullptr;
  // Un texte que le champ convertit lui-même : faux le dit mal formé (à la place de
  // poser_texte quand il est donné).
  bool (*convertir_texte)(void*, std::string_view) = nullptr;
  // Un texte d'un élément de liste rangé dans l'enregistrement qui tient la liste (au rang de
  // l'élément) : à la place de poser_texte quand il est donné.
  void (*poser_texte_au_parent)(void* parent, std::size_t rang, std::string_view) = nullptr;
  void (*poser_entier)(void*, std::uint64_t) = nullptr;
  void (*poser_entier_signe)(void*, std::int64_t) = nullptr;
  void (*poser_booleen)(void*, bool) = nullptr;
  void (*vider)(void*) = nullptr;  // null reçu, ou liste qui commence
  // Une liste d'enregistrements : réserve pour un texte de cette taille, ajoute un élément
  // (un enregistrement toléré : l'ouvre, vide).
  void (*reserver)(void*, std::size_t) = nullptr;
  void* (*ajouter)(void*) = nullptr;
  const TableDeChamps* elements = nullptr;
  // Un dictionnaire : il s'ouvre vide, puis chaque clé s'ajoute, avec son élément quand sa
  // valeur est un objet (rendu), sans élément pour une autre valeur non nulle (nul rendu).
  void (*ouvrir_dictionnaire)(void*) = nullptr;
  void* (*ajouter_cle)(void*, std::string_view, bool objet) = nullptr;
  // Une valeur lue par le domaine, avec le contexte que l'appelant donne ; faux et la raison
  // pour la refuser.
  bool (*lire_valeur)(void*, const Json&, const void* contexte, std::string& raison) = nullptr;
  std::size_t taille_min_d_un_element = 1;  // en octets de texte, pour la réserve
};

// Au plus 64 champs : les champs vus d'un objet tiennent dans un mot.
struct TableDeChamps {
  std::span<const Champ> champs;
  // La règle du document entier : elle n'a de sens que sur la table de sa racine.
  Doublons doublons = Doublons::refuses;
  // Les champs obligatoires, par rang : la fermeture d'un objet complet ne regarde que ce mot.
  std::uint64_t obligatoires = 0;
  // La forme liste d'une racine : au moins ce nombre de valeurs, les champs suivants gardant
  // leur valeur de départ (zéro : une valeur par champ). Un champ ajouté en fin de table laisse
  // ainsi se lire les listes de l'ancienne disposition.
  std::size_t valeurs_min_en_liste = 0;

  constexpr TableDeChamps() = default;
  constexpr TableDeChamps(std::span<const Champ> c, Doublons d = Doublons::refuses)
      : champs(c), doublons(d) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c[i].presence == Presence::obligatoire)
        obligatoires |= std::uint64_t{1} << i;
    }
  }
};

enum class FormeListe { refusee, admise };

// Le nombre de valeurs qu'admet la forme liste de `table`, en texte : « 8 », ou « 7 ou 8 ».
[[nodiscard]] std::string valeurs_admises_en_liste(const TableDeChamps& table);

// Lit le texte en une passe dans `enregistrement`, que décrit `table` ; l'erreur dit la clé et
// la raison. Le texte doit être un document JSON entier (RFC 8259 stricte, une seule valeur,
// marque d'ordre des octets refusée, imbrication bornée).
[[nodiscard]] std::expected<void, std::string> lire_texte_par_table(
    std::string_view texte, const TableDeChamps& table, void* enregistrement,
    FormeListe liste = FormeListe::refusee);

// La même lecture, d'une valeur déjà analysée. Une liste des valeurs des champs, dans l'ordre de
// la table, vaut l'objet lorsque la forme liste est admise (un document qui admet les deux).
[[nodiscard]] std::expected<void, std::string> lire_valeur_par_table(
    const Json& valeur, const TableDeChamps& table, void* enregistrement,
    FormeListe liste = FormeListe::refusee);

// L'erreur détaillée de la lecture d'une valeur : la clé de la racine en cause (vide quand
// c'est le document entier), si elle manque, et la raison seule, sans le chemin.
struct ErreurDeLecture {
  std::string cle;
  bool manquante = false;
  std::string raison;
  std::string message;  // le message complet, chemin compris
};
[[nodiscard]] std::expected<void, ErreurDeLecture> lire_valeur_en_detail(const Json& valeur,
                                                                         const TableDeChamps& table,
                                                                         void* enregistrement,
                                                                         const void* contexte);

// Les membres d'une réponse que l'on lit sans la refuser : une table de clés tolérées, et une
// valeur qui n'est pas un objet n'a aucun membre.
template <typename R>
[[nodiscard]] R lire_membres(const Json& valeur, const TableDeChamps& table, R depart = {}) {
  if (valeur.is_object())
    (void)lire_valeur_par_table(valeur, table, &depart);
  return depart;
}

// Les formes typées des deux lectures.
template <typename R>
[[nodiscard]] std::expected<R, std::string> lire_texte(std::string_view texte,
                                                       const TableDeChamps& table, R depart = {},
                                                       FormeListe liste = FormeListe::refusee) {
  if (auto lu = lire_texte_par_table(texte, table, &depart, liste); !lu)
    return std::unexpected(std::move(lu.error()));
  return depart;
}
template <typename R>
[[nodiscard]] std::expected<R, std::string> lire_valeur(const Json& valeur,
                                                        const TableDeChamps& table, R depart = {},
                                                        FormeListe liste = FormeListe::refusee) {
  if (auto lu = lire_valeur_par_table(valeur, table, &depart, liste); !lu)
    return std::unexpected(std::move(lu.error()));
  return depart;
}

// Les fabriques de champs, depuis un pointeur de membre connu à la compilation.
namespace champ {

template <auto Membre>
struct Membre_;
template <typename R, typename T, T R::*M>
struct Membre_<M> {
  using Enregistrement = R;
  using Type = T;
  static T& de(void* r) { return static_cast<R*>(r)->*M; }
};

// Un texte : std::string, ou std::optional<std::string> (alors null admis).
template <auto M>
constexpr Champ texte(std::string_view cle, Presence presence = Presence::obligatoire) {
  using T = typename Membre_<M>::Type;
  Champ c{.cle = cle, .genre = GenreDeChamp::texte, .presence = presence};
  c.poser_texte = [](void* r, std::string_view v) {
    if constexpr (std::is_same_v<T, std::string>)
      Membre_<M>::de(r).assign(v);
    else
      Membre_<M>::de(r).emplace(v);
  };
  if constexpr (!std::is_same_v<T, std::string>) {
    if (presence != Presence::toleree)
      c.presence = Presence::nulle_admise;
    c.vider = [](void* r) { Membre_<M>::de(r).reset(); };
  }
  return c;
}

// Un texte que `Conversion` (texte -> type du membre) change en valeur du membre.
template <auto M, auto Conversion>
constexpr Champ texte_converti(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::texte, .presence = presence};
  c.poser_texte = [](void* r, std::string_view v) { Membre_<M>::de(r) = Conversion(v); };
  return c;
}

// Un texte que `Conversion` (texte -> std::optional du type du membre) change en valeur du
// membre ; rien rendu, le texte est mal formé et se refuse comme une valeur d'un autre type.
template <auto M, auto Conversion>
constexpr Champ texte_verifie(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::texte, .presence = presence};
  c.convertir_texte = [](void* r, std::string_view v) {
    auto converti = Conversion(v);
    if (!converti)
      return false;
    Membre_<M>::de(r) = std::move(*converti);
    return true;
  };
  return c;
}

// Un texte d'un élément rangé par `Ranger(parent, rang, texte)` dans l'enregistrement qui
// tient la liste, de type P.
template <typename P, auto Ranger>
constexpr Champ texte_au_parent(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::texte, .presence = presence};
  c.poser_texte_au_parent = [](void* parent, std::size_t rang, std::string_view v) {
    Ranger(*static_cast<P*>(parent), rang, v);
  };
  return c;
}

// Un entier sans signe, borné par son type (std::optional : null admis).
template <auto M>
constexpr Champ entier(std::string_view cle, Presence presence = Presence::obligatoire) {
  using T = typename Membre_<M>::Type;
  Champ c{.cle = cle, .genre = GenreDeChamp::entier, .presence = presence};
  if constexpr (std::is_unsigned_v<T>) {
    c.borne = std::numeric_limits<T>::max();
    c.poser_entier = [](void* r, std::uint64_t v) { Membre_<M>::de(r) = static_cast<T>(v); };
  } else {
    using V = typename T::value_type;
    c.borne = std::numeric_limits<V>::max();
    if (presence != Presence::toleree)
      c.presence = Presence::nulle_admise;
    c.poser_entier = [](void* r, std::uint64_t v) { Membre_<M>::de(r) = static_cast<V>(v); };
    c.vider = [](void* r) { Membre_<M>::de(r).reset(); };
  }
  return c;
}

// Un entier signé de 64 bits.
template <auto M>
constexpr Champ entier_signe(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::entier_signe, .presence = presence};
  c.borne = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  c.poser_entier = [](void* r, std::uint64_t v) {
    Membre_<M>::de(r) = static_cast<std::int64_t>(v);
  };
  c.poser_entier_signe = [](void* r, std::int64_t v) { Membre_<M>::de(r) = v; };
  return c;
}

// Un booléen : bool, ou std::optional<bool>.
template <auto M>
constexpr Champ booleen(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::booleen, .presence = presence};
  c.poser_booleen = [](void* r, bool v) { Membre_<M>::de(r) = v; };
  return c;
}

// Une valeur JSON quelconque, gardée telle quelle (lecture d'une valeur seulement).
template <auto M>
constexpr Champ valeur(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::valeur, .presence = presence};
  c.lire_valeur = [](void* r, const Json& v, const void*, std::string&) {
    Membre_<M>::de(r) = v;
    return true;
  };
  return c;
}

// Une liste de textes, std::vector<std::string>.
template <auto M>
constexpr Champ textes(std::string_view cle, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::textes, .presence = presence};
  c.poser_texte = [](void* r, std::string_view v) { Membre_<M>::de(r).emplace_back(v); };
  c.vider = [](void* r) { Membre_<M>::de(r).clear(); };
  return c;
}

// Une liste d'enregistrements, std::vector<E>, que décrit `elements`. `taille_min` : le plus
// court texte d'un élément, virgule comprise, pour réserver la liste en une fois.
template <auto M>
constexpr Champ enregistrements(std::string_view cle, const TableDeChamps& elements,
                                std::size_t taille_min, Presence presence = Presence::obligatoire) {
  Champ c{.cle = cle, .genre = GenreDeChamp::enregistrements, .presence = presence};
  c.elements = &elements;
  c.taille_min_d_un_element = taille_min;
  c.vider = [](void* r) { Membre_<M>::de(r).clear(); };
  c.reserver = [](void* r, std::size_t n) { Membre_<M>::de(r).reserve(n); };
  c.ajouter = [](void* r) -> void* { return &Membre_<M>::de(r).emplace_back(); };
  return c;
}

// Un dictionnaire, std::optional<std::vector<std::pair<std::string, std::optional<E>>>> :
// absent ou null, rien ; chaque clé dans l'ordre du texte, son élément que décrit `elements`
// quand sa valeur est un objet, rien pour une autre valeur, aucune entrée pour null.
template <auto M>
constexpr Champ dictionnaire(std::string_view cle, const TableDeChamps& elements) {
  Champ c{.cle = cle, .genre = GenreDeChamp::dictionnaire, .presence = Presence::nulle_admise};
  c.elements = &elements;
  c.vider = [](void* r) { Membre_<M>::de(r).reset(); };
  c.ouvrir_dictionnaire = [](void* r) { Membre_<M>::de(r).emplace(); };
  c.ajouter_cle = [](void* r, std::string_view k, bool objet) -> void* {
    auto& entree = Membre_<M>::de(r)->emplace_back(std::string(k), std::nullopt);
    if (!objet)
      return nullptr;
    return &entree.second.emplace();
  };
  return c;
}

// Un enregistrement imbriqué, std::optional<E> ou Boite<E>, que décrit `elements` (des champs
// simples seulement : ni liste ni objet). Une valeur qui ne lui va pas (null, un autre type, une
// clé obligatoire absente, une valeur mal typée ou mal formée) le laisse vide sans refuser le
// document : ce qu'il porte est facultatif, et un lecteur plus ancien l'ignore de même.
template <auto M>
constexpr Champ enregistrement_tolere(std::string_view cle, const TableDeChamps& elements) {
  Champ c{.cle = cle, .genre = GenreDeChamp::enregistrement, .presence = Presence::nulle_admise};
  c.elements = &elements;
  c.vider = [](void* r) { Membre_<M>::de(r).reset(); };
  c.ajouter = [](void* r) -> void* { return &Membre_<M>::de(r).emplace(); };
  return c;
}

}  // namespace champ
}  // namespace brisel::json
