// Ce que les clients HTTP de chaque système partagent, sans appel au système : la lecture d'un
// corps en mémoire dans sa limite et les messages communs.

#include "plateforme/http.hpp"

#include "plateforme/http_commun.hpp"

namespace brisel::plateforme {
namespace {

// Sert `envoyer_et_lire` : garde le corps en mémoire dans sa limite.
class PuitsEnMemoire final : public PuitsHttp {
 public:
  explicit PuitsEnMemoire(std::uint64_t limite) : m_limite(limite) {}
  std::expected<void, std::string> ouvrir(long statut,
                                          std::optional<std::uint64_t> annoncee) override {
    m_statut = statut;
    // Checked before the reservation below, so a huge announced length costs no memory. With no
    // announcement, only `ecrire` enforces the limit.
    if (annoncee && *annoncee > m_limite)
      return refuser();
    if (annoncee)
      m_corps.reserve(static_cast<std::size_t>(*annoncee));
    return {};
  }
  std::expected<void, std::string> ecrire(std::span<const char> bloc) override {
    // The stored size never exceeds the limit, so the unsigned subtraction cannot wrap. With a
    // limit of 10 and 8 bytes held, a block of 2 fits; a block of 3 is refused whole.
    if (bloc.size() > m_limite - m_corps.size())
      return refuser();
    m_corps.append(bloc.data(), bloc.size());
    return {};
  }
  // Moves the body out: call it once, after the transfer has succeeded.
  ReponseHttp rendre() { return {m_statut, std::move(m_corps)}; }
  [[nodiscard]] bool trop_grand() const { return m_trop_grand; }

 private:
  // The transfer carries back only text, so the flag is what lets `envoyer_et_lire` tell this
  // refusal from a network failure.
  std::unexpected<std::string> refuser() {
    m_trop_grand = true;
    return std::unexpected(reponse_trop_volumineuse(m_limite));
  }
  std::uint64_t m_limite;
  bool m_trop_grand = false;
  long m_statut = 0;
  std::string m_corps;
};

}  // namespace

std::string reponse_trop_volumineuse(std::uint64_t limite) {
  return "réponse trop volumineuse (plus de " + std::to_string(limite) + " octets)";
}

std::expected<ReponseHttp, Erreur> ClientHttp::envoyer_et_lire(const RequeteHttp& requete,
                                                               std::uint64_t taille_max) {
  PuitsEnMemoire puits(taille_max);
  // The client drives the sink from inside this call: `ouvrir` with the status, then `ecrire` for
  // the blocks. A refusal from either comes back here as the error.
  auto statut = envoyer(requete, puits);
  if (!statut) {
    // The kind comes from the sink's flag, not from the message, which is passed on unchanged.
    const auto genre = puits.trop_grand() ? GenreDErreur::trop_grand : GenreDErreur::autre;
    return std::unexpected(Erreur(genre, std::move(statut.error())));
  }
  return puits.rendre();
}

namespace http_commun {

std::string aucune_donnee_pendant(std::chrono::milliseconds lecture) {
  return "aucune donnée reçue pendant " + std::to_string(lecture.count()) + " ms";
}

std::string delai_depasse(std::string_view cause) {
  return "délai dépassé : " + std::string(cause);
}

std::string trop_de_redirections(std::string_view cause) {
  return "trop de redirections : " + std::string(cause);
}

}  // namespace http_commun
}  // namespace brisel::plateforme
