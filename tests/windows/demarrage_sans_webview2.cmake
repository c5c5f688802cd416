# Le launcher de Windows sous Wine, où aucun moteur WebView2 n'est installé : il doit dire
# pourquoi il ne démarre pas et sortir avec le code d'échec du démarrage, sans fenêtre vide ni
# attente. Appelé par CTest : cmake -DEMULATEUR=wine -DLAUNCHER=brisel-launcher.exe -P
execute_process(COMMAND ${EMULATEUR} ${LAUNCHER}
                RESULT_VARIABLE code
                OUTPUT_VARIABLE sortie
                ERROR_VARIABLE erreurs
                TIMEOUT 120)
message(STATUS "code de sortie : ${code}\nsortie d'erreur : ${erreurs}")
if(NOT code STREQUAL "101")
  message(FATAL_ERROR "code de sortie ${code}, 101 attendu")
endif()
foreach(attendu "le launcher n'a pas pu démarrer : " "WebView2")
  string(FIND "${erreurs}" "${attendu}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "la sortie d'erreur ne dit pas « ${attendu} »")
  endif()
endforeach()
