#!/bin/sh
# La forme COFF (Windows, MinGW) du contenu embarqué : produite par le même script que la forme
# ELF, assemblée par l'assembleur de MinGW ; chaque fichier de la page y a son symbole global,
# dans une section de données en lecture seule, et ses octets sont ceux du fichier compressé.
# Usage : contenu_coff.sh <script embarquer.cmake> <dossier de la page> <dossier de travail>
set -eu
script=$1 page=$2 travail=$3
rm -rf "$travail"
mkdir -p "$travail"
cmake -DDOSSIER_PAGE="$page" -DDOSSIER_CONTENU="$travail/contenu" -DSORTIE="$travail/contenu.cpp" \
      -DSORTIE_COFF="$travail/contenu.s" -P "$script"
x86_64-w64-mingw32-as "$travail/contenu.s" -o "$travail/contenu.o"
section='.rdata$brisel_contenu'
x86_64-w64-mingw32-objdump -h "$travail/contenu.o" | grep -A1 -F "$section" | grep -q READONLY ||
  { echo "section $section absente ou inscriptible"; exit 1; }
x86_64-w64-mingw32-objcopy -O binary --only-section="$section" "$travail/contenu.o" "$travail/section"
attendus=$(ls "$travail/contenu" | wc -l)
vus=0
x86_64-w64-mingw32-nm "$travail/contenu.o" | grep ' brisel_contenu_' > "$travail/symboles"
while read -r adresse genre nom; do
  [ "$genre" = R ] || { echo "$nom : genre $genre, attendu R (global, lecture seule)"; exit 1; }
  rang=${nom#brisel_contenu_}
  fichier="$travail/contenu/$rang.gz"
  taille=$(wc -c < "$fichier")
  tail -c +$((0x$adresse + 1)) "$travail/section" | head -c "$taille" | cmp -s - "$fichier" ||
    { echo "$nom : octets différents de $fichier"; exit 1; }
  vus=$((vus + 1))
done < "$travail/symboles"
[ "$vus" -eq "$attendus" ] || { echo "$vus symboles pour $attendus fichiers"; exit 1; }
echo "contenu COFF : $vus fichiers vérifiés"
