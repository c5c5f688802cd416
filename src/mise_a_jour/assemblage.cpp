#include "mise_a_jour/assemblage.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mise_a_jour/blocs.hpp"
#include "plateforme/empreinte.hpp"
#include "plateforme/entrees.hpp"
#include "plateforme/fils.hpp"
#include "plateforme/journal.hpp"
#include "plateforme/lecture.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {
namespace {

constexpr std::uint64_t aucune = aucune_position;

// Ce qu'une tranche coupe au-delà de sa fin pour retrouver la découpe du fichier entier : une
// découpe partie d'ailleurs la rejoint à sa première coupure commune, en quelques blocs
// d'ordinaire (une longue suite d'octets égaux peut la retarder : des blocs en moins, rien de
// faux).
constexpr std::uint64_t marge_des_tranches = std::uint64_t{4} << 20;
// Au plus autant de fils de découpe ; chacun tient un fichier ouvert et un tampon.
constexpr std::size_t fils_de_decoupe_max = 8;
// Les plages manquantes se demandent par morceaux d'au plus 1 Mio, quatre à la fois, et au plus
// quatre morceaux reçus d'avance : 4 Mio en mémoire au plus, quelle que soit la taille.
constexpr std::uint64_t taille_d_un_morceau = std::uint64_t{1} << 20;
constexpr std::size_t fils_de_plages_max = 4;
constexpr std::size_t morceaux_d_avance = 4;

// Pourquoi l'assemblage rend la main : une ligne du journal, jamais un message pour la page.
using Raison = std::string;

// La liste de blocs nommée par l'entrée : lue dans sa taille exacte, vérifiée par son
// empreinte, puis par son contenu, et qui doit décrire le fichier même de l'entrée.
std::expected<ListeDeBlocs, Raison> lire_la_liste(ClientDeTelechargement& client,
                                                  std::string_view base,
                                                  const FichierDuManifeste& fichier) {
  const ListeDeBlocsNommee& nommee = *fichier.blocs;
  const plateforme::RequeteHttp requete{.url = url_du_fichier(base, nommee.chemin),
                                        .delais = client.delais};
  auto reponse = client.http.envoyer_et_lire(requete, nommee.taille);
  if (!reponse)
    return std::unexpected("liste " + nommee.chemin + " : " + reponse.error().message);
  if (reponse->statut != 200)
    return std::unexpected("liste " + nommee.chemin + " : le serveur répond " +
                           std::to_string(reponse->statut));
  if (reponse->corps.size() != nommee.taille)
    return std::unexpected("liste " + nommee.chemin + " : " +
                           std::to_string(reponse->corps.size()) + " octets au lieu de " +
                           std::to_string(nommee.taille));
  plateforme::CalculSha256 calcul;
  calcul.ajouter(std::span<const char>(reponse->corps.data(), reponse->corps.size()));
  if (calcul.terminer() != nommee.empreinte)
    return std::unexpected("liste " + nommee.chemin + " : empreinte fausse");
  auto liste = lire_la_liste_de_blocs(reponse->corps);
  if (!liste)
    return std::unexpected(liste.error());
  if (liste->taille != fichier.taille || liste->empreinte != fichier.empreinte)
    return std::unexpected("liste " + nommee.chemin + " : elle décrit un autre fichier");
  return std::move(*liste);
}

// Un bloc coupé dans le fichier installé que la liste cherche : son rang dans `ordre` (le
// premier de ceux qui lui sont égaux) et sa position.
struct Trouve {
  std::uint32_t rang = 0;
  std::uint64_t position = 0;
};

// Coupe la tranche [debut, fin) du fichier installé, et au-delà jusqu'à `marge` octets de plus
// (ou la fin du fichier) : la découpe d'une tranche qui ne part pas du début du fichier ne
// retrouve celle du fichier entier qu'après une première coupure commune, que la tranche
// précédente couvre par sa marge. Chaque bloc coupé est un vrai contenu du fichier à sa
// position : un bloc de trop ne fausse rien. Rend les blocs trouvés que la liste cherche.
std::expected<std::vector<Trouve>, Raison> couper_une_tranche(
    const std::filesystem::path& ancien, std::uint64_t taille, std::uint64_t debut,
    std::uint64_t fin, const std::vector<Bloc>& blocs, const std::vector<std::uint32_t>& ordre) {
  // Chaque tranche a son propre fichier ouvert, et la même taille que celui de l'assemblage.
  auto fichier = plateforme::FichierEnLecture::ouvrir_sans_suivre(ancien);
  if (!fichier)
    return std::unexpected("fichier installé : " + fichier.error().message);
  if (fichier->taille() != taille)
    return std::unexpected(std::string("le fichier installé a changé pendant l'assemblage"));
  const auto avant = [](const Bloc& a, const Bloc& b) {
    return a.empreinte != b.empreinte ? a.empreinte < b.empreinte : a.longueur < b.longueur;
  };
  std::vector<Trouve> trouves;
  std::uint64_t position = debut;  // début du prochain bloc coupé
  const auto ranger = [&](const std::vector<Bloc>& coupes) {
    for (const Bloc& coupe : coupes) {
      const auto premier = std::ranges::lower_bound(
          ordre, coupe, avant, [&](std::uint32_t i) -> const Bloc& { return blocs[i]; });
      if (premier != ordre.end() && blocs[*premier] == coupe)
        trouves.push_back({static_cast<std::uint32_t>(premier - ordre.begin()), position});
      position += coupe.longueur;
    }
  };
  DecoupeurDeBlocs decoupeur;
  std::vector<char> tampon(taille_du_bloc_de_transfert);
  const std::uint64_t limite = std::min(taille, fin + marge_des_tranches);
  for (std::uint64_t lu = debut; lu < limite;) {
    const auto tranche =
        static_cast<std::size_t>(std::min<std::uint64_t>(limite - lu, tampon.size()));
    auto n = fichier->lire_a(lu, std::span<char>(tampon.data(), tranche));
    if (!n)
      return std::unexpected("lecture du fichier installé : " + n.error().message);
    if (*n != tranche)
      return std::unexpected(std::string("le fichier installé a changé pendant l'assemblage"));
    lu += *n;
    decoupeur.ajouter(std::span<const char>(tampon.data(), *n));
    ranger(decoupeur.blocs_finis());
  }
  // Le dernier bloc n'est entier qu'à la fin du fichier.
  if (limite == taille)
    ranger(decoupeur.terminer());
  return trouves;
}

}  // namespace

// Pour chaque bloc de la liste, la position dans le fichier installé d'un bloc de même
// empreinte et de même longueur, ou `aucune`. Le fichier installé est coupé comme l'éditeur
// coupe, par tranches sur plusieurs fils (la découpe coûte plus que l'empreinte seule) ; seuls
// les blocs que la liste cherche sont retenus.
std::expected<BlocsRetrouves, std::string> retrouver_les_blocs(const std::filesystem::path& ancien,
                                                               std::uint64_t taille,
                                                               const std::vector<Bloc>& blocs,
                                                               std::size_t tranches) {
  std::vector<std::uint32_t> ordre(blocs.size());
  for (std::uint32_t i = 0; i < ordre.size(); ++i)
    ordre[i] = i;
  const auto avant = [&](std::uint32_t a, std::uint32_t b) {
    const Bloc& x = blocs[a];
    const Bloc& y = blocs[b];
    return x.empreinte != y.empreinte ? x.empreinte < y.empreinte : x.longueur < y.longueur;
  };
  std::ranges::sort(ordre, avant);

  if (tranches == 0) {
    const std::size_t coeurs = std::max(1u, std::thread::hardware_concurrency());
    // Des tranches d'au moins 16 Mio : en deçà, la marge coûterait plus que le partage
    // n'apporte.
    tranches = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        taille / (std::uint64_t{16} << 20), 1, std::min(coeurs, fils_de_decoupe_max)));
  }
  tranches = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(tranches, 1, std::max<std::uint64_t>(taille, 1)));
  const std::uint64_t pas = (taille + tranches - 1) / tranches;
  std::vector<std::expected<std::vector<Trouve>, Raison>> resultats(tranches);
  {
    std::vector<std::jthread> fils;
    for (std::size_t k = 1; k < tranches; ++k) {
      const auto corps = [&, k] {
        resultats[k] = couper_une_tranche(ancien, taille, k * pas, std::min(taille, (k + 1) * pas),
                                          blocs, ordre);
      };
      try {
        fils.push_back(plateforme::demarrer_un_fil<std::jthread>("brisel-blocs", corps));
      } catch (const std::system_error&) {
        corps();  // sans fil de plus, la tranche se coupe ici
      }
    }
    resultats[0] = couper_une_tranche(ancien, taille, 0, std::min(taille, pas), blocs, ordre);
  }
  BlocsRetrouves retrouves{std::vector<std::uint64_t>(blocs.size(), aucune), 0};
  std::vector<std::uint64_t>& sources = retrouves.sources;
  for (auto& resultat : resultats) {
    if (!resultat)
      return std::unexpected(std::move(resultat.error()));
    for (const Trouve& trouve : *resultat) {
      // Tous les blocs égaux de la liste prennent ensemble la première position trouvée : une
      // liste qui répète un bloc un million de fois ne se parcourt qu'une fois.
      if (sources[ordre[trouve.rang]] != aucune)
        continue;
      for (std::size_t r = trouve.rang;
           r < ordre.size() && blocs[ordre[r]] == blocs[ordre[trouve.rang]]; ++r) {
        if (sources[ordre[r]] == aucune) {
          sources[ordre[r]] = trouve.position;
          retrouves.octets += blocs[ordre[r]].longueur;
        }
      }
    }
  }
  return retrouves;
}

namespace {

// Le fichier de travail rempli dans l'ordre : chaque octet haché (sur un autre fil) puis écrit,
// et la progression signalée.
class Ecrivain {
 public:
  Ecrivain(plateforme::FichierEnEcriture sortie, const FichierDuManifeste& fichier,
           const CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
           std::uint64_t& signale)
      : m_sortie(std::move(sortie)),
        m_empreinte(fichier.taille > taille_du_bloc_de_transfert),
        m_compteurs(compteurs),
        m_signaler(signaler),
        m_signale(signale) {}

  std::expected<void, Raison> ecrire(std::span<const char> octets) {
    m_empreinte.ajouter(octets);
    if (auto ecrit = m_sortie.ecrire(octets); !ecrit)
      return std::unexpected("écriture du fichier de travail : " + ecrit.error().message);
    m_ecrits += octets.size();
    const std::uint64_t faits = m_compteurs.faits + m_ecrits;
    if (faits > m_signale) {
      m_signale = faits;
      if (m_signaler)
        m_signaler("telechargement", faits, m_compteurs.total);
    }
    return {};
  }

  [[nodiscard]] std::uint64_t ecrits() const { return m_ecrits; }

  std::expected<void, Raison> terminer(const EmpreinteSha256& attendue) {
    if (m_empreinte.terminer() != attendue)
      return std::unexpected(std::string("empreinte du fichier assemblé fausse"));
    if (auto ferme = m_sortie.fermer(); !ferme)
      return std::unexpected("fermeture du fichier de travail : " + ferme.error().message);
    return {};
  }

 private:
  plateforme::FichierEnEcriture m_sortie;
  EmpreinteEnParallele m_empreinte;
  const CompteursDeTelechargement& m_compteurs;
  const SignalerProgression& m_signaler;
  std::uint64_t& m_signale;
  std::uint64_t m_ecrits = 0;
};

// Reçoit un morceau demandé : une réponse 206 dont le Content-Range est exactement la plage
// demandée du fichier annoncé, et pas un octet de plus, gardée en mémoire (un morceau est
// petit). Un hôte qui renvoie tout (200) ou une autre plage arrête le transfert avant le
// premier octet ; un arrêt demandé l'arrête au bloc suivant.
// La pause du joueur et l'échec d'un fichier d'avant : l'un ou l'autre arrête l'assemblage.
struct Arrets {
  const std::atomic<bool>* pause = nullptr;
  const std::atomic<bool>* course = nullptr;
  [[nodiscard]] bool demande() const {
    return (pause != nullptr && pause->load()) || (course != nullptr && course->load());
  }
};

class PuitsDeMorceau final : public plateforme::PuitsHttp {
 public:
  PuitsDeMorceau(plateforme::PlageHttp attendue, const std::atomic<bool>& arret, Arrets arrets)
      : m_attendue(attendue), m_arret(arret), m_arrets(arrets) {}

  std::expected<void, std::string> ouvrir(long statut, std::optional<std::uint64_t>) override {
    return ouvrir_tete({.statut = statut});
  }
  std::expected<void, std::string> ouvrir_tete(const plateforme::TeteHttp& tete) override {
    if (tete.statut != 206)
      return echouer("le serveur répond " + std::to_string(tete.statut) + " à une plage");
    if (!tete.plage || *tete.plage != m_attendue)
      return echouer("le serveur rend une autre plage que celle demandée");
    m_octets.reserve(static_cast<std::size_t>(longueur()));
    return {};
  }
  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    if (m_arret.load())
      return echouer("arrêté");
    if (bloc.size() > longueur() - m_octets.size())
      return echouer("le serveur envoie plus que la plage demandée");
    m_octets.append(bloc.data(), bloc.size());
    return {};
  }
  // Vu pendant les attentes du client : un serveur muet ne retient pas l'arrêt.
  [[nodiscard]] bool arret_demande() const override { return m_arret.load() || m_arrets.demande(); }

  [[nodiscard]] std::uint64_t longueur() const { return m_attendue.fin + 1 - m_attendue.debut; }
  [[nodiscard]] const std::optional<std::string>& echec() const { return m_echec; }
  [[nodiscard]] std::string rendre() { return std::move(m_octets); }

 private:
  std::unexpected<std::string> echouer(std::string raison) {
    m_echec = raison;
    return std::unexpected(std::move(raison));
  }

  plateforme::PlageHttp m_attendue;
  const std::atomic<bool>& m_arret;
  Arrets m_arrets;
  std::string m_octets;
  std::optional<std::string> m_echec;
};

// Un morceau du fichier publié, par une requête d'une seule plage.
std::expected<std::string, Raison> demander_un_morceau(plateforme::ClientHttp& client,
                                                       const plateforme::RequeteHttp& modele,
                                                       plateforme::PlageHttp plage,
                                                       const std::atomic<bool>& arret,
                                                       Arrets arrets) {
  plateforme::RequeteHttp requete = modele;
  requete.entetes.emplace_back(
      "Range", "bytes=" + std::to_string(plage.debut) + "-" + std::to_string(plage.fin));
  PuitsDeMorceau puits(plage, arret, arrets);
  auto envoye = client.envoyer(requete, puits);
  const std::string ou = "plage " + std::to_string(plage.debut) + "-" + std::to_string(plage.fin);
  if (puits.echec())
    return std::unexpected(ou + " : " + *puits.echec());
  if (!envoye)
    return std::unexpected(ou + " : " + envoye.error());
  std::string octets = puits.rendre();
  if (octets.size() != puits.longueur())
    return std::unexpected(ou + " : " + std::to_string(octets.size()) + " octets reçus sur " +
                           std::to_string(puits.longueur()));
  return octets;
}

// Les morceaux manquants, demandés de front par quelques fils (chacun son client, jumeau de
// celui de la course : mêmes réglages, même plafond de débit) et rendus dans l'ordre au fil qui
// assemble. Au plus `morceaux_d_avance` morceaux sont demandés ou gardés au-delà du dernier
// pris : la mémoire reste bornée. Sans fil, chaque morceau se demande quand il est pris.
class MorceauxEnVol {
 public:
  // `arrets` arrêtent aussi les requêtes en vol, même sur un hôte muet.
  MorceauxEnVol(plateforme::ClientHttp& client, plateforme::RequeteHttp modele,
                std::vector<plateforme::PlageHttp> morceaux, Arrets arrets)
      : m_client(client),
        m_arrets(arrets),
        m_modele(std::move(modele)),
        m_morceaux(std::move(morceaux)),
        m_recus(m_morceaux.size()) {
    const std::size_t fils = std::min(fils_de_plages_max, m_morceaux.size());
    for (std::size_t k = 0; k < fils; ++k) {
      try {
        m_fils.push_back(
            plateforme::demarrer_un_fil<std::jthread>("brisel-plages", [this] { demander(); }));
      } catch (const std::system_error&) {
        break;  // moins de fils, ou aucun : le fil qui assemble demande lui-même
      }
    }
  }
  ~MorceauxEnVol() {
    {
      std::lock_guard verrou(m_verrou);
      m_arret.store(true);
    }
    m_change.notify_all();
    m_fils.clear();  // joints ici, avant que leurs données ne partent
  }
  MorceauxEnVol(const MorceauxEnVol&) = delete;
  MorceauxEnVol& operator=(const MorceauxEnVol&) = delete;

  // Le morceau suivant, dans l'ordre, dès qu'il est là.
  std::expected<std::string, Raison> prendre() {
    const std::size_t i = m_pris;
    if (m_fils.empty())
      return rendre(i, demander_un_morceau(m_client, m_modele, m_morceaux[i], m_arret, m_arrets));
    std::unique_lock verrou(m_verrou);
    m_change.wait(verrou, [&] { return m_recus[i].has_value() || m_sans_client; });
    if (!m_recus[i])
      return std::unexpected(*m_sans_client);
    auto recu = std::move(*m_recus[i]);
    m_recus[i].reset();
    verrou.unlock();
    return rendre(i, std::move(recu));
  }

 private:
  std::expected<std::string, Raison> rendre(std::size_t i,
                                            std::expected<std::string, Raison> recu) {
    {
      std::lock_guard verrou(m_verrou);
      m_pris = i + 1;
    }
    m_change.notify_all();
    return recu;
  }

  void demander() {
    auto client = m_client.jumeau();
    if (!client) {
      std::lock_guard verrou(m_verrou);
      m_sans_client = "client des plages : " + client.error();
      m_change.notify_all();
      return;
    }
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock verrou(m_verrou);
        m_change.wait(verrou, [&] {
          return m_arret.load() || m_suivant >= m_morceaux.size() ||
                 m_suivant < m_pris + morceaux_d_avance;
        });
        if (m_arret.load() || m_suivant >= m_morceaux.size())
          return;
        i = m_suivant++;
      }
      auto recu = demander_un_morceau(*client, m_modele, m_morceaux[i], m_arret, m_arrets);
      {
        std::lock_guard verrou(m_verrou);
        m_recus[i] = std::move(recu);
      }
      m_change.notify_all();
    }
  }

  plateforme::ClientHttp& m_client;  // celui de la course, pour ses jumeaux ou sans fil
  Arrets m_arrets;
  const plateforme::RequeteHttp m_modele;
  const std::vector<plateforme::PlageHttp> m_morceaux;
  std::mutex m_verrou;
  std::condition_variable m_change;
  std::vector<std::optional<std::expected<std::string, Raison>>> m_recus;
  std::size_t m_suivant = 0;  // le prochain morceau à demander
  std::size_t m_pris = 0;     // le prochain morceau à prendre
  std::optional<Raison> m_sans_client;
  std::atomic<bool> m_arret{false};
  std::vector<std::jthread> m_fils;  // en dernier : joints avant tout le reste
};

// Assemble le fichier entier dans le fichier de travail, ou dit pourquoi il ne l'a pas été.
std::expected<void, Raison> assembler(ClientDeTelechargement& client, std::string_view base,
                                      const FichierDuManifeste& fichier,
                                      const std::filesystem::path& ancien,
                                      const std::filesystem::path& travail,
                                      plateforme::Droits droits,
                                      const CompteursDeTelechargement& compteurs,
                                      const SignalerProgression& signaler, std::uint64_t& signale,
                                      bool& travail_touche, Arrets arrets) {
  // Le fichier installé d'abord : sans lui, même la liste n'est pas demandée.
  auto installe = plateforme::FichierEnLecture::ouvrir_sans_suivre(ancien);
  if (!installe)
    return std::unexpected("fichier installé : " + installe.error().message);
  if (installe->taille() == 0)
    return std::unexpected(std::string("fichier installé vide"));
  auto liste = lire_la_liste(client, base, fichier);
  if (!liste)
    return std::unexpected(std::move(liste.error()));
  const std::vector<Bloc>& blocs = liste->blocs;
  auto retrouves = retrouver_les_blocs(ancien, installe->taille(), blocs);
  if (!retrouves)
    return std::unexpected(std::move(retrouves.error()));
  const std::vector<std::uint64_t>& sources = retrouves->sources;
  if (retrouves->octets == 0)
    return std::unexpected(std::string("aucun bloc du fichier installé ne sert"));

  // Un lien posé au nom de travail est retiré sans être suivi ; la création remplace le reste.
  travail_touche = true;
  if (auto vu = plateforme::etat_sans_suivre(travail);
      vu && vu->genre == plateforme::GenreDEntree::lien) {
    if (auto retire = plateforme::supprimer_fichier(travail); !retire)
      return std::unexpected("retrait du fichier de travail : " + retire.error().message);
  }
  auto cree = plateforme::FichierEnEcriture::creer(travail, droits);
  if (!cree)
    return std::unexpected("création du fichier de travail : " + cree.error().message);
  if (auto reserve = cree->reserver(fichier.taille); !reserve)
    return std::unexpected("réservation du fichier de travail : " + reserve.error().message);
  Ecrivain ecrivain(std::move(*cree), fichier, compteurs, signaler, signale);
  std::vector<char> tampon(taille_du_bloc_de_transfert);

  // Les blocs dans l'ordre du nouveau fichier, par suites : des blocs retrouvés qui se suivent
  // aussi dans le fichier installé se copient d'un trait, des blocs manquants voisins se
  // demandent en une seule plage, coupée en morceaux demandés de front.
  struct Suite {
    bool copie = false;
    std::uint64_t depart = 0;  // dans le fichier installé pour une copie, le nouveau sinon
    std::uint64_t longueur = 0;
  };
  std::vector<Suite> suites;
  std::vector<plateforme::PlageHttp> morceaux;
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < blocs.size();) {
    const bool copie = sources[i] != aucune;
    Suite suite{copie, copie ? sources[i] : position, 0};
    std::size_t j = i;
    for (; j < blocs.size(); ++j) {
      const bool suit = copie ? sources[j] == suite.depart + suite.longueur : sources[j] == aucune;
      if (!suit)
        break;
      suite.longueur += blocs[j].longueur;
    }
    if (!copie) {
      for (std::uint64_t fait = 0; fait < suite.longueur;) {
        const std::uint64_t n = std::min(suite.longueur - fait, taille_d_un_morceau);
        morceaux.push_back({position + fait, position + fait + n - 1, fichier.taille});
        fait += n;
      }
    }
    suites.push_back(suite);
    position += suite.longueur;
    i = j;
  }
  MorceauxEnVol en_vol(client.http,
                       {.url = url_du_fichier(base, fichier.chemin), .delais = client.delais},
                       std::move(morceaux), arrets);
  for (const Suite& suite : suites) {
    for (std::uint64_t fait = 0; fait < suite.longueur;) {
      // La pause du joueur : ce qui est assemblé ne se reprend pas, la course suivante refait.
      if (arrets.demande())
        return std::unexpected(std::string("arrêt demandé"));
      if (!suite.copie) {
        auto morceau = en_vol.prendre();
        if (!morceau)
          return std::unexpected("plage de " + fichier.chemin + " : " + morceau.error());
        if (auto ecrit = ecrivain.ecrire(std::span<const char>(morceau->data(), morceau->size()));
            !ecrit)
          return ecrit;
        fait += morceau->size();
        continue;
      }
      const auto tranche =
          static_cast<std::size_t>(std::min<std::uint64_t>(suite.longueur - fait, tampon.size()));
      auto n = installe->lire_a(suite.depart + fait, std::span<char>(tampon.data(), tranche));
      if (!n)
        return std::unexpected("lecture du fichier installé : " + n.error().message);
      // Raccourci depuis sa découpe : ses blocs ne sont plus là.
      if (*n != tranche)
        return std::unexpected(std::string("le fichier installé a changé pendant l'assemblage"));
      if (auto ecrit = ecrivain.ecrire(std::span<const char>(tampon.data(), *n)); !ecrit)
        return ecrit;
      fait += *n;
    }
  }
  return ecrivain.terminer(fichier.empreinte);
}

}  // namespace

IssueDeLAssemblage assembler_par_blocs(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& ancien, const std::filesystem::path& travail,
    plateforme::Droits droits, const CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, std::uint64_t& signale, const std::atomic<bool>* arret,
    const std::atomic<bool>* arret_de_la_course) {
  if (!fichier.blocs)
    return IssueDeLAssemblage::repli;
  bool travail_touche = false;
  auto assemble = assembler(client, base, fichier, ancien, travail, droits, compteurs, signaler,
                            signale, travail_touche, Arrets{arret, arret_de_la_course});
  if (assemble)
    return IssueDeLAssemblage::assemble;
  // Ce qu'il a écrit n'est sûr de rien : le téléchargement entier ne doit pas le reprendre.
  if (travail_touche)
    (void)plateforme::supprimer_fichier(travail);
  plateforme::journal("mise à jour : blocs de " + fichier.chemin +
                      " non repris, fichier téléchargé en entier : " + assemble.error());
  return IssueDeLAssemblage::repli;
}

}  // namespace brisel
