#!/usr/bin/env python3
"""Hôte web local du launcher, pour les tests d'intégration, les bancs et la démonstration.

Sert en HTTPS sur 127.0.0.1 (ou en HTTP avec --http) le contenu d'un dossier : le manifeste
et les fichiers d'une version du jeu, les documents d'état et d'actualités... Il sait aussi
mal se conduire à la demande, chemin par chemin, par des règles posées en POST sur
/_controle/regle ; /_controle/journal rend les chemins demandés, /_controle/cibles leurs
adresses telles que demandées (requête « ?... » comprise), /_controle/agents leurs agents
utilisateurs, /_controle/effacer efface règles, journal, cibles et agents.

Une règle (objet JSON) porte "chemin" et, au choix :
  statut          code de réponse (corps : celui du fichier, ou "corps")
  corps           corps à servir à la place du fichier
  attente_ms      attente avant d'envoyer quoi que ce soit
  ajout           texte ajouté après le corps, compté dans la longueur annoncée
  longueur_en_plus  octets annoncés en plus de ceux envoyés (corps court, fin propre)
  coupure_apres   nombre d'octets envoyés avant de couper brutalement la connexion (après
                  une courte pause, pour que ces octets arrivent avant la coupure)
  alterer         vrai : même taille, autres octets
  filet_ms        envoie par petits morceaux, avec cette attente entre deux
  trop_gros       sert ce nombre d'octets (des espaces après le corps) au lieu du corps
  redirections    nombre de redirections avant le vrai chemin
  vers            adresse (absolue ou non) d'une redirection servie à la place de la réponse,
                  avec le statut "statut" (302 par défaut)
  fois            nombre d'applications de la règle avant qu'elle ne s'efface
Les requêtes ignorent la partie « ?... » de l'adresse pour trouver fichiers et règles.

Les certificats : --certificats DOSSIER ; s'il ne contient pas encore autorite.pem, une
autorité de test et un certificat de serveur pour 127.0.0.1 et localhost y sont créés
(openssl). Le port choisi est écrit sur la sortie standard : « PORT <n> ».

Sous /comptes/v1, le service des comptes de comptes_local.py ; les règles s'y appliquent aussi
(un "corps" remplace sa réponse, un "statut" seul remplace son statut), et /_controle/requetes
rend, pour ces chemins, méthode, chemin, en-têtes Authorization et Content-Type, et corps.
--compte-demo IDENTIFIANT:MOT_DE_PASSE y crée un compte au démarrage ; --discord y ouvre la
connexion par Discord dès le départ.

--en-clair ouvre en plus un second port, en HTTP en clair, qui sert le même contenu avec les
mêmes règles et note chaque requête reçue (méthode, chemin, corps) ; /_controle/en_clair (sur le
port principal) les rend. La ligne écrite est alors « PORT <n> EN_CLAIR <m> ».
"""

import argparse
import io
import json
import mimetypes
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import comptes_local

BLOC = 256 * 1024


def creer_certificats(dossier):
    os.makedirs(dossier, exist_ok=True)
    autorite = os.path.join(dossier, "autorite.pem")
    # « pret » n'est posé qu'une fois tout écrit : un fichier de certificat qui existe déjà peut
    # encore être en cours d'écriture par un autre hôte.
    if os.path.exists(os.path.join(dossier, "pret")):
        return
    verrou = os.path.join(dossier, ".creation")
    # Plusieurs hôtes peuvent démarrer ensemble : un seul crée les certificats.
    try:
        fd = os.open(verrou, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        for _ in range(300):
            if os.path.exists(os.path.join(dossier, "pret")):
                return
            time.sleep(0.1)
        raise SystemExit("certificats jamais prêts dans " + dossier)
    os.close(fd)

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True)

    cle_autorite = os.path.join(dossier, "autorite.key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cle_autorite,
            "-out", autorite, "-days", "3650", "-subj", "/CN=Autorite de test Brisel",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    cle = os.path.join(dossier, "serveur.key")
    demande = os.path.join(dossier, "serveur.csr")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", cle, "-out", demande,
            "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(dossier, "serveur.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", demande, "-CA", autorite, "-CAkey", cle_autorite,
            "-CAcreateserial", "-out", os.path.join(dossier, "serveur.pem"), "-days", "3650",
            "-extfile", extensions)
    open(os.path.join(dossier, "pret"), "w").close()


class Etat:
    def __init__(self, racine):
        self.racine = os.path.realpath(racine)
        self.verrou = threading.Lock()
        self.regles = {}
        self.journal = []
        self.cibles = []
        self.agents = []
        self.requetes = []
        self.en_clair = []
        self.comptes = comptes_local.ServiceDesComptes()

    def regle_pour(self, chemin, cible=None, agent=None):
        with self.verrou:
            self.journal.append(chemin)
            self.cibles.append(cible)
            self.agents.append(agent)
            regle = self.regles.get(chemin)
            if regle is None:
                return None
            if "fois" in regle:
                regle["fois"] -= 1
                if regle["fois"] <= 0:
                    del self.regles[chemin]
            return dict(regle)


class Gestionnaire(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HoteLocalBrisel"
    # En-têtes et corps partent en deux écritures : sans TCP_NODELAY, l'algorithme de Nagle
    # retient la seconde jusqu'à l'accusé différé du client (40 ms par petit fichier).
    disable_nagle_algorithm = True

    def log_message(self, *_):
        pass

    @property
    def etat(self):
        return self.server.etat

    def parse_request(self):
        if not super().parse_request():
            return False
        if getattr(self.server, "en_clair", False):
            longueur = int(self.headers.get("Content-Length") or 0)
            corps = self.rfile.read(longueur) if longueur else b""
            # Le corps lu est rendu au gestionnaire ; la connexion finit avec cette requête.
            self.rfile = io.BytesIO(corps)
            self.close_connection = True
            with self.etat.verrou:
                self.etat.en_clair.append({
                    "methode": self.command,
                    "chemin": urllib.parse.urlsplit(self.path).path,
                    "corps": corps.decode("utf-8", "replace") if corps else None,
                })
        return True

    def rediriger_vers(self, regle):
        self.send_response(regle.get("statut", 302))
        self.send_header("Location", regle["vers"])
        self.send_header("Content-Length", "0")
        self.end_headers()

    def repondre(self, statut, corps, type_de_contenu="application/json"):
        self.send_response(statut)
        self.send_header("Content-Type", type_de_contenu)
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)

    def do_POST(self):
        chemin = urllib.parse.urlsplit(self.path).path
        longueur = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(longueur) if longueur else b""
        if chemin == "/_controle/regle":
            regle = json.loads(corps)
            with self.etat.verrou:
                self.etat.regles[regle["chemin"]] = regle
            return self.repondre(200, b"{}")
        if chemin == "/_controle/effacer":
            with self.etat.verrou:
                self.etat.regles.clear()
                self.etat.journal.clear()
                self.etat.cibles.clear()
                self.etat.agents.clear()
                self.etat.requetes.clear()
                self.etat.en_clair.clear()
            return self.repondre(200, b"{}")
        if chemin.startswith(comptes_local.PREFIXE + "/"):
            return self.servir_comptes("POST", chemin, corps)
        controle = self.etat.comptes.controler("POST", chemin, corps)
        if controle is not None:
            return self.repondre(200, json.dumps(controle).encode())
        return self.repondre(404, b'{"erreur":"inconnu"}')

    def do_DELETE(self):
        chemin = urllib.parse.urlsplit(self.path).path
        longueur = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(longueur) if longueur else b""
        if chemin.startswith(comptes_local.PREFIXE + "/"):
            return self.servir_comptes("DELETE", chemin, corps)
        return self.repondre(404, b'{"erreur":"inconnu"}')

    def servir_comptes(self, methode, chemin, corps):
        regle = self.etat.regle_pour(chemin, cible=self.path,
                                     agent=self.headers.get("User-Agent")) or {}
        with self.etat.verrou:
            self.etat.requetes.append({
                "methode": methode,
                "chemin": chemin,
                "autorisation": self.headers.get("Authorization"),
                "type": self.headers.get("Content-Type"),
                "corps": corps.decode("utf-8", "replace") if corps else None,
            })
        if "vers" in regle:
            return self.rediriger_vers(regle)
        if regle.get("redirections"):
            restantes = regle["redirections"] - 1
            vers = f"/_redirection/{restantes}{chemin}" if restantes else chemin
            self.send_response(302)
            self.send_header("Location", urllib.parse.quote(vers))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if regle.get("attente_ms"):
            time.sleep(regle["attente_ms"] / 1000)
        if "corps" in regle:
            statut, octets = regle.get("statut", 200), regle["corps"].encode()
        else:
            statut, valeur = self.etat.comptes.traiter(methode, chemin, self.headers, corps)
            statut = regle.get("statut", statut)
            octets = json.dumps(valeur, ensure_ascii=False).encode()
        return self.servir_octets(statut, octets, regle, "application/json")

    def do_GET(self):
        adresse = urllib.parse.urlsplit(self.path)
        chemin = urllib.parse.unquote(adresse.path)
        if chemin == "/_controle/journal":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.journal).encode())
        if chemin == "/_controle/cibles":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.cibles).encode())
        if chemin == "/_controle/agents":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.agents).encode())
        if chemin == "/_controle/requetes":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.requetes).encode())
        if chemin == "/_controle/en_clair":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.en_clair).encode())
        if chemin.startswith(comptes_local.PREFIXE + "/"):
            # Un GET peut porter un corps : il est lu (la connexion reste propre) et noté.
            longueur = int(self.headers.get("Content-Length") or 0)
            corps = self.rfile.read(longueur) if longueur else b""
            return self.servir_comptes("GET", chemin, corps)
        controle = self.etat.comptes.controler("GET", chemin, b"")
        if controle is not None:
            return self.repondre(200, json.dumps(controle).encode())
        if chemin.startswith("/_redirection/"):
            _, _, reste, cible = chemin.split("/", 3)
            restantes = int(reste)
            vers = f"/_redirection/{restantes - 1}/{cible}" if restantes > 1 else "/" + cible
            self.send_response(302)
            self.send_header("Location", urllib.parse.quote(vers))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        regle = self.etat.regle_pour(chemin, cible=self.path, agent=self.headers.get("User-Agent")) or {}
        if "vers" in regle:
            return self.rediriger_vers(regle)
        if regle.get("redirections"):
            self.send_response(302)
            restantes = regle["redirections"] - 1
            vers = f"/_redirection/{restantes}{chemin}" if restantes else chemin
            self.send_header("Location", urllib.parse.quote(vers))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if regle.get("attente_ms"):
            time.sleep(regle["attente_ms"] / 1000)
        statut = regle.get("statut", 200)
        if "corps" in regle:
            return self.servir_octets(statut, regle["corps"].encode(), regle)
        fichier = os.path.realpath(os.path.join(self.etat.racine, chemin.lstrip("/")))
        if not fichier.startswith(self.etat.racine + os.sep) or not os.path.isfile(fichier):
            return self.repondre(404, b'{"erreur":"introuvable"}')
        if not regle and statut == 200:
            return self.servir_fichier(fichier)
        with open(fichier, "rb") as f:
            return self.servir_octets(statut, f.read(), regle)

    def type_de(self, chemin):
        return mimetypes.guess_type(chemin)[0] or "application/octet-stream"

    def servir_fichier(self, fichier):
        taille = os.path.getsize(fichier)
        self.send_response(200)
        self.send_header("Content-Type", self.type_de(fichier))
        self.send_header("Content-Length", str(taille))
        self.end_headers()
        with open(fichier, "rb") as f:
            while True:
                bloc = f.read(BLOC)
                if not bloc:
                    break
                self.wfile.write(bloc)

    def servir_octets(self, statut, corps, regle, type_de_contenu="application/octet-stream"):
        if regle.get("alterer"):
            corps = bytes((b ^ 0x5A) for b in corps) if corps else corps
        if "trop_gros" in regle:
            corps = (corps + b" " * regle["trop_gros"])[: regle["trop_gros"]]
        corps += regle.get("ajout", "").encode()
        annoncee = len(corps) + regle.get("longueur_en_plus", 0)
        self.send_response(statut)
        self.send_header("Content-Type", type_de_contenu)
        self.send_header("Content-Length", str(annoncee))
        if regle.get("longueur_en_plus"):
            self.send_header("Connection", "close")
        self.end_headers()
        coupure = regle.get("coupure_apres")
        if coupure is not None:
            self.wfile.write(corps[:coupure])
            self.wfile.flush()
            time.sleep(0.2)
            # Coupure brutale : RST plutôt qu'une fin propre.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        if regle.get("filet_ms"):
            for i in range(0, len(corps), 1024):
                self.wfile.write(corps[i:i + 1024])
                self.wfile.flush()
                time.sleep(regle["filet_ms"] / 1000)
        else:
            self.wfile.write(corps)
        if regle.get("longueur_en_plus"):
            self.wfile.flush()
            self.close_connection = True


class Serveur(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # Un client tué en pleine réponse (les essais de plantage le font exprès) n'est pas une
        # erreur de l'hôte ; le reste est signalé comme d'habitude.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    lecteur = argparse.ArgumentParser(description="Hôte web local du launcher")
    lecteur.add_argument("--racine", required=True)
    lecteur.add_argument("--port", type=int, default=0)
    lecteur.add_argument("--certificats", help="dossier des certificats (HTTPS)")
    lecteur.add_argument("--http", action="store_true", help="HTTP en clair plutôt que HTTPS")
    lecteur.add_argument("--compte-demo", help="IDENTIFIANT:MOT_DE_PASSE d'un compte créé au départ")
    lecteur.add_argument("--en-clair", action="store_true",
                         help="un second port en HTTP en clair, qui note ce qu'il reçoit")
    lecteur.add_argument("--discord", action="store_true",
                         help="la connexion par Discord est ouverte dès le départ")
    options = lecteur.parse_args()

    serveur = Serveur(("127.0.0.1", options.port), Gestionnaire)
    serveur.daemon_threads = True
    serveur.etat = Etat(options.racine)
    serveur.etat.comptes.discord = options.discord
    if options.compte_demo:
        identifiant, _, mot_de_passe = options.compte_demo.partition(":")
        serveur.etat.comptes.ajouter_compte(identifiant, identifiant + "@demo.brisel.fr", mot_de_passe)
    if not options.http:
        if not options.certificats:
            raise SystemExit("--certificats est requis en HTTPS")
        creer_certificats(options.certificats)
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(os.path.join(options.certificats, "serveur.pem"),
                                 os.path.join(options.certificats, "serveur.key"))
        serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
    ligne = f"PORT {serveur.server_address[1]}"
    if options.en_clair:
        clair = Serveur(("127.0.0.1", 0), Gestionnaire)
        clair.daemon_threads = True
        clair.etat = serveur.etat
        clair.en_clair = True
        threading.Thread(target=clair.serve_forever, daemon=True).start()
        ligne += f" EN_CLAIR {clair.server_address[1]}"
    print(ligne, flush=True)
    try:
        serveur.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
