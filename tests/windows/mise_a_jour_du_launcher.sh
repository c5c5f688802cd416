#!/usr/bin/env bash
# La mise à jour du launcher sous Wine, de bout en bout : brisel-commande.exe lit le flux de
# l'hôte local HTTPS, télécharge le paquet, vérifie sa signature minisign par la DLL de
# libsodium, écrit l'installateur dans un dossier privé, le lance en mode passif (/P) et sort
# avec 0. Clés et signatures du vrai minisign, faites ici ; le flux est écrit par
# outils/publier-launcher. Le paquet est un programme Windows qui note ce qu'il reçoit.
# Chaque refus (octet inversé, autre clé, commentaire de confiance altéré, version ou cible
# signées qui ne sont pas celles du flux) laisse le launcher en marche, retire l'annonce (événement
# d'échec, la commande répond null), écrit une ligne, et ne lance rien : pas même un dossier
# privé n'est créé.
#   tests/windows/mise_a_jour_du_launcher.sh wine brisel-commande.exe releve_installateur.exe
set -euo pipefail
racine=$(cd "$(dirname "$0")/../.." && pwd)
wine=$1
commande=$2
paquet=$3
dossier=$(mktemp -d)
hote=
finir() {
  if [[ -n $hote ]]; then
    kill "$hote" 2>/dev/null || true
    wait "$hote" 2>/dev/null || true
  fi
  rm -rf "$dossier"
}
trap finir EXIT
echouer() {
  echo "ÉCHEC ($cas) : $*" >&2
  exit 1
}
cas="mise en place"

mkdir -p "$dossier/hote" "$dossier/certificats"
python3 "$racine/outils/hote_local.py" --racine "$dossier/hote" --certificats "$dossier/certificats" \
  >"$dossier/port" &
hote=$!
for _ in $(seq 600); do
  grep -q '^PORT ' "$dossier/port" && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$dossier/port")
[[ -n $port ]] || echouer "l'hôte local n'a pas démarré"
for nom in cle autre; do
  minisign -G -W -p "$dossier/$nom.pub" -s "$dossier/$nom.key" >/dev/null
done
cle_publique=$(base64 -w0 "$dossier/cle.pub")

# Wine voit la racine du système de fichiers sous Z:.
windows() { printf 'Z:%s' "${1//\//\\}"; }
temporaire=$(winepath -u "$("$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[[ -d $temporaire ]] || echouer "dossier temporaire de Wine introuvable ($temporaire)"
prives() { find "$temporaire" -maxdepth 1 -name 'brisel-launcher-*' | sort; }

version=0.4.2-1078.gabc1234
publier() {
  "$racine/outils/publier-launcher" "$dossier/hote" "$paquet" --version "$version" \
    --base "https://127.0.0.1:$port/launcher/" --cle-secrete "$dossier/$1.key" \
    --cible windows-x86_64-nsis --notes "Plus vite." "${@:2}" >/dev/null
}
servi="$dossier/hote/launcher/brisel-launcher-$version"
releve="$dossier/releve.txt"
lancer() {
  rm -f "$releve"
  code=0
  BRISEL_ESSAI_RELEVE=$(windows "$releve") "$wine" "$commande" --hote "127.0.0.1:$port" \
    --certificats "$(windows "$dossier/certificats/autorite.pem")" --cle-publique "$cle_publique" \
    --mise-a-jour-du-launcher launcher_en_mise_a_jour >"$dossier/sortie" 2>"$dossier/erreur" ||
    code=$?
  tr -d '\r' <"$dossier/sortie" >"$dossier/lignes"
}
annonce='{"evenement":"launcher-mise-a-jour","charge":{"version":"'$version'","notes":"Plus vite."}}'

# Bonne signature, préhachée (ED, la forme par défaut) puis classique (Ed).
for forme in prehachee classique; do
  cas="bonne signature $forme"
  avant=$(prives)
  if [[ $forme == classique ]]; then publier cle --classique; else publier cle; fi
  lancer
  ((code == 0)) || echouer "code de sortie $code : $(cat "$dossier/erreur")"
  [[ $(head -n 1 "$dossier/lignes") == "$annonce" ]] || echouer "annonce : $(cat "$dossier/lignes")"
  [[ $(tail -n 1 "$dossier/lignes") == '{"mise_a_jour_du_launcher":"installateur_lance"}' ]] ||
    echouer "issue : $(cat "$dossier/lignes") $(cat "$dossier/erreur")"
  ! grep -q 'mise à jour du launcher : ' "$dossier/erreur" || echouer "$(cat "$dossier/erreur")"
  # L'installateur tourne à part : son relevé est attendu, avec une limite.
  for _ in $(seq 300); do
    [[ -f $releve ]] && break
    sleep 0.1
  done
  [[ -f $releve ]] || echouer "l'installateur n'a pas démarré"
  mapfile -t lu < <(tr -d '\r' <"$releve")
  [[ ${lu[0]} == "1:/P" ]] || echouer "arguments de l'installateur : « ${lu[0]} », « 1:/P » attendu"
  installateur=$(winepath -u "${lu[2]}" 2>/dev/null)
  prive=$(dirname "$installateur")
  [[ $(basename "$installateur") == brisel-launcher-installateur.exe ]] ||
    echouer "nom de l'installateur : ${lu[2]}"
  [[ $(dirname "$prive") -ef $temporaire && $(basename "$prive") == brisel-launcher-* ]] ||
    echouer "l'installateur n'est pas dans un dossier privé du dossier temporaire : ${lu[2]}"
  [[ $(winepath -u "${lu[1]}" 2>/dev/null) -ef $prive ]] ||
    echouer "dossier de travail de l'installateur : ${lu[1]}"
  cmp -s "$installateur" "$servi" || echouer "l'installateur lancé n'est pas le paquet publié"
  [[ $(prives) != "$avant" ]] || echouer "aucun nouveau dossier privé"
  rm -rf "$prive"
done

# Les refus : le launcher reste, la commande répond avec l'annonce, une ligne d'erreur dit
# pourquoi, et rien n'est lancé ni même écrit.
inverser_un_octet() {
  python3 - "$servi" <<'PY'
import sys
chemin = sys.argv[1]
octets = bytearray(open(chemin, "rb").read())
octets[len(octets) // 2] ^= 0x01
open(chemin, "wb").write(octets)
PY
}
alterer_le_commentaire() {
  python3 - "$dossier/hote/launcher/latest.json" <<'PY'
import base64, json, sys
chemin = sys.argv[1]
flux = json.load(open(chemin, encoding="utf-8"))
entree = flux["platforms"]["windows-x86_64-nsis"]
texte = base64.b64decode(entree["signature"]).decode()
entree["signature"] = base64.b64encode(texte.replace("\ntrusted comment: ", "\ntrusted comment: X", 1).encode()).decode()
json.dump(flux, open(chemin, "w", encoding="utf-8"))
PY
}
refus=(
  "octet inversé|cle|inverser_un_octet|la signature ne correspond pas au paquet|"
  "autre clé|autre||signature faite avec une autre clé|"
  "commentaire de confiance altéré|cle|alterer_le_commentaire|le commentaire de confiance a été altéré|"
  "vieux paquet rejoué sous une version plus haute|cle||version signée 0.4.1 différente de celle du flux, $version|brisel-launcher 0.4.1 windows-x86_64-nsis"
  "paquet signé pour une autre cible|cle||paquet signé pour linux-x86_64 et non pour windows-x86_64-nsis|brisel-launcher $version linux-x86_64"
  "commentaire sans cible|cle||commentaire signé inattendu : « brisel-launcher $version »|brisel-launcher $version"
)
for entree in "${refus[@]}"; do
  IFS='|' read -r cas cle alteration raison commentaire <<<"$entree"
  avant=$(prives)
  if [[ -n $commentaire ]]; then publier "$cle" --commentaire "$commentaire"; else publier "$cle"; fi
  [[ -z $alteration ]] || $alteration
  lancer
  ((code == 0)) || echouer "code de sortie $code : $(cat "$dossier/erreur")"
  # L'annonce, puis son retrait : la commande ne la rend plus.
  [[ $(head -n 1 "$dossier/lignes") == "$annonce" ]] || echouer "annonce : $(cat "$dossier/lignes")"
  retrait=$(python3 -c 'import json,sys; print(json.dumps({"evenement":"launcher-mise-a-jour-echec","charge":{"message":sys.argv[1]}},ensure_ascii=False,separators=(",",":")))' "$raison")
  grep -qxF "$retrait" "$dossier/lignes" || echouer "retrait attendu : $retrait ; lu : $(cat "$dossier/lignes")"
  [[ $(tail -n 1 "$dossier/lignes") == '{"resultat":null}' ]] ||
    echouer "la commande rend encore l'annonce : $(cat "$dossier/lignes")"
  grep -qx '{"mise_a_jour_du_launcher":"echec"}' "$dossier/lignes" || echouer "$(cat "$dossier/lignes")"
  erreurs=$(tr -d '\r' <"$dossier/erreur" | grep -c '^mise à jour du launcher : ' || true)
  ((erreurs == 1)) || echouer "$erreurs lignes d'erreur : $(cat "$dossier/erreur")"
  grep -qx "mise à jour du launcher : $raison" <(tr -d '\r' <"$dossier/erreur") ||
    echouer "raison : $(cat "$dossier/erreur"), « $raison » attendu"
  # Le dossier privé se crée avant tout lancement, et le launcher est sorti : son absence
  # prouve que rien n'a démarré.
  [[ $(prives) == "$avant" ]] || echouer "un dossier privé a été créé : $(prives)"
  [[ ! -e $releve ]] || echouer "un installateur a été lancé"
done
echo "mise à jour du launcher sous Wine : 2 paquets vérifiés et lancés en mode passif, ${#refus[@]} refus sans rien lancer"
