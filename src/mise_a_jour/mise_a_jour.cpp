#include "mise_a_jour/mise_a_jour.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "commun/chemins.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "jeu/dossier_du_jeu.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/deplacement.hpp"
#include "mise_a_jour/fichiers_du_joueur.hpp"
#include "mise_a_jour/garde_du_dossier.hpp"
#include "mise_a_jour/permutation.hpp"
#include "mise_a_jour/plan.hpp"
#include "plateforme/debit.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/texte_des_chemins.hpp"
#include "plateforme/volume.hpp"
#include "reglages/reglages.hpp"

namespace brisel {
namespace {

// Le garde du processus : une seule exécution à la fois.
std::atomic<bool> une_mise_a_jour_tourne{false};

// La pause demandée par le joueur, que la course en cours voit à chaque étape et à chaque bloc.
std::atomic<bool> arret_demande{false};

std::unexpected<EchecDeMiseAJour> echec(std::string message) {
  return std::unexpected(EchecDeMiseAJour(std::move(message)));
}

// Construit sur place, comme l'échec du manifeste plus bas : GCC 12 sous AddressSanitizer croit
// lue sans valeur la chaîne d'un variant déplacé dont l'alternative est vide.
std::expected<CourseFaite, EchecDeMiseAJour> interrompue() {
  return std::expected<CourseFaite, EchecDeMiseAJour>(std::unexpect, MiseAJourInterrompue{});
}

}  // namespace

void interrompre_la_mise_a_jour() {
  arret_demande.store(true);
}

Json en_json(const EchecDeMiseAJour& echec) {
  if (std::holds_alternative<ManifesteInjoignable>(echec))
    return Json(std::string(code_manifeste_injoignable));
  if (std::holds_alternative<MiseAJourInterrompue>(echec))
    return Json(std::string(code_mise_a_jour_interrompue));
  return Json(std::get<std::string>(echec));
}

GardeDeMiseAJour::GardeDeMiseAJour() : m_pris(!une_mise_a_jour_tourne.exchange(true)) {}

GardeDeMiseAJour::~GardeDeMiseAJour() {
  if (m_pris)
    une_mise_a_jour_tourne.store(false);
}

std::uint32_t pourcentage(std::uint64_t faits, std::uint64_t total) {
  if (total == 0)
    return 100;
  // Counts beyond the total are clamped, so the result never exceeds 100 and m is strictly below
  // total in the loop, as ajouter requires.
  const std::uint64_t m = std::min(faits, total);
  if (m == total)
    return 100;
  // m × 100 / total sans jamais déborder : le produit est bâti bit à bit (100 = 0b1100100)
  // sous la forme quotient × total + reste, le reste restant toujours sous total.
  std::uint32_t quotient = 0;
  std::uint64_t reste = 0;
  auto ajouter = [&](std::uint64_t x) {  // x < total
    // Comparing with total - x avoids forming reste + x, which could overflow 64 bits. A carry
    // into the quotient happens once at most, since both terms are below total.
    if (reste >= total - x) {
      reste -= total - x;
      ++quotient;
    } else {
      reste += x;
    }
  };
  // Each turn doubles the pair, then adds m if the bit of 100 is set. With faits 1 and total 3,
  // the quotient goes 0, 1, 2, 4, 8, 16, 33 and the remainder ends at 1.
  for (int bit = 6; bit >= 0; --bit) {
    quotient *= 2;
    ajouter(reste);
    if ((100 >> bit) & 1)
      ajouter(m);
  }
  return quotient;
}

namespace {

// Un fichier ordinaire de la bonne taille à son chemin dans le dossier temporaire : laissé
// complet par une course interrompue, il a déjà pris sa place.
bool deja_pose(const std::filesystem::path& temporaire, const FichierDuManifeste& f) {
  auto present = plateforme::etat_sans_suivre(joindre_chemin_relatif(temporaire, f.chemin));
  return present && present->genre == plateforme::GenreDEntree::fichier &&
         present->taille == f.taille;
}

// Les octets des fichiers que `compter` retient (par rang) et qui ne sont pas déjà posés. La
// somme des tailles du manifeste ne déborde pas : sa lecture le refuse.
template <typename Compter>
std::uint64_t octets_a_poser(const Manifeste& manifeste, std::size_t n,
                             const std::filesystem::path& temporaire, Compter compter) {
  std::uint64_t octets = 0;
  const std::vector<std::string> travaux = chemins_de_travail(manifeste);
  for (std::size_t i = 0; i < std::min(n, manifeste.fichiers.size()); ++i) {
    const FichierDuManifeste& f = manifeste.fichiers[i];
    if (!compter(i) || deja_pose(temporaire, f))
      continue;
    // Le préfixe gardé d'un transfert coupé est déjà sur le disque : seule la suite manque.
    auto prefixe = plateforme::etat_sans_suivre(joindre_chemin_relatif(temporaire, travaux[i]));
    if (prefixe && prefixe->genre == plateforme::GenreDEntree::fichier &&
        prefixe->taille <= f.taille) {
      octets += f.taille - prefixe->taille;
      continue;
    }
    octets += f.taille;
  }
  return octets;
}

}  // namespace

std::uint64_t octets_encore_a_ecrire(const PlanDeMiseAJour& plan, const Manifeste& manifeste,
                                     const std::filesystem::path& temporaire) {
  return octets_a_poser(manifeste, plan.actions.size(), temporaire, [&](std::size_t i) {
    return std::holds_alternative<Telecharger>(plan.actions[i]);
  });
}

std::uint64_t octets_necessaires_sur_le_disque(const PlanDeMiseAJour& plan,
                                               const Manifeste& manifeste,
                                               const std::filesystem::path& temporaire,
                                               bool liens_en_dur_possibles) {
  // Un fichier repris coûte sa taille quand il est copié, rien quand il est lié.
  return octets_a_poser(manifeste, plan.actions.size(), temporaire, [&](std::size_t i) {
    return !liens_en_dur_possibles || std::holds_alternative<Telecharger>(plan.actions[i]);
  });
}

std::uint64_t octets_necessaires_sur_le_disque(const BilanDuPlan& bilan, const Manifeste& manifeste,
                                               const std::filesystem::path& temporaire,
                                               bool liens_en_dur_possibles) {
  return octets_a_poser(manifeste, bilan.a_telecharger.size(), temporaire, [&](std::size_t i) {
    return !liens_en_dur_possibles || bilan.a_telecharger[i];
  });
}

std::optional<std::uint64_t> octets_libres_pour(const std::filesystem::path& temporaire) {
  std::filesystem::path dossier = temporaire;
  while (true) {
    auto present = plateforme::etat_sans_suivre(dossier);
    if (present && present->genre == plateforme::GenreDEntree::dossier) {
      auto libre = plateforme::espace_libre(dossier);
      if (libre)
        return *libre;
      return std::nullopt;
    }
    if (!dossier.has_parent_path() || dossier.parent_path() == dossier)
      return std::nullopt;
    dossier = dossier.parent_path();
  }
}

std::expected<void, std::string> verifier_l_espace_libre(const PlanDeMiseAJour& plan,
                                                         const Manifeste& manifeste,
                                                         const std::filesystem::path& temporaire) {
  const std::uint64_t requis = octets_necessaires_sur_le_disque(plan, manifeste, temporaire);
  auto libre = plateforme::espace_libre(temporaire);
  if (!libre || *libre >= requis)
    return {};
  return std::unexpected("espace disque insuffisant : il manque " +
                         std::to_string(requis - *libre) + " octets dans " +
                         texte::remplacer_invalides(plateforme::texte_du_chemin(temporaire)));
}

Json en_json(const Progression& progression) {
  Json charge = Json::object();
  charge["etape"] = progression.etape;
  charge["octets_faits"] = progression.octets_faits;
  charge["octets_total"] = progression.octets_total;
  charge["pourcentage"] = progression.pourcentage;
  charge["debit_octets_s"] =
      progression.debit_octets_s ? Json(*progression.debit_octets_s) : Json(nullptr);
  charge["secondes_restantes"] =
      progression.secondes_restantes ? Json(*progression.secondes_restantes) : Json(nullptr);
  return charge;
}

Json en_json(const RapportDeMiseAJour& rapport) {
  Json resultat = Json::object();
  resultat["version"] = rapport.version;
  resultat["mise_a_jour_faite"] = rapport.mise_a_jour_faite;
  resultat["nouveautes"] = rapport.nouveautes;
  return resultat;
}

void MoyenneDuDebit::ajouter(Instant instant, std::uint64_t faits) {
  if (!m_points.empty() && (instant < m_points.back().first || faits < m_points.back().second))
    m_points.clear();
  // Un point par dixième de seconde suffit à la pente et borne la mémoire ; le plus récent
  // compte toujours.
  if (m_points.size() >= 2 &&
      instant - m_points[m_points.size() - 2].first < std::chrono::milliseconds(100)) {
    m_points.back() = {instant, faits};
  } else {
    m_points.emplace_back(instant, faits);
  }
  // On garde un point à l'entrée de la fenêtre, pour qu'elle soit couverte en entier.
  while (m_points.size() > 2 && instant - m_points[1].first >= fenetre)
    m_points.pop_front();
}

std::optional<std::uint64_t> MoyenneDuDebit::debit_octets_s() const {
  if (m_points.size() < 2)
    return std::nullopt;
  const auto duree = m_points.back().first - m_points.front().first;
  if (duree < couverture_minimale)
    return std::nullopt;
  const long double secondes = std::chrono::duration<long double>(duree).count();
  const long double octets =
      static_cast<long double>(m_points.back().second - m_points.front().second);
  const long double debit = std::round(octets / secondes);
  if (debit >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(debit);
}

std::optional<std::uint64_t> MoyenneDuDebit::secondes_restantes(std::uint64_t faits,
                                                                std::uint64_t total) const {
  const auto debit = debit_octets_s();
  if (!debit || *debit == 0)
    return std::nullopt;
  const std::uint64_t reste = total - std::min(faits, total);
  return reste / *debit + (reste % *debit != 0 ? 1 : 0);
}

EmetteurDeProgression::EmetteurDeProgression(Envoi envoyer, Horloge horloge)
    : m_envoyer(std::move(envoyer)), m_horloge(std::move(horloge)) {}

void EmetteurDeProgression::signaler_progression(std::string_view etape, std::uint64_t faits,
                                                 std::uint64_t total) {
  const auto maintenant = m_horloge();
  // La moyenne suit le seul téléchargement, chaque compte, qu'il parte ou non.
  if (m_etape_de_la_moyenne != etape) {
    m_moyenne.oublier();
    m_etape_de_la_moyenne = etape;
  }
  const bool telechargement = etape == "telechargement";
  if (telechargement)
    m_moyenne.ajouter(maintenant, faits);
  if (m_dernier_envoi && m_derniere_etape == etape && faits < total) {
    // Une horloge qui recule ne dit rien de l'écart : on se tait aussi.
    if (maintenant < *m_dernier_envoi ||
        maintenant - *m_dernier_envoi < std::chrono::milliseconds(100)) {
      return;
    }
  }
  m_dernier_envoi = maintenant;
  m_derniere_etape = etape;
  if (!m_envoyer)
    return;
  try {
    Progression progression{std::string(etape), faits, total, pourcentage(faits, total), {}, {}};
    if (telechargement) {
      progression.debit_octets_s = m_moyenne.debit_octets_s();
      progression.secondes_restantes = m_moyenne.secondes_restantes(faits, total);
    }
    m_envoyer(progression);
  } catch (...) {
    // Un envoi raté n'arrête pas la mise à jour.
  }
}

std::expected<void, std::string> verifier_les_longueurs(const Manifeste& manifeste,
                                                        const std::filesystem::path& temporaire) {
  // Le nom de travail le plus long : le suffixe, un tiret et un rang sur vingt chiffres.
  constexpr std::size_t marge = suffixe_de_travail.size() + 21;
  for (const FichierDuManifeste& f : manifeste.fichiers) {
    auto designable =
        plateforme::chemin_designable(joindre_chemin_relatif(temporaire, f.chemin), marge);
    if (!designable) {
      return std::unexpected("chemin trop long pour ce dossier d'installation : " + f.chemin +
                             " (" + designable.error().message + ")");
    }
  }
  return {};
}

std::expected<CourseFaite, EchecDeMiseAJour> mener_la_course(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer,
    GenreDeCourse genre) {
  GardeDeMiseAJour garde;
  if (!garde.pris())
    return echec(std::string(message_mise_a_jour_en_cours));
  // Une pause demandée avant cette course (ou quand rien ne tournait) ne vaut pas pour elle.
  arret_demande.store(false);
  const auto en_pause = [] { return arret_demande.load(); };
  // Un déplacement interrompu est achevé ou défait d'abord : il peut changer le réglage.
  if (auto repris = reprendre_un_deplacement_interrompu(configuration); !repris)
    return echec(repris.error());

  auto dossier = trouver_dossier_du_jeu(configuration);
  if (!dossier)
    return echec(dossier.error());
  auto manifeste = lire_manifeste(configuration);
  if (!manifeste) {
    // L'échec se construit sur place : déplacer un variant déjà fait dont l'alternative est
    // vide fait croire à GCC 12, sous AddressSanitizer, que la chaîne de l'autre alternative
    // est lue sans valeur (-Wmaybe-uninitialized), alors que l'indice l'exclut.
    return std::expected<CourseFaite, EchecDeMiseAJour>(std::unexpect, manifeste.error());
  }
  if (en_pause())
    return interrompue();
  auto client = creer_client_de_telechargement(configuration);
  if (!client)
    return echec("client de téléchargement indisponible : " + client.error());
  // Le plafond du joueur vaut pour tous les fichiers de la course, lu à son départ puis suivi
  // quand les réglages sont enregistrés ; le manifeste, les comptes et les nouvelles n'y sont
  // pas soumis.
  auto limiteur = plateforme::limiteur_des_telechargements();
  limiteur->regler(
      plateforme::octets_par_seconde_de_ko(lire_reglages(configuration).debit_max_ko_s));
  client->http.limiter_le_debit(std::move(limiteur));
  auto cible = cible_du_dossier_du_jeu(*dossier);
  if (!cible)
    return echec(cible.error());
  auto dossiers = dossiers_voisins(*cible);
  if (!dossiers)
    return echec(dossiers.error());

  if (auto longueurs = verifier_les_longueurs(*manifeste, dossiers->temporaire); !longueurs)
    return echec(longueurs.error());
  if (auto volume = verifier_le_volume(*dossiers); !volume)
    return echec(volume.error());
  // Le garde ci-dessus ne voit que ce processus ; le verrou du système exclut aussi un autre
  // launcher ou un outil en ligne de commande sur le même dossier, jusqu'à la fin de la course.
  auto verrou = verrouiller_le_dossier_du_jeu(*dossiers, message_mise_a_jour_en_cours);
  if (!verrou)
    return echec(verrou.error());

  EmetteurDeProgression emetteur(envoyer);
  emetteur.signaler_progression("verification", 0, 0);

  if (auto recupere = recuperer_l_ancien(*dossiers); !recupere)
    return echec(recupere.error());
  if (auto verifie = verifier_le_dossier_du_jeu(*dossiers); !verifie)
    return echec(verifie.error());

  const std::optional<EtatLocal> etat = lire_etat_local(dossiers->jeu);
  // Réparer demande un jeu : sans lui, la course installerait tout sous un autre nom.
  if (genre == GenreDeCourse::reparation && !etat) {
    return echec("Aucun jeu n'est installé dans " +
                 texte::remplacer_invalides(plateforme::texte_du_chemin(dossiers->jeu)) + ".");
  }
  const PlanDeMiseAJour plan =
      calculer_plan(*manifeste, dossiers->jeu, etat, nullptr,
                    genre == GenreDeCourse::reparation ? LectureDuPlan::toujours_hacher
                                                       : LectureDuPlan::selon_l_etat,
                    &arret_demande);
  // Le plan d'une lecture arrêtée ne vaut rien : rien n'est posé sur lui.
  if (en_pause())
    return interrompue();
  if (plan.deja_a_jour) {
    emetteur.signaler_progression("termine", 0, 0);
    return CourseFaite{.version = etat->version};
  }
  std::uint64_t remplaces = 0;
  for (std::size_t i = 0; i < plan.actions.size(); ++i) {
    const auto* repris = std::get_if<Reprendre>(&plan.actions[i]);
    if (!repris ||
        repris->source != joindre_chemin_relatif(dossiers->jeu, manifeste->fichiers[i].chemin))
      ++remplaces;
  }

  if (auto prepare = preparer_le_dossier_temporaire(*dossiers, *manifeste); !prepare) {
    return echec(prepare.error());
  }
  if (auto place = verifier_l_espace_libre(plan, *manifeste, dossiers->temporaire); !place)
    return echec(place.error());
  CompteursDeTelechargement compteurs{.faits = 0, .total = plan.octets_a_telecharger};
  const SignalerProgression signaler = [&](std::string_view etape, std::uint64_t faits,
                                           std::uint64_t total) {
    emetteur.signaler_progression(etape, faits, total);
  };
  std::vector<FichierVerifie> verifies;
  if (auto pose = poser_les_fichiers(plan, *manifeste, dossiers->temporaire, *client, compteurs,
                                     signaler, &verifies, &arret_demande);
      !pose) {
    // Arrêtée par la pause, la pose a gardé ce qu'elle avait : la page offre de reprendre.
    if (en_pause())
      return interrompue();
    return echec(pose.error());
  }
  // Avant le scellement : la permutation remplace D en entier, et ce que le joueur y a mis doit
  // passer dans la nouvelle version.
  if (auto garde = garder_les_fichiers_du_joueur(*dossiers, *manifeste, etat); !garde)
    return echec(garde.error());
  emetteur.signaler_progression("installation", compteurs.faits, compteurs.total);
  if (auto scelle = sceller_le_dossier_temporaire(*dossiers, *manifeste, &verifies); !scelle) {
    return echec(scelle.error());
  }
  if (auto permute = permuter(*dossiers); !permute)
    return echec(permute.error());
  emetteur.signaler_progression("termine", compteurs.faits, compteurs.total);
  return CourseFaite{.version = manifeste->version,
                     .posee = true,
                     .nouveautes = manifeste->nouveautes,
                     .fichiers_remplaces = remplaces,
                     .octets_telecharges = compteurs.faits};
}

std::expected<RapportDeMiseAJour, EchecDeMiseAJour> mettre_a_jour_le_jeu(
    const Configuration& configuration, const EmetteurDeProgression::Envoi& envoyer) {
  auto course = mener_la_course(configuration, envoyer, GenreDeCourse::mise_a_jour);
  if (!course)
    return std::unexpected(std::move(course.error()));
  if (!course->posee)
    return RapportDeMiseAJour{std::move(course->version), false, {}};
  return RapportDeMiseAJour{std::move(course->version), true, std::move(course->nouveautes)};
}

EmetteurDeProgression::Envoi envoi_vers_la_page(const Contexte& contexte) {
  CanalEvenements* canal = contexte.evenements;
  return [canal](const Progression& p) {
    if (canal)
      canal->emettre(nom_de_l_evenement_de_progression, en_json(p));
  };
}

ResultatCommande mettre_a_jour_le_jeu_pour_la_page(const Contexte& contexte) {
  auto rapport = mettre_a_jour_le_jeu(contexte.configuration, envoi_vers_la_page(contexte));
  if (rapport)
    return en_json(*rapport);
  return std::unexpected(en_json(rapport.error()));
}

}  // namespace brisel
