# Compresse chaque fichier de la page (gzip -9n : sortie identique d'une construction à
# l'autre) et écrit la source C++ qui les lie au programme par .incbin, avec leur table.
# Appelé par la construction : cmake -DDOSSIER_PAGE=... -DDOSSIER_CONTENU=... -DSORTIE=... -P

find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE fichiers LIST_DIRECTORIES false RELATIVE ${DOSSIER_PAGE} ${DOSSIER_PAGE}/*)
list(FILTER fichiers EXCLUDE REGEX "(^|/)\\.[^/]*$")
list(SORT fichiers)
file(REMOVE_RECURSE ${DOSSIER_CONTENU})
file(MAKE_DIRECTORY ${DOSSIER_CONTENU})

# Les objets PE de Windows n'ont ni visibilité cachée ni section « a » ni « .previous » : une
# section de données en lecture seule (« dr »), le retour au texte, des symboles sans
# visibilité, que l'exécutable n'exporte pas.
if(COFF)
  set(section ".rdata$brisel_contenu,\\\"dr\\\"")
  set(retour ".text")
  set(attribut "")
else()
  set(section ".rodata.brisel_contenu,\\\"a\\\"")
  set(retour ".previous")
  set(attribut "__attribute__((visibility(\"hidden\"))) ")
endif()

set(assembleur "")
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
  set(visibilite_du_symbole "")
  if(NOT COFF)
    set(visibilite_du_symbole "  .hidden ${symbole}\\n")
  endif()
  string(APPEND assembleur
    "  .globl ${symbole}\\n${visibilite_du_symbole}  .balign 16\\n${symbole}:\\n"
    "  .incbin \\\"${compresse}\\\"\\n")
  string(APPEND declarations
    "extern \"C\" ${attribut}const unsigned char ${symbole}[];\n")
  string(APPEND table "    {\"${relatif}\", ${symbole}, ${taille_compressee}, ${taille}},\n")
  math(EXPR rang "${rang} + 1")
endforeach()

if(rang EQUAL 0)
  message(FATAL_ERROR "aucun fichier de page dans ${DOSSIER_PAGE}")
endif()

file(WRITE ${SORTIE}
"// Fichier produit par la construction : la page compressée, liée au programme.
#include <span>

#include \"coquille/contenu.hpp\"

asm(\"  .section ${section}\\n\"
    \"${assembleur}\"
    \"  ${retour}\\n\");

${declarations}
namespace brisel::coquille {

std::span<const FichierEmbarque> contenu_embarque() {
  static const FichierEmbarque fichiers[] = {
${table}  };
  return fichiers;
}

}  // namespace brisel::coquille
")
