#include "mise_a_jour/telechargement.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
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
#include "plateforme/texte_des_chemins.hpp"

namespace brisel {
namespace {

bool garde_tel_quel(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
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
               const std::atomic<bool>* arret)
      : m_fichier(fichier),
        m_destination(destination),
        m_sortie(sortie),
        m_empreinte(empreinte),
        m_depart(depart),
        m_recus(depart),
        m_compteurs(compteurs),
        m_signaler(signaler),
        m_arret(arret) {}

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
    // La pause : ce bloc n'est pas pris, ceux d'avant sont écrits et restent pour la reprise.
    if (m_arret && m_arret->load()) {
      return echouer("téléchargement de " + m_fichier.chemin +
                     " interrompu : mise à jour mise en pause");
    }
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
    return {};
  }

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
  const std::atomic<bool>* m_arret;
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
    const SignalerProgression& signaler, const std::optional<std::filesystem::path>& ancien,
    const std::atomic<bool>* arret) {
  // Les blocs de la version installée d'abord ; un repli télécharge le fichier entier sans que
  // la progression déjà signalée recule.
  std::uint64_t signale = 0;
  const bool assemble =
      ancien && fichier.blocs &&
      assembler_par_blocs(client, base, fichier, *ancien, travail, droits, compteurs, signaler,
                          signale) == IssueDeLAssemblage::assemble;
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
                       sans_recul, arret);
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

std::expected<void, std::string> poser_les_fichiers(
    const PlanDeMiseAJour& plan, const Manifeste& manifeste,
    const std::filesystem::path& dossier_temporaire, ClientDeTelechargement& client,
    CompteursDeTelechargement& compteurs, const SignalerProgression& signaler,
    std::vector<FichierVerifie>* verifies, const std::atomic<bool>* arret) {
  auto signaler_si = [&](std::uint64_t faits) {
    if (signaler)
      signaler("telechargement", faits, compteurs.total);
  };
  signaler_si(0);
  if (plan.actions.size() != manifeste.fichiers.size()) {
    return std::unexpected("le plan ne correspond pas au manifeste");
  }
  const std::vector<std::string> travaux = chemins_de_travail(manifeste);

  if (verifies)
    verifies->assign(manifeste.fichiers.size(), FichierVerifie{});
  for (std::size_t i = 0; i < manifeste.fichiers.size(); ++i) {
    if (arret && arret->load())
      return std::unexpected(std::string("pose des fichiers mise en pause"));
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
    if (destination.has_parent_path()) {
      if (auto cree = plateforme::creer_dossiers(destination.parent_path()); !cree) {
        return std::unexpected("création de " +
                               plateforme::texte_du_chemin(destination.parent_path()) + " : " +
                               cree.error().message);
      }
    }
    if (const auto* repris = std::get_if<Reprendre>(&plan.actions[i])) {
      auto lie = reprendre(repris->source, destination);
      if (!lie)
        return std::unexpected(std::move(lie.error()));
      if (auto intact = repris_intact(destination, *repris, fichier, *lie)) {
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
    } else if (auto en_place = deja_en_place(destination, fichier, arret)) {
      if (auto retire = sans_travail(); !retire)
        return retire;
      retenir(*en_place);
      compteurs.faits += fichier.taille;
      signaler_si(compteurs.faits);
      continue;
    }
    // Une lecture arrêtée par la pause n'a rien jugé : le fichier en place, peut-être complet,
    // n'est pas remplacé par un téléchargement qui le retirerait.
    if (arret && arret->load())
      return std::unexpected(std::string("pose des fichiers mise en pause"));
    const auto* a_telecharger = std::get_if<Telecharger>(&plan.actions[i]);
    auto telecharge =
        telecharger_vers(client, manifeste.base, fichier, destination, travail,
                         fichier.chemin == manifeste.executable ? plateforme::Droits::executable
                                                                : plateforme::Droits::ordinaires,
                         compteurs, signaler, a_telecharger ? a_telecharger->ancien : std::nullopt,
                         arret);
    if (!telecharge)
      return telecharge;
    // Le fichier de travail vérifié au fil de l'eau vient d'être renommé à ce nom.
    auto pose = plateforme::etat_sans_suivre(destination);
    if (!pose || pose->genre != plateforme::GenreDEntree::fichier)
      return std::unexpected(fichier.chemin + " : fichier absent après son téléchargement");
    retenir(FichierVerifie{pose->taille, modifie_le(*pose)});
  }
  return {};
}

}  // namespace brisel
