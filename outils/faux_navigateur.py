#!/usr/bin/env python3
"""Faux navigateur par défaut, pour les essais et la démonstration de la connexion par Discord.

Déclaré comme navigateur du bureau (associations XDG des adresses http et https), il reçoit
l'adresse que le launcher fait ouvrir, la note, puis joue l'utilisateur et Discord : il obtient
un code du service des comptes local (contrôle .../discord/autoriser, à la place de la page
d'autorisation de Discord) et rapporte le retour à l'écoute du launcher, à l'adresse de retour
que porte l'adresse d'autorisation.

  faux_navigateur.py installer --donnees XDG_DATA_HOME --config XDG_CONFIG_HOME --dossier D
                               [--hote HOTE:PORT --autorite AUTORITE.pem]
  faux_navigateur.py ouvrir D ADRESSE          (ce que lance le bureau)

Le dossier D porte sa conduite, relue à chaque ouverture (conduite.json, objet JSON) :
  hote, autorite   le service des comptes local (hote_local.py) et son autorité
  discord          le compte Discord de l'utilisateur : {"id", "nom", "avatar"}
  autoriser        vrai : l'utilisateur accepte (un code est demandé au service)
  cible            la fin de l'adresse de retour, où {code}, {etat} et {etat_faux} sont
                   remplacés ; par défaut "?code={code}&state={etat}"
  methode          "GET" par défaut
  avant            chemins demandés à l'écoute avant le retour (une icône de site...)
  jamais           vrai : l'adresse est notée et rien d'autre n'arrive
et ce qu'il a vu : adresses (une adresse ouverte par ligne) et retours (une ligne JSON par
échange avec l'écoute : cible, statut, en-têtes et corps, ou l'erreur).
"""

import argparse
import http.client
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

DISCORD_PAR_DEFAUT = {
    "id": "80351110224678912",
    "nom": "perceval",
    "avatar": "https://cdn.discordapp.com/avatars/80351110224678912/a1b2c3.png",
}


def ecrire_ligne(chemin, texte):
    with open(chemin, "a", encoding="utf-8") as f:
        f.write(texte + "\n")


# Un argument de la ligne Exec d'un fichier .desktop, entre guillemets.
def argument_exec(texte):
    echappe = "".join("\\" + c if c in '"`$\\' else c for c in texte)
    return '"' + echappe.replace("%", "%%") + '"'


def installer(options):
    applications = os.path.join(options.donnees, "applications")
    os.makedirs(applications, exist_ok=True)
    os.makedirs(options.config, exist_ok=True)
    os.makedirs(options.dossier, exist_ok=True)
    commande = " ".join(argument_exec(a) for a in
                        (sys.executable, os.path.abspath(__file__), "ouvrir", options.dossier))
    with open(os.path.join(applications, "faux-navigateur.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Faux navigateur\n"
                f"Exec={commande} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(options.config, "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=faux-navigateur.desktop\n"
                "x-scheme-handler/https=faux-navigateur.desktop\n")
    conduite = os.path.join(options.dossier, "conduite.json")
    if options.hote and not os.path.exists(conduite):
        with open(conduite, "w", encoding="utf-8") as f:
            json.dump({"hote": options.hote, "autorite": options.autorite,
                       "discord": DISCORD_PAR_DEFAUT, "autoriser": True}, f)


def demander_un_code(conduite, etat):
    contexte = ssl.create_default_context(cafile=conduite["autorite"])
    corps = json.dumps({"etat": etat, "discord": conduite.get("discord", DISCORD_PAR_DEFAUT)})
    requete = urllib.request.Request(
        f"https://{conduite['hote']}/_controle/comptes/discord/autoriser", data=corps.encode(),
        method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(requete, context=contexte, timeout=20) as reponse:
        return json.loads(reponse.read())["code"]


def appeler_l_ecoute(dossier, retour, cible, methode):
    trace = {"cible": cible}
    try:
        connexion = http.client.HTTPConnection(retour.hostname, retour.port, timeout=20)
        connexion.request(methode, cible)
        reponse = connexion.getresponse()
        trace.update(statut=reponse.status, entetes=reponse.getheaders(),
                     corps=reponse.read().decode("utf-8", "replace"))
        connexion.close()
    except OSError as erreur:
        trace["erreur"] = str(erreur)
    ecrire_ligne(os.path.join(dossier, "retours"), json.dumps(trace, ensure_ascii=False))


def ouvrir(dossier, adresse):
    ecrire_ligne(os.path.join(dossier, "adresses"), adresse)
    with open(os.path.join(dossier, "conduite.json"), encoding="utf-8") as f:
        conduite = json.load(f)
    if conduite.get("jamais"):
        return
    requete = urllib.parse.parse_qs(urllib.parse.urlsplit(adresse).query)
    etat = requete.get("state", [""])[0]
    retour = urllib.parse.urlsplit(requete.get("redirect_uri", [""])[0])
    if not etat or retour.hostname is None:
        return
    for chemin in conduite.get("avant", []):
        appeler_l_ecoute(dossier, retour, chemin, "GET")
    code = demander_un_code(conduite, etat) if conduite.get("autoriser", True) else ""
    etat_faux = etat[:-1] + ("A" if etat[-1] != "A" else "B")
    cible = conduite.get("cible", "?code={code}&state={etat}")
    cible = cible.replace("{code}", code).replace("{etat_faux}", etat_faux)
    cible = cible.replace("{etat}", etat)
    appeler_l_ecoute(dossier, retour, retour.path + cible, conduite.get("methode", "GET"))


def main():
    lecteur = argparse.ArgumentParser(description="Faux navigateur par défaut")
    sous = lecteur.add_subparsers(dest="action", required=True)
    installation = sous.add_parser("installer")
    installation.add_argument("--donnees", required=True)
    installation.add_argument("--config", required=True)
    installation.add_argument("--dossier", required=True)
    installation.add_argument("--hote")
    installation.add_argument("--autorite")
    ouverture = sous.add_parser("ouvrir")
    ouverture.add_argument("dossier")
    ouverture.add_argument("adresse")
    options = lecteur.parse_args()
    if options.action == "installer":
        installer(options)
    else:
        try:
            ouvrir(options.dossier, options.adresse)
        except Exception as erreur:  # noqa: BLE001 : tout échec est noté pour l'essai
            ecrire_ligne(os.path.join(options.dossier, "erreurs"), repr(erreur))
            raise


if __name__ == "__main__":
    main()
