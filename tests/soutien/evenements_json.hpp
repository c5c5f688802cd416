#pragma once
// Le fil des événements d'un document JSON relevé de deux façons : par un lecteur en une passe
// qui lit tout, et par la marche de l'arbre que json::lire construit du même texte. Les deux
// doivent admettre les mêmes textes et donner le même fil. Une clé qui commence par « _ » est
// ignorée des deux côtés (sa valeur est vérifiée sans être rendue), pour éprouver aussi le
// chemin des conteneurs que le lecteur ne lit pas.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "commun/json_une_passe.hpp"

namespace brisel::essais {

struct Evenement {
  enum class Genre { objet, fin_objet, liste, fin_liste, cle, texte, entier, autre, null };
  Genre genre;
  std::string texte;
  std::uint64_t entier = 0;
  bool operator==(const Evenement&) const = default;
};

using FilDEvenements = std::vector<Evenement>;

// Une écriture courte du fil, pour les messages et les valeurs attendues : { } [ ] pour les
// conteneurs, k<clé>, t<texte>, e<entier>, a (autre), n (null) ; les octets hors de l'ASCII
// imprimable s'écrivent \xHH.
inline std::string en_clair(const FilDEvenements& fil) {
  std::string sortie;
  const auto echapper = [&](std::string_view texte) {
    for (const char c : texte) {
      const auto octet = static_cast<unsigned char>(c);
      if (octet >= 0x20 && octet < 0x7F && c != '\\') {
        sortie += c;
      } else {
        constexpr char chiffres[] = "0123456789abcdef";
        sortie += "\\x";
        sortie += chiffres[octet >> 4];
        sortie += chiffres[octet & 0xF];
      }
    }
  };
  for (const Evenement& e : fil) {
    if (!sortie.empty())
      sortie += ' ';
    switch (e.genre) {
      case Evenement::Genre::objet:
        sortie += '{';
        break;
      case Evenement::Genre::fin_objet:
        sortie += '}';
        break;
      case Evenement::Genre::liste:
        sortie += '[';
        break;
      case Evenement::Genre::fin_liste:
        sortie += ']';
        break;
      case Evenement::Genre::cle:
        sortie += 'k';
        echapper(e.texte);
        break;
      case Evenement::Genre::texte:
        sortie += 't';
        echapper(e.texte);
        break;
      case Evenement::Genre::entier:
        sortie += 'e' + std::to_string(e.entier);
        break;
      case Evenement::Genre::autre:
        sortie += 'a';
        break;
      case Evenement::Genre::null:
        sortie += 'n';
        break;
    }
  }
  return sortie;
}

inline bool cle_ignoree(std::string_view cle) {
  return cle.starts_with('_');
}

// Le lecteur en une passe qui relève tout ce qu'on lui donne.
class ReleveurDEvenements final : public json::LecteurEnUnePasse {
 public:
  FilDEvenements fil;

 private:
  enum Role { objet, liste };
  using Genre = Evenement::Genre;

  int ouvrir_objet(int, int) override {
    fil.push_back({Genre::objet, {}});
    return objet;
  }
  int ouvrir_liste(int, int) override {
    fil.push_back({Genre::liste, {}});
    return liste;
  }
  bool fermer(int role) override {
    fil.push_back({role == objet ? Genre::fin_objet : Genre::fin_liste, {}});
    return true;
  }
  int numero_de_cle(int, std::string_view nom) override {
    fil.push_back({Genre::cle, std::string(nom)});
    return cle_ignoree(nom) ? ignore : 0;
  }
  bool recevoir_texte(int, int, std::string_view valeur) override {
    fil.push_back({Genre::texte, std::string(valeur)});
    return true;
  }
  bool recevoir_entier(int, int, std::uint64_t valeur) override {
    fil.push_back({Genre::entier, {}, valeur});
    return true;
  }
  bool recevoir_autre(int, int, bool est_null) override {
    fil.push_back({est_null ? Genre::null : Genre::autre, {}});
    return true;
  }
};

// Le fil du lecteur en une passe, ou rien s'il refuse le texte.
inline std::optional<FilDEvenements> fil_en_une_passe(std::string_view texte) {
  ReleveurDEvenements releveur;
  if (!releveur.analyser(texte))
    return std::nullopt;
  return std::move(releveur.fil);
}

// Ce que le lecteur en une passe rendrait de cette valeur de l'arbre. Récursif : json::lire
// borne l'imbrication.
inline void marcher(const Json& valeur, FilDEvenements& fil) {
  using Genre = Evenement::Genre;
  switch (valeur.type()) {
    case Json::value_t::object:
      fil.push_back({Genre::objet, {}});
      for (const auto& [cle, enfant] : valeur.items()) {
        fil.push_back({Genre::cle, cle});
        if (!cle_ignoree(cle))
          marcher(enfant, fil);
      }
      fil.push_back({Genre::fin_objet, {}});
      break;
    case Json::value_t::array:
      fil.push_back({Genre::liste, {}});
      for (const Json& enfant : valeur)
        marcher(enfant, fil);
      fil.push_back({Genre::fin_liste, {}});
      break;
    case Json::value_t::string:
      fil.push_back({Genre::texte, valeur.get<std::string>()});
      break;
    case Json::value_t::number_unsigned:
      fil.push_back({Genre::entier, {}, valeur.get<std::uint64_t>()});
      break;
    case Json::value_t::number_integer:
      // Signé veut dire écrit avec un signe moins : seul -0 y est un entier positif.
      if (valeur.get<std::int64_t>() >= 0)
        fil.push_back({Genre::entier, {}, static_cast<std::uint64_t>(valeur.get<std::int64_t>())});
      else
        fil.push_back({Genre::autre, {}});
      break;
    case Json::value_t::null:
      fil.push_back({Genre::null, {}});
      break;
    default:
      fil.push_back({Genre::autre, {}});
      break;
  }
}

// Le fil de l'arbre de json::lire, ou rien s'il refuse le texte ou si sa racine n'est ni un
// objet ni une liste (aucun enregistrement ne tient dans une valeur simple).
inline std::optional<FilDEvenements> fil_de_l_arbre(std::string_view texte) {
  const auto valeur = json::lire(texte);
  if (!valeur || !(valeur->is_object() || valeur->is_array()))
    return std::nullopt;
  FilDEvenements fil;
  marcher(*valeur, fil);
  return fil;
}

}  // namespace brisel::essais
