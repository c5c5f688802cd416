#include "mise_a_jour/telechargement.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "commun/chemins.hpp"
#include "commun/encodage.hpp"
#include "commun/noms_reserves.hpp"
#include "commun/texte.hpp"
#include "jeu/etat_local.hpp"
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

// Reçoit le corps d'un fichier : vérifie le statut, puis compte, hache et écrit chaque bloc que
// livre le client (au plus 256 Kio, son tampon de transfert) vers le fichier de travail, créé
// seulement quand la réponse arrive. Un échec garde
// ici son message français complet ; la couche HTTP n'en voit qu'un arrêt du transfert.
class PuitsVerifie final : public plateforme::PuitsHttp {
 public:
  PuitsVerifie(const FichierDuManifeste& fichier, const std::filesystem::path& destination,
               const std::filesystem::path& travail, plateforme::Droits droits,
               CompteursDeTelechargement& compteurs, const SignalerProgression& signaler)
      : m_fichier(fichier),
        m_destination(destination),
        m_travail(travail),
        m_droits(droits),
        m_compteurs(compteurs),
        m_signaler(signaler),
        m_empreinte(fichier.taille > taille_du_bloc_de_transfert) {}

  std::expected<void, std::string> ouvrir(long statut, std::optional<std::uint64_t>) override {
    if (statut >= 400) {
      return echouer("téléchargement de " + m_fichier.chemin + " impossible : le serveur répond " +
                     std::to_string(statut));
    }
    auto fichier = plateforme::FichierEnEcriture::creer(m_travail, m_droits);
    if (!fichier)
      return echouer(ecriture(fichier.error().message));
    m_sortie.emplace(std::move(*fichier));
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
    m_empreinte.ajouter(bloc);
    if (auto ecrit = m_sortie->ecrire(bloc); !ecrit)
      return echouer(ecriture(ecrit.error().message));
    if (m_signaler)
      m_signaler("telechargement", m_compteurs.faits + m_recus, m_compteurs.total);
    return {};
  }

  // Après la fin du corps : la taille et l'empreinte. Le fichier de
  // travail est fermé, complet et vérifié quand ceci réussit.
  std::expected<void, std::string> conclure() {
    if (m_recus != m_fichier.taille) {
      return echouer(m_fichier.chemin + " : " + std::to_string(m_recus) + " octets reçus sur " +
                     std::to_string(m_fichier.taille) + " annoncés");
    }
    const EmpreinteSha256 empreinte = m_empreinte.terminer();
    if (empreinte != m_fichier.empreinte) {
      return echouer(m_fichier.chemin + " est arrivé corrompu (empreinte " +
                     encodage::hexadecimal(empreinte) + ", attendue " +
                     encodage::hexadecimal(m_fichier.empreinte) + ")");
    }
    if (auto ferme = m_sortie->fermer(); !ferme)
      return echouer(ecriture(ferme.error().message));
    return {};
  }

  [[nodiscard]] bool ouvert() const { return m_sortie.has_value(); }
  [[nodiscard]] const std::optional<std::string>& echec() const { return m_echec; }
  // Ferme sans rien vérifier : le fichier de travail va être effacé.
  void abandonner() { m_sortie.reset(); }

 private:
  std::string ecriture(const std::string& cause) const {
    return "écriture de " + plateforme::texte_du_chemin(m_destination) + " : " + cause;
  }

  std::unexpected<std::string> echouer(std::string message) {
    m_echec = message;
    return std::unexpected(std::move(message));
  }

  const FichierDuManifeste& m_fichier;
  const std::filesystem::path& m_destination;
  const std::filesystem::path& m_travail;
  plateforme::Droits m_droits;
  CompteursDeTelechargement& m_compteurs;
  const SignalerProgression& m_signaler;
  std::optional<plateforme::FichierEnEcriture> m_sortie;
  EmpreinteEnParallele m_empreinte;
  std::uint64_t m_recus = 0;
  std::optional<std::string> m_echec;
};

}  // namespace

std::expected<void, std::string> telecharger_vers(
    ClientDeTelechargement& client, std::string_view base, const FichierDuManifeste& fichier,
    const std::filesystem::path& destination, const std::filesystem::path& travail,
    plateforme::Droits droits, CompteursDeTelechargement& compteurs,
    const SignalerProgression& signaler) {
  PuitsVerifie puits(fichier, destination, travail, droits, compteurs, signaler);
  auto resultat = [&]() -> std::expected<void, std::string> {
    auto envoye = client.http.envoyer(
        {.url = url_du_fichier(base, fichier.chemin), .delais = client.delais}, puits);
    if (puits.echec())
      return std::unexpected(*puits.echec());
    if (!envoye) {
      // Rien du corps reçu : la requête n'a pas abouti ; sinon le corps s'est interrompu.
      const char* genre = puits.ouvert() ? " interrompu : " : " impossible : ";
      return std::unexpected("téléchargement de " + fichier.chemin + genre + envoye.error());
    }
    if (auto conclu = puits.conclure(); !conclu)
      return conclu;
    // Le nom définitif n'apparaît qu'une fois le fichier complet et vérifié ; il remplace
    // (sans jamais écrire au travers) ce qui s'y trouvait, lien en dur compris.
    if (auto renomme = plateforme::renommer(travail, destination); !renomme) {
      return std::unexpected("écriture de " + plateforme::texte_du_chemin(destination) + " : " +
                             renomme.error().message);
    }
    return {};
  }();
  if (!resultat) {
    puits.abandonner();
    // Les échecs du ménage sont sans suite : le message dit déjà l'essentiel.
    (void)plateforme::supprimer_fichier(travail);
    (void)plateforme::supprimer_fichier(destination);
    return resultat;
  }
  compteurs.faits += fichier.taille;
  return {};
}

namespace {

// Un nom de travail que le manifeste ne donne à aucun fichier ni à aucun dossier, même à la
// casse près (les dossiers de Windows l'ignorent) : sinon un téléchargement écraserait un
// fichier déjà posé, ou ne pourrait pas créer son fichier là où un dossier se trouve.
std::filesystem::path nom_de_travail_libre(const std::filesystem::path& dossier_temporaire,
                                           const std::string& chemin,
                                           const ArbreDesChemins& chemins_en_minuscules) {
  std::string candidat = chemin + std::string(suffixe_de_travail);
  for (int n = 1;
       chemins_en_minuscules.genre(texte::minuscules(candidat)) != ArbreDesChemins::Genre::absent;
       ++n) {
    candidat = chemin + std::string(suffixe_de_travail) + "-" + std::to_string(n);
  }
  return joindre_chemin_relatif(dossier_temporaire, candidat);
}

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
                                            const FichierDuManifeste& fichier) {
  auto etat = plateforme::etat_sans_suivre(destination);
  if (!etat || etat->genre != plateforme::GenreDEntree::fichier || etat->taille != fichier.taille) {
    return std::nullopt;
  }
  auto empreinte = empreinte_du_fichier(destination);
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

std::expected<void, std::string> poser_les_fichiers(const PlanDeMiseAJour& plan,
                                                    const Manifeste& manifeste,
                                                    const std::filesystem::path& dossier_temporaire,
                                                    ClientDeTelechargement& client,
                                                    CompteursDeTelechargement& compteurs,
                                                    const SignalerProgression& signaler,
                                                    std::vector<FichierVerifie>* verifies) {
  auto signaler_si = [&](std::uint64_t faits) {
    if (signaler)
      signaler("telechargement", faits, compteurs.total);
  };
  signaler_si(0);
  if (plan.actions.size() != manifeste.fichiers.size()) {
    return std::unexpected("le plan ne correspond pas au manifeste");
  }
  ArbreDesChemins chemins_en_minuscules;
  for (const auto& fichier : manifeste.fichiers) {
    (void)chemins_en_minuscules.ajouter_fichier(texte::minuscules(fichier.chemin));
  }

  if (verifies)
    verifies->assign(manifeste.fichiers.size(), FichierVerifie{});
  for (std::size_t i = 0; i < manifeste.fichiers.size(); ++i) {
    const FichierDuManifeste& fichier = manifeste.fichiers[i];
    auto retenir = [&](const FichierVerifie& verifie) {
      if (verifies)
        (*verifies)[i] = verifie;
    };
    const std::filesystem::path destination =
        joindre_chemin_relatif(dossier_temporaire, fichier.chemin);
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
    } else if (auto en_place = deja_en_place(destination, fichier)) {
      retenir(*en_place);
      compteurs.faits += fichier.taille;
      signaler_si(compteurs.faits);
      continue;
    }
    auto telecharge = telecharger_vers(
        client, manifeste.base, fichier, destination,
        nom_de_travail_libre(dossier_temporaire, fichier.chemin, chemins_en_minuscules),
        fichier.chemin == manifeste.executable ? plateforme::Droits::executable
                                               : plateforme::Droits::ordinaires,
        compteurs, signaler);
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
