#!/bin/sh
# Lance openbox sur l'affichage courant, avec une marge basse (la place d'un panneau) qui
# réduit la zone de travail, attend qu'il tienne l'écran, puis exécute la commande donnée et
# rend son code. Sans gestionnaire de fenêtres, l'écran n'a pas de zone de travail à part.
#   avec_openbox.sh MARGE_BASSE COMMANDE [ARGUMENTS...]
set -u
marge=$1
shift
dossier=$(mktemp -d "${TMPDIR:-/tmp}/banc-openbox.XXXXXX")
cat >"$dossier/rc.xml" <<FIN
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>$marge</bottom><left>0</left><right>0</right></margins>
</openbox_config>
FIN
HOME=$dossier XDG_CONFIG_HOME=$dossier openbox --config-file "$dossier/rc.xml" >/dev/null 2>&1 &
openbox=$!
i=0
until xprop -root _NET_WORKAREA 2>/dev/null | grep -q '='; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $openbox 2>/dev/null; then
    echo "openbox n'a pas pris l'écran" >&2
    kill $openbox 2>/dev/null
    rm -rf "$dossier"
    exit 1
  fi
  sleep 0.05
done
"$@"
statut=$?
kill $openbox 2>/dev/null
wait $openbox 2>/dev/null
rm -rf "$dossier"
exit $statut
