/*
 * Fills a record, passed as an untyped pointer, from JSON that a table of fields describes. Text
 * goes through a one-pass reader whose callbacks push a level when a described container opens,
 * write values as they arrive and look for missing keys when the level closes. An already parsed
 * value goes through a second reader, which walks the table and looks up its keys in the value.
 * Both share the message builders and write as they go, so after a refusal the record may hold
 * part of the document.
 */
#include "commun/table_de_champs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "commun/json_champs.hpp"
#include "commun/json_une_passe.hpp"

namespace brisel::json {
namespace {

std::string_view attendu(GenreDeChamp genre) {
  switch (genre) {
    case GenreDeChamp::texte:
      return "texte";
    case GenreDeChamp::entier:
    case GenreDeChamp::entier_signe:
      return "entier";
    case GenreDeChamp::booleen:
      return "booléen";
    case GenreDeChamp::textes:
      return "liste de textes";
    case GenreDeChamp::enregistrements:
      return "liste d'objets";
    case GenreDeChamp::valeur:
      return "valeur";
    case GenreDeChamp::dictionnaire:
    case GenreDeChamp::enregistrement:
      return "objet";
  }
  // Reached only by a genre that no case names; without a default, a compiler can point out a
  // genre left out of the switch.
  return "valeur";
}

std::string message_de_type(std::string_view chemin, GenreDeChamp genre, std::string_view trouve) {
  return "clé « " + std::string(chemin) + " » : " + std::string(attendu(genre)) +
         " attendu, trouvé " + std::string(trouve);
}

// The upper bound is inclusive and comes from the field, the lower one from the genre. With a
// borne of 100, an entier gives « 0 à 100 », while an entier_signe starts at the smallest
// std::int64_t. LecteurDeValeur::hors_bornes cuts this text after « : », so that separator must
// stay.
std::string message_de_borne(std::string_view chemin, const Champ& champ) {
  const std::string min = champ.genre == GenreDeChamp::entier_signe
                              ? std::to_string(std::numeric_limits<std::int64_t>::min())
                              : "0";
  return "clé « " + std::string(chemin) + " » : entier hors des bornes " + min + " à " +
         std::to_string(champ.borne);
}

std::string message_mal_forme(std::string_view chemin) {
  return "clé « " + std::string(chemin) + " » : texte mal formé";
}

std::string message_manquante(std::string_view chemin) {
  return "clé « " + std::string(chemin) + " » manquante";
}

// Zero in the table means that all fields are expected, and a number larger than the count of
// fields is brought down to it. With 5 fields, 0 gives 5, 3 gives 3 and 9 gives 5.
std::size_t minimum_en_liste(const TableDeChamps& table) {
  return table.valeurs_min_en_liste == 0
             ? table.champs.size()
             : std::min(table.valeurs_min_en_liste, table.champs.size());
}

// An empty path stands for the root, so its keys come without a leading dot: an empty path and a
// give a, then a and b give a.b.
std::string joindre(std::string_view chemin, std::string_view cle) {
  return chemin.empty() ? std::string(cle) : std::string(chemin) + "." + std::string(cle);
}

std::string au_rang(std::string_view chemin, std::size_t rang) {
  return std::string(chemin) + "[" + std::to_string(rang) + "]";
}

// La clé `nom` dans la table, ou rien.
const Champ* champ_nomme(const TableDeChamps& table, std::string_view nom) {
  // A linear search that stops at the first match. The result points into table.champs itself,
  // which numero_de_cle needs to turn it back into a rank by subtraction.
  const auto trouve = std::ranges::find(table.champs, nom, &Champ::cle);
  return trouve == table.champs.end() ? nullptr : &*trouve;
}

// Le lecteur d'un texte : un niveau par objet ou liste que la table décrit, le reste vérifié
// par le lecteur en une passe puis ignoré. Le rôle d'un conteneur est son rang dans m_niveaux.
class LecteurParTable final : public LecteurEnUnePasse {
 public:
  // The table is kept by reference and the record by address, so both must outlive the reader. The
  // levels start empty and are not cleared between documents: one instance serves one text.
  LecteurParTable(const TableDeChamps& table, void* enregistrement, FormeListe liste)
      : m_racine(table), m_enregistrement(enregistrement), m_liste(liste) {}

 private:
  // One entry per open container that is being read. Exactly one of table and liste is set, and a
  // non-null liste is the test that tells a list or dictionary from an object. Ignored containers
  // get no entry.
  struct Niveau {
    const TableDeChamps* table = nullptr;  // un objet, ou la racine en forme de liste
    const Champ* liste = nullptr;          // une liste : son champ
    void* enregistrement = nullptr;        // un objet : le sien ; une liste : qui la tient
    void* parent = nullptr;                // un élément : l'enregistrement qui tient la liste
    std::size_t rang = 0;                  // un élément : son rang ; une liste : ses éléments
    // One bit per field rank, as in fautives and in the table's obligatoires, so a table can have
    // at most 64 fields.
    std::uint64_t vues = 0;                // un objet : ses champs vus, par rang
    bool positionnelle = false;            // la racine en forme de liste
    // Les clés dont la dernière valeur reçue est refusée (dernière gagnante) ; leurs raisons
    // sont dans m_fautes.
    std::uint64_t fautives = 0;
    // Un enregistrement toléré : son champ, l'enregistrement qui le tient, et s'il a reçu une
    // valeur qui le fait abandonner (il sera vidé à sa fermeture).
    const Champ* tolere = nullptr;
    // vider takes the record that holds the field, not the tolerated record itself, hence this
    // second pointer.
    void* tenant = nullptr;
    bool abandonne = false;
  };

  // Le chemin du conteneur de ce rôle, et de la clé `cle` s'il est un objet.
  std::string chemin(int role, int cle) const {
    std::string sortie;
    // Starts at 1 because the root adds nothing to the path. With a list a, its element of rank 2
    // and the key b, the levels give a, then a[2], and the last step gives a[2].b.
    for (int i = 1; i <= role; ++i) {
      const Niveau& niveau = m_niveaux[static_cast<std::size_t>(i)];
      if (niveau.liste != nullptr)
        sortie = joindre(sortie, niveau.liste->cle);
      else if (niveau.tolere != nullptr)
        sortie = joindre(sortie, niveau.tolere->cle);
      else
        sortie = au_rang(sortie, niveau.rang);
    }
    const Niveau& dernier = m_niveaux[static_cast<std::size_t>(role)];
    // For a list, the rank counts the elements already taken, so it is also the index of the one
    // being refused.
    if (dernier.liste != nullptr)
      return au_rang(sortie, dernier.rang);
    if (cle >= 0)
      return joindre(sortie, dernier.table->champs[static_cast<std::size_t>(cle)].cle);
    return sortie;
  }

  // Le champ qui reçoit une valeur sous la clé `cle` d'un conteneur de ce rôle ; nul pour une
  // liste de textes (la valeur est un élément) ou un élément de trop.
  const Champ* champ_de(int role, int cle) const {
    const Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    if (niveau.liste != nullptr)
      return nullptr;
    if (niveau.positionnelle) {
      // La racine en forme de liste : le champ de ce rang.
      return niveau.rang < niveau.table->champs.size() ? &niveau.table->champs[niveau.rang]
                                                       : nullptr;
    }
    return &niveau.table->champs[static_cast<std::size_t>(cle)];
  }

  // Le rang du champ de la racine en forme de liste, ou la clé de l'objet.
  int rang_vu(int role, int cle) {
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    if (!niveau.positionnelle)
      return cle;
    return static_cast<int>(niveau.rang++);
  }

  // Records that the field has been given and withdraws a refusal pending on the same key: when
  // the last value wins, a key given first with a wrong type and then with the right one is
  // accepted. The bit in fautives and the entry in m_fautes go away together, which fermer relies
  // on. The rank must be below 64 for the shift to be defined.
  bool marquer(int role, int cle) {
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    const std::uint64_t bit = std::uint64_t{1} << cle;
    niveau.vues |= bit;
    if ((niveau.fautives & bit) != 0) {
      niveau.fautives &= ~bit;
      std::erase_if(m_fautes,
                    [role, cle](const Faute& f) { return f.role == role && f.cle == cle; });
    }
    return true;
  }

  // Une valeur refusée sous une clé d'objet. Quand la dernière valeur d'une clé gagne, une
  // suivante peut encore la remplacer : la faute attend la fermeture de l'objet, et la lecture
  // continue (vrai). Sinon elle refuse le document (faux).
  bool faute(int role, int cle, std::string message) {
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    // Dans un enregistrement toléré, toute faute le vide, sans refuser le document.
    if (niveau.tolere != nullptr) {
      niveau.abandonne = true;
      return true;
    }
    const Champ& champ = niveau.table->champs[static_cast<std::size_t>(cle)];
    // A record field given as something other than an object is emptied and still counts as seen,
    // so an earlier value under the same key does not survive.
    if (champ.genre == GenreDeChamp::enregistrement) {
      champ.vider(niveau.enregistrement);
      return marquer(role, cle);
    }
    if (champ.presence == Presence::toleree)
      return true;
    // In the list form a rank comes only once, so no later value could replace this one and
    // waiting would serve nothing.
    if (m_racine.doublons != Doublons::dernier_gagne || niveau.positionnelle)
      return refuser(std::move(message));
    const std::uint64_t bit = std::uint64_t{1} << cle;
    niveau.vues |= bit;
    // Only the first message of a key is kept, so that one bit matches one entry. A right value
    // followed by a wrong one also ends here: the refusal stays pending and takes effect when the
    // object closes.
    if ((niveau.fautives & bit) == 0) {
      niveau.fautives |= bit;
      m_fautes.push_back({role, cle, std::move(message)});
    }
    return true;
  }

  bool est_dictionnaire(int role) const {
    const Champ* liste = m_niveaux[static_cast<std::size_t>(role)].liste;
    return liste != nullptr && liste->genre == GenreDeChamp::dictionnaire;
  }

  // Une valeur d'un dictionnaire qui n'est pas un objet : une entrée sans élément, sauf null.
  bool entree_sans_objet(int role, bool est_null) {
    // Null leaves no entry, as in LecteurDeValeur::dictionnaire. A text, number, boolean or list
    // passes false to ajouter_cle: there is a key but no object to fill.
    if (!est_null) {
      Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
      niveau.liste->ajouter_cle(niveau.enregistrement, m_cle_du_dictionnaire, false);
    }
    return true;
  }

  // Une valeur simple reçue dans un conteneur de ce rôle : le champ qui la prend et la clé à
  // marquer, ou une liste de textes (champ nul, le niveau en est la liste).
  struct Cible {
    const Champ* champ;
    int cle;
  };
  // To be called once per value, since it advances the rank of the list form. An empty result
  // means that refuser already holds the reason and the caller only has to stop.
  std::optional<Cible> cible(int role, int cle) {
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    if (niveau.liste != nullptr)
      return Cible{nullptr, ignore};
    if (niveau.positionnelle && niveau.rang >= niveau.table->champs.size()) {
      refuser("le document a plus de " + std::to_string(niveau.table->champs.size()) + " valeurs");
      return std::nullopt;
    }
    // The field is looked up before rang_vu moves the rank on; the other way round, the value
    // would be matched with the next field.
    const Champ* champ = champ_de(role, cle);
    return Cible{champ, rang_vu(role, cle)};
  }

  // Pushes a level for an object the table describes and returns its index as the role. niveau
  // refers into m_niveaux, which push_back may move, so whatever the new level needs from it is
  // read beforehand.
  int ouvrir_objet(int parent, int cle) override {
    if (parent == ignore) {
      m_niveaux.push_back({.table = &m_racine, .enregistrement = m_enregistrement});
      return 0;
    }
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(parent)];
    // Le cas ordinaire d'abord : un élément d'une liste d'enregistrements.
    if (niveau.liste != nullptr && niveau.liste->genre == GenreDeChamp::enregistrements) {
      const Champ& liste = *niveau.liste;
      // The rank is copied into the element and then advanced in the list, so the first object
      // gets 0. The element also remembers who holds the list, because poser_texte_au_parent
      // writes there by rank.
      Niveau element{.table = liste.elements,
                     .enregistrement = liste.ajouter(niveau.enregistrement),
                     .parent = niveau.enregistrement,
                     .rang = niveau.rang++};
      m_niveaux.push_back(element);
      return static_cast<int>(m_niveaux.size() - 1);
    }
    if (est_dictionnaire(parent)) {
      const Champ& dictionnaire = *niveau.liste;
      void* element = dictionnaire.ajouter_cle(niveau.enregistrement, m_cle_du_dictionnaire, true);
      m_niveaux.push_back({.table = dictionnaire.elements, .enregistrement = element});
      return static_cast<int>(m_niveaux.size() - 1);
    }
    if (niveau.liste != nullptr) {
      element_mal_type(parent, "un objet");
      return refuse;
    }
    const auto recue = cible(parent, cle);
    if (!recue)
      return refuse;
    if (recue->champ->genre == GenreDeChamp::dictionnaire) {
      const Champ& champ = *recue->champ;
      champ.ouvrir_dictionnaire(niveau.enregistrement);
      marquer(parent, recue->cle);
      // The level keeps the record that holds the dictionary, because that is what ajouter_cle is
      // given for each entry.
      m_niveaux.push_back({.liste = &champ, .enregistrement = niveau.enregistrement});
      return static_cast<int>(m_niveaux.size() - 1);
    }
    if (recue->champ->genre == GenreDeChamp::enregistrement && niveau.tolere == nullptr) {
      const Champ& champ = *recue->champ;
      void* tenant = niveau.enregistrement;
      // Marked at the opening: a record that later proves wrong still counts as present, and
      // fermer empties it instead of refusing the document.
      marquer(parent, recue->cle);
      m_niveaux.push_back({.table = champ.elements,
                           .enregistrement = champ.ajouter(tenant),
                           .tolere = &champ,
                           .tenant = tenant});
      return static_cast<int>(m_niveaux.size() - 1);
    }
    const bool suivre =
        faute(parent, recue->cle,
              message_de_type(chemin(parent, recue->cle), recue->champ->genre, "un objet"));
    // With ignore, the object is still checked as JSON but nothing in it reaches the table; refuse
    // ends the reading.
    return suivre ? ignore : refuse;
  }

  int ouvrir_liste(int parent, int cle) override {
    if (parent == ignore) {
      if (m_liste == FormeListe::refusee) {
        refuser("le document n'est pas un objet mais une liste");
        return refuse;
      }
      // The root list is treated as an object whose keys are replaced by ranks: a list holding "x"
      // then 7 gives "x" to field 0 and 7 to field 1.
      m_niveaux.push_back(
          {.table = &m_racine, .enregistrement = m_enregistrement, .positionnelle = true});
      return 0;
    }
    if (est_dictionnaire(parent)) {
      entree_sans_objet(parent, false);
      return ignore;
    }
    if (m_niveaux[static_cast<std::size_t>(parent)].liste != nullptr) {
      element_mal_type(parent, "une liste");
      return refuse;
    }
    const auto recue = cible(parent, cle);
    if (!recue)
      return refuse;
    const Champ& champ = *recue->champ;
    if (champ.genre != GenreDeChamp::textes && champ.genre != GenreDeChamp::enregistrements) {
      const bool suivre =
          faute(parent, recue->cle,
                message_de_type(chemin(parent, recue->cle), champ.genre, "une liste"));
      return suivre ? ignore : refuse;
    }
    void* enregistrement = m_niveaux[static_cast<std::size_t>(parent)].enregistrement;
    // Emptied before the first element: when the last value wins, a repeated key could otherwise
    // add its elements to those of the earlier list.
    champ.vider(enregistrement);
    // The size of the text bounds the number of elements: 12000 bytes with elements of at least 40
    // bytes cannot hold more than 300. taille_min_d_un_element must not be zero when reserver is
    // set.
    if (champ.reserver)
      champ.reserver(enregistrement, taille_du_texte() / champ.taille_min_d_un_element);
    marquer(parent, recue->cle);
    m_niveaux.push_back({.liste = &champ, .enregistrement = enregistrement});
    return static_cast<int>(m_niveaux.size() - 1);
  }

  // Levels close in the reverse order of their opening, so the last entry is the one of this role.
  // A refusal leaves the level in place, which does no harm because the reading stops there.
  bool fermer(int role) override {
    const Niveau& niveau = m_niveaux.back();
    // Le cas ordinaire : un objet complet, sans valeur refusée en attente.
    if (niveau.liste != nullptr ||
        (niveau.fautives == 0 && !niveau.positionnelle && !niveau.abandonne &&
         (niveau.vues & niveau.table->obligatoires) == niveau.table->obligatoires)) {
      m_niveaux.pop_back();
      return true;
    }
    // Un enregistrement toléré faux ou incomplet : vidé, le document continue.
    if (niveau.tolere != nullptr) {
      // niveau lives in m_niveaux, so the record has to be emptied before the level is popped.
      niveau.tolere->vider(niveau.tenant);
      m_niveaux.pop_back();
      return true;
    }
    if (niveau.fautives != 0) {
      // No test for the end is needed, since a bit in fautives has its entry in m_fautes. A wrong
      // value is reported before a missing key, and among wrong values the earliest still pending.
      const auto faute = std::ranges::find(m_fautes, role, &Faute::role);
      return refuser(faute->message);
    }
    if (niveau.liste == nullptr) {
      const std::size_t nombre = niveau.table->champs.size();
      // La forme liste : une valeur par champ, ou au moins les premières que la table admet.
      if (niveau.positionnelle &&
          (niveau.rang > nombre || niveau.rang < minimum_en_liste(*niveau.table))) {
        return refuser("le document a " + std::to_string(niveau.rang) + " valeurs au lieu de " +
                       valeurs_admises_en_liste(*niveau.table));
      }
      // Follows the table, so the key named is the first one missing in table order, whatever the
      // order of the text. A short root list goes through it too: reaching the minimum count does
      // not excuse a mandatory field.
      for (std::size_t i = 0; i < nombre; ++i) {
        if (niveau.table->champs[i].presence == Presence::obligatoire &&
            (niveau.vues & (std::uint64_t{1} << i)) == 0) {
          return refuser(message_manquante(chemin(role, static_cast<int>(i))));
        }
      }
    }
    m_niveaux.pop_back();
    return true;
  }

  int numero_de_cle(int role, std::string_view nom) override {
    const Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    if (niveau.liste != nullptr) {
      // Un dictionnaire, seul conteneur à clés qui ne soit pas un objet de table.
      m_cle_du_dictionnaire.assign(nom);
      // Any key of a dictionary is accepted; 0 only says so, and the name itself travels in
      // m_cle_du_dictionnaire.
      return 0;
    }
    const Champ* champ = champ_nomme(*niveau.table, nom);
    return champ == nullptr ? ignore : static_cast<int>(champ - niveau.table->champs.data());
  }

  // La clé `cle` d'un objet ordinaire (ni liste, ni dictionnaire, ni forme liste) quand son
  // champ est de ce genre : le cas de presque toutes les valeurs, lu sans détour.
  const Champ* champ_direct(int role, int cle, GenreDeChamp genre) const {
    const Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    // The list form is left out because its rank must advance, which happens only through cible. A
    // null result sends the caller to its general route.
    if (niveau.liste != nullptr || niveau.positionnelle)
      return nullptr;
    const Champ& champ = niveau.table->champs[static_cast<std::size_t>(cle)];
    return champ.genre == genre ? &champ : nullptr;
  }

  // The short route writes a text expected by an ordinary object at once; dictionaries, lists, the
  // list form and type errors go on below. The view does not outlast the call, so the field's
  // functions must copy what they keep.
  bool recevoir_texte(int role, int cle, std::string_view valeur) override {
    if (const Champ* champ = champ_direct(role, cle, GenreDeChamp::texte)) {
      const Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
      // The text may belong to the holder of the list, stored there by the rank of the element.
      // parent is set only for elements of a list of records and is null in other levels, so such
      // a field belongs in the table of an element.
      if (champ->poser_texte_au_parent)
        champ->poser_texte_au_parent(niveau.parent, niveau.rang, valeur);
      else if (champ->convertir_texte == nullptr)
        champ->poser_texte(niveau.enregistrement, valeur);
      else if (!champ->convertir_texte(niveau.enregistrement, valeur))
        return faute(role, cle, message_mal_forme(chemin(role, cle)));
      return marquer(role, cle);
    }
    if (est_dictionnaire(role))
      return entree_sans_objet(role, false);
    const auto recue = cible(role, cle);
    if (!recue)
      return false;
    Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    if (recue->champ == nullptr) {
      const Champ& liste = *niveau.liste;
      if (liste.genre != GenreDeChamp::textes)
        return element_mal_type(role, "un texte");
      liste.poser_texte(niveau.enregistrement, valeur);
      // Advanced after each text so that an error names the right index: after two good texts, a
      // number is reported at [2].
      ++niveau.rang;
      return true;
    }
    const Champ& champ = *recue->champ;
    if (champ.genre != GenreDeChamp::texte)
      return faute(role, recue->cle,
                   message_de_type(chemin(role, recue->cle), champ.genre, "un texte"));
    if (champ.poser_texte_au_parent)
      champ.poser_texte_au_parent(niveau.parent, niveau.rang, valeur);
    else if (champ.convertir_texte == nullptr)
      champ.poser_texte(niveau.enregistrement, valeur);
    else if (!champ.convertir_texte(niveau.enregistrement, valeur))
      return faute(role, recue->cle, message_mal_forme(chemin(role, recue->cle)));
    return marquer(role, recue->cle);
  }

  bool recevoir_entier(int role, int cle, std::uint64_t valeur) override {
    // A value above borne does not match here and takes the general route below, which builds the
    // message.
    if (const Champ* champ = champ_direct(role, cle, GenreDeChamp::entier);
        champ != nullptr && valeur <= champ->borne) {
      champ->poser_entier(m_niveaux[static_cast<std::size_t>(role)].enregistrement, valeur);
      return marquer(role, cle);
    }
    if (est_dictionnaire(role))
      return entree_sans_objet(role, false);
    const auto recue = cible(role, cle);
    if (!recue)
      return false;
    if (recue->champ == nullptr)
      return element_mal_type(role, "un entier");
    const Champ& champ = *recue->champ;
    if (champ.genre != GenreDeChamp::entier && champ.genre != GenreDeChamp::entier_signe)
      return faute(role, recue->cle,
                   message_de_type(chemin(role, recue->cle), champ.genre, "un entier"));
    if (valeur > champ.borne)
      return faute(role, recue->cle, message_de_borne(chemin(role, recue->cle), champ));
    // Non-negative values of an entier_signe come through here as well, so such a field must
    // provide both poser_entier and poser_entier_signe.
    champ.poser_entier(m_niveaux[static_cast<std::size_t>(role)].enregistrement, valeur);
    return marquer(role, recue->cle);
  }

  bool recevoir_negatif(int role, int cle, std::int64_t valeur) override {
    if (est_dictionnaire(role))
      return entree_sans_objet(role, false);
    const auto recue = cible(role, cle);
    if (!recue)
      return false;
    if (recue->champ == nullptr)
      return element_mal_type(role, "un entier");
    const Champ& champ = *recue->champ;
    // A negative number is still an integer, so for an entier it is out of bounds rather than of
    // the wrong type: with a borne of 100, -1 gives « entier hors des bornes 0 à 100 ». An
    // entier_signe needs no test, its lower bound being that of std::int64_t.
    if (champ.genre == GenreDeChamp::entier)
      return faute(role, recue->cle, message_de_borne(chemin(role, recue->cle), champ));
    if (champ.genre != GenreDeChamp::entier_signe)
      return faute(role, recue->cle,
                   message_de_type(chemin(role, recue->cle), champ.genre, "un entier"));
    champ.poser_entier_signe(m_niveaux[static_cast<std::size_t>(role)].enregistrement, valeur);
    return marquer(role, recue->cle);
  }

  bool recevoir_booleen(int role, int cle, bool valeur) override {
    if (est_dictionnaire(role))
      return entree_sans_objet(role, false);
    const auto recue = cible(role, cle);
    if (!recue)
      return false;
    if (recue->champ == nullptr)
      return element_mal_type(role, "un booléen");
    const Champ& champ = *recue->champ;
    if (champ.genre != GenreDeChamp::booleen)
      return faute(role, recue->cle,
                   message_de_type(chemin(role, recue->cle), champ.genre, "un booléen"));
    champ.poser_booleen(m_niveaux[static_cast<std::size_t>(role)].enregistrement, valeur);
    return marquer(role, recue->cle);
  }

  bool recevoir_autre(int role, int cle, bool est_null) override {
    if (est_dictionnaire(role))
      return entree_sans_objet(role, est_null);
    const auto recue = cible(role, cle);
    if (!recue)
      return false;
    const std::string_view trouve = est_null ? "null" : "un nombre non entier";
    if (recue->champ == nullptr)
      return element_mal_type(role, trouve);
    const Champ& champ = *recue->champ;
    // Null passes only where the table admits it; the field is then emptied and marked, so it
    // counts as given. Otherwise null goes to faute like a wrong type.
    if (!est_null || champ.presence != Presence::nulle_admise)
      return faute(role, recue->cle,
                   message_de_type(chemin(role, recue->cle), champ.genre, trouve));
    champ.vider(m_niveaux[static_cast<std::size_t>(role)].enregistrement);
    return marquer(role, recue->cle);
  }

  // Un élément d'une liste qui n'a pas le type de ses éléments.
  bool element_mal_type(int role, std::string_view trouve) {
    const Niveau& niveau = m_niveaux[static_cast<std::size_t>(role)];
    const GenreDeChamp genre = niveau.liste->genre == GenreDeChamp::textes
                                   ? GenreDeChamp::texte
                                   : GenreDeChamp::enregistrements;
    return refuser(genre == GenreDeChamp::texte
                       ? message_de_type(chemin(role, ignore), genre, trouve)
                       : "clé « " + chemin(role, ignore) + " » : objet attendu, trouvé " +
                             std::string(trouve));
  }

  const TableDeChamps& m_racine;
  void* m_enregistrement;
  FormeListe m_liste;
  // Used as a stack whose index is the role. It may move when it grows, which is why levels are
  // found again by index and not through kept references.
  std::vector<Niveau> m_niveaux;
  struct Faute {
    int role;
    int cle;
    std::string message;
  };
  // Pending refusals of the open objects, in order of arrival. A later object can take over a role
  // without inheriting any, because an object closes normally only once it has none left here.
  std::vector<Faute> m_fautes;
  // La clé en cours du dictionnaire ouvert : elle ne sert qu'à l'ouverture de sa valeur, si
  // bien qu'un dictionnaire imbriqué peut la reprendre.
  std::string m_cle_du_dictionnaire;
};

// La lecture d'une valeur déjà analysée, champ par champ dans l'ordre de la table.
class LecteurDeValeur {
 public:
  explicit LecteurDeValeur(const void* contexte) : m_contexte(contexte) {}

  ErreurDeLecture erreur;

  // Follows the table and not the value: fields are written in table order, the first failure in
  // that order is reported, and keys the table does not name are not looked up. parent and rang
  // serve only poser_texte_au_parent.
  bool objet(const Json& valeur, const TableDeChamps& table, void* enregistrement,
             const std::string& chemin, void* parent, std::size_t rang) {
    for (std::size_t i = 0; i < table.champs.size(); ++i) {
      const Champ& champ = table.champs[i];
      // Set at the root and kept while nested records are read, so erreur.cle names the top-level
      // key and the message the full path: a fault at a[2].b gives a as cle.
      if (chemin.empty())
        m_cle_de_racine = champ.cle;
      const std::string ici = joindre(chemin, champ.cle);
      const Json* trouve = trouver(valeur, champ.cle);
      if (trouve == nullptr) {
        if (champ.presence == Presence::obligatoire)
          return manquante(ici);
        continue;
      }
      if (champ.presence == Presence::toleree && !admet(champ, *trouve))
        continue;
      if (!champ_de(*trouve, champ, enregistrement, ici, parent, rang))
        return false;
    }
    return true;
  }

  bool liste_positionnelle(const Json& valeur, const TableDeChamps& table, void* enregistrement) {
    // Les mêmes messages que la lecture d'un texte : une valeur se nomme par la clé de son rang.
    if (valeur.size() > table.champs.size())
      return du_document("le document a plus de " + std::to_string(table.champs.size()) +
                         " valeurs");
    if (valeur.size() < minimum_en_liste(table)) {
      return du_document("le document a " + std::to_string(valeur.size()) + " valeurs au lieu de " +
                         valeurs_admises_en_liste(table));
    }
    for (std::size_t i = 0; i < valeur.size(); ++i) {
      m_cle_de_racine = table.champs[i].cle;
      if (!champ_de(valeur[i], table.champs[i], enregistrement, std::string(table.champs[i].cle),
                    nullptr, 0))
        return false;
    }
    // Une liste courte ne dispense pas d'un champ obligatoire de la fin.
    for (std::size_t i = valeur.size(); i < table.champs.size(); ++i) {
      // With 5 fields and a minimum of 3, a list of 3 values passes the count above, then fields 3
      // and 4 are checked here.
      if (table.champs[i].presence == Presence::obligatoire) {
        m_cle_de_racine = table.champs[i].cle;
        return manquante(std::string(table.champs[i].cle));
      }
    }
    return true;
  }

  bool du_document(std::string raison) {
    // cle stays empty because the refusal concerns the document as a whole; with no path to add,
    // the reason is also the message.
    erreur = {.cle = {}, .manquante = false, .raison = raison, .message = raison};
    return false;
  }

 private:
  bool manquante(const std::string& ici) {
    erreur = {.cle = std::string(m_cle_de_racine),
              .manquante = true,
              .raison = "manquante",
              .message = message_manquante(ici)};
    return false;
  }
  bool refusee(const std::string& ici, std::string raison) {
    erreur = {.cle = std::string(m_cle_de_racine),
              .manquante = false,
              .raison = raison,
              .message = "clé « " + ici + " » : " + raison};
    return false;
  }
  bool mal_typee(const std::string& ici, GenreDeChamp genre, const Json& v) {
    return refusee(ici, std::string(attendu(genre)) + " attendu, trouvé " + nom_du_type(v));
  }
  bool hors_bornes(const std::string& ici, const Champ& champ) {
    const std::string message = message_de_borne(ici, champ);
    // Keeps what follows the path, such as « entier hors des bornes 0 à 100 », because refusee
    // puts the path in front again.
    return refusee(ici, message.substr(message.find(" : ") + 3));
  }

  bool champ_de(const Json& v, const Champ& champ, void* enregistrement, const std::string& ici,
                void* parent, std::size_t rang) {
    // Tested before the genre, so null can empty a field of any type; a field with this presence
    // must therefore provide vider.
    if (v.is_null() && champ.presence == Presence::nulle_admise) {
      champ.vider(enregistrement);
      return true;
    }
    // A break means that the type does not fit and leads to mal_typee after the switch. Integers,
    // lists, dictionaries and records check their type in their own method.
    switch (champ.genre) {
      case GenreDeChamp::texte:
        if (!v.is_string())
          break;
        if (champ.poser_texte_au_parent)
          champ.poser_texte_au_parent(parent, rang, v.get_ref<const std::string&>());
        else if (champ.convertir_texte == nullptr)
          champ.poser_texte(enregistrement, v.get_ref<const std::string&>());
        else if (!champ.convertir_texte(enregistrement, v.get_ref<const std::string&>()))
          return refusee(ici, "texte mal formé");
        return true;
      case GenreDeChamp::entier:
      case GenreDeChamp::entier_signe:
        return entier(v, champ, enregistrement, ici);
      case GenreDeChamp::booleen:
        if (!v.is_boolean())
          break;
        champ.poser_booleen(enregistrement, v.get<bool>());
        return true;
      case GenreDeChamp::textes:
        return textes(v, champ, enregistrement, ici);
      case GenreDeChamp::enregistrements:
        return enregistrements(v, champ, enregistrement, ici);
      case GenreDeChamp::dictionnaire:
        return dictionnaire(v, champ, enregistrement, ici);
      case GenreDeChamp::enregistrement:
        return enregistrement_tolere(v, champ, enregistrement, ici);
      case GenreDeChamp::valeur: {
        std::string raison;
        // The function receives the parsed value whole and explains its refusal through raison.
        // The context is null when the reading comes from lire_valeur_par_table, so a field used
        // there must cope with that.
        if (!champ.lire_valeur(enregistrement, v, m_contexte, raison))
          return refusee(ici, std::move(raison));
        return true;
      }
    }
    return mal_typee(ici, champ.genre, v);
  }

  bool entier(const Json& v, const Champ& champ, void* enregistrement, const std::string& ici) {
    // The unsigned test comes first because is_number_integer accepts unsigned values too; past it
    // only signed ones are left, and an entier refuses those as out of bounds.
    if (v.is_number_unsigned()) {
      const auto lu = v.get<std::uint64_t>();
      if (lu > champ.borne)
        return hors_bornes(ici, champ);
      champ.poser_entier(enregistrement, lu);
      return true;
    }
    if (v.is_number_integer()) {
      if (champ.genre != GenreDeChamp::entier_signe)
        return hors_bornes(ici, champ);
      champ.poser_entier_signe(enregistrement, v.get<std::int64_t>());
      return true;
    }
    return mal_typee(ici, champ.genre, v);
  }

  bool textes(const Json& v, const Champ& champ, void* enregistrement, const std::string& ici) {
    if (!v.is_array())
      return mal_typee(ici, champ.genre, v);
    // Emptied once the type is known to be right, then filled text by text: a wrong element at
    // rank 2 leaves the first two written.
    champ.vider(enregistrement);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string())
        return mal_typee(au_rang(ici, i), GenreDeChamp::texte, v[i]);
      champ.poser_texte(enregistrement, v[i].get_ref<const std::string&>());
    }
    return true;
  }

  bool enregistrements(const Json& v, const Champ& champ, void* enregistrement,
                       const std::string& ici) {
    if (!v.is_array())
      return mal_typee(ici, champ.genre, v);
    champ.vider(enregistrement);
    // The exact count is known here, where the text reader has only a bound. reserver is called
    // without a test, so a field of this genre must provide it.
    champ.reserver(enregistrement, v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string element = au_rang(ici, i);
      if (!v[i].is_object())
        return refusee(element, "objet attendu, trouvé " + nom_du_type(v[i]));
      // The element only has to stay valid until objet returns, so the holder may move it at the
      // next addition.
      if (!objet(v[i], *champ.elements, champ.ajouter(enregistrement), element, enregistrement, i))
        return false;
    }
    return true;
  }

  bool dictionnaire(const Json& v, const Champ& champ, void* enregistrement,
                    const std::string& ici) {
    if (!v.is_object())
      return mal_typee(ici, champ.genre, v);
    champ.ouvrir_dictionnaire(enregistrement);
    for (const auto& [cle, valeur] : v.items()) {
      if (valeur.is_null())
        continue;
      void* element = champ.ajouter_cle(enregistrement, cle, valeur.is_object());
      // A null element means there is nothing to fill for this key, so its value is not read.
      if (element != nullptr &&
          !objet(valeur, *champ.elements, element, joindre(ici, cle), nullptr, 0)) {
        return false;
      }
    }
    return true;
  }

  // Un enregistrement toléré : lu à part, vidé s'il ne va pas, sans refuser le document.
  bool enregistrement_tolere(const Json& v, const Champ& champ, void* enregistrement,
                             const std::string& ici) {
    if (!v.is_object()) {
      champ.vider(enregistrement);
      return true;
    }
    // A separate reader keeps the failure of the inner record out of erreur, which belongs to the
    // outer reading; the inner error is dropped with it.
    LecteurDeValeur interieur(m_contexte);
    if (!interieur.objet(v, *champ.elements, champ.ajouter(enregistrement), ici, nullptr, 0))
      champ.vider(enregistrement);
    return true;
  }

  // Vrai si la valeur a le type du champ (une clé tolérée d'un autre type est ignorée).
  static bool admet(const Champ& champ, const Json& v) {
    // Lists and dictionaries are judged by their outer type only: a wrong element in a tolerated
    // list still refuses the document. valeur and enregistrement pass because lire_valeur and
    // enregistrement_tolere decide for themselves.
    switch (champ.genre) {
      case GenreDeChamp::texte:
        return v.is_string();
      case GenreDeChamp::entier:
        // An integer above borne is ignored here like a wrong type, instead of being reported as
        // out of bounds.
        return v.is_number_unsigned() && v.get<std::uint64_t>() <= champ.borne;
      case GenreDeChamp::entier_signe:
        return v.is_number_integer() &&
               (!v.is_number_unsigned() || v.get<std::uint64_t>() <= champ.borne);
      case GenreDeChamp::booleen:
        return v.is_boolean();
      case GenreDeChamp::textes:
      case GenreDeChamp::enregistrements:
        return v.is_array();
      case GenreDeChamp::valeur:
      case GenreDeChamp::enregistrement:
        return true;
      case GenreDeChamp::dictionnaire:
        return v.is_object();
    }
    return false;
  }

  const void* m_contexte;
  // A view into the table's keys, copied into erreur.cle when an error is built, so the error does
  // not depend on the table.
  std::string_view m_cle_de_racine;
};

}  // namespace

std::expected<void, std::string> lire_texte_par_table(std::string_view texte,
                                                      const TableDeChamps& table,
                                                      void* enregistrement, FormeListe liste) {
  LecteurParTable lecteur(table, enregistrement, liste);
  // The table's doublons setting acts twice: the base reader uses it to refuse or accept repeated
  // keys, and faute reads it to know whether a later value may still come.
  if (!lecteur.analyser(texte, table.doublons))
    return std::unexpected(lecteur.erreur());
  return {};
}

// Returns the key, the reason and the missing flag apart from the message, and passes contexte to
// the fields of genre valeur. A root list is refused here, whatever the table says.
std::expected<void, ErreurDeLecture> lire_valeur_en_detail(const Json& valeur,
                                                           const TableDeChamps& table,
                                                           void* enregistrement,
                                                           const void* contexte) {
  LecteurDeValeur lecteur(contexte);
  if (!valeur.is_object()) {
    lecteur.du_document("le document n'est pas un objet mais " + nom_du_type(valeur));
    return std::unexpected(std::move(lecteur.erreur));
  }
  if (!lecteur.objet(valeur, table, enregistrement, "", nullptr, 0))
    return std::unexpected(std::move(lecteur.erreur));
  return {};
}

// With 5 fields, a minimum of 0 gives « 5 », 4 gives « 4 ou 5 » and 3 gives « 3 à 5 ».
std::string valeurs_admises_en_liste(const TableDeChamps& table) {
  const std::size_t minimum = minimum_en_liste(table);
  const std::size_t maximum = table.champs.size();
  if (minimum == maximum)
    return std::to_string(maximum);
  return std::to_string(minimum) + (maximum - minimum == 1 ? " ou " : " à ") +
         std::to_string(maximum);
}

std::expected<void, std::string> lire_valeur_par_table(const Json& valeur,
                                                       const TableDeChamps& table,
                                                       void* enregistrement, FormeListe liste) {
  // There is no context on this route, and only the message of the error is returned. An array
  // that liste does not admit ends in the last branch, which names its type.
  LecteurDeValeur lecteur(nullptr);
  bool lu = false;
  if (valeur.is_object())
    lu = lecteur.objet(valeur, table, enregistrement, "", nullptr, 0);
  else if (valeur.is_array() && liste == FormeListe::admise)
    lu = lecteur.liste_positionnelle(valeur, table, enregistrement);
  else
    lecteur.du_document("le document n'est pas un objet mais " + nom_du_type(valeur));
  if (!lu)
    return std::unexpected(std::move(lecteur.erreur.message));
  return {};
}

}  // namespace brisel::json
