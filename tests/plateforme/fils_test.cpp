// Le lieu unique où démarrent les fils : chacun porte le nom donné, tel que le système le garde.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <string>

#include "plateforme/fils.hpp"

namespace brisel {
namespace {

// Le nom du fil appelant vu du système, ou pourquoi il ne se lit pas.
std::string nom_de_ce_fil() {
#ifdef _WIN32
  using Lecture = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto lire = reinterpret_cast<Lecture>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (lire == nullptr)
    return "(sans GetThreadDescription)";
  PWSTR large = nullptr;
  if (FAILED(lire(::GetCurrentThread(), &large)))
    return "(illisible)";
  std::string nom;
  for (const wchar_t* c = large; *c != L'\0'; ++c)
    nom += static_cast<char>(*c);
  ::LocalFree(large);
  return nom;
#else
  char nom[16] = {};
  if (::pthread_getname_np(::pthread_self(), nom, sizeof nom) != 0)
    return "(illisible)";
  return nom;
#endif
}

TEST(Fils, ChaqueFilPorteSonNom) {
  struct Cas {
    const char* nom;
    const char* vu;  // sous Linux, le noyau n'en garde que 15 octets
  };
  const Cas cas[] = {
      {.nom = "brisel-essai", .vu = "brisel-essai"},
#ifdef _WIN32
      {.nom = "brisel-un-nom-bien-plus-long", .vu = "brisel-un-nom-bien-plus-long"},
#else
      {.nom = "brisel-un-nom-bien-plus-long", .vu = "brisel-un-nom-b"},
#endif
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    std::string vu;
    plateforme::demarrer_un_fil(c.nom, [&] { vu = nom_de_ce_fil(); }).join();
    if (vu == "(sans GetThreadDescription)")
      GTEST_SKIP() << "ce Windows ne nomme pas ses fils";
    EXPECT_EQ(vu, c.vu);
  }
}

TEST(Fils, UnFilJointLEstASaDestruction) {
  std::atomic<bool> fait{false};
  {
    auto fil = plateforme::demarrer_un_fil<std::jthread>("brisel-joint", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fait = true;
    });
  }
  EXPECT_TRUE(fait);
}

}  // namespace
}  // namespace brisel
