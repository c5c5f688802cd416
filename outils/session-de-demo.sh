# La session de bureau de la démonstration, à sourcer (outils/demarrer, et son essai) : ses
# propres dossiers XDG, son bus de session (dbus-daemon, sans activation de services), un
# trousseau gnome-keyring « login » créé et ouvert sans invite, et le faux navigateur déclaré
# navigateur par défaut dans ces dossiers-là, jamais dans ceux de l'utilisateur. Le launcher de
# la démonstration s'y connecte et garde sa session d'une fois sur l'autre, même sur une
# machine sans trousseau ; le parcours Discord s'y joue en entier.
#
#   demarrer_session_de_demo DOSSIER HOTE:PORT AUTORITE.pem
#   env "${session_de_demo[@]}" programme...     (les variables de la session)
#   arreter_session_de_demo

session_de_demo=()
session_de_demo_pids=()

demarrer_session_de_demo() {
  local dossier=$1 hote=$2 autorite=$3 racine
  racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local sous
  for sous in donnees config cache execution maison; do mkdir -p "$dossier/$sous"; done
  chmod 700 "$dossier/execution"
  rm -f "$dossier/bus"
  cat >"$dossier/bus.conf" <<FIN
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$dossier/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
FIN
  dbus-daemon --config-file="$dossier/bus.conf" --nofork >/dev/null 2>&1 &
  session_de_demo_pids+=($!)
  local i
  for i in $(seq 100); do
    [[ -S $dossier/bus ]] && break
    sleep 0.05
  done
  if [[ ! -S $dossier/bus ]]; then
    echo "Le bus de session de la démonstration n'a pas démarré." >&2
    return 1
  fi
  session_de_demo=(
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$dossier/bus"
    "XDG_DATA_HOME=$dossier/donnees" "XDG_CONFIG_HOME=$dossier/config"
    "XDG_CACHE_HOME=$dossier/cache" "XDG_RUNTIME_DIR=$dossier/execution"
  )
  # Le trousseau « login » de la démonstration : créé au premier lancement avec ce mot de
  # passe (lu sur l'entrée standard, faute d'invite), rouvert avec lui aux suivants.
  printf '%s' "trousseau-de-demonstration" |
    env "${session_de_demo[@]}" HOME="$dossier/maison" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  session_de_demo_pids+=($!)
  for i in $(seq 300); do
    if env "${session_de_demo[@]}" gdbus call --session --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets/collection/login \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
      2>/dev/null | grep -q false; then
      break
    fi
    sleep 0.1
  done
  if ((i >= 300)); then
    echo "Le trousseau de la démonstration ne s'est pas ouvert." >&2
    return 1
  fi
  # Le faux navigateur, navigateur par défaut de cette session seulement.
  python3 "$racine/outils/faux_navigateur.py" installer --donnees "$dossier/donnees" \
    --config "$dossier/config" --dossier "$dossier/navigateur" --hote "$hote" \
    --autorite "$autorite"
}

arreter_session_de_demo() {
  local pid
  for pid in "${session_de_demo_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${session_de_demo_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  session_de_demo_pids=()
}
