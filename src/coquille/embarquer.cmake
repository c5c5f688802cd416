# Compresse chaque fichier de la page (gzip -9n : sortie identique d'une construction à
# l'autre) et écrit la source C++ qui les lie au programme par .incbin, avec leur table.
# Appelé par la construction : cmake -DDOSSIER_PAGE=... -DDOSSIER_CONTENU=... -DSORTIE=... -P
# L'assembleur a deux formes, choisies à la compilation : ELF (Linux) et COFF (Windows, MinGW).
# -DSORTIE_COFF=... écrit en plus la forme COFF telle quelle, pour la vérifier avec
# l'assembleur de MinGW.

find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE fichiers LIST_DIRECTORIES false RELATIVE ${DOSSIER_PAGE} ${DOSSIER_PAGE}/*)
list(FILTER fichiers EXCLUDE REGEX "(^|/)\\.[^/]*$")
list(SORT fichiers)
file(REMOVE_RECURSE ${DOSSIER_CONTENU})
file(MAKE_DIRECTORY ${DOSSIER_CONTENU})

set(symboles "")
set(declarations "")
set(table "")
set(rang 0)
foreach(relatif IN LISTS fichiers)
  if(relatif MATCHES "[\"\\\\]")
    message(FATAL_ERROR "nom de fichier de page impossible à embarquer : ${relatif}")
  endif()
  set(source ${DOSSIER_PAGE}/${relatif})
  set(compresse ${DOSSIER_CONTENU}/${rang}.gz)
  execute_process(COMMAND ${GZIP} -9n -c INPUT_FILE ${source} OUTPUT_FILE ${compresse}
                  RESULT_VARIABLE resultat)
  if(NOT resultat EQUAL 0)
    message(FATAL_ERROR "compression de ${relatif} impossible")
  endif()
  file(SIZE ${source} taille)
  file(SIZE ${compresse} taille_compressee)
  set(symbole brisel_contenu_${rang})
  list(APPEND symboles "${symbole}|${compresse}")
  string(APPEND declarations "extern \"C\" BRISEL_CACHE const unsigned char ${symbole}[];\n")
  string(APPEND table "    {\"${relatif}\", ${symbole}, ${taille_compressee}, ${taille}},\n")
  math(EXPR rang "${rang} + 1")
endforeach()

if(rang EQUAL 0)
  message(FATAL_ERROR "aucun fichier de page dans ${DOSSIER_PAGE}")
endif()

# Le texte de l'assembleur d'un format : ELF cache ses symboles au-delà du programme et range
# le contenu dans une section en lecture seule ; COFF n'a pas de visibilité, et sa section en
# lecture seule de données se nomme .rdata.
function(assembleur format sortie)
  if(format STREQUAL "elf")
    set(texte "  .section .rodata.brisel_contenu,\"a\"\n")
  else()
    set(texte "  .section .rdata$brisel_contenu,\"dr\"\n")
  endif()
  foreach(entree IN LISTS symboles)
    string(REPLACE "|" ";" paire "${entree}")
    list(GET paire 0 symbole)
    list(GET paire 1 compresse)
    string(APPEND texte "  .globl ${symbole}\n")
    if(format STREQUAL "elf")
      string(APPEND texte "  .hidden ${symbole}\n")
    endif()
    string(APPEND texte "  .balign 16\n${symbole}:\n  .incbin \"${compresse}\"\n")
  endforeach()
  # ELF revient à la section d'avant ; COFF n'a pas de pile de sections.
  if(format STREQUAL "elf")
    string(APPEND texte "  .previous\n")
  else()
    string(APPEND texte "  .text\n")
  endif()
  set(${sortie} "${texte}" PARENT_SCOPE)
endfunction()

# Le même texte en littéral C : une ligne de la source par ligne d'assembleur.
function(en_litteral texte sortie)
  string(REPLACE "\\" "\\\\" texte "${texte}")
  string(REPLACE "\"" "\\\"" texte "${texte}")
  string(REGEX REPLACE "\n$" "" texte "${texte}")
  string(REPLACE "\n" "\\n\"\n    \"" texte "${texte}")
  set(${sortie} "    \"${texte}\\n\"" PARENT_SCOPE)
endfunction()

assembleur(elf assembleur_elf)
assembleur(coff assembleur_coff)
en_litteral("${assembleur_elf}" litteral_elf)
en_litteral("${assembleur_coff}" litteral_coff)
if(SORTIE_COFF)
  file(WRITE ${SORTIE_COFF} "${assembleur_coff}")
endif()

file(WRITE ${SORTIE}
"// Fichier produit par la construction : la page compressée, liée au programme.
#include <span>

#include \"coquille/contenu.hpp\"

#if defined(_WIN32)
#define BRISEL_CACHE
asm(
${litteral_coff});
#else
#define BRISEL_CACHE __attribute__((visibility(\"hidden\")))
asm(
${litteral_elf});
#endif

${declarations}
namespace brisel::coquille {

std::span<const FichierEmbarque> contenu_embarque() {
  static const FichierEmbarque fichiers[] = {
${table}  };
  return fichiers;
}

}  // namespace brisel::coquille
")
