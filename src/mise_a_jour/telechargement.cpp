#include "mise_a_jour/telechargement.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "jeu/etat_local.hpp"
#include "mise_a_jour/assemblage.hpp"
#include "plateforme/copie.hpp"
#include "plateforme/ecriture.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fils.hpp"
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

bool garde_tel_quel(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool arrete(const ConduiteDuTransfert& conduite) {
  const auto vrai = [](const std::atomic<bool>* drapeau) {
    return drapeau != nullptr && drapeau->load(std::memory_order_relaxed);
  };
  return vrai(conduite.arret) || vrai(conduite.arret_de_la_course);
}

// Ce que le corps reçu apprend à la fin d'une tentative.
enum class Suite { reussi, echoue, recommencer };

// Reçoit le corps d'un fichier : vérifie le statut (et la plage d'une reprise), puis compte,
// hache et écrit chaque bloc que livre le client (au plus 256 Kio, son tampon de transfert) à
// la suite du fichier de travail. Un échec garde ici son message français complet ; la couche
// HTTP n'en voit qu'un arrêt du transfert.
class PuitsVerifie final : public plateforme::PuitsHttp {
 public:
  PuitsVerifie(const FichierDuManifeste& fichier, const std::filesystem::path& destination,
               plateforme::FichierEnEcriture& sortie,
               std::optional<EmpreinteEnParallele>& empreinte, std::uint64_t depart,
               CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
               const ConduiteDuTransfert& conduite)
      : m_fichier(fichier),
        m_destination(destination),
        m_sortie(sortie),
        m_empreinte(empreinte),
        m_depart(depart),
        m_recus(depart),
        m_compteurs(compteurs),
        m_signaler(signaler),
        m_conduite(conduite) {}

  std::expected<void, std::string> ouvrir(long statut, std::optional<std::uint64_t>) override {
    return ouvrir_tete({.statut = statut});
  }

  std::expected<void, std::string> ouvrir_tete(const plateforme::TeteHttp& tete) override {
    m_ouvert = true;
    if (m_depart > 0 && tete.statut == 416)
      return recommencer();
    if (tete.statut >= 400) {
      return echouer("téléchargement de " + m_fichier.chemin + " impossible : le serveur répond " +
                     std::to_string(tete.statut));
    }
    if (m_depart == 0)
      return {};
    if (tete.statut == 206) {
      // La suite n'est prise que si elle commence où le préfixe finit et porte sur tout le
      // fichier annoncé : sinon ses octets ne seraient pas ceux qui manquent.
      const auto& plage = tete.plage;
      if (!plage || plage->debut != m_depart || plage->fin + 1 != m_fichier.taille ||
          plage->total != m_fichier.taille) {
        return recommencer();
      }
      return {};
    }
    // Un hôte qui ignore la plage renvoie tout : le fichier recommence de zéro avec ce corps.
    if (auto tronque = m_sortie.tronquer(); !tronque)
      return echouer(ecriture(tronque.error().message));
    m_empreinte.reset();
    m_empreinte.emplace(m_fichier.taille > taille_du_bloc_de_transfert);
    m_depart = 0;
    m_recus = 0;
    m_repart_de_zero = true;
    return {};
  }

  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    m_recus += bloc.size();
    if (m_recus > m_fichier.taille) {
      // Le surplus n'est ni haché ni écrit.
      return echouer(m_fichier.chemin + " : le serveur envoie plus que les " +
                     std::to_string(m_fichier.taille) + " octets annoncés");
    }
    // Haché sur un autre fil pendant que celui-ci écrit le bloc et reçoit le suivant.
    m_empreinte->ajouter(bloc);
    if (auto ecrit = m_sortie.ecrire(bloc); !ecrit)
      return echouer(ecriture(ecrit.error().message), true);
    if (m_signaler)
      m_signaler("telechargement", m_compteurs.faits + m_recus, m_compteurs.total);
    // Arrêté après un bloc écrit : le préfixe gardé le contient, la reprise suivra.
    if (arrete(m_conduite))
      return echouer("téléchargement de " + m_fichier.chemin + " interrompu : arrêt demandé");
    return {};
  }

  // Vu par le client HTTP pendant ses attentes : un serveur muet ne retient pas l'arrêt.
  [[nodiscard]] bool arret_demande() const override { return arrete(m_conduite); }

  [[nodiscard]] bool ouvert() const { return m_ouvert; }
  [[nodiscard]] std::uint64_t recus() const { return m_recus; }
  // Vrai quand la tentative a repris un préfixe sans repartir de zéro en route.
  [[nodiscard]] bool sur_un_prefixe() const { return m_depart > 0 && !m_repart_de_zero; }
  [[nodiscard]] const std::optional<std::string>& echec() const { return m_echec; }
  [[nodiscard]] bool a_recommencer() const { return m_recommencer; }
  [[nodiscard]] bool fichier_perdu() const { return m_fichier_perdu; }
  std::string ecriture(const std::string& cause) const {
    return "écriture de " + plateforme::texte_du_chemin(m_destination) + " : " + cause;
  }

 private:
  std::unexpected<std::string> recommencer() {
    m_recommencer = true;
    return std::unexpected(std::string("reprise refusée par le serveur"));
  }

  // `perdu` : ce qui est écrit ne vaut plus rien (écriture ratée), il sera effacé.
  std::unexpected<std::string> echouer(std::string message, bool perdu = false) {
    m_echec = message;
    m_fichier_perdu = perdu;
    return std::unexpected(std::move(message));
  }

  const FichierDuManifeste& m_fichier;
  const std::filesystem::path& m_destination;
  plateforme::FichierEnEcriture& m_sortie;
  std::optional<EmpreinteEnParallele>& m_empreinte;
  std::uint64_t m_depart;
  std::uint64_t m_recus;
  CompteursDeTelechargement& m_compteurs;
  const SignalerProgression& m_signaler;
  const ConduiteDuTransfert& m_conduite;
  bool m_ouvert = false;
  bool m_repart_de_zero = false;
  bool m_recommencer = false;
  bool m_fichier_perdu = false;
  std::optional<std::string> m_echec;
};

// Le fichier de travail prêt à recevoir la suite : repris avec son préfixe haché, ou créé vide.
struct Travail {
  explicit Travail(plateforme::FichierEnEcriture fichier) : sortie(std::move(fichier)) {}
  plateforme::FichierEnEcriture sortie;
  std::optional<EmpreinteEnParallele> empreinte;
  std::uint64_t depart = 0;
};

// Reprend le préfixe gardé d'une course précédente : seulement un fichier ordinaire, à un seul
// nom, à l'utilisateur, pas plus long que le fichier attendu, lu sans jamais suivre de lien. Son
// contenu va dans l'empreinte qui continuera avec la suite : il n'est lu qu'une fois.
std::unique_ptr<Travail> reprendre_le_prefixe(const std::filesystem::path& travail,
                                              const FichierDuManifeste& fichier,
                                              std::vector<char>& tampon) {
  auto etat = plateforme::etat_sans_suivre(travail);
  if (!etat || etat->genre != plateforme::GenreDEntree::fichier || etat->taille == 0 ||
      etat->taille > fichier.taille) {
    return nullptr;
  }
  auto sortie = plateforme::FichierEnEcriture::reprendre(travail, fichier.taille);
  if (!sortie)
    return nullptr;
  auto repris = std::make_unique<Travail>(std::move(*sortie));
  repris->empreinte.emplace(fichier.taille > taille_du_bloc_de_transfert);
  for (;;) {
    auto lus = repris->sortie.lire(tampon);
    if (!lus)
      return nullptr;
    if (*lus == 0)
      break;
    repris->depart += *lus;
    // Grandi depuis le regard ci-dessus : rien n'en est gardé.
    if (repris->depart > fichier.taille)
      return nullptr;
    repris->empreinte->ajouter(std::span<const char>(tampon.data(), *lus));
  }
  return repris;
}

}  // namespace

std::expected<void, std::string> telecharger_vers(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& destination, const std::filesystem::path& travail,
    plateforme::Droits droits, CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, const ConduiteDuTransfert& conduite) {
  if (arrete(conduite))
    return std::unexpected("téléchargement de " + fichier.chemin + " interrompu : arrêt demandé");
  // Les blocs de la version installée d'abord ; un repli télécharge le fichier entier sans que
  // la progression déjà signalée recule.
  std::uint64_t signale = 0;
  const bool assemble =
      conduite.ancien && fichier.blocs &&
      assembler_par_blocs(client, base, fichier, *conduite.ancien, travail, droits, compteurs,
                          signaler, signale, conduite.arret,
                          conduite.arret_de_la_course) == IssueDeLAssemblage::assemble;
  if (!assemble && arrete(conduite))
    return std::unexpected("téléchargement de " + fichier.chemin + " interrompu : arrêt demandé");
  const SignalerProgression sans_recul =
      signale == 0 || !signaler
          ? signaler
          : SignalerProgression(
                [&](std::string_view etape, std::uint64_t faits, std::uint64_t total) {
                  signaler(etape, std::max(faits, signale), total);
                });
  const std::string texte_de_la_destination = plateforme::texte_du_chemin(destination);
  auto ecriture = [&](const std::string& cause) {
    return std::unexpected("écriture de " + texte_de_la_destination + " : " + cause);
  };
  // Les échecs du ménage sont sans suite : le message dit déjà l'essentiel.
  auto effacer = [&] { (void)plateforme::supprimer_fichier(travail); };
  std::vector<char> tampon;
  // Une première tentative sur le préfixe gardé ; une seconde, de zéro, si l'hôte refuse la
  // reprise ou que l'empreinte finale la dément.
  for (int tentative = 0; !assemble; ++tentative) {
    std::unique_ptr<Travail> pret;
    if (tentative == 0) {
      tampon.resize(taille_du_bloc_de_transfert);
      pret = reprendre_le_prefixe(travail, fichier, tampon);
    }
    if (!pret) {
      // Un lien posé au nom de travail est retiré sans être suivi ; tout le reste (fichier
      // étranger, tube, dossier vide) l'est par la création.
      if (auto vu = plateforme::etat_sans_suivre(travail);
          vu && vu->genre == plateforme::GenreDEntree::lien) {
        if (auto retire = plateforme::supprimer_fichier(travail); !retire)
          return ecriture(retire.error().message);
      }
      auto cree = plateforme::FichierEnEcriture::creer(travail, droits);
      if (!cree)
        return ecriture(cree.error().message);
      pret = std::make_unique<Travail>(std::move(*cree));
      pret->empreinte.emplace(fichier.taille > taille_du_bloc_de_transfert);
    }
    // Toute la place d'un coup, avant le premier octet du corps : un disque plein se voit ici.
    if (auto reserve = pret->sortie.reserver(fichier.taille); !reserve) {
      pret.reset();
      effacer();
      (void)plateforme::supprimer_fichier(destination);
      return ecriture(reserve.error().message);
    }
    PuitsVerifie puits(fichier, destination, pret->sortie, pret->empreinte, pret->depart, compteurs,
                       sans_recul, conduite);
    std::string message;
    bool perdu = false;
    Suite suite = Suite::echoue;
    if (pret->depart == 0 || pret->depart < fichier.taille) {
      plateforme::RequeteHttp requete{.url = url_du_fichier(base, fichier.chemin),
                                      .delais = client.delais};
      if (pret->depart > 0)
        requete.entetes.emplace_back("Range", "bytes=" + std::to_string(pret->depart) + "-");
      auto envoye = client.http.envoyer(requete, puits);
      if (puits.a_recommencer()) {
        suite = Suite::recommencer;
      } else if (puits.echec()) {
        message = *puits.echec();
        perdu = puits.fichier_perdu();
      } else if (!envoye && arrete(conduite)) {
        message = "téléchargement de " + fichier.chemin + " interrompu : arrêt demandé";
      } else if (!envoye) {
        // Rien du corps reçu : la requête n'a pas abouti ; sinon le corps s'est interrompu.
        const char* genre = puits.ouvert() ? " interrompu : " : " impossible : ";
        message = "téléchargement de " + fichier.chemin + genre + envoye.error();
      } else {
        suite = Suite::reussi;
      }
    } else {
      // Le préfixe est déjà tout le fichier (une course tuée avant le renommage) : seule
      // l'empreinte reste à voir.
      suite = Suite::reussi;
    }
    if (suite == Suite::reussi && puits.recus() != fichier.taille) {
      suite = Suite::echoue;
      message = fichier.chemin + " : " + std::to_string(puits.recus()) + " octets reçus sur " +
                std::to_string(fichier.taille) + " annoncés";
    }
    if (suite == Suite::reussi) {
      const EmpreinteSha256 empreinte = pret->empreinte->terminer();
      if (empreinte != fichier.empreinte) {
        if (puits.sur_un_prefixe()) {
          suite = Suite::recommencer;
        } else {
          suite = Suite::echoue;
          perdu = true;
          message = fichier.chemin + " est arrivé corrompu (empreinte " +
                    encodage::hexadecimal(empreinte) + ", attendue " +
                    encodage::hexadecimal(fichier.empreinte) + ")";
        }
      }
    }
    if (suite == Suite::reussi) {
      if (auto ferme = pret->sortie.fermer(); !ferme) {
        suite = Suite::echoue;
        perdu = true;
        message = puits.ecriture(ferme.error().message);
      }
    }
    const bool sans_rien = puits.recus() == 0;
    pret.reset();
    if (suite == Suite::recommencer && tentative == 0)
      continue;
    if (suite == Suite::recommencer) {
      // Jamais après une tentative de zéro : celle-ci n'envoie pas de plage.
      message = "téléchargement de " + fichier.chemin + " impossible : reprise refusée";
      suite = Suite::echoue;
    }
    if (suite == Suite::echoue) {
      // Un transfert coupé garde ce qu'il a reçu pour la prochaine course, qui le reprendra ;
      // un fichier faux ou mal écrit, et un fichier resté vide, ne valent rien.
      if (perdu || sans_rien)
        effacer();
      (void)plateforme::supprimer_fichier(destination);
      return std::unexpected(std::move(message));
    }
    break;
  }
  // Mené d'avance : le fichier vérifié attend son tour sous son nom de travail.
  if (!conduite.poser)
    return {};
  // Le nom définitif n'apparaît qu'une fois le fichier complet et vérifié ; il remplace
  // (sans jamais écrire au travers) ce qui s'y trouvait, lien en dur compris.
  if (auto renomme = plateforme::renommer(travail, destination); !renomme) {
    effacer();
    (void)plateforme::supprimer_fichier(destination);
    return ecriture(renomme.error().message);
  }
  compteurs.faits += fichier.taille;
  return {};
}

namespace {

// Vrai pour un lien en dur, faux pour une copie.
std::expected<bool, std::string> reprendre(const std::filesystem::path& source,
                                           const std::filesystem::path& destination) {
  auto present = plateforme::etat_sans_suivre(destination);
  if (present && present->genre != plateforme::GenreDEntree::absente) {
    if (auto retire = plateforme::supprimer_fichier(destination); !retire) {
      return std::unexpected("retrait de " + plateforme::texte_du_chemin(destination) + " : " +
                             retire.error().message);
    }
  }
  if (plateforme::lier_en_dur(source, destination))
    return true;
  if (auto copie = plateforme::copier_en_gardant_la_date(source, destination); !copie) {
    return std::unexpected("copie de " + plateforme::texte_du_chemin(source) + " : " +
                           copie.error().message);
  }
  return false;
}

// Un fichier complet laissé par une exécution interrompue : un fichier ordinaire (pas un lien)
// de la bonne taille et de la bonne empreinte. Rend sa taille et sa date relevées avant la
// lecture.
std::optional<FichierVerifie> deja_en_place(const std::filesystem::path& destination,
                                            const FichierDuManifeste& fichier,
                                            const std::atomic<bool>* arret = nullptr) {
  auto etat = plateforme::etat_sans_suivre(destination);
  if (!etat || etat->genre != plateforme::GenreDEntree::fichier || etat->taille != fichier.taille) {
    return std::nullopt;
  }
  auto empreinte = empreinte_du_fichier(destination, arret);
  if (!empreinte || *empreinte != fichier.empreinte)
    return std::nullopt;
  return FichierVerifie{etat->taille, modifie_le(*etat)};
}

// Un fichier repris revu une fois posé, sur ce qui est posé (le lien partage le contenu de la
// source ; la copie a pu la lire pendant qu'elle changeait) : la taille et la date que l'état
// garantissait, sinon l'empreinte. Rien si le contenu n'est plus le bon.
std::optional<FichierVerifie> repris_intact(const std::filesystem::path& destination,
                                            const Reprendre& repris,
                                            const FichierDuManifeste& fichier, bool lie) {
  auto etat = plateforme::etat_sans_suivre(destination);
  if (!etat || etat->genre != plateforme::GenreDEntree::fichier || etat->taille != fichier.taille)
    return std::nullopt;
  // Une copie porte la date de la source lue avant ses octets : seule son empreinte en répond.
  if (lie && etat->taille == repris.taille && modifie_le(*etat) == repris.modifie_le)
    return FichierVerifie{etat->taille, modifie_le(*etat)};
  return deja_en_place(destination, fichier);
}

}  // namespace

std::vector<std::string> chemins_de_travail(const Manifeste& manifeste) {
  ArbreDesChemins chemins_en_minuscules;
  for (const auto& fichier : manifeste.fichiers)
    (void)chemins_en_minuscules.ajouter_fichier(texte::minuscules(fichier.chemin));
  std::vector<std::string> noms;
  noms.reserve(manifeste.fichiers.size());
  for (const auto& fichier : manifeste.fichiers) {
    // Un nom que le manifeste ne donne à aucun fichier ni à aucun dossier, même à la casse
    // près (les dossiers de Windows l'ignorent) : sinon un téléchargement écraserait un fichier
    // déjà posé, ou ne pourrait pas créer son fichier là où un dossier se trouve.
    std::string candidat = fichier.chemin + std::string(suffixe_de_travail);
    for (int n = 1;
         chemins_en_minuscules.genre(texte::minuscules(candidat)) != ArbreDesChemins::Genre::absent;
         ++n) {
      candidat = fichier.chemin + std::string(suffixe_de_travail) + "-" + std::to_string(n);
    }
    noms.push_back(std::move(candidat));
  }
  return noms;
}

std::expected<ClientDeTelechargement, std::string> creer_client_de_telechargement(
    const Configuration& configuration) {
  auto http = plateforme::ClientHttp::creer(configuration.reglages_http());
  if (!http)
    return std::unexpected(http.error());
  return ClientDeTelechargement{std::move(*http)};
}

std::string url_du_fichier(std::string_view base, std::string_view chemin) {
  static constexpr char chiffres[] = "0123456789ABCDEF";
  std::string url(base);
  if (url.empty() || url.back() != '/')
    url += '/';
  for (const char octet : chemin) {
    const auto c = static_cast<unsigned char>(octet);
    if (c == '/' || garde_tel_quel(c)) {
      url += octet;
    } else {
      url += '%';
      url += chiffres[c >> 4];
      url += chiffres[c & 0x0F];
    }
  }
  return url;
}

namespace {

// Un fichier à télécharger, mené d'avance par un fil de transfert, puis posé à son tour.
struct Tache {
  enum class Issue { a_faire, en_cours, verifie, deja_en_place, echoue };
  std::size_t rang = 0;  // dans le manifeste
  Issue issue = Issue::a_faire;
  std::string message;
  FichierVerifie en_place;
  // Les octets reçus signalés en dernier (préfixe repris compris) ; seul son fil l'écrit.
  std::uint64_t recus = 0;
  // La version installée, d'où reprendre des blocs.
  std::optional<std::filesystem::path> ancien;
};

// Les transferts menés d'avance d'une course : des fils (16 au plus) qui prennent les tâches
// dans l'ordre du manifeste, chacune vers son fichier de travail, vérifiée par le transfert
// lui-même. Leur nombre double tant que le débit total croît. Tout l'état partagé est sous
// `m_verrou` ; les octets en vol sont aussi comptés à part pour la progression.
class TransfertsDAvance {
 public:
  TransfertsDAvance(ClientDeTelechargement& client, const Manifeste& manifeste,
                    const std::filesystem::path& dossier_temporaire,
                    const std::vector<std::string>& travaux, std::vector<Tache> taches,
                    const std::atomic<bool>* arret)
      : m_client(client),
        m_manifeste(manifeste),
        m_dossier(dossier_temporaire),
        m_travaux(travaux),
        m_taches(std::move(taches)),
        m_arret_demande(arret),
        m_limite(m_taches.size()) {}

  // Arrête les transferts encore en vol (après leur bloc en cours) et attend leurs fils.
  ~TransfertsDAvance() {
    m_arret.store(true);
    {
      const std::scoped_lock verrou(m_verrou);
      m_limite = 0;
    }
    m_fils.clear();
  }
  TransfertsDAvance(const TransfertsDAvance&) = delete;
  TransfertsDAvance& operator=(const TransfertsDAvance&) = delete;

  void demarrer() {
    const std::scoped_lock verrou(m_verrou);
    m_debut_de_mesure = std::chrono::steady_clock::now();
    grandir(transferts_en_vol_au_depart);
  }

  // Attend au plus `delai` que la tâche `position` soit finie ; rend son issue.
  Tache::Issue attendre(std::size_t position, std::chrono::milliseconds delai) {
    std::unique_lock verrou(m_verrou);
    if (m_fils.empty() && m_prochaine == position && position <= m_limite && !m_arret.load()) {
      // Aucun fil n'a pu partir : la tâche se mène ici, à son tour.
      ++m_prochaine;
      m_taches[position].issue = Tache::Issue::en_cours;
      verrou.unlock();
      mener(m_taches[position]);
      verrou.lock();
    }
    m_fini.wait_for(verrou, delai, [&] { return fini(m_taches[position].issue); });
    mesurer();
    return m_taches[position].issue;
  }

  // La tâche, une fois finie : son fil ne la touche plus.
  Tache& tache(std::size_t position) {
    const std::scoped_lock verrou(m_verrou);
    return m_taches[position];
  }

  // Les octets reçus des tâches pas encore posées.
  [[nodiscard]] std::uint64_t en_vol() const { return m_en_vol.load(std::memory_order_relaxed); }
  // La tâche posée ne compte plus en vol : ses octets vont aux faits.
  void posee(std::size_t position) {
    const std::scoped_lock verrou(m_verrou);
    m_en_vol.fetch_sub(m_taches[position].recus, std::memory_order_relaxed);
    m_taches[position].recus = 0;
  }

  void arreter() { m_arret.store(true); }
  [[nodiscard]] const std::atomic<bool>* drapeau_d_arret() const { return &m_arret; }
  [[nodiscard]] std::size_t fils() const {
    const std::scoped_lock verrou(m_verrou);
    return m_fils.size();
  }

 private:
  static bool fini(Tache::Issue issue) {
    return issue == Tache::Issue::verifie || issue == Tache::Issue::deja_en_place ||
           issue == Tache::Issue::echoue;
  }

  // Verrou tenu : au plus `cible` fils, jamais plus que de tâches restantes.
  void grandir(std::size_t cible) {
    cible = std::min(cible, transferts_en_vol_max);
    while (m_fils.size() < cible && m_fils.size() < m_taches.size() - m_prochaine) {
      try {
        m_fils.push_back(
            plateforme::demarrer_un_fil<std::jthread>("brisel-transfert", [this] { tourner(); }));
      } catch (const std::system_error&) {
        // Le système refuse un fil de plus : ceux qui tournent suffiront.
        return;
      }
    }
  }

  // Verrou tenu : toutes les 100 ms, le débit de l'intervalle ; s'il a crû d'un cinquième sur
  // le meilleur vu, le nombre de transferts double.
  void mesurer() {
    const auto maintenant = std::chrono::steady_clock::now();
    const auto ecoule = maintenant - m_debut_de_mesure;
    if (ecoule < std::chrono::milliseconds(100))
      return;
    const std::uint64_t recus = m_recus_en_tout.load(std::memory_order_relaxed);
    const double debit = static_cast<double>(recus - m_recus_mesures) /
                         std::chrono::duration<double>(ecoule).count();
    m_recus_mesures = recus;
    m_debut_de_mesure = maintenant;
    if (debit > m_meilleur_debit * 1.2 && m_fils.size() < transferts_en_vol_max) {
      m_meilleur_debit = debit;
      grandir(m_fils.size() * 2);
    } else {
      m_meilleur_debit = std::max(m_meilleur_debit, debit);
    }
  }

  void tourner() {
    for (;;) {
      std::size_t position = 0;
      {
        const std::scoped_lock verrou(m_verrou);
        if (m_arret.load() || (m_arret_demande && m_arret_demande->load()) ||
            m_prochaine >= m_taches.size() || m_prochaine > m_limite) {
          return;
        }
        position = m_prochaine++;
        m_taches[position].issue = Tache::Issue::en_cours;
      }
      Tache& tache = m_taches[position];
      mener(tache);
      {
        const std::scoped_lock verrou(m_verrou);
        // Au-delà d'un échec, rien ne part plus : la course échouera au plus tard sur lui.
        if (tache.issue == Tache::Issue::echoue)
          m_limite = std::min(m_limite, position);
      }
      m_fini.notify_all();
    }
  }

  // Hors verrou : la tâche appartient à ce fil jusqu'à ce qu'il la rende finie.
  void mener(Tache& tache) {
    const FichierDuManifeste& fichier = m_manifeste.fichiers[tache.rang];
    const std::filesystem::path destination = joindre_chemin_relatif(m_dossier, fichier.chemin);
    const std::filesystem::path travail = joindre_chemin_relatif(m_dossier, m_travaux[tache.rang]);
    Tache::Issue issue = Tache::Issue::echoue;
    std::string message;
    FichierVerifie en_place;
    if (destination.has_parent_path()) {
      if (auto cree = plateforme::creer_dossiers(destination.parent_path()); !cree) {
        message = "création de " + plateforme::texte_du_chemin(destination.parent_path()) + " : " +
                  cree.error().message;
        rendre(tache, issue, std::move(message), en_place);
        return;
      }
    }
    // Une relecture arrêtée par la pause n'a rien jugé : le transfert ci-dessous s'arrête
    // d'emblée, sans toucher au fichier peut-être complet.
    if (auto deja = deja_en_place(destination, fichier, m_arret_demande)) {
      rendre(tache, Tache::Issue::deja_en_place, {}, *deja);
      return;
    }
    CompteursDeTelechargement locaux{.faits = 0, .total = fichier.taille};
    const SignalerProgression suivre = [&](std::string_view, std::uint64_t faits, std::uint64_t) {
      // Une reprise refusée repart de zéro : les octets en vol peuvent baisser, la progression
      // montrée, elle, ne recule pas.
      m_en_vol.fetch_add(faits - tache.recus, std::memory_order_relaxed);
      if (faits > tache.recus)
        m_recus_en_tout.fetch_add(faits - tache.recus, std::memory_order_relaxed);
      tache.recus = faits;
    };
    auto telecharge =
        telecharger_vers(m_client, m_manifeste.base, fichier, destination, travail,
                         fichier.chemin == m_manifeste.executable ? plateforme::Droits::executable
                                                                  : plateforme::Droits::ordinaires,
                         locaux, suivre,
                         {.poser = false,
                          .arret = m_arret_demande,
                          .arret_de_la_course = &m_arret,
                          .ancien = tache.ancien});
    if (telecharge)
      issue = Tache::Issue::verifie;
    else
      message = std::move(telecharge.error());
    rendre(tache, issue, std::move(message), en_place);
  }

  void rendre(Tache& tache, Tache::Issue issue, std::string message, FichierVerifie en_place) {
    const std::scoped_lock verrou(m_verrou);
    tache.issue = issue;
    tache.message = std::move(message);
    tache.en_place = en_place;
  }

  ClientDeTelechargement& m_client;
  const Manifeste& m_manifeste;
  const std::filesystem::path& m_dossier;
  const std::vector<std::string>& m_travaux;
  std::vector<Tache> m_taches;
  const std::atomic<bool>* m_arret_demande;
  std::atomic<bool> m_arret{false};
  std::atomic<std::uint64_t> m_en_vol{0};
  std::atomic<std::uint64_t> m_recus_en_tout{0};
  mutable std::mutex m_verrou;
  std::condition_variable m_fini;
  std::size_t m_prochaine = 0;
  std::size_t m_limite;  // aucune tâche au-delà ne part
  std::chrono::steady_clock::time_point m_debut_de_mesure;
  std::uint64_t m_recus_mesures = 0;
  double m_meilleur_debit = 0;
  // Déclarés en dernier : détruits (joints) les premiers, avant l'état qu'ils lisent.
  std::vector<std::jthread> m_fils;
};

// Renomme le fichier de travail vérifié à son nom définitif, qu'il remplace (sans jamais
// écrire au travers, lien en dur compris).
std::expected<void, std::string> placer(const std::filesystem::path& travail,
                                        const std::filesystem::path& destination) {
  if (auto renomme = plateforme::renommer(travail, destination); !renomme) {
    (void)plateforme::supprimer_fichier(travail);
    (void)plateforme::supprimer_fichier(destination);
    return std::unexpected("écriture de " + plateforme::texte_du_chemin(destination) + " : " +
                           renomme.error().message);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> poser_les_fichiers(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& dossier_temporaire, ClientDeTelechargement& client,
    CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
    std::vector<FichierVerifie>* verifies, const std::atomic<bool>* arret) {
  // Ce qui est montré : les octets posés et ceux en vol, sans jamais reculer, et le total
  // seulement une fois tout posé.
  std::uint64_t montre = 0;
  std::optional<std::uint64_t> total_montre;
  std::uint64_t en_vol_hors_avance = 0;
  TransfertsDAvance* avance_en_cours = nullptr;
  auto montrer = [&](bool tout_pose) {
    std::uint64_t faits = compteurs.faits + en_vol_hors_avance +
                          (avance_en_cours != nullptr ? avance_en_cours->en_vol() : 0);
    faits = std::min(faits, compteurs.total);
    if (!tout_pose && faits == compteurs.total && faits > 0)
      --faits;
    faits = std::max(montre, faits);
    // Rien de neuf, rien de signalé.
    if (total_montre && *total_montre == compteurs.total && faits == montre)
      return;
    montre = faits;
    total_montre = compteurs.total;
    if (signaler)
      signaler("telechargement", montre, compteurs.total);
  };
  montrer(false);
  if (plan.actions.size() != manifeste.fichiers.size()) {
    return std::unexpected("le plan ne correspond pas au manifeste");
  }
  const std::vector<std::string> travaux = chemins_de_travail(manifeste);
  const auto interrompue = [&] { return arret != nullptr && arret->load(); };
  const std::string message_d_arret = "mise à jour interrompue";
  if (interrompue())
    return std::unexpected(message_d_arret);

  // Les fichiers à télécharger d'après le plan partent d'avance ; un fichier repris qui a
  // changé depuis le plan ne se découvre qu'à son tour, et se télécharge alors.
  std::vector<Tache> taches;
  std::vector<std::size_t> position_de(manifeste.fichiers.size(), SIZE_MAX);
  for (std::size_t i = 0; i < manifeste.fichiers.size(); ++i) {
    if (std::holds_alternative<Reprendre>(plan.actions[i]))
      continue;
    position_de[i] = taches.size();
    const auto* a_telecharger = std::get_if<Telecharger>(&plan.actions[i]);
    taches.push_back(
        Tache{.rang = i, .ancien = a_telecharger ? a_telecharger->ancien : std::nullopt});
  }
  TransfertsDAvance avance(client, manifeste, dossier_temporaire, travaux, std::move(taches),
                           arret);
  avance_en_cours = &avance;
  avance.demarrer();

  if (verifies)
    verifies->assign(manifeste.fichiers.size(), FichierVerifie{});
  for (std::size_t i = 0; i < manifeste.fichiers.size(); ++i) {
    if (interrompue())
      return std::unexpected(message_d_arret);
    const FichierDuManifeste& fichier = manifeste.fichiers[i];
    auto retenir = [&](const FichierVerifie& verifie) {
      if (verifies)
        (*verifies)[i] = verifie;
    };
    const std::filesystem::path destination =
        joindre_chemin_relatif(dossier_temporaire, fichier.chemin);
    const std::filesystem::path travail = joindre_chemin_relatif(dossier_temporaire, travaux[i]);
    // Un fichier qui n'est pas téléchargé laisse son préfixe gardé : retiré, pour que rien
    // d'autre que la version ne soit scellé avec elle.
    auto sans_travail = [&]() -> std::expected<void, std::string> {
      auto vu = plateforme::etat_sans_suivre(travail);
      if (!vu || vu->genre == plateforme::GenreDEntree::absente)
        return {};
      if (auto retire = plateforme::supprimer_fichier(travail); !retire) {
        return std::unexpected("retrait de " + plateforme::texte_du_chemin(travail) + " : " +
                               retire.error().message);
      }
      return {};
    };
    auto pose_verifiee = [&]() -> std::expected<void, std::string> {
      // Le fichier de travail vérifié au fil de l'eau vient d'être renommé à ce nom.
      auto pose = plateforme::etat_sans_suivre(destination);
      if (!pose || pose->genre != plateforme::GenreDEntree::fichier)
        return std::unexpected(fichier.chemin + " : fichier absent après son téléchargement");
      retenir(FichierVerifie{pose->taille, modifie_le(*pose)});
      compteurs.faits += fichier.taille;
      return {};
    };

    if (position_de[i] != SIZE_MAX) {
      const std::size_t position = position_de[i];
      Tache::Issue issue = Tache::Issue::a_faire;
      for (;;) {
        issue = avance.attendre(position, std::chrono::milliseconds(50));
        if (issue != Tache::Issue::a_faire && issue != Tache::Issue::en_cours)
          break;
        if (interrompue())
          return std::unexpected(message_d_arret);
        montrer(false);
      }
      Tache& tache = avance.tache(position);
      if (issue == Tache::Issue::echoue) {
        avance.arreter();
        return std::unexpected(std::move(tache.message));
      }
      if (issue == Tache::Issue::deja_en_place) {
        if (auto retire = sans_travail(); !retire)
          return retire;
        retenir(tache.en_place);
        compteurs.faits += fichier.taille;
      } else {
        if (interrompue())
          return std::unexpected(message_d_arret);
        if (auto place = placer(travail, destination); !place)
          return place;
        avance.posee(position);
        if (auto vu = pose_verifiee(); !vu)
          return vu;
      }
      montrer(false);
      continue;
    }

    if (destination.has_parent_path()) {
      if (auto cree = plateforme::creer_dossiers(destination.parent_path()); !cree) {
        return std::unexpected("création de " +
                               plateforme::texte_du_chemin(destination.parent_path()) + " : " +
                               cree.error().message);
      }
    }
    const auto& repris = std::get<Reprendre>(plan.actions[i]);
    auto lie = reprendre(repris.source, destination);
    if (!lie)
      return std::unexpected(std::move(lie.error()));
    if (auto intact = repris_intact(destination, repris, fichier, *lie)) {
      if (auto retire = sans_travail(); !retire)
        return retire;
      retenir(*intact);
      continue;
    }
    // La source a changé depuis le plan : ce qui a été posé ne vaut rien, le fichier est
    // téléchargé. Le lien est retiré d'abord, pour ne jamais écrire dans la source.
    if (auto retire = plateforme::supprimer_fichier(destination); !retire) {
      return std::unexpected("retrait de " + plateforme::texte_du_chemin(destination) + " : " +
                             retire.error().message);
    }
    // Ces octets n'étaient pas comptés à télécharger : le total grandit d'autant.
    compteurs.total += fichier.taille;
    CompteursDeTelechargement locaux{.faits = 0, .total = fichier.taille};
    const SignalerProgression suivre = [&](std::string_view, std::uint64_t faits, std::uint64_t) {
      en_vol_hors_avance = faits;
      montrer(false);
    };
    auto telecharge = telecharger_vers(
        client, manifeste.base, fichier, destination, travail,
        fichier.chemin == manifeste.executable ? plateforme::Droits::executable
                                               : plateforme::Droits::ordinaires,
        locaux, suivre, {.poser = true, .arret = arret, .arret_de_la_course = nullptr});
    en_vol_hors_avance = 0;
    if (!telecharge)
      return telecharge;
    if (auto vu = pose_verifiee(); !vu)
      return vu;
    montrer(false);
  }
  montrer(true);
  return {};
}

}  // namespace brisel
