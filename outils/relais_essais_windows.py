#!/usr/bin/env python3
"""Relais des essais Windows : lance, hors de Wine, les programmes Linux qu'un essai tourné
sous Wine demande (l'hôte local, publier-version...). Wine lance bien un programme Linux, mais
sans lui passer les tuyaux qu'on lui donne, et sans poignée pour l'attendre ou le tuer.

    relais_essais_windows.py FICHIER_DU_PORT

Écoute sur 127.0.0.1 seulement ; le port choisi s'écrit dans FICHIER_DU_PORT. Une connexion par
programme : l'essai envoie une ligne JSON {"jeton": J, "mots": [...], "sortie": F, "erreur": F},
où J est le jeton secret que le relais tient de BRISEL_RELAIS_JETON (un autre utilisateur de la
machine ne lance rien par lui) et F vaut "capter", "heriter" ou "jeter". Le relais répond par des trames « canal (1 octet), longueur
(4 octets, gros-boutiste), données » : « d » le programme a démarré, « x » il n'a pas démarré
(le message suit), « o » sa sortie, « e » son erreur, « s » son code de sortie en texte (-1
s'il a été tué par un signal), la dernière. Un octet « k » de l'essai tue le programme ; la
connexion fermée aussi, et l'arrêt du relais : rien ne survit à l'essai.
"""

import hmac
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

JETON = os.environ.get("BRISEL_RELAIS_JETON", "")
enfants = set()
verrou_des_enfants = threading.Lock()


def tuer(processus):
    try:
        processus.kill()
    except OSError:
        pass


class Connexion:
    def __init__(self, prise):
        self.prise = prise
        self.verrou = threading.Lock()
        self.fini = False

    def envoyer(self, canal, donnees):
        with self.verrou:
            if self.fini:
                return
            try:
                self.prise.sendall(canal + struct.pack(">I", len(donnees)) + donnees)
            except OSError:
                pass

    def relayer(self, flux, canal):
        while True:
            bloc = flux.read1(65536)
            if not bloc:
                return
            self.envoyer(canal, bloc)

    def servir(self):
        demande = b""
        while not demande.endswith(b"\n"):
            bloc = self.prise.recv(65536)
            if not bloc:
                return
            demande += bloc
            if len(demande) > 1 << 20:
                return
        try:
            ordre = json.loads(demande)
            if not hmac.compare_digest(str(ordre.get("jeton", "")).encode(), JETON.encode()):
                raise ValueError("jeton refusé")
            mots = [str(m) for m in ordre["mots"]]
            cibles = {"capter": subprocess.PIPE, "heriter": None, "jeter": subprocess.DEVNULL}
            processus = subprocess.Popen(mots, stdin=subprocess.DEVNULL,
                                         stdout=cibles[ordre["sortie"]],
                                         stderr=cibles[ordre["erreur"]])
        except (OSError, ValueError, KeyError, TypeError) as erreur:
            self.envoyer(b"x", str(erreur).encode())
            return
        with verrou_des_enfants:
            enfants.add(processus)
        self.envoyer(b"d", str(processus.pid).encode())
        lecteurs = []
        for flux, canal in ((processus.stdout, b"o"), (processus.stderr, b"e")):
            if flux is not None:
                lecteur = threading.Thread(target=self.relayer, args=(flux, canal), daemon=True)
                lecteur.start()
                lecteurs.append(lecteur)
        # Un « k », ou la connexion fermée : le programme est tué.
        veilleur = threading.Thread(target=self.veiller, args=(processus,), daemon=True)
        veilleur.start()
        code = processus.wait()
        # Ce qu'il a écrit juste avant de finir ; un tuyau gardé par un petit-enfant ne retient
        # pas le code plus d'une seconde.
        for lecteur in lecteurs:
            lecteur.join(1)
        with verrou_des_enfants:
            enfants.discard(processus)
        self.envoyer(b"s", str(code if code >= 0 else -1).encode())
        with self.verrou:
            self.fini = True

    def veiller(self, processus):
        try:
            while True:
                bloc = self.prise.recv(1)
                if not bloc or bloc == b"k":
                    break
        except OSError:
            pass
        tuer(processus)


def servir(prise):
    with prise:
        Connexion(prise).servir()
        # Réveille le fil qui veille sur la connexion, et dit la fin à l'essai.
        try:
            prise.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    if len(sys.argv) != 2 or len(JETON) < 16:
        print(__doc__, file=sys.stderr)
        return 2

    def arreter(*_):
        with verrou_des_enfants:
            for processus in list(enfants):
                tuer(processus)
        os._exit(0)

    signal.signal(signal.SIGTERM, arreter)
    signal.signal(signal.SIGINT, arreter)
    ecoute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ecoute.bind(("127.0.0.1", 0))
    ecoute.listen(16)
    temporaire = sys.argv[1] + ".tmp"
    with open(temporaire, "w", encoding="utf-8") as fichier:
        fichier.write(str(ecoute.getsockname()[1]))
    os.replace(temporaire, sys.argv[1])
    while True:
        prise, _ = ecoute.accept()
        threading.Thread(target=servir, args=(prise,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
