#include "jeu/etat_local.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/json.hpp"
#include "commun/json_champs.hpp"
#include "commun/json_une_passe.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "plateforme/fichiers.hpp"

namespace brisel {
namespace {

// Lecture d'une clé obligatoire ; toute absence ou erreur de type rend rien.
template <typename T>
std::optional<T> cle(const Json& objet, const char* nom) {
  auto lu = json::cle<T>(objet, nom);
  if (!lu)
    return std::nullopt;
  return std::move(*lu);
}

std::optional<FichierInstalle> fichier_depuis_json(const Json& valeur) {
  if (!valeur.is_object())
    return std::nullopt;
  auto chemin = cle<std::string>(valeur, "chemin");
  auto taille = cle<std::uint64_t>(valeur, "taille");
  auto empreinte = cle<std::string>(valeur, "empreinte");
  auto modifie = cle<std::uint64_t>(valeur, "modifie_le");
  if (!chemin || !taille || !empreinte || !modifie)
    return std::nullopt;
  return FichierInstalle{std::move(*chemin), *taille,
                         encodage::empreinte_depuis_hexadecimal(*empreinte), *modifie};
}

// L'état lu en une passe, droit dans ses enregistrements ; refuse tout ce que la lecture par
// l'arbre refuserait.
class LecteurDEtat final : public json::LecteurEnUnePasse {
 public:
  EtatLocal etat{0, {}, {}, {}};

 private:
  enum Role { racine, fichiers, fichier };
  enum CleDeRacine { format, version, executable, cle_fichiers };
  enum CleDeFichier { chemin, taille, empreinte, modifie };
  static constexpr unsigned toutes = 0b1111;

  int ouvrir_objet(int parent, int cle) override {
    if (parent == ignore && cle == ignore)
      return racine;
    if (parent == fichiers) {
      etat.fichiers.emplace_back();
      m_vues_du_fichier = 0;
      return fichier;
    }
    return refuse;
  }
  int ouvrir_liste(int parent, int cle) override {
    if (parent == racine && cle == cle_fichiers) {
      // Une seule allocation : aucune entrée ne s'écrit en moins de
      // {"chemin":"","taille":0,"empreinte":"","modifie_le":0}, virgule comprise.
      etat.fichiers.reserve(taille_du_texte() / 55);
      m_vues_de_racine |= 1u << cle;
      return fichiers;
    }
    return refuse;
  }
  bool fermer(int role) override {
    if (role == racine)
      return m_vues_de_racine == toutes;
    if (role == fichier)
      return m_vues_du_fichier == toutes;
    return true;
  }
  int numero_de_cle(int role, std::string_view nom) override {
    static constexpr std::string_view de_racine[] = {"format", "version", "executable", "fichiers"};
    static constexpr std::string_view de_fichier[] = {"chemin", "taille", "empreinte",
                                                      "modifie_le"};
    const std::span<const std::string_view> noms =
        role == racine ? std::span<const std::string_view>(de_racine)
                       : (role == fichier ? std::span<const std::string_view>(de_fichier)
                                          : std::span<const std::string_view>());
    const auto trouve = std::ranges::find(noms, nom);
    return trouve == noms.end() ? ignore : static_cast<int>(trouve - noms.begin());
  }
  bool recevoir_texte(int role, int cle, std::string_view valeur) override {
    if (role == racine && (cle == version || cle == executable)) {
      (cle == version ? etat.version : etat.executable).assign(valeur);
      m_vues_de_racine |= 1u << cle;
      return true;
    }
    if (role == fichier && (cle == chemin || cle == empreinte)) {
      FichierInstalle& f = etat.fichiers.back();
      if (cle == chemin)
        f.chemin.assign(valeur);
      else
        f.empreinte = encodage::empreinte_depuis_hexadecimal(valeur);
      m_vues_du_fichier |= 1u << cle;
      return true;
    }
    return false;
  }
  bool recevoir_entier(int role, int cle, std::uint64_t valeur) override {
    if (role == racine && cle == format && valeur <= std::numeric_limits<std::uint32_t>::max()) {
      etat.format = static_cast<std::uint32_t>(valeur);
      m_vues_de_racine |= 1u << cle;
      return true;
    }
    if (role == fichier && (cle == taille || cle == modifie)) {
      FichierInstalle& f = etat.fichiers.back();
      (cle == taille ? f.taille : f.modifie_le) = valeur;
      m_vues_du_fichier |= 1u << cle;
      return true;
    }
    return false;
  }
  bool recevoir_autre(int, int, bool) override { return false; }

  unsigned m_vues_de_racine = 0;
  unsigned m_vues_du_fichier = 0;
};

// La même lecture par l'arbre, pour un texte que la lecture en une passe refuse.
std::optional<EtatLocal> etat_par_l_arbre(std::string_view texte) {
  auto valeur = json::lire(texte);
  if (!valeur || !valeur->is_object())
    return std::nullopt;
  auto format = cle<std::uint32_t>(*valeur, "format");
  auto version = cle<std::string>(*valeur, "version");
  auto executable = cle<std::string>(*valeur, "executable");
  const auto liste = valeur->find("fichiers");
  if (!format || !version || !executable || liste == valeur->end() || !liste->is_array()) {
    return std::nullopt;
  }
  EtatLocal etat{*format, std::move(*version), std::move(*executable), {}};
  etat.fichiers.reserve(liste->size());
  for (const Json& element : *liste) {
    auto fichier = fichier_depuis_json(element);
    if (!fichier)
      return std::nullopt;
    etat.fichiers.push_back(std::move(*fichier));
  }
  if (etat.format != format_de_l_etat)
    return std::nullopt;
  if (!verifier_chemin_relatif(etat.executable))
    return std::nullopt;
  return etat;
}

}  // namespace

std::uint64_t modifie_le(const plateforme::EtatDEntree& etat) {
  return etat.modifie_le_ns < 0 ? 0 : static_cast<std::uint64_t>(etat.modifie_le_ns);
}

std::optional<EtatLocal> etat_local_en_une_passe(std::string_view texte) {
  LecteurDEtat lecteur;
  if (!lecteur.analyser(texte))
    return std::nullopt;
  return std::move(lecteur.etat);
}

std::optional<EtatLocal> etat_local_depuis_texte(std::string_view texte) {
  auto lu = etat_local_en_une_passe(texte);
  if (!lu)
    return etat_par_l_arbre(texte);
  if (lu->format != format_de_l_etat || !verifier_chemin_relatif(lu->executable))
    return std::nullopt;
  return lu;
}

std::string etat_local_en_texte(const EtatLocal& etat) {
  Json fichiers = Json::array();
  for (const FichierInstalle& f : etat.fichiers) {
    // Une entrée sans empreinte (lue d'un état abîmé, jamais écrite par la mise à jour) s'écrit
    // vide, et se relit de même.
    fichiers.push_back(
        Json{{"chemin", f.chemin},
             {"taille", f.taille},
             {"empreinte", f.empreinte ? encodage::hexadecimal(*f.empreinte) : std::string()},
             {"modifie_le", f.modifie_le}});
  }
  const Json objet{{"format", etat.format},
                   {"version", etat.version},
                   {"executable", etat.executable},
                   {"fichiers", std::move(fichiers)}};
  return json::ecrire_indente(objet);
}

std::optional<EtatLocal> lire_etat_local(const std::filesystem::path& dossier) {
  auto texte = plateforme::lire_fichier(dossier / nom_du_fichier_d_etat, taille_max_de_l_etat);
  if (!texte)
    return std::nullopt;
  return etat_local_depuis_texte(*texte);
}

std::expected<void, std::string> ecrire_etat_local(const std::filesystem::path& dossier,
                                                   const EtatLocal& etat) {
  const std::string texte = etat_local_en_texte(etat);
  if (auto ecrit = plateforme::ecrire_par_renommage(dossier / nom_du_fichier_d_etat, texte);
      !ecrit) {
    return std::unexpected("écriture de l'état : " + ecrit.error().message);
  }
  return {};
}

std::optional<std::filesystem::path> executable_de_l_etat(const std::filesystem::path& dossier,
                                                          const EtatLocal& etat) {
  auto chemin = joindre_chemin_relatif(dossier, etat.executable);
  auto statut = plateforme::etat_en_suivant(chemin);
  if (!statut || statut->genre != plateforme::GenreDEntree::fichier)
    return std::nullopt;
  return chemin;
}

std::optional<std::filesystem::path> executable_installe(const Configuration& configuration) {
  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return std::nullopt;
  auto etat = lire_etat_local(*dossier);
  if (!etat)
    return std::nullopt;
  return executable_de_l_etat(*dossier, *etat);
}

}  // namespace brisel
