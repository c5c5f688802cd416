#include "commun/document_distant.hpp"

#include <optional>
#include <span>

#include "commun/texte.hpp"
#include "plateforme/memoire.hpp"

namespace brisel {
namespace {

// Reçoit le corps en mémoire et distingue ses deux refus : un statut d'erreur, refusé avant
// tout octet du corps, et un corps trop long, annoncé ou reçu.
class PuitsDuDocument final : public plateforme::PuitsHttp {
 public:
  explicit PuitsDuDocument(const DemandeDeDocument& demande) : m_demande(demande) {}

  std::expected<void, std::string> ouvrir(long statut,
                                          std::optional<std::uint64_t> annoncee) override {
    if (statut >= 400) {
      return std::unexpected("le serveur a répondu " + std::to_string(statut));
    }
    // Une longueur annoncée au-delà de la limite est refusée sans attendre le corps.
    if (annoncee && *annoncee > m_demande.taille_max) {
      m_trop_long = true;
      return std::unexpected(m_demande.message_trop_long);
    }
    // Le corps en un seul bloc : pas de recopie à chaque doublement, ni de pages touchées
    // deux fois ; ses pages d'un coup plutôt qu'une à une. Une longueur annoncée mais non
    // tenue coûte au plus la limite du document, rendue à la fin de la lecture.
    if (annoncee) {
      m_corps.reserve(static_cast<std::size_t>(*annoncee));
      plateforme::preparer_les_pages(m_corps.data(), m_corps.capacity());
    }
    return {};
  }
  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    if (bloc.size() > m_demande.taille_max - m_corps.size()) {
      m_trop_long = true;
      return std::unexpected(m_demande.message_trop_long);
    }
    m_corps.append(bloc.data(), bloc.size());
    return {};
  }

  [[nodiscard]] bool trop_long() const { return m_trop_long; }
  [[nodiscard]] const std::string& corps() const { return m_corps; }
  [[nodiscard]] std::string rendre() { return std::move(m_corps); }

 private:
  const DemandeDeDocument& m_demande;
  std::string m_corps;
  bool m_trop_long = false;
};

std::unexpected<ErreurDeDocument> echec(ErreurDeDocument::Genre genre, std::string cause) {
  return std::unexpected(ErreurDeDocument{genre, std::move(cause)});
}

}  // namespace

std::expected<std::string, ErreurDeDocument> lire_document_texte(
    const plateforme::ReglagesHttp& reglages, const DemandeDeDocument& demande) {
  using Genre = ErreurDeDocument::Genre;
  auto client = plateforme::ClientHttp::creer(reglages);
  if (!client)
    return echec(Genre::injoignable, client.error());
  const plateforme::RequeteHttp requete{.url = demande.url, .delais = demande.delais};
  PuitsDuDocument puits(demande);
  auto statut = client->envoyer(requete, puits);
  if (!statut) {
    return echec(puits.trop_long() ? Genre::trop_long : Genre::injoignable, statut.error());
  }
  if (*statut >= 400) {
    return echec(Genre::injoignable, "le serveur a répondu " + std::to_string(*statut));
  }
  // Un corps déjà valide, le cas ordinaire, est rendu sans être recopié.
  if (demande.utf8_invalide == Utf8Invalide::remplace && !texte::est_utf8_valide(puits.corps()))
    return texte::remplacer_invalides(puits.corps());
  return puits.rendre();
}

std::expected<Json, ErreurDeDocument> lire_document_json(const plateforme::ReglagesHttp& reglages,
                                                         const DemandeDeDocument& demande) {
  auto corps = lire_document_texte(reglages, demande);
  if (!corps)
    return std::unexpected(std::move(corps.error()));
  auto valeur = json::lire(*corps, demande.doublons);
  if (!valeur)
    return echec(ErreurDeDocument::Genre::illisible, valeur.error());
  return std::move(*valeur);
}

}  // namespace brisel
