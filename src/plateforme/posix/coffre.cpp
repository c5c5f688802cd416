// Le coffre sous Linux : le Service des secrets du bus de session, par libsecret.
//
// Les appels synchrones de libsecret tournent chacun dans leur propre contexte GLib ; une
// minuterie annule leur GCancellable au bout du délai, ce qui couvre un bus sans service, un
// démon qui ne répond pas et une demande de déverrouillage que personne ne voit. L'élément
// porte les attributs "user" et "service", sans nom de schéma, comme ceux de secret-tool.

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "plateforme/coffre.hpp"
#include "plateforme/fils.hpp"

namespace brisel::plateforme {
namespace {

const SecretSchema* schema_du_coffre() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// Annule l'opération en cours quand le délai passe ; se tait si elle finit avant.
class Minuterie {
 public:
  explicit Minuterie(std::chrono::milliseconds delai)
      : m_annulation(g_cancellable_new()),
        m_fil(demarrer_un_fil("brisel-minuterie", [this, delai] { attendre(delai); })) {}
  ~Minuterie() {
    {
      std::lock_guard verrou(m_verrou);
      m_fini = true;
    }
    m_reveil.notify_one();
    m_fil.join();
    g_object_unref(m_annulation);
  }
  Minuterie(const Minuterie&) = delete;
  Minuterie& operator=(const Minuterie&) = delete;

  [[nodiscard]] GCancellable* annulation() const { return m_annulation; }
  [[nodiscard]] bool expiree() const { return g_cancellable_is_cancelled(m_annulation); }

 private:
  void attendre(std::chrono::milliseconds delai) {
    std::unique_lock verrou(m_verrou);
    if (!m_reveil.wait_for(verrou, delai, [this] { return m_fini; }))
      g_cancellable_cancel(m_annulation);
  }

  GCancellable* m_annulation;
  std::mutex m_verrou;
  std::condition_variable m_reveil;
  bool m_fini = false;
  std::thread m_fil;
};

struct Attributs {
  explicit Attributs(const CleDuCoffre& cle) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("user"),
                        const_cast<char*>(cle.utilisateur.c_str()));
    g_hash_table_insert(table, const_cast<char*>("service"),
                        const_cast<char*>(cle.service.c_str()));
  }
  ~Attributs() { g_hash_table_unref(table); }
  Attributs(const Attributs&) = delete;
  Attributs& operator=(const Attributs&) = delete;
  GHashTable* table;
};

std::string description(GError* erreur, const Minuterie& minuterie,
                        std::chrono::milliseconds delai) {
  std::string texte;
  if (minuterie.expiree())
    texte = "pas de réponse en " + std::to_string(delai.count()) + " ms";
  else if (erreur != nullptr && erreur->message != nullptr)
    texte = erreur->message;
  else
    texte = "échec sans description";
  if (erreur != nullptr)
    g_error_free(erreur);
  return texte;
}

// Le service, session ouverte ; son absence sur le bus est une erreur d'ouverture.
std::expected<SecretService*, ErreurDuCoffre> ouvrir(const Minuterie& minuterie,
                                                     std::chrono::milliseconds delai) {
  GError* erreur = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, minuterie.annulation(), &erreur);
  if (service == nullptr)
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::ouverture, description(erreur, minuterie, delai)});
  if (erreur != nullptr)
    g_error_free(erreur);
  return service;
}

// Les attributs et le libellé passent en chaînes C : coupés au premier caractère nul, ils
// désigneraient un autre élément. Le secret, lui, passe avec sa longueur, octet pour octet.
std::expected<void, ErreurDuCoffre> verifier_la_cle(const CleDuCoffre& cle,
                                                    std::string_view libelle = {}) {
  for (std::string_view texte :
       {std::string_view(cle.utilisateur), std::string_view(cle.service), libelle}) {
    if (texte.find('\0') != std::string_view::npos) {
      return std::unexpected(
          ErreurDuCoffre{ErreurDuCoffre::Genre::operation,
                         "clé du coffre refusée : elle contient un caractère nul"});
    }
  }
  return {};
}

}  // namespace

std::string_view nom_du_coffre() {
  return "Service des secrets";
}

std::expected<std::optional<std::string>, ErreurDuCoffre> lire_le_secret(
    const CleDuCoffre& cle, std::chrono::milliseconds delai) {
  if (auto valable = verifier_la_cle(cle); !valable)
    return std::unexpected(valable.error());
  const Minuterie minuterie(delai);
  auto service = ouvrir(minuterie, delai);
  if (!service)
    return std::unexpected(service.error());
  const Attributs attributs(cle);
  GError* erreur = nullptr;
  SecretValue* valeur = secret_service_lookup_sync(*service, schema_du_coffre(), attributs.table,
                                                   minuterie.annulation(), &erreur);
  g_object_unref(*service);
  if (erreur != nullptr || minuterie.expiree()) {
    if (valeur != nullptr)
      secret_value_unref(valeur);
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation, description(erreur, minuterie, delai)});
  }
  if (valeur == nullptr)
    return std::optional<std::string>();
  gsize longueur = 0;
  const gchar* octets = secret_value_get(valeur, &longueur);
  std::optional<std::string> secret(std::in_place, octets, longueur);
  secret_value_unref(valeur);
  return secret;
}

std::expected<void, ErreurDuCoffre> ecrire_le_secret(const CleDuCoffre& cle,
                                                     std::string_view libelle,
                                                     std::string_view secret,
                                                     std::chrono::milliseconds delai) {
  if (auto valable = verifier_la_cle(cle, libelle); !valable)
    return std::unexpected(valable.error());
  const Minuterie minuterie(delai);
  auto service = ouvrir(minuterie, delai);
  if (!service)
    return std::unexpected(service.error());
  const Attributs attributs(cle);
  const std::string etiquette(libelle);
  SecretValue* valeur =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* erreur = nullptr;
  const gboolean ecrit = secret_service_store_sync(*service, schema_du_coffre(), attributs.table,
                                                   SECRET_COLLECTION_DEFAULT, etiquette.c_str(),
                                                   valeur, minuterie.annulation(), &erreur);
  secret_value_unref(valeur);
  g_object_unref(*service);
  if (!ecrit || erreur != nullptr)
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation, description(erreur, minuterie, delai)});
  return {};
}

std::expected<void, ErreurDuCoffre> effacer_le_secret(const CleDuCoffre& cle,
                                                      std::chrono::milliseconds delai) {
  if (auto valable = verifier_la_cle(cle); !valable)
    return std::unexpected(valable.error());
  const Minuterie minuterie(delai);
  auto service = ouvrir(minuterie, delai);
  if (!service)
    return std::unexpected(service.error());
  const Attributs attributs(cle);
  GError* erreur = nullptr;
  // Rend faux sans erreur quand il n'y avait rien à retirer.
  secret_service_clear_sync(*service, schema_du_coffre(), attributs.table, minuterie.annulation(),
                            &erreur);
  if (erreur != nullptr) {
    g_object_unref(*service);
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation, description(erreur, minuterie, delai)});
  }
  // L'effacement passe en silence sur un élément d'un trousseau verrouillé : ce qui reste
  // est cherché, verrouillé compris, pour ne jamais dire retiré un secret encore gardé.
  GList* restants = secret_service_search_sync(*service, schema_du_coffre(), attributs.table,
                                               SECRET_SEARCH_ALL, minuterie.annulation(), &erreur);
  g_object_unref(*service);
  if (erreur != nullptr || minuterie.expiree()) {
    g_list_free_full(restants, g_object_unref);
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation, description(erreur, minuterie, delai)});
  }
  if (restants != nullptr) {
    g_list_free_full(restants, g_object_unref);
    return std::unexpected(
        ErreurDuCoffre{ErreurDuCoffre::Genre::operation,
                       "l'élément est dans un trousseau verrouillé : il n'a pas pu être retiré"});
  }
  return {};
}

}  // namespace brisel::plateforme
