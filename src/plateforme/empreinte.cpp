/*
 * Computes SHA-256 digests, either of a file read block by block or of a stream whose hashing can
 * run on a second thread. For a stream, `ajouter` packs bytes into a ring of buffers, `livrer`
 * queues each one, and `calculer` hashes them in arrival order. `m_verrou` guards the queue
 * indexes and `m_fin`; buffers are filled and hashed outside it, `m_nombre` deciding which thread
 * may touch them. `terminer` comes after the last `ajouter`, because it queues the partly filled
 * buffer before waiting for the queue to drain.
 */
#include "plateforme/empreinte.hpp"

#include <algorithm>
#include <system_error>

#include "commun/encodage.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/fils.hpp"
#include "plateforme/sha256.hpp"

namespace brisel {

std::expected<EmpreinteSha256, std::string> empreinte_du_fichier(
    const std::filesystem::path& chemin, const std::atomic<bool>* arret) {
  plateforme::CalculSha256 calcul;
  bool arrete = false;
  auto lu = plateforme::lire_par_blocs(chemin, taille_de_bloc_d_empreinte,
                                       [&](std::span<const char> bloc) {
                                         if (arret && arret->load()) {
                                           // Remembers why reading ended: without it, the digest
                                           // of a truncated read could pass for the whole file's.
                                           arrete = true;
                                           return false;
                                         }
                                         calcul.ajouter(bloc);
                                         return true;
                                       });
  if (!lu)
    return std::unexpected(lu.error().message);
  if (arrete)
    return std::unexpected(std::string(message_empreinte_interrompue));
  return calcul.terminer();
}

EmpreinteEnParallele::EmpreinteEnParallele(bool a_part) {
  if (!a_part)
    return;
  try {
    m_fil = plateforme::demarrer_un_fil("brisel-empreinte", [this] { calculer(); });
  } catch (const std::system_error&) {
    // Pas de fil : `ajouter` hachera sur place.
  }
}

EmpreinteEnParallele::~EmpreinteEnParallele() {
  arreter();
}

void EmpreinteEnParallele::arreter() {
  if (!m_fil.joinable())
    return;
  {
    // Set under the lock so that the notification cannot fall between the test and the wait in
    // `calculer`, which would leave `join` blocked.
    const std::lock_guard garde(m_verrou);
    m_fin = true;
  }
  m_bloc_pret.notify_one();
  m_fil.join();
}

void EmpreinteEnParallele::ajouter(std::span<const char> octets) {
  if (!m_fil.joinable()) {
    m_calcul.ajouter(octets);
    return;
  }
  // Les petits blocs du client (souvent un enregistrement TLS de 16 Kio) sont réunis en
  // tampons pleins : un passage de main par tampon, pas par bloc.
  while (!octets.empty()) {
    if (!m_en_remplissage) {
      std::unique_lock verrou(m_verrou);
      m_place_libre.wait(verrou, [&] { return m_nombre < blocs_en_file; });
      // Ce tampon n'est touché que par ce fil tant qu'il n'est pas compté en file.
      m_en_remplissage = &m_tampons[(m_premier + m_nombre) % blocs_en_file];
      verrou.unlock();
      m_en_remplissage->clear();
      m_en_remplissage->reserve(taille_de_bloc_d_empreinte);
    }
    const std::size_t n =
        std::min(octets.size(), taille_de_bloc_d_empreinte - m_en_remplissage->size());
    m_en_remplissage->insert(m_en_remplissage->end(), octets.begin(),
                             octets.begin() + static_cast<std::ptrdiff_t>(n));
    octets = octets.subspan(n);
    if (m_en_remplissage->size() == taille_de_bloc_d_empreinte)
      livrer();
  }
}

void EmpreinteEnParallele::livrer() {
  {
    const std::lock_guard garde(m_verrou);
    ++m_nombre;
  }
  m_en_remplissage = nullptr;
  m_bloc_pret.notify_one();
}

void EmpreinteEnParallele::calculer() {
  std::unique_lock verrou(m_verrou);
  for (;;) {
    m_bloc_pret.wait(verrou, [&] { return m_nombre > 0 || m_fin; });
    // Tested before the queue, so blocks still waiting are dropped.
    if (m_fin)
      return;
    const std::vector<char>& tampon = m_tampons[m_premier];
    // Hashing runs unlocked so `ajouter` can keep queuing; this block stays counted until
    // afterwards, so its buffer is not refilled meanwhile.
    verrou.unlock();
    m_calcul.ajouter(std::span<const char>(tampon));
    verrou.lock();
    m_premier = (m_premier + 1) % blocs_en_file;
    --m_nombre;
    m_place_libre.notify_one();
  }
}

std::array<std::uint8_t, 32> EmpreinteEnParallele::terminer() {
  if (m_en_remplissage)
    livrer();
  if (m_fil.joinable()) {
    std::unique_lock verrou(m_verrou);
    m_place_libre.wait(verrou, [&] { return m_nombre == 0; });
  }
  // La file est vide : le fil de calcul attend, et le verrou ordonne ses écritures avant cette
  // lecture.
  const std::lock_guard garde(m_verrou);
  return m_calcul.terminer();
}

}  // namespace brisel
