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
  attente_ms      attente avant d'envoyer quoi que ce soit (un effacement y met fin, la
                  connexion fermée sans réponse ; de même pour silence_ms)
  ajout           texte ajouté après le corps, compté dans la longueur annoncée
  longueur_en_plus  octets annoncés en plus de ceux envoyés (corps court, fin propre)
  coupure_apres   nombre d'octets envoyés avant de couper brutalement la connexion (après
                  une courte pause, pour que ces octets arrivent avant la coupure)
  alterer         vrai : même taille, autres octets
  filet_ms        envoie par petits morceaux, avec cette attente entre deux
  silence_apres   nombre d'octets du corps envoyés avant de se taire, connexion ouverte,
                  pendant "silence_ms" (60 000 par défaut), puis d'envoyer la suite
  trop_gros       sert ce nombre d'octets (des espaces après le corps) au lieu du corps
  redirections    nombre de redirections avant le vrai chemin
  vers            adresse (absolue ou non) d'une redirection servie à la place de la réponse,
                  avec le statut "statut" (302 par défaut)
  fois            nombre d'applications de la règle avant qu'elle ne s'efface
  ignorer_plages  vrai : l'en-tête Range de ce chemin est ignoré (réponse 200 entière)
  plage_fausse    vrai : une réponse 206 annonce un Content-Range qui commence un octet plus
                  loin que les octets qu'elle envoie vraiment
Les requêtes ignorent la partie « ?... » de l'adresse pour trouver fichiers et règles.

Les fichiers servis (et les corps des règles) répondent à une requête Range d'une seule plage,
« bytes=a-b », « bytes=a- » ou « bytes=-n » : 206 et son Content-Range, ou 416 et
« Content-Range: bytes */taille » si elle commence au-delà de la fin ; une plage illisible, ou
plusieurs, sont ignorées (réponse 200 entière), comme la norme le permet. --ignorer-plages les
ignore toutes.

Pour les bancs : --attente-ms N retient chaque requête (hors /_controle) N ms avant d'y
répondre, chacune dans son propre fil, donc côte à côte et non l'une après l'autre ;
--debit-max-ko-s N borne le débit total de tous les corps servis, toutes connexions ensemble,
à N kilooctets (1 000 octets) par seconde, par petits paquets réguliers (un seau à jetons
partagé, sans rafale) ; /_controle/octets rend, par chemin, les octets de corps envoyés depuis
le dernier effacement ; /_controle/simultanees, le plus de requêtes GET (hors /_controle)
servies en même temps et le nombre de connexions qui en ont servi, depuis le dernier effacement.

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
import re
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


class Debit:
    """Seau à jetons partagé par toutes les connexions : chaque paquet réserve ses octets, et
    attend que le débit les ait rendus. La dette des uns retarde les autres, si bien que le
    total ne dépasse jamais le débit ; le seau ne garde qu'un paquet d'avance (pas de rafale)."""

    def __init__(self, octets_par_seconde):
        self.taux = float(octets_par_seconde)
        # Un centième de seconde de débit par paquet, entre 1 Kio et un bloc.
        self.paquet = max(1024, min(BLOC, int(self.taux / 100)))
        self.verrou = threading.Lock()
        self.jetons = float(self.paquet)
        self.instant = time.monotonic()

    def prendre(self, octets):
        with self.verrou:
            maintenant = time.monotonic()
            self.jetons = min(self.paquet, self.jetons + (maintenant - self.instant) * self.taux)
            self.instant = maintenant
            self.jetons -= octets
            attente = -self.jetons / self.taux
        if attente > 0:
            time.sleep(attente)


INSATISFIABLE = "insatisfiable"


def plage_demandee(entete, taille):
    """La plage (début, fin incluse) d'un en-tête Range d'une seule plage, INSATISFIABLE, ou
    None quand l'en-tête est absent, illisible ou porte plusieurs plages (ignoré)."""
    if not entete:
        return None
    trouve = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", entete)
    if not trouve or trouve.group(1) == trouve.group(2) == "":
        return None
    debut, fin = trouve.groups()
    if debut == "":
        # Les n derniers octets.
        derniers = int(fin)
        if derniers == 0 or taille == 0:
            return INSATISFIABLE
        return max(0, taille - derniers), taille - 1
    debut = int(debut)
    if fin and int(fin) < debut:
        return None
    if debut >= taille:
        return INSATISFIABLE
    return debut, (min(int(fin), taille - 1) if fin else taille - 1)


class Etat:
    def __init__(self, racine):
        self.racine = os.path.realpath(racine)
        self.verrou = threading.Lock()
        self.regles = {}
        self.octets = {}
        self.journal = []
        self.cibles = []
        self.agents = []
        self.requetes = []
        self.en_clair = []
        self.en_cours = 0
        self.en_cours_max = 0
        self.connexions = 0
        self.epoque = 0  # change à chaque effacement
        self.fin_des_silences = threading.Event()  # posé, puis remplacé, à chaque effacement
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

    def attendre(self, chemin):
        """L'attente de --attente-ms, dans le fil de cette requête seule."""
        if self.server.attente_ms and not chemin.startswith("/_controle/"):
            time.sleep(self.server.attente_ms / 1000)

    def envoyer(self, chemin, octets):
        """Écrit un morceau de corps, sous le débit total s'il est borné, et le compte."""
        debit = self.server.debit
        pas = debit.paquet if debit else max(len(octets), 1)
        for i in range(0, len(octets), pas):
            morceau = octets[i:i + pas]
            if debit:
                debit.prendre(len(morceau))
            self.wfile.write(morceau)
            with self.etat.verrou:
                self.etat.octets[chemin] = self.etat.octets.get(chemin, 0) + len(morceau)

    def plage(self, taille, regle):
        if self.server.ignorer_plages or regle.get("ignorer_plages"):
            return None
        return plage_demandee(self.headers.get("Range"), taille)

    def refuser_la_plage(self, taille):
        self.send_response(416)
        self.send_header("Content-Range", f"bytes */{taille}")
        self.send_header("Content-Length", "0")
        self.end_headers()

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
        self.attendre(chemin)
        longueur = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(longueur) if longueur else b""
        if chemin == "/_controle/regle":
            regle = json.loads(corps)
            with self.etat.verrou:
                self.etat.regles[regle["chemin"]] = regle
            return self.repondre(200, b"{}")
        if chemin == "/_controle/effacer":
            # Les réponses encore retenues (attente_ms, silence_ms) d'un essai fini s'achèvent
            # d'abord : elles ne comptent pas parmi les simultanées du suivant.
            with self.etat.verrou:
                fin, self.etat.fin_des_silences = self.etat.fin_des_silences, threading.Event()
            fin.set()
            limite = time.monotonic() + 2
            while time.monotonic() < limite:
                with self.etat.verrou:
                    if self.etat.en_cours == 0:
                        break
                time.sleep(0.01)
            with self.etat.verrou:
                self.etat.regles.clear()
                self.etat.octets.clear()
                self.etat.journal.clear()
                self.etat.cibles.clear()
                self.etat.agents.clear()
                self.etat.requetes.clear()
                self.etat.en_clair.clear()
                self.etat.en_cours_max = self.etat.en_cours
                self.etat.connexions = 0
                self.etat.epoque += 1
            return self.repondre(200, b"{}")
        if chemin.startswith(comptes_local.PREFIXE + "/"):
            return self.servir_comptes("POST", chemin, corps)
        controle = self.etat.comptes.controler("POST", chemin, corps)
        if controle is not None:
            return self.repondre(200, json.dumps(controle).encode())
        return self.repondre(404, b'{"erreur":"inconnu"}')

    def do_DELETE(self):
        chemin = urllib.parse.urlsplit(self.path).path
        self.attendre(chemin)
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
        return self.servir_octets(chemin, statut, octets, regle, "application/json")

    def do_GET(self):
        chemin = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if chemin.startswith("/_controle/"):
            return self.servir_get()
        with self.etat.verrou:
            self.etat.en_cours += 1
            self.etat.en_cours_max = max(self.etat.en_cours_max, self.etat.en_cours)
            # Un gestionnaire par connexion : compté à sa première requête servie depuis
            # l'effacement.
            if getattr(self, "epoque", None) != self.etat.epoque:
                self.epoque = self.etat.epoque
                self.etat.connexions += 1
        try:
            return self.servir_get()
        finally:
            with self.etat.verrou:
                self.etat.en_cours -= 1

    def servir_get(self):
        adresse = urllib.parse.urlsplit(self.path)
        chemin = urllib.parse.unquote(adresse.path)
        self.attendre(chemin)
        if chemin == "/_controle/simultanees":
            with self.etat.verrou:
                return self.repondre(200, json.dumps({
                    "max": self.etat.en_cours_max, "connexions": self.etat.connexions}).encode())
        if chemin == "/_controle/octets":
            with self.etat.verrou:
                return self.repondre(200, json.dumps(self.etat.octets).encode())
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
        if regle.get("attente_ms") and self.taire(regle["attente_ms"]):
            self.close_connection = True
            return None
        statut = regle.get("statut", 200)
        if "corps" in regle:
            return self.servir_octets(chemin, statut, regle["corps"].encode(), regle, plages=True)
        fichier = os.path.realpath(os.path.join(self.etat.racine, chemin.lstrip("/")))
        if not fichier.startswith(self.etat.racine + os.sep) or not os.path.isfile(fichier):
            return self.repondre(404, b'{"erreur":"introuvable"}')
        if not regle and statut == 200:
            return self.servir_fichier(chemin, fichier)
        with open(fichier, "rb") as f:
            return self.servir_octets(chemin, statut, f.read(), regle, plages=True)

    def taire(self, duree_ms):
        """Retient la réponse duree_ms, ou jusqu'au prochain effacement : vrai si écourtée."""
        with self.etat.verrou:
            fin = self.etat.fin_des_silences
        return fin.wait(duree_ms / 1000)

    def type_de(self, chemin):
        return mimetypes.guess_type(chemin)[0] or "application/octet-stream"

    def servir_fichier(self, chemin, fichier):
        taille = os.path.getsize(fichier)
        plage = self.plage(taille, {})
        if plage == INSATISFIABLE:
            return self.refuser_la_plage(taille)
        debut, fin = plage or (0, taille - 1)
        self.send_response(206 if plage else 200)
        self.send_header("Content-Type", self.type_de(fichier))
        self.send_header("Content-Length", str(fin + 1 - debut))
        if plage:
            self.send_header("Content-Range", f"bytes {debut}-{fin}/{taille}")
        if not self.server.ignorer_plages:
            self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        with open(fichier, "rb") as f:
            f.seek(debut)
            restant = fin + 1 - debut
            while restant > 0:
                bloc = f.read(min(BLOC, restant))
                if not bloc:
                    break
                restant -= len(bloc)
                self.envoyer(chemin, bloc)
        return None

    def servir_octets(self, chemin, statut, corps, regle, type_de_contenu="application/octet-stream",
                      plages=False):
        if regle.get("alterer"):
            corps = bytes((b ^ 0x5A) for b in corps) if corps else corps
        if "trop_gros" in regle:
            corps = (corps + b" " * regle["trop_gros"])[: regle["trop_gros"]]
        corps += regle.get("ajout", "").encode()
        # La plage se prend dans le corps tel que la règle l'a fait ; les mauvaises conduites
        # (coupure, longueur en plus) s'appliquent ensuite à ce qui part.
        plage = self.plage(len(corps), regle) if plages and statut == 200 else None
        if plage == INSATISFIABLE:
            return self.refuser_la_plage(len(corps))
        total = len(corps)
        if plage:
            statut, corps = 206, corps[plage[0]:plage[1] + 1]
        annoncee = len(corps) + regle.get("longueur_en_plus", 0)
        self.send_response(statut)
        self.send_header("Content-Type", type_de_contenu)
        self.send_header("Content-Length", str(annoncee))
        if plage:
            debut = plage[0] + (1 if regle.get("plage_fausse") else 0)
            self.send_header("Content-Range", f"bytes {debut}-{plage[1]}/{total}")
        if regle.get("longueur_en_plus"):
            self.send_header("Connection", "close")
        self.end_headers()
        coupure = regle.get("coupure_apres")
        if coupure is not None:
            self.envoyer(chemin, corps[:coupure])
            self.wfile.flush()
            time.sleep(0.2)
            # Coupure brutale : RST plutôt qu'une fin propre.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        silence = regle.get("silence_apres")
        if silence is not None:
            self.envoyer(chemin, corps[:silence])
            self.wfile.flush()
            if self.taire(regle.get("silence_ms", 60000)):
                self.close_connection = True
                return None
            corps = corps[silence:]
        if regle.get("filet_ms"):
            for i in range(0, len(corps), 1024):
                self.envoyer(chemin, corps[i:i + 1024])
                self.wfile.flush()
                time.sleep(regle["filet_ms"] / 1000)
        else:
            self.envoyer(chemin, corps)
        if regle.get("longueur_en_plus"):
            self.wfile.flush()
            self.close_connection = True


class Serveur(ThreadingHTTPServer):
    # La file d'attente de listen est de 5 par défaut : seize connexions ouvertes d'un coup en
    # voient une partie refusée, et leur client ne réessaie qu'une seconde plus tard.
    request_queue_size = 128
    # Les options des bancs, posées par main.
    attente_ms = 0
    debit = None
    ignorer_plages = False

    def finish_request(self, request, client_address):
        # La poignée de main TLS se fait ici, dans le fil de la connexion : faite à l'acceptation,
        # elle passerait les connexions l'une après l'autre, et un client muet les bloquerait
        # toutes.
        if isinstance(request, ssl.SSLSocket):
            request.do_handshake()
        super().finish_request(request, client_address)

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
    lecteur.add_argument("--attente-ms", type=int, default=0,
                         help="attente avant chaque réponse, requêtes retenues côte à côte")
    lecteur.add_argument("--debit-max-ko-s", type=int, default=0,
                         help="débit total des corps servis, en kilooctets par seconde (0 : sans)")
    lecteur.add_argument("--ignorer-plages", action="store_true",
                         help="les en-têtes Range sont ignorés : toujours la réponse 200 entière")
    options = lecteur.parse_args()
    if options.attente_ms < 0 or options.debit_max_ko_s < 0:
        raise SystemExit("--attente-ms et --debit-max-ko-s ne peuvent être négatifs")

    serveur = Serveur(("127.0.0.1", options.port), Gestionnaire)
    serveur.daemon_threads = True
    serveur.attente_ms = options.attente_ms
    serveur.debit = Debit(options.debit_max_ko_s * 1000) if options.debit_max_ko_s else None
    serveur.ignorer_plages = options.ignorer_plages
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
        serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True,
                                              do_handshake_on_connect=False)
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
