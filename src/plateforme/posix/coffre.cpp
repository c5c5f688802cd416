// Le coffre sous Linux : le Service des secrets du bus de session, par libsecret.
//
// Les appels synchrones de libsecret tournent chacun dans leur propre contexte GLib ; une
// minuterie annule leur GCancellable au bout du délai, ce qui couvre un bus sans service, un
// démon qui ne répond pas et une demande de déverrouillage que personne ne voit. L'élément
// porte les attributs "user" et "service", sans nom de schéma, comme ceux de secret-tool.
//
// Écrire vise le trousseau par défaut ; verrouillé, on demande au service de l'ouvrir (son
// invite à lui). Quand rien ne peut garder le secret (pas de service, pas de trousseau par
// défaut, invite refusée, service muet), il reste dans la mémoire du processus, jamais dans un
// fichier, et meurt avec lui ; `secret_passager` le dit. Les textes du système ne sortent
// qu'au journal : l'appelant ne reçoit que des descriptions françaises.

#include <libsecret/secret.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "plateforme/coffre.hpp"
#include "plateforme/fils.hpp"
#include "plateforme/journal.hpp"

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

// La mémoire du processus : les secrets qu'aucun trousseau n'a pu garder.
class SecretsPassagers {
 public:
  [[nodiscard]] std::optional<std::string> lire(const CleDuCoffre& cle) {
    std::lock_guard verrou(m_verrou);
    const auto trouve = m_secrets.find(nom(cle));
    if (trouve == m_secrets.end())
      return std::nullopt;
    return trouve->second;
  }
  void ecrire(const CleDuCoffre& cle, std::string_view secret) {
    std::lock_guard verrou(m_verrou);
    m_secrets[nom(cle)] = std::string(secret);
  }
  void effacer(const CleDuCoffre& cle) {
    std::lock_guard verrou(m_verrou);
    m_secrets.erase(nom(cle));
  }

 private:
  static std::string nom(const CleDuCoffre& cle) {
    return cle.utilisateur + std::string(1, '\0') + cle.service;
  }
  std::mutex m_verrou;
  std::map<std::string, std::string> m_secrets;
};

SecretsPassagers& passagers() {
  static SecretsPassagers secrets;
  return secrets;
}

// La cause en français ; le texte du système (souvent anglais) part au journal seulement.
std::string description(GError* erreur, const Minuterie& minuterie,
                        std::chrono::milliseconds delai) {
  std::string texte;
  if (minuterie.expiree()) {
    texte = "pas de réponse en " + std::to_string(delai.count()) + " ms";
  } else if (erreur == nullptr) {
    texte = "échec sans description";
  } else if (g_error_matches(erreur, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    texte = "le trousseau de secrets est verrouillé";
  } else if (g_error_matches(erreur, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
             g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
             g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    texte = "aucun trousseau de secrets par défaut";
  } else if (g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    texte = "aucun service de secrets sur le bus de session";
  } else if (g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    texte = "demande annulée";
  } else if (erreur->domain == G_IO_ERROR || erreur->domain == G_DBUS_ERROR ||
             erreur->domain == G_SPAWN_ERROR) {
    texte = "bus de session injoignable";
  } else {
    texte = "le service de secrets a refusé l'opération";
  }
  if (erreur != nullptr) {
    if (erreur->message != nullptr)
      journal("coffre : " + texte + " (" + erreur->message + ")");
    g_error_free(erreur);
  }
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

// Le chemin du trousseau par défaut, ouvert au besoin par l'invite du service ; une cause
// française quand il n'y en a pas, qu'il reste fermé ou que le service ne répond pas.
std::expected<std::string, std::string> trousseau_par_defaut(SecretService* service,
                                                             const Minuterie& minuterie,
                                                             std::chrono::milliseconds delai) {
  GError* erreur = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, minuterie.annulation(), &erreur);
  if (collection == nullptr) {
    if (erreur == nullptr && !minuterie.expiree())
      return std::unexpected("aucun trousseau de secrets par défaut");
    return std::unexpected(description(erreur, minuterie, delai));
  }
  if (erreur != nullptr)
    g_error_free(erreur);
  erreur = nullptr;
  std::string chemin = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  if (secret_collection_get_locked(collection)) {
    GList* objets = g_list_append(nullptr, collection);
    GList* ouverts = nullptr;
    secret_service_unlock_sync(service, objets, minuterie.annulation(), &ouverts, &erreur);
    const bool ouvert = ouverts != nullptr && !minuterie.expiree();
    g_list_free(objets);
    g_list_free_full(ouverts, g_object_unref);
    if (!ouvert) {
      g_object_unref(collection);
      if (erreur == nullptr && !minuterie.expiree())
        return std::unexpected("le trousseau de secrets est resté verrouillé");
      return std::unexpected(description(erreur, minuterie, delai));
    }
    if (erreur != nullptr)
      g_error_free(erreur);
  }
  g_object_unref(collection);
  return chemin;
}

// Écrit dans le trousseau par défaut ; la cause française de l'échec sinon.
std::expected<void, std::string> ecrire_au_service(const CleDuCoffre& cle, std::string_view libelle,
                                                   std::string_view secret,
                                                   std::chrono::milliseconds delai) {
  const Minuterie minuterie(delai);
  auto service = ouvrir(minuterie, delai);
  if (!service)
    return std::unexpected(service.error().description);
  auto chemin = trousseau_par_defaut(*service, minuterie, delai);
  if (!chemin) {
    g_object_unref(*service);
    return std::unexpected(chemin.error());
  }
  const Attributs attributs(cle);
  const std::string etiquette(libelle);
  SecretValue* valeur =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* erreur = nullptr;
  const gboolean ecrit =
      secret_service_store_sync(*service, schema_du_coffre(), attributs.table, chemin->c_str(),
                                etiquette.c_str(), valeur, minuterie.annulation(), &erreur);
  secret_value_unref(valeur);
  g_object_unref(*service);
  if (!ecrit || erreur != nullptr || minuterie.expiree())
    return std::unexpected(description(erreur, minuterie, delai));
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
  // Un secret gardé en mémoire est le dernier écrit : le service n'en a pas de plus récent.
  if (auto passager = passagers().lire(cle))
    return std::optional<std::string>(std::move(*passager));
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
  // Déjà en mémoire : le trousseau n'a pas pu le garder dans ce processus ; on n'insiste pas,
  // pour ne pas rouvrir une invite de déverrouillage à chaque écriture.
  if (passagers().lire(cle)) {
    passagers().ecrire(cle, secret);
    return {};
  }
  auto ecrit = ecrire_au_service(cle, libelle, secret, delai);
  if (ecrit)
    return {};
  journal("coffre : secret gardé en mémoire jusqu'à la fin du processus : " + ecrit.error());
  passagers().ecrire(cle, secret);
  return {};
}

std::expected<void, ErreurDuCoffre> effacer_le_secret(const CleDuCoffre& cle,
                                                      std::chrono::milliseconds delai) {
  if (auto valable = verifier_la_cle(cle); !valable)
    return std::unexpected(valable.error());
  passagers().effacer(cle);
  const Minuterie minuterie(delai);
  auto service = ouvrir(minuterie, delai);
  // Aucun service joignable : il ne peut rien garder, il n'y a rien à retirer.
  if (!service && !minuterie.expiree())
    return {};
  if (!service)
    return std::unexpected(service.error());
  const Attributs attributs(cle);
  GError* erreur = nullptr;
  // Rend faux sans erreur quand il n'y avait rien à retirer.
  secret_service_clear_sync(*service, schema_du_coffre(), attributs.table, minuterie.annulation(),
                            &erreur);
  if (erreur != nullptr || minuterie.expiree()) {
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

bool secret_passager(const CleDuCoffre& cle) {
  return passagers().lire(cle).has_value();
}

}  // namespace brisel::plateforme
