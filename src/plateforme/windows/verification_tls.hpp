#pragma once
// Vérification d'une chaîne de certificats de serveur (interne à windows/). WinHTTP n'a pas
// d'option pour un fichier d'autorités en plus : quand il y en a un, la requête tolère une
// autorité inconnue le temps de la poignée de main, puis la chaîne du serveur est vérifiée ici,
// avant que la requête ne parte, contre les autorités du système ou celles du fichier seules,
// nom d'hôte compris.

// windows.h d'abord : l'en-tête suivant s'appuie sur ses types.
#include <windows.h>

#include <wincrypt.h>

#include <expected>
#include <string>
#include <string_view>

namespace brisel::plateforme::windows {

// Les autorités d'un fichier PEM, dans un magasin en mémoire et un moteur de chaînes dont
// elles sont les seules racines.
class AutoritesSupplementaires {
 public:
  [[nodiscard]] static std::expected<AutoritesSupplementaires, std::string> charger(
      std::string_view contenu_pem);
  ~AutoritesSupplementaires();
  AutoritesSupplementaires(AutoritesSupplementaires&&) noexcept;
  AutoritesSupplementaires& operator=(AutoritesSupplementaires&&) noexcept;
  AutoritesSupplementaires(const AutoritesSupplementaires&) = delete;
  AutoritesSupplementaires& operator=(const AutoritesSupplementaires&) = delete;

  // Aucune autorité en plus : seules celles du système sont reconnues.
  [[nodiscard]] static AutoritesSupplementaires aucune() { return {}; }

  [[nodiscard]] int nombre() const { return m_nombre; }

  // Le certificat du serveur (et les intermédiaires de son magasin) mène-t-il, pour ce nom
  // d'hôte ou cette adresse, à une autorité du système ou du fichier ? L'erreur dit pourquoi
  // non.
  [[nodiscard]] std::expected<void, std::string> verifier(PCCERT_CONTEXT serveur,
                                                          std::wstring_view hote) const;

 private:
  AutoritesSupplementaires() = default;
  void liberer();
  HCERTSTORE m_magasin = nullptr;
  HCERTCHAINENGINE m_moteur = nullptr;
  int m_nombre = 0;
};

// L'hôte d'une adresse est-il une adresse IPv4 ou IPv6 littérale ?
[[nodiscard]] bool est_une_adresse_ip(std::wstring_view hote);

// La description française d'un code d'erreur de WinHTTP, de la cryptographie ou du système.
[[nodiscard]] std::string description_de_l_erreur(unsigned long code);

}  // namespace brisel::plateforme::windows
