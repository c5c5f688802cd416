#include "mise_a_jour/plan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "plateforme/dossier_ouvert.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fils.hpp"

namespace brisel {
namespace {

// Un fichier à lire pour son empreinte, et ce qu'elle est (rien si la lecture a échoué).
struct Demande {
  std::filesystem::path chemin;
  std::uint64_t taille = 0;
  std::optional<EmpreinteSha256> empreinte;
};

// Calcule les empreintes demandées sur autant de fils que de coeurs (ce fil compris), les plus
// gros fichiers d'abord pour que le dernier fini ne traîne pas seul. Chaque fil ne tient qu'un
// fichier ouvert à la fois.
void calculer_les_empreintes(std::vector<Demande>& demandes, const std::atomic<bool>* arret) {
  std::vector<Demande*> ordre;
  ordre.reserve(demandes.size());
  for (Demande& demande : demandes)
    ordre.push_back(&demande);
  std::ranges::stable_sort(ordre, std::greater<>{}, [](const Demande* d) { return d->taille; });
  std::atomic<std::size_t> suivante{0};
  const auto travailler = [&] {
    for (std::size_t i; (i = suivante.fetch_add(1)) < ordre.size();) {
      if (arret && arret->load())
        return;
      auto empreinte = empreinte_du_fichier(ordre[i]->chemin, arret);
      if (empreinte)
        ordre[i]->empreinte = std::move(*empreinte);
    }
  };
  const std::size_t coeurs = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t fils = std::min({coeurs, fils_d_empreinte_max, ordre.size()});
  std::vector<std::jthread> aides;
  for (std::size_t n = 1; n < fils; ++n) {
    try {
      aides.push_back(plateforme::demarrer_un_fil<std::jthread>("brisel-plan", travailler));
    } catch (const std::system_error&) {
      break;  // moins de fils : le travail se répartit sur ceux qui sont là
    }
  }
  travailler();
}

// Le calcul d'un plan : l'index des entrées de l'état par empreinte, et le cache des
// empreintes calculées (ou de leur échec) par chemin natif.
class Calcul {
 public:
  static constexpr std::size_t aucune = static_cast<std::size_t>(-1);

  // Ce que l'état d'une entrée, lu sur le disque, dit d'un candidat.
  enum class Jugement : std::uint8_t { refuse, accepte, a_lire };

  Calcul(const std::filesystem::path& dossier, const std::optional<EtatLocal>& etat,
         CompteursDuPlan& compteurs, LectureDuPlan lecture)
      : m_dossier(dossier), m_compteurs(compteurs), m_lecture(lecture) {
    if (!etat)
      return;
    // Un dossier absent ou illisible : chaque entrée sera lue par son chemin complet.
    if (auto ouvert = plateforme::DossierOuvert::ouvrir(dossier))
      m_ouvert.emplace(std::move(*ouvert));
    m_entrees = &etat->fichiers;
    const std::size_t n = m_entrees->size();
    m_suivante.assign(n, aucune);
    std::vector<std::size_t> derniere(n, aucune);
    std::size_t taille = 16;
    while (taille < 2 * n)
      taille *= 2;
    m_table.assign(taille, aucune);
    // Chaque empreinte mène à sa première entrée ; les suivantes sont chaînées dans l'ordre
    // de l'état. Une table plate, sans allocation par entrée : l'index est refait à chaque
    // calcul et l'état peut compter des dizaines de milliers de fichiers.
    for (std::size_t i = 0; i < n; ++i) {
      // Une entrée sans empreinte lisible ne correspond à aucun fichier.
      const auto& empreinte = (*m_entrees)[i].empreinte;
      if (!empreinte)
        continue;
      std::size_t& case_ = case_de(*empreinte);
      if (case_ == aucune) {
        case_ = i;
        derniere[i] = i;
      } else {
        m_suivante[derniere[case_]] = i;
        derniere[case_] = i;
      }
    }
  }

  // Le suivi d'un fichier du manifeste à travers ses candidats : la passe (même chemin
  // d'abord, puis les autres dans l'ordre de l'état), l'entrée où elle en est, et la
  // décision une fois prise.
  // Les booléens à la fin : 24 octets par fichier au lieu de 40.
  struct Suivi {
    std::size_t entree = aucune;  // l'entrée examinée, aucune avant la première
    std::size_t source = aucune;  // l'entrée de l'état reprise, aucune pour un téléchargement
    bool meme_chemin = true;
    bool attend_son_etat = false;       // l'entrée examinée attend l'état de son chemin
    bool attend_son_empreinte = false;  // l'entrée examinée attend l'empreinte de son chemin
    bool a_sa_place = false;
    Jugement jugement = Jugement::refuse;  // l'état lu, une fois qu'il l'est
  };

  // Fait avancer le suivi autant que possible sans rien demander au disque. Rend vrai s'il
  // est décidé ; sinon l'entrée examinée attend son état (le suivi est ajouté à `etats`) ou
  // son empreinte (demandée dans `demandes`).
  bool avancer(const FichierDuManifeste& fichier, Suivi& suivi, std::vector<Suivi*>& etats,
               std::vector<Demande>& demandes) {
    if (!m_entrees)
      return true;
    const std::size_t premiere = case_de(fichier.empreinte);
    if (premiere == aucune)
      return true;
    for (;;) {
      if (suivi.attend_son_etat) {
        // L'état a été lu depuis, avec ceux des autres entrées de son dossier.
        const FichierInstalle& c = (*m_entrees)[suivi.entree];
        suivi.attend_son_etat = false;
        if (suivi.jugement == Jugement::accepte)
          return accepter(suivi, c);
        if (suivi.jugement == Jugement::a_lire) {
          switch (examiner_l_empreinte(c, suivi, demandes)) {
            case Examen::acceptee:
              return accepter(suivi, c);
            case Examen::attend:
              return false;
            case Examen::ecartee:
              break;
          }
        }
      } else if (suivi.attend_son_empreinte) {
        // L'empreinte a été calculée depuis : l'entrée examinée est jugée sur elle.
        const FichierInstalle& c = (*m_entrees)[suivi.entree];
        const EnCache& calculee = m_cache.at(joindre_chemin_relatif(m_dossier, c.chemin).native());
        suivi.attend_son_empreinte = false;
        if (calculee.empreinte == c.empreinte)
          return accepter(suivi, c);
      }
      // L'entrée suivante de la passe, ou la première de la passe suivante.
      suivi.entree = suivi.entree == aucune ? premiere : m_suivante[suivi.entree];
      if (suivi.entree == aucune) {
        if (!suivi.meme_chemin)
          return true;
        suivi.meme_chemin = false;
        suivi.entree = premiere;
      }
      const FichierInstalle& c = (*m_entrees)[suivi.entree];
      if (c.taille != fichier.taille || (c.chemin == fichier.chemin) != suivi.meme_chemin)
        continue;
      // L'état vient du disque : un chemin qui sortirait du dossier n'est jamais suivi.
      if (!verifier_chemin_relatif(c.chemin))
        continue;
      suivi.attend_son_etat = true;
      etats.push_back(&suivi);
      return false;
    }
  }

  // Lit les états attendus par une vague, dossier par dossier comme `find` : dans l'ordre du
  // manifeste, des dossiers entrelacés se rouvriraient à chaque fichier.
  void juger(std::vector<Suivi*>& etats) {
    std::vector<std::pair<std::string_view, Suivi*>> par_dossier;
    par_dossier.reserve(etats.size());
    for (Suivi* suivi : etats) {
      const std::string_view chemin = (*m_entrees)[suivi->entree].chemin;
      const std::size_t barre = chemin.rfind('/');
      par_dossier.emplace_back(chemin.substr(0, barre == std::string_view::npos ? 0 : barre),
                               suivi);
    }
    std::ranges::sort(par_dossier, {}, [](const auto& p) { return p.first; });
    for (const auto& [parent, suivi] : par_dossier)
      suivi->jugement = juger_sans_lire((*m_entrees)[suivi->entree]);
    if (m_ouvert)
      m_compteurs.sous_dossiers_ouverts = m_ouvert->sous_dossiers_ouverts();
  }

  // Range les empreintes d'une vague de calculs dans le cache.
  void ranger(std::vector<Demande>& demandes) {
    m_compteurs.empreintes_calculees += demandes.size();
    for (Demande& demande : demandes)
      m_cache[demande.chemin.native()] = {true, std::move(demande.empreinte)};
  }

 private:
  // La case de la table pour cette empreinte : celle qui la porte, ou la première libre.
  std::size_t& case_de(const EmpreinteSha256& empreinte) {
    const std::size_t masque = m_table.size() - 1;
    // Les empreintes sont déjà uniformes : leurs premiers octets suffisent au hachage.
    std::size_t h = 0;
    std::memcpy(&h, empreinte.data(), sizeof h);
    for (std::size_t k = h & masque;; k = (k + 1) & masque) {
      std::size_t& case_ = m_table[k];
      if (case_ == aucune || (*m_entrees)[case_].empreinte == empreinte)
        return case_;
    }
  }

  enum class Examen { acceptee, ecartee, attend };

  // Juge le candidat sur l'empreinte de son chemin : déjà calculée, ou à demander.
  Examen examiner_l_empreinte(const FichierInstalle& c, Suivi& suivi,
                              std::vector<Demande>& demandes) {
    std::filesystem::path chemin = joindre_chemin_relatif(m_dossier, c.chemin);
    const auto [position, nouveau] = m_cache.try_emplace(chemin.native());
    if (position->second.calculee) {
      // Chaque chemin n'est lu qu'une fois par calcul.
      return position->second.empreinte == c.empreinte ? Examen::acceptee : Examen::ecartee;
    }
    if (nouveau)
      demandes.push_back({std::move(chemin), c.taille, {}});
    suivi.attend_son_empreinte = true;
    return Examen::attend;
  }

  Jugement juger_sans_lire(const FichierInstalle& c) {
    ++m_compteurs.etats_lus;
    // Relatif au dossier tenu ouvert : le noyau ne refait pas tout le chemin du dossier du jeu
    // pour chacune des dizaines de milliers d'entrées.
    const auto etat =
        m_ouvert ? m_ouvert->etat_sans_suivre(c.chemin)
                 : plateforme::etat_sans_suivre(joindre_chemin_relatif(m_dossier, c.chemin));
    // Seul un fichier ordinaire compte : ni dossier, ni lien, ni rien qui bloquerait sa
    // lecture (un tube nommé).
    if (!etat || etat->genre != plateforme::GenreDEntree::fichier)
      return Jugement::refuse;
    if (etat->taille != c.taille)
      return Jugement::refuse;
    // Même taille et même date que lors de l'installation : le contenu est celui de l'état,
    // sauf pour une réparation, qui ne croit que l'empreinte.
    if (m_lecture == LectureDuPlan::selon_l_etat && modifie_le(*etat) == c.modifie_le)
      return Jugement::accepte;
    return Jugement::a_lire;
  }

  bool accepter(Suivi& suivi, const FichierInstalle& c) {
    suivi.a_sa_place = suivi.meme_chemin;
    // Le rang seul : joindre un chemin complet par fichier coûterait plus que tout le reste
    // d'une vérification qui n'en fait rien.
    suivi.source = static_cast<std::size_t>(&c - m_entrees->data());
    return true;
  }

  const std::filesystem::path& m_dossier;
  std::optional<plateforme::DossierOuvert> m_ouvert;
  CompteursDuPlan& m_compteurs;
  LectureDuPlan m_lecture;
  const std::vector<FichierInstalle>* m_entrees = nullptr;
  std::vector<std::size_t> m_suivante;  // l'entrée suivante de même empreinte, ou aucune
  std::vector<std::size_t> m_table;     // adressage ouvert, sondage linéaire
  // Le chemin natif vers son empreinte : demandée pour la vague en cours, puis calculée (rien
  // si elle n'a pas pu l'être).
  struct EnCache {
    bool calculee = false;
    std::optional<EmpreinteSha256> empreinte;
  };
  std::unordered_map<std::filesystem::path::string_type, EnCache> m_cache;
};

// Les décisions de tous les fichiers du manifeste, dans son ordre.
std::vector<Calcul::Suivi> decider(const Manifeste& manifeste, const std::filesystem::path& dossier,
                                   const std::optional<EtatLocal>& etat, CompteursDuPlan* compteurs,
                                   LectureDuPlan lecture = LectureDuPlan::selon_l_etat,
                                   const std::atomic<bool>* arret = nullptr) {
  CompteursDuPlan sans_compteurs;
  Calcul calcul(dossier, etat, compteurs ? *compteurs : sans_compteurs, lecture);
  // Par vagues : chaque fichier avance parmi ses candidats jusqu'à une décision, un état à lire
  // ou une empreinte à calculer ; les états d'une vague se lisent ensemble, groupés par
  // dossier, ses empreintes se calculent ensemble sur tous les coeurs, puis les fichiers en
  // attente reprennent. Chaque fichier examine ses candidats dans le même ordre qu'un examen
  // un à un, et chaque chemin n'est lu qu'une fois : les décisions et les compteurs sont ceux
  // de cet examen.
  std::vector<Calcul::Suivi> suivis(manifeste.fichiers.size());
  std::vector<std::size_t> en_attente;
  std::vector<Calcul::Suivi*> etats;
  std::vector<Demande> demandes;
  for (std::size_t i = 0; i < suivis.size(); ++i) {
    if (!calcul.avancer(manifeste.fichiers[i], suivis[i], etats, demandes))
      en_attente.push_back(i);
  }
  while (!etats.empty() || !demandes.empty()) {
    calcul.juger(etats);
    etats.clear();
    if (!demandes.empty()) {
      calculer_les_empreintes(demandes, arret);
      calcul.ranger(demandes);
      demandes.clear();
    }
    std::erase_if(en_attente, [&](std::size_t i) {
      return calcul.avancer(manifeste.fichiers[i], suivis[i], etats, demandes);
    });
  }
  return suivis;
}

// Le bilan des décisions, commun au plan et à son seul bilan.
BilanDuPlan bilan(const Manifeste& manifeste, const std::optional<EtatLocal>& etat,
                  const std::vector<Calcul::Suivi>& suivis) {
  BilanDuPlan resultat;
  bool tout_en_place = true;
  resultat.a_telecharger.assign(suivis.size(), false);
  for (std::size_t i = 0; i < suivis.size(); ++i) {
    if (suivis[i].source == Calcul::aucune) {
      resultat.octets_a_telecharger += manifeste.fichiers[i].taille;
      resultat.a_telecharger[i] = true;
    }
    if (!suivis[i].a_sa_place)
      tout_en_place = false;
  }
  resultat.deja_a_jour = tout_en_place && etat && etat->version == manifeste.version &&
                         etat->executable == manifeste.executable;
  return resultat;
}

}  // namespace

PlanDeMiseAJour calculer_plan(const Manifeste& manifeste, const std::filesystem::path& dossier,
                              const std::optional<EtatLocal>& etat, CompteursDuPlan* compteurs,
                              LectureDuPlan lecture, const std::atomic<bool>* arret) {
  const std::vector<Calcul::Suivi> suivis =
      decider(manifeste, dossier, etat, compteurs, lecture, arret);
  const BilanDuPlan resume = bilan(manifeste, etat, suivis);
  PlanDeMiseAJour plan;
  plan.actions.reserve(manifeste.fichiers.size());
  for (std::size_t i = 0; i < suivis.size(); ++i) {
    const std::string& chemin = manifeste.fichiers[i].chemin;
    if (suivis[i].source == Calcul::aucune) {
      Telecharger telecharger{chemin, std::nullopt};
      // Seul un dossier qui porte un état est une installation dont les fichiers valent d'être
      // repris.
      if (etat && manifeste.fichiers[i].blocs)
        telecharger.ancien = joindre_chemin_relatif(dossier, chemin);
      plan.actions.emplace_back(std::move(telecharger));
    } else {
      const FichierInstalle& source = etat->fichiers[suivis[i].source];
      plan.actions.emplace_back(Reprendre{chemin, joindre_chemin_relatif(dossier, source.chemin),
                                          source.taille, source.modifie_le});
    }
  }
  plan.octets_a_telecharger = resume.octets_a_telecharger;
  plan.deja_a_jour = resume.deja_a_jour;
  return plan;
}

BilanDuPlan bilan_du_plan(const Manifeste& manifeste, const std::filesystem::path& dossier,
                          const std::optional<EtatLocal>& etat, CompteursDuPlan* compteurs) {
  return bilan(manifeste, etat, decider(manifeste, dossier, etat, compteurs));
}

}  // namespace brisel
