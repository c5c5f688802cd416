// Tient la place de l'installateur dans l'essai de la mise à jour du launcher sous Wine : le
// paquet signé que le launcher télécharge, vérifie et lance. Il note ce qu'il a reçu dans le
// fichier que nomme BRISEL_ESSAI_RELEVE, en UTF-8 : « nombre:arguments » séparés par des
// espaces, son dossier de travail, son propre chemin. Écrit sous un autre nom puis renommé :
// l'essai ne lit jamais un relevé à moitié écrit.

#include <windows.h>

// Après windows.h, dont il a besoin.
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& texte) {
  if (texte.empty())
    return {};
  const int taille = WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string sortie(static_cast<std::size_t>(taille), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(),
                      taille, nullptr, nullptr);
  return sortie;
}

}  // namespace

int main() {
  wchar_t releve[MAX_PATH];
  const DWORD longueur = GetEnvironmentVariableW(L"BRISEL_ESSAI_RELEVE", releve, MAX_PATH);
  if (longueur == 0 || longueur >= MAX_PATH)
    return 2;
  int nombre = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &nombre);
  if (arguments == nullptr)
    return 3;
  std::string texte = std::to_string(nombre - 1) + ":";
  for (int i = 1; i < nombre; ++i)
    texte += (i > 1 ? " " : "") + utf8(arguments[i]);
  LocalFree(arguments);
  wchar_t dossier[MAX_PATH];
  const DWORD taille_dossier = GetCurrentDirectoryW(MAX_PATH, dossier);
  texte += "\n" + utf8(std::wstring(dossier, taille_dossier < MAX_PATH ? taille_dossier : 0));
  wchar_t moi[MAX_PATH];
  const DWORD taille_moi = GetModuleFileNameW(nullptr, moi, MAX_PATH);
  texte += "\n" + utf8(std::wstring(moi, taille_moi < MAX_PATH ? taille_moi : 0)) + "\n";

  const std::wstring provisoire = std::wstring(releve) + L".tmp";
  HANDLE fichier = CreateFileW(provisoire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fichier == INVALID_HANDLE_VALUE)
    return 4;
  DWORD ecrit = 0;
  const BOOL ok =
      WriteFile(fichier, texte.data(), static_cast<DWORD>(texte.size()), &ecrit, nullptr);
  CloseHandle(fichier);
  if (!ok || ecrit != texte.size())
    return 5;
  return MoveFileExW(provisoire.c_str(), releve, MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
