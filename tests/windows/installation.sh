#!/usr/bin/env bash
# L'installateur de Windows sous Wine, comme le lance la mise à jour du launcher (mode passif
# /P : progression montrée, rien demandé) : les fichiers, l'entrée du menu Démarrer et la clé
# de désinstallation sont là ; puis le désinstallateur (silencieux) retire tout.
#   tests/windows/installation.sh wine brisel-installateur.exe
# Le préfixe Wine (WINEPREFIX) est celui de la construction. Une fenêtre a besoin d'un écran :
# sans écran, l'essai se relance dans un Xvfb. Le serveur de Wine est arrêté avant et après :
# un serveur démarré sans écran garderait son bureau sans pilote d'affichage.
set -euo pipefail
wine=$1
installateur=$2
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a "$0" "$@"
fi
wineserver -k 2>/dev/null || true

echouer() {
  echo "ÉCHEC : $*" >&2
  exit 1
}
chemin_unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# Un dossier d'installation neuf (/D=), à part des autres essais qui dirigent les dossiers
# connus du préfixe ; le menu Démarrer et la clé restent ceux de l'utilisateur.
temporaire=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$temporaire"' EXIT
dossier=$temporaire/Brisel
# Le dossier des programmes du menu Démarrer, comme le système le donne (le registre, développé
# par cmd) : il ne suit pas AppData, que d'autres essais dirigent ailleurs.
programmes=$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
  /v Programs 2>/dev/null | tr -d '\r' | sed -n 's/^ *Programs *REG_[A-Z_]* *//p')
programmes=$("$wine" cmd /c echo "$programmes" 2>/dev/null | tr -d '\r"')
raccourci=$(chemin_unix "$programmes\\Brisel.lnk")
cle='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisel'
[[ -n $dossier && -n $programmes && -n $raccourci ]] || echouer "dossiers de l'utilisateur de Wine introuvables"
[[ ! -e $dossier ]] || echouer "$dossier existe avant l'installation"

"$wine" "$installateur" /P "/D=$(winepath -w "$dossier" | tr -d '\r')" || echouer "l'installateur a échoué (code $?)"

for fichier in brisel-launcher.exe WebView2Loader.dll libsodium.dll desinstaller.exe; do
  [[ -f $dossier/$fichier && -s $dossier/$fichier ]] || echouer "$fichier manque dans $dossier"
done
# Le launcher installé est celui qui a été construit (ses symboles de débogage mis à part) :
# même relevé de version.
strings -el "$dossier/brisel-launcher.exe" | grep -qx '0.4.2-1077.gf9f19a053' ||
  echouer "le launcher installé n'a pas son relevé de version"
[[ -f $raccourci ]] || echouer "l'entrée du menu Démarrer manque"
valeurs=$("$wine" reg query "$cle" 2>/dev/null | tr -d '\r')
grep -q 'DisplayName.*REG_SZ.*Brisel' <<<"$valeurs" || echouer "clé de désinstallation absente"
grep -q 'UninstallString.*desinstaller.exe' <<<"$valeurs" ||
  echouer "la clé de désinstallation ne nomme pas le désinstallateur"

# Le désinstallateur se recopie ailleurs et rend la main aussitôt : le retrait est attendu,
# avec une limite.
"$wine" "$(winepath -w "$dossier/desinstaller.exe" | tr -d '\r')" /S ||
  echouer "le désinstallateur a échoué (code $?)"
for _ in $(seq 120); do
  [[ -e $dossier || -e $raccourci ]] || break
  sleep 0.5
done
[[ ! -e $dossier ]] || echouer "le dossier d'installation reste : $(ls -A "$dossier")"
[[ ! -e $raccourci ]] || echouer "l'entrée du menu Démarrer reste"
if "$wine" reg query "$cle" >/dev/null 2>&1; then
  echouer "la clé de désinstallation reste"
fi
echo "installation passive puis désinstallation : tout est posé puis tout est retiré"
