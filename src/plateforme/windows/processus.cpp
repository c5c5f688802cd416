// Lancement par CreateProcessW.
//
// La ligne de commande est écrite selon les règles de Windows (commun/ligne_de_commande) et le
// programme est donné à part, jamais cherché dans PATH. L'environnement est celui du launcher,
// les variables remplacées retirées (leurs noms se comparent sans casse, comme Windows les
// compare), les nouvelles ajoutées, le tout trié comme Windows l'attend. Seuls les trois flux
// standard passent au jeu : une liste explicite de poignées à hériter, jamais toutes celles
// que le launcher a rendues héritables. Les poignées du processus et de son fil sont rendues
// aussitôt : Windows ne laisse pas de zombie.

#include <windows.h>

#include <algorithm>
#include <memory>

#include "commun/ligne_de_commande.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::plateforme {
namespace {

using windows::message_du_systeme;
using windows::utf16_depuis_utf8;
using windows::utf8_depuis_utf16;

bool meme_nom(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Le nom d'une entrée « NOM=valeur » ; les entrées cachées « =C:=C:\... » gardent leur
// premier signe égal dans le nom.
std::wstring_view nom_de(std::wstring_view entree) {
  const auto egal = entree.find(L'=', 1);
  return entree.substr(0, egal == std::wstring_view::npos ? entree.size() : egal);
}

std::expected<std::wstring, std::string> bloc_d_environnement(
    const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::pair<std::wstring, std::wstring>> nouvelles;
  for (const auto& [nom, valeur] : variables) {
    auto nom_large = utf16_depuis_utf8(nom);
    auto valeur_large = utf16_depuis_utf8(valeur);
    if (nom.empty() || nom.find('=') != std::string::npos || nom.find('\0') != std::string::npos ||
        valeur.find('\0') != std::string::npos || !nom_large || !valeur_large) {
      return std::unexpected("variable d'environnement invalide : " + nom);
    }
    nouvelles.emplace_back(std::move(*nom_large), std::move(*valeur_large));
  }
  std::vector<std::wstring> entrees;
  wchar_t* actuel = GetEnvironmentStringsW();
  if (!actuel)
    return std::unexpected(message_du_systeme(GetLastError()));
  for (const wchar_t* e = actuel; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view entree(e);
    const bool remplacee = std::ranges::any_of(
        nouvelles, [&](const auto& n) { return meme_nom(nom_de(entree), n.first); });
    if (!remplacee)
      entrees.emplace_back(entree);
  }
  FreeEnvironmentStringsW(actuel);
  for (const auto& [nom, valeur] : nouvelles)
    entrees.push_back(nom + L"=" + valeur);
  std::ranges::stable_sort(entrees, [](const std::wstring& a, const std::wstring& b) {
    const auto na = nom_de(a);
    const auto nb = nom_de(b);
    return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring bloc;
  for (const auto& e : entrees) {
    bloc += e;
    bloc += L'\0';
  }
  bloc += L'\0';
  return bloc;
}

// Les flux standard du launcher qui peuvent passer au jeu : valides et héritables.
std::vector<HANDLE> flux_a_heriter() {
  std::vector<HANDLE> poignees;
  for (const DWORD quel : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(quel);
    DWORD drapeaux = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &drapeaux) ||
        !(drapeaux & HANDLE_FLAG_INHERIT) || std::ranges::find(poignees, h) != poignees.end()) {
      continue;
    }
    poignees.push_back(h);
  }
  return poignees;
}

}  // namespace

std::expected<int, Erreur> lancer_detache(const ProgrammeALancer& programme) {
  const std::wstring chemin = programme.programme.wstring();
  auto ligne = ligne_de_commande::ecrire(utf8_depuis_utf16(chemin), programme.arguments);
  if (!ligne)
    return std::unexpected(ligne.error());
  auto ligne_large = utf16_depuis_utf8(*ligne);
  if (!ligne_large)
    return std::unexpected("ligne de commande invalide : " + ligne_large.error());
  auto environnement = bloc_d_environnement(programme.variables);
  if (!environnement)
    return std::unexpected(environnement.error());
  const std::wstring dossier = programme.dossier_de_travail.wstring();

  // La liste des poignées à hériter passe par un attribut de démarrage ; si le système le
  // refuse, rien n'est hérité plutôt que tout.
  std::vector<HANDLE> poignees = flux_a_heriter();
  STARTUPINFOEXW demarrage{};
  demarrage.StartupInfo.cb = sizeof demarrage;
  std::unique_ptr<char[]> attributs;
  bool liste = false;
  if (!poignees.empty()) {
    SIZE_T taille = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &taille);
    attributs = std::make_unique<char[]>(taille);
    auto* liste_d_attributs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributs.get());
    if (InitializeProcThreadAttributeList(liste_d_attributs, 1, 0, &taille)) {
      if (UpdateProcThreadAttribute(liste_d_attributs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    poignees.data(), poignees.size() * sizeof(HANDLE), nullptr,
                                    nullptr)) {
        demarrage.lpAttributeList = liste_d_attributs;
        liste = true;
      } else {
        DeleteProcThreadAttributeList(liste_d_attributs);
      }
    }
  }

  PROCESS_INFORMATION processus{};
  const BOOL cree =
      CreateProcessW(chemin.c_str(), ligne_large->data(), nullptr, nullptr, liste ? TRUE : FALSE,
                     CREATE_UNICODE_ENVIRONMENT | (liste ? EXTENDED_STARTUPINFO_PRESENT : 0),
                     environnement->data(), dossier.empty() ? nullptr : dossier.c_str(),
                     &demarrage.StartupInfo, &processus);
  const DWORD code = cree ? 0 : GetLastError();
  if (liste)
    DeleteProcThreadAttributeList(demarrage.lpAttributeList);
  if (!cree)
    return std::unexpected(message_du_systeme(code));
  CloseHandle(processus.hThread);
  CloseHandle(processus.hProcess);
  return static_cast<int>(processus.dwProcessId);
}

}  // namespace brisel::plateforme
