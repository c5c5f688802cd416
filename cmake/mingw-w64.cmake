# Construction croisée pour Windows 64 bits avec MinGW-w64 de Debian. Les compilateurs
# « -posix » : le modèle de fils par défaut n'a ni std::thread ni std::mutex dans GCC 12.
# Tout est lié en statique (libgcc, libstdc++, winpthread) : les programmes n'ont besoin
# d'aucune DLL à côté d'eux. Les essais tournent sous Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRISEL_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BRISEL_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISEL_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISEL_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRISEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BRISEL_WINE NAMES wine wine64)
if(BRISEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRISEL_WINE})
endif()
