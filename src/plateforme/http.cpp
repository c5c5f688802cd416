// Le protocole HTTP du launcher, le même sur chaque système : ce qui est vérifié avant d'envoyer,
// les délais et leurs messages, les redirections (combien, vers où, avec quels en-têtes et quel
// corps), le corps gardé en mémoire dans sa limite. Le transport vient du moteur du système
// (http_moteur.hpp), qui ne suit aucune redirection lui-même.

#include "plateforme/http.hpp"

#include <algorithm>
#include <thread>

#include "commun/adresse.hpp"
#include "plateforme/debit.hpp"
#include "plateforme/http_moteur.hpp"
#include "plateforme/memoire.hpp"

namespace brisel::plateforme {
namespace {

using http_moteur::ErreurDeTransport;
using http_moteur::Horloge;

constexpr std::size_t taille_tampon = 256 * 1024;
// La plus longue attente du transport sans regarder si l'arrêt est demandé : un serveur muet
// ne retient pas une pause plus longtemps.
constexpr std::chrono::milliseconds tranche_d_attente{100};

bool egal_sans_casse(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return bas(x) == bas(y);
  });
}

// Les transports prennent des chaînes C : un caractère nul couperait l'adresse ou l'en-tête en
// un autre, et un saut de ligne dans un en-tête en glisserait un second dans la requête.
std::expected<void, std::string> verifier_la_requete(const RequeteHttp& requete) {
  if (requete.url.find('\0') != std::string::npos)
    return std::unexpected("adresse refusée : elle contient un caractère nul");
  const bool methode_valable =
      !requete.methode.empty() &&
      std::ranges::all_of(requete.methode, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!methode_valable)
    return std::unexpected("méthode HTTP refusée : « " + requete.methode + " »");
  for (const auto& [nom, valeur] : requete.entetes) {
    if ((nom + valeur).find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        nom.empty() || nom.find(':') != std::string::npos) {
      return std::unexpected(
          "en-tête refusé : son nom ou sa valeur contient un caractère nul, "
          "un saut de ligne ou un deux-points mal placé");
    }
  }
  return {};
}

// L'origine d'une adresse que le client accepte de joindre, premier saut ou redirection : https
// seulement, pour que rien ne parte ni n'arrive en clair. Sans schéma, l'adresse est mal formée
// (aucun protocole n'est deviné).
std::expected<OrigineHttp, std::string> origine_admise(std::string_view url) {
  auto origine = origine_http(url);
  if (origine && origine->schema == "https") {
    // Un nom d'utilisateur ou une barre inverse dans l'autorité : chaque lecteur d'adresse (le
    // nôtre, libcurl, WinHTTP) peut y voir un autre hôte ; aucune adresse du jeu n'en porte.
    std::string_view autorite = url.substr(url.find("//") + 2);
    autorite = autorite.substr(0, autorite.find_first_of("/?#"));
    if (autorite.find_first_of("@\\") != std::string_view::npos) {
      return std::unexpected(
          "adresse refusée : nom d'utilisateur ou barre inverse avant le chemin (" +
          std::string(url) + ")");
    }
    return std::move(*origine);
  }
  const auto lue = lire_adresse(url, LectureDuChemin::code);
  if (!lue || !lue->hote || lue->hote->empty())
    return std::unexpected("adresse mal formée : " + std::string(url));
  return std::unexpected("adresse refusée : seul https est admis (" + std::string(url) + ")");
}

bool est_une_redirection(long statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// Ce qui part au saut suivant : change d'un saut à l'autre, la requête de l'appelant jamais.
struct Saut {
  std::string methode;
  std::string url;
  OrigineHttp origine;
  std::vector<std::pair<std::string, std::string>> entetes;
  bool avec_corps = false;
};

// Le saut qui suit une redirection vers `location`, ou pourquoi il n'a pas lieu.
std::expected<void, std::string> suivre(Saut& saut, long statut, std::string_view location,
                                        RedirectionsHttp politique) {
  auto cible = resoudre_reference(saut.url, location);
  if (!cible)
    return std::unexpected("redirection refusée : adresse mal formée : " + std::string(location));
  auto origine = origine_admise(*cible);
  if (!origine)
    return std::unexpected("redirection refusée : " + origine.error());
  // 303, et 301 ou 302 après un POST : la suite est un GET sans corps.
  if ((statut == 303 && saut.methode != "HEAD") ||
      ((statut == 301 || statut == 302) && saut.methode == "POST")) {
    saut.methode = "GET";
    saut.avec_corps = false;
  }
  if (*origine != saut.origine) {
    if (politique == RedirectionsHttp::meme_origine)
      return std::unexpected("redirection refusée : elle change d'origine (" + *cible + ")");
    if (saut.avec_corps) {
      return std::unexpected(
          "redirection refusée : le corps de la requête ne suit pas vers une autre origine (" +
          *cible + ")");
    }
    // Vers une autre origine, l'authentification et les témoins restent en arrière.
    std::erase_if(saut.entetes, [](const auto& e) {
      return egal_sans_casse(e.first, "Authorization") || egal_sans_casse(e.first, "Cookie") ||
             egal_sans_casse(e.first, "Proxy-Authorization");
    });
  }
  saut.url = std::move(*cible);
  saut.origine = std::move(*origine);
  return {};
}

// Les délais d'une requête en instants : la fin du délai total, et le silence admis.
class Echeances {
 public:
  explicit Echeances(const DelaisHttp& delais)
      : m_delais(delais),
        m_fin(delais.total.count() > 0 ? Horloge::now() + delais.total
                                       : Horloge::time_point::max()) {}
  // L'instant où l'attente qui commence maintenant doit finir.
  [[nodiscard]] Horloge::time_point prochaine() const {
    if (m_delais.lecture.count() <= 0)
      return m_fin;
    return std::min(m_fin, Horloge::now() + m_delais.lecture);
  }
  [[nodiscard]] bool totale_ecoulee() const { return Horloge::now() >= m_fin; }
  // Le message d'un échec du transport : une échéance passée avant la fin du délai total est
  // celle du silence admis.
  [[nodiscard]] std::string message(const ErreurDeTransport& erreur,
                                    Horloge::time_point echeance) const {
    using Genre = ErreurDeTransport::Genre;
    if (erreur.genre == Genre::arret)
      return std::string(message_d_arret);
    if (erreur.genre == Genre::autre)
      return erreur.cause;
    if (erreur.genre == Genre::delai && echeance < m_fin)
      return "aucune donnée reçue pendant " + std::to_string(m_delais.lecture.count()) + " ms";
    return "délai dépassé : " + erreur.cause;
  }

 private:
  DelaisHttp m_delais;
  Horloge::time_point m_fin;
};

// Une attente du transport (`attendre(échéance)`, tête ou bloc) jusqu'à `echeance`, coupée en
// tranches entre lesquelles l'arrêt demandé par le puits est vu : une tranche finie sans rien
// n'est pas un échec, seule l'échéance vraie l'est. Un moteur qui ne sait pas reprendre après
// une échéance surveille l'arrêt lui-même et attend d'un trait.
template <typename Attente>
auto attendre_par_tranches(const http_moteur::Echange& echange, const PuitsHttp& puits,
                           Horloge::time_point echeance, Attente attendre)
    -> decltype(attendre(echeance)) {
  const auto arret = [] {
    return std::unexpected(ErreurDeTransport{ErreurDeTransport::Genre::arret, {}});
  };
  if (puits.arret_demande())
    return arret();
  if (!echange.par_tranches())
    return attendre(echeance);
  for (;;) {
    const auto fin_de_tranche = std::min(echeance, Horloge::now() + tranche_d_attente);
    auto resultat = attendre(fin_de_tranche);
    if (resultat || resultat.error().genre != ErreurDeTransport::Genre::delai ||
        fin_de_tranche >= echeance) {
      return resultat;
    }
    if (puits.arret_demande())
      return arret();
  }
}

// Le corps de la réponse finale, bloc par bloc, jusqu'au puits. Sous un plafond, chaque
// lecture est coupée à la taille d'un paquet et payée à sa réception ; la suivante attend que la
// dette soit rendue, le temps que le puits écrive compris. Le transport ne lit pas plus vite
// qu'on ne lui demande (libcurl se met en pause, WinHTTP attend la lecture), si bien que le
// serveur ralentit aussi.
std::expected<void, std::string> recevoir(http_moteur::Echange& echange, const Echeances& delais,
                                          std::span<char> tampon, PuitsHttp& puits,
                                          std::optional<std::uint64_t> annoncee, bool sans_corps,
                                          LimiteurDeDebit* limiteur) {
  std::uint64_t recus = 0;
  for (;;) {
    const auto echeance = delais.prochaine();
    const std::span<char> bloc =
        limiteur != nullptr ? tampon.first(limiteur->paquet(tampon.size())) : tampon;
    auto lus = attendre_par_tranches(echange, puits, echeance, [&](Horloge::time_point jusqu_a) {
      return echange.lire(bloc, jusqu_a);
    });
    if (!lus)
      return std::unexpected(delais.message(lus.error(), echeance));
    if (*lus == 0)
      break;
    recus += *lus;
    const auto suite =
        limiteur != nullptr ? limiteur->compter(*lus, Horloge::now()) : Horloge::time_point::min();
    if (auto ecrit = puits.ecrire(bloc.first(*lus)); !ecrit)
      return ecrit;
    if (limiteur != nullptr)
      std::this_thread::sleep_until(suite);
    if (puits.arret_demande())
      return std::unexpected(std::string(message_d_arret));
    if (delais.totale_ecoulee())
      return std::unexpected(std::string("délai dépassé : réception du corps"));
  }
  // Une connexion fermée avant la longueur annoncée est une coupure, pas une fin.
  if (!sans_corps && annoncee && recus < *annoncee) {
    return std::unexpected("connexion coupée après " + std::to_string(recus) + " octets sur " +
                           std::to_string(*annoncee) + " annoncés");
  }
  return {};
}

// Un nombre décimal entier, sans signe ni espace, qui tient sur 64 bits.
std::optional<std::uint64_t> lire_nombre(std::string_view texte) {
  if (texte.empty() || texte.size() > 19)
    return std::nullopt;
  std::uint64_t valeur = 0;
  for (const char c : texte) {
    if (c < '0' || c > '9')
      return std::nullopt;
    valeur = valeur * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return valeur;
}

}  // namespace

std::optional<PlageHttp> lire_plage_http(std::string_view texte) {
  constexpr std::string_view unite = "bytes ";
  if (texte.size() < unite.size() || !egal_sans_casse(texte.substr(0, unite.size()), unite))
    return std::nullopt;
  texte.remove_prefix(unite.size());
  const auto tiret = texte.find('-');
  const auto barre = texte.find('/');
  if (tiret == std::string_view::npos || barre == std::string_view::npos || barre < tiret)
    return std::nullopt;
  const auto debut = lire_nombre(texte.substr(0, tiret));
  const auto fin = lire_nombre(texte.substr(tiret + 1, barre - tiret - 1));
  const std::string_view total_texte = texte.substr(barre + 1);
  if (!debut || !fin || *fin < *debut)
    return std::nullopt;
  PlageHttp plage{*debut, *fin, std::nullopt};
  if (total_texte != "*") {
    plage.total = lire_nombre(total_texte);
    if (!plage.total || *fin >= *plage.total)
      return std::nullopt;
  }
  return plage;
}

PuitsEnMemoire::PuitsEnMemoire(std::uint64_t limite, std::string message_trop_long,
                               StatutDErreur statut_d_erreur)
    : m_limite(limite),
      m_message_trop_long(std::move(message_trop_long)),
      m_statut_d_erreur(statut_d_erreur) {}

std::expected<void, std::string> PuitsEnMemoire::ouvrir(long statut,
                                                        std::optional<std::uint64_t> annoncee) {
  m_statut = statut;
  if (m_statut_d_erreur == StatutDErreur::refuse && statut >= 400)
    return std::unexpected("le serveur a répondu " + std::to_string(statut));
  if (annoncee && *annoncee > m_limite)
    return refuser();
  // Le corps en un seul bloc : pas de recopie à chaque doublement, ses pages d'un coup. Une
  // longueur annoncée mais non tenue coûte au plus la limite, rendue à la fin.
  if (annoncee) {
    m_corps.reserve(static_cast<std::size_t>(*annoncee));
    preparer_les_pages(m_corps.data(), m_corps.capacity());
  }
  return {};
}

std::expected<void, std::string> PuitsEnMemoire::ecrire(std::span<const char> bloc) {
  if (bloc.size() > m_limite - m_corps.size())
    return refuser();
  m_corps.append(bloc.data(), bloc.size());
  return {};
}

std::unexpected<std::string> PuitsEnMemoire::refuser() {
  m_trop_grand = true;
  m_corps.clear();
  return std::unexpected(m_message_trop_long);
}

ReponseHttp PuitsEnMemoire::rendre() {
  return {m_statut, std::move(m_corps)};
}

struct ClientHttp::Etat {
  ReglagesHttp reglages;
  std::unique_ptr<http_moteur::Moteur> moteur;
  std::shared_ptr<LimiteurDeDebit> debit;
};

ClientHttp::ClientHttp(std::unique_ptr<Etat> etat) : m_etat(std::move(etat)) {}
ClientHttp::~ClientHttp() = default;
ClientHttp::ClientHttp(ClientHttp&&) noexcept = default;
ClientHttp& ClientHttp::operator=(ClientHttp&&) noexcept = default;

std::expected<ClientHttp, std::string> ClientHttp::creer(ReglagesHttp reglages) {
  auto moteur = http_moteur::creer_moteur(reglages);
  if (!moteur)
    return std::unexpected(std::move(moteur.error()));
  auto etat = std::make_unique<Etat>();
  etat->reglages = std::move(reglages);
  etat->moteur = std::move(*moteur);
  return ClientHttp(std::move(etat));
}

std::expected<long, std::string> ClientHttp::envoyer(const RequeteHttp& requete, PuitsHttp& puits) {
  if (auto valable = verifier_la_requete(requete); !valable)
    return std::unexpected(valable.error());
  auto origine = origine_admise(requete.url);
  if (!origine)
    return std::unexpected(origine.error());
  const Echeances delais(requete.delais);
  Saut saut{requete.methode, requete.url, std::move(*origine), requete.entetes,
            requete.methode == "POST" || !requete.corps.empty()};
  for (int redirections = 0;; ++redirections) {
    const http_moteur::Envoi envoi{
        .methode = saut.methode,
        .url = saut.url,
        .origine = saut.origine,
        .entetes = saut.entetes,
        .corps = saut.avec_corps ? std::optional<std::string_view>(requete.corps) : std::nullopt,
        .connexion = requete.delais.connexion,
        .puits = &puits,
    };
    if (puits.arret_demande())
      return std::unexpected(std::string(message_d_arret));
    const auto echeance = delais.prochaine();
    std::expected<std::unique_ptr<http_moteur::Echange>, http_moteur::ErreurDeTransport> echange;
    std::expected<http_moteur::TeteDeReponse, http_moteur::ErreurDeTransport> tete;
    // Une faute passagère avant tout envoi refait l'échange, une fois.
    for (int essai = 0; essai < 2; ++essai) {
      echange = m_etat->moteur->ouvrir(envoi);
      if (!echange)
        return std::unexpected(echange.error().cause);
      // La connexion et l'attente de la tête : un serveur qui accepte sans répondre n'empêche
      // pas l'arrêt.
      tete = attendre_par_tranches(**echange, puits, echeance, [&](Horloge::time_point jusqu_a) {
        return (*echange)->envoyer(jusqu_a);
      });
      if (tete || !tete.error().passagere || puits.arret_demande())
        break;
    }
    if (!tete)
      return std::unexpected(delais.message(tete.error(), echeance));
    if (est_une_redirection(tete->statut) && tete->location && !tete->location->empty()) {
      if (redirections >= http_moteur::redirections_max) {
        return std::unexpected("trop de redirections : plus de " +
                               std::to_string(http_moteur::redirections_max) + " suivies");
      }
      if (auto suivie = suivre(saut, tete->statut, *tete->location, requete.redirections); !suivie)
        return std::unexpected(suivie.error());
      if (delais.totale_ecoulee())
        return std::unexpected(std::string("délai dépassé : redirections"));
      continue;
    }
    TeteHttp recue{.statut = tete->statut,
                   .longueur = tete->longueur,
                   .plage_annoncee = tete->plage.has_value(),
                   .plage = tete->plage ? lire_plage_http(*tete->plage) : std::nullopt};
    if (auto ouvert = puits.ouvrir_tete(recue); !ouvert)
      return std::unexpected(ouvert.error());
    const bool sans_corps = saut.methode == "HEAD" || tete->statut == 204 || tete->statut == 304 ||
                            (tete->statut >= 100 && tete->statut < 200);
    // Un tampon par requête : plusieurs fils envoient sur le même client à la fois.
    std::vector<char> tampon(taille_tampon);
    if (auto recu = recevoir(**echange, delais, tampon, puits, tete->longueur, sans_corps,
                             m_etat->debit.get());
        !recu) {
      return std::unexpected(recu.error());
    }
    return tete->statut;
  }
}

std::expected<ClientHttp, std::string> ClientHttp::jumeau() const {
  auto client = creer(m_etat->reglages);
  if (client)
    client->limiter_le_debit(m_etat->debit);
  return client;
}

void ClientHttp::limiter_le_debit(std::shared_ptr<LimiteurDeDebit> limiteur) {
  m_etat->debit = std::move(limiteur);
}

std::expected<ReponseHttp, Erreur> ClientHttp::envoyer_et_lire(const RequeteHttp& requete,
                                                               std::uint64_t taille_max) {
  PuitsEnMemoire puits(taille_max, reponse_trop_volumineuse(taille_max),
                       PuitsEnMemoire::StatutDErreur::admis);
  auto statut = envoyer(requete, puits);
  if (!statut) {
    const auto genre = puits.trop_grand() ? GenreDErreur::trop_grand : GenreDErreur::autre;
    return std::unexpected(Erreur(genre, std::move(statut.error())));
  }
  return puits.rendre();
}

std::expected<std::string, ErreurDeDocument> lire_document(const ReglagesHttp& reglages,
                                                           const DemandeDeDocument& demande) {
  using Genre = ErreurDeDocument::Genre;
  auto client = ClientHttp::creer(reglages);
  if (!client)
    return std::unexpected(ErreurDeDocument{Genre::injoignable, std::move(client.error())});
  PuitsEnMemoire puits(demande.taille_max, demande.message_trop_long,
                       PuitsEnMemoire::StatutDErreur::refuse);
  auto statut = client->envoyer({.url = demande.url, .delais = demande.delais}, puits);
  if (!statut) {
    const auto genre = puits.trop_grand() ? Genre::trop_long : Genre::injoignable;
    return std::unexpected(ErreurDeDocument{genre, std::move(statut.error())});
  }
  return std::move(puits.rendre().corps);
}

std::string reponse_trop_volumineuse(std::uint64_t limite) {
  return "réponse trop volumineuse (plus de " + std::to_string(limite) + " octets)";
}

}  // namespace brisel::plateforme
