#include "mise_a_jour/assemblage.hpp"

#include <algorithm>
#include <expected>
#include <limits>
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
      // Tous les blocs égaux de la liste prennent la première position trouvée.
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

// Reçoit une plage demandée : une réponse 206 dont le Content-Range est exactement la plage
// demandée du fichier annoncé, et pas un octet de plus. Un hôte qui renvoie tout (200) ou une
// autre plage arrête le transfert avant le premier octet écrit.
class PuitsDePlage final : public plateforme::PuitsHttp {
 public:
  PuitsDePlage(Ecrivain& ecrivain, plateforme::PlageHttp attendue)
      : m_ecrivain(ecrivain), m_attendue(attendue) {}

  std::expected<void, std::string> ouvrir(long statut, std::optional<std::uint64_t>) override {
    return ouvrir_tete({.statut = statut});
  }
  std::expected<void, std::string> ouvrir_tete(const plateforme::TeteHttp& tete) override {
    if (tete.statut != 206)
      return echouer("le serveur répond " + std::to_string(tete.statut) + " à une plage");
    if (!tete.plage || *tete.plage != m_attendue)
      return echouer("le serveur rend une autre plage que celle demandée");
    return {};
  }
  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    if (bloc.size() > longueur() - m_recus)
      return echouer("le serveur envoie plus que la plage demandée");
    m_recus += bloc.size();
    if (auto ecrit = m_ecrivain.ecrire(bloc); !ecrit)
      return echouer(ecrit.error());
    return {};
  }

  [[nodiscard]] std::uint64_t longueur() const { return m_attendue.fin + 1 - m_attendue.debut; }
  [[nodiscard]] std::uint64_t recus() const { return m_recus; }
  [[nodiscard]] const std::optional<std::string>& echec() const { return m_echec; }

 private:
  std::unexpected<std::string> echouer(std::string raison) {
    m_echec = raison;
    return std::unexpected(std::move(raison));
  }

  Ecrivain& m_ecrivain;
  plateforme::PlageHttp m_attendue;
  std::uint64_t m_recus = 0;
  std::optional<std::string> m_echec;
};

// Assemble le fichier entier dans le fichier de travail, ou dit pourquoi il ne l'a pas été.
std::expected<void, Raison> assembler(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& ancien, const std::filesystem::path& travail,
    plateforme::Droits droits, const CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, std::uint64_t& signale, bool& travail_touche) {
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
  const std::vector<std::uint64_t>* sources = &retrouves->sources;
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
  // demandent en une seule plage.
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < blocs.size();) {
    const bool copie = (*sources)[i] != aucune;
    const std::uint64_t depart = copie ? (*sources)[i] : position;
    std::uint64_t longueur = 0;
    std::size_t j = i;
    for (; j < blocs.size(); ++j) {
      const bool suit = copie ? (*sources)[j] == depart + longueur : (*sources)[j] == aucune;
      if (!suit)
        break;
      longueur += blocs[j].longueur;
    }
    if (copie) {
      for (std::uint64_t fait = 0; fait < longueur;) {
        const auto tranche =
            static_cast<std::size_t>(std::min<std::uint64_t>(longueur - fait, tampon.size()));
        auto n = installe->lire_a(depart + fait, std::span<char>(tampon.data(), tranche));
        if (!n)
          return std::unexpected("lecture du fichier installé : " + n.error().message);
        // Raccourci depuis sa découpe : ses blocs ne sont plus là.
        if (*n != tranche)
          return std::unexpected(std::string("le fichier installé a changé pendant l'assemblage"));
        if (auto ecrit = ecrivain.ecrire(std::span<const char>(tampon.data(), *n)); !ecrit)
          return ecrit;
        fait += *n;
      }
    } else {
      PuitsDePlage puits(ecrivain, {position, position + longueur - 1, fichier.taille});
      plateforme::RequeteHttp requete{.url = url_du_fichier(base, fichier.chemin),
                                      .delais = client.delais};
      requete.entetes.emplace_back("Range", "bytes=" + std::to_string(position) + "-" +
                                                std::to_string(position + longueur - 1));
      auto envoye = client.http.envoyer(requete, puits);
      if (puits.echec())
        return std::unexpected("plage de " + fichier.chemin + " : " + *puits.echec());
      if (!envoye)
        return std::unexpected("plage de " + fichier.chemin + " : " + envoye.error());
      if (puits.recus() != longueur)
        return std::unexpected("plage de " + fichier.chemin + " : " +
                               std::to_string(puits.recus()) + " octets reçus sur " +
                               std::to_string(longueur));
    }
    position += longueur;
    i = j;
  }
  return ecrivain.terminer(fichier.empreinte);
}

}  // namespace

IssueDeLAssemblage assembler_par_blocs(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& ancien, const std::filesystem::path& travail,
    plateforme::Droits droits, const CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler, std::uint64_t& signale) {
  if (!fichier.blocs)
    return IssueDeLAssemblage::repli;
  bool travail_touche = false;
  auto assemble = assembler(client, base, fichier, ancien, travail, droits, compteurs, signaler,
                            signale, travail_touche);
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
