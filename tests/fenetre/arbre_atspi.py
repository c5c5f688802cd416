#!/usr/bin/python3
"""L'arbre d'accessibilité de la vraie fenêtre, lu par AT-SPI comme un lecteur d'écran le lit.

Lance le launcher (dans des dossiers XDG temporaires, sur le bus de session de dbus-run-session
qui démarre le bus d'accessibilité), attend la page, puis parcourt l'arbre : chaque contrôle
montré a son nom et son rôle, chaque état son texte, aucune description ne répète le nom. Le
pointeur passe ensuite sur la garde de « Jouer » et sur le pied : leur bulle prend le title,
les descriptions de l'arbre doivent rester les mêmes. Sort avec 0 quand tout est bon, 1 sinon, après un rapport.

    dbus-run-session -- arbre_atspi.py CHEMIN/brisel-launcher
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

ROLES_DE_CONTROLE = {
    "push button", "toggle button", "check box", "radio button", "link", "entry",
    "password text", "slider", "combo box", "spin button", "menu item", "switch",
}
ROLES_D_ETAT = {"status bar"}
echecs = 0


def verifier(condition, quoi, detail=""):
    global echecs
    if condition:
        print(f"ok     {quoi}")
    else:
        echecs += 1
        print(f"ÉCHEC  {quoi}" + (f" — {detail}" if detail else ""))
    sys.stdout.flush()


def texte_de(accessible):
    """Le nom, sinon le texte (interface Text), sinon celui des enfants."""
    if accessible.name:
        return accessible.name
    try:
        t = accessible.queryText()
        contenu = t.getText(0, t.characterCount)
        if contenu.strip():
            return contenu
    except NotImplementedError:
        pass
    return " ".join(filter(None, (texte_de(e) for e in accessible if e is not None)))


def montres(accessible, profondeur=0):
    """Les descendants montrés à l'écran."""
    if accessible is None or profondeur > 60:
        return
    try:
        montre = accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    if montre:
        yield accessible
    for enfant in accessible:
        yield from montres(enfant, profondeur + 1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and (app.name or "") == "brisel-launcher":
            return app
    return None


def garde(app):
    for a in montres(app):
        if a.getRoleName() == "status bar" and texte_de(a).strip():
            return a
    return None


def centre(accessible):
    e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def main():
    dossier = tempfile.mkdtemp(prefix="banc-atspi-")
    environnement = dict(os.environ)
    environnement.pop("NO_AT_BRIDGE", None)
    for nom, sous in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "donnees"),
                      ("XDG_CACHE_HOME", "cache"), ("HOME", "maison")):
        os.makedirs(os.path.join(dossier, sous))
        environnement[nom] = os.path.join(dossier, sous)
    launcher = subprocess.Popen([sys.argv[1]], env=environnement, stderr=subprocess.DEVNULL)
    try:
        limite = time.monotonic() + 90
        app = None
        while time.monotonic() < limite:
            app = application()
            if app is not None and garde(app) is not None:
                break
            time.sleep(0.5)
        if app is None or garde(app) is None:
            verifier(False, "la page de la fenêtre apparaît dans l'arbre d'accessibilité")
            return 1
        # La page a fini de se poser (l'état des serveurs lu) : un instant de plus.
        time.sleep(2)

        noeuds = list(montres(app))
        controles = [a for a in noeuds if a.getRoleName() in ROLES_DE_CONTROLE]
        verifier(len(controles) >= 10, f"{len(controles)} contrôles montrés dans l'arbre")
        sans_nom = [a.getRoleName() for a in controles if not (a.name or "").strip()]
        verifier(not sans_nom, "chaque contrôle a son nom", ", ".join(sans_nom))
        doubles = [a.name for a in controles if a.description and a.description == a.name]
        verifier(not doubles, "aucune description ne répète le nom du contrôle", ", ".join(doubles))
        etats = [a for a in noeuds if a.getRoleName() in ROLES_D_ETAT]
        verifier(bool(etats) and all(texte_de(a).strip() for a in etats),
                 "chaque état a son texte", " | ".join(texte_de(a) for a in etats))
        noms = {(a.name or "").strip().lower() for a in controles}
        for attendu in ("jouer", "réduire", "agrandir", "fermer", "accueil", "options"):
            verifier(attendu in noms, f"le contrôle « {attendu} » est dans l'arbre")

        # La garde : son texte dit pourquoi, « Jouer » est décrit par lui.
        la_garde = garde(app)
        raison = texte_de(la_garde).strip()
        jouer = next(a for a in controles if (a.name or "").strip().lower() == "jouer")
        verifier(bool(jouer.description) and raison.startswith(jouer.description),
                 "« Jouer » est décrit par la raison de sa garde",
                 f"{jouer.description!r} pour {raison!r}")
        avant = {id(a): (a.getRoleName(), a.name, a.description) for a in noeuds}
        descriptions = sorted((r, n, d) for r, n, d in avant.values() if d)

        # Le pointeur sur la garde puis sur le pied : les bulles prennent les title.
        pied = next((a for a in noeuds if "serveurs" in texte_de(a).lower()
                     and a.getRoleName() not in ROLES_D_ETAT), None)
        for cible in filter(None, (la_garde, pied)):
            x, y = centre(cible)
            pyatspi.Registry.generateMouseEvent(x, y, "abs")
            time.sleep(1)
        apres = sorted((a.getRoleName(), a.name, a.description) for a in montres(app)
                       if a.description)
        verifier(apres == descriptions, "les descriptions restent après le passage des bulles",
                 f"avant {descriptions} après {apres}")
        verifier(texte_de(garde(app)).strip() == raison, "la garde dit toujours sa raison",
                 texte_de(garde(app)))
    finally:
        launcher.terminate()
        try:
            launcher.wait(10)
        except subprocess.TimeoutExpired:
            launcher.kill()
    print("résultat : " + ("ÉCHEC" if echecs else "ok"))
    return 1 if echecs else 0


if __name__ == "__main__":
    sys.exit(main())
