#!/usr/bin/env python3
"""L'hôte local lui-même, contre un vrai hôte sur 127.0.0.1 : plages (Range), octets envoyés
par chemin, attente par requête tenue côte à côte, débit total partagé, poignée de main TLS
hors du fil d'acceptation.

    hote_local_test.py DOSSIER_DES_CERTIFICATS [options d'unittest]
"""

import http.client
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(RACINE, "outils"))

import hote_local  # noqa: E402

CERTIFICATS = None
CONTENU = bytes(range(256)) * 40  # 10 240 octets, chaque position reconnaissable


class Hote:
    """Un hôte local lancé pour un essai, sur un dossier avec jeu/f.bin et jeu/vide.bin."""

    def __init__(self, racine, *options, https=False):
        commande = [sys.executable, os.path.join(RACINE, "outils", "hote_local.py"),
                    "--racine", racine, *options]
        commande += ["--certificats", CERTIFICATS] if https else ["--http"]
        self.https = https
        self.processus = subprocess.Popen(commande, stdout=subprocess.PIPE, text=True)
        self.port = int(self.processus.stdout.readline().split()[1])

    def connexion(self, delai=30):
        if not self.https:
            return http.client.HTTPConnection("127.0.0.1", self.port, timeout=delai)
        contexte = ssl.create_default_context(cafile=os.path.join(CERTIFICATS, "autorite.pem"))
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=delai,
                                           context=contexte)

    def demander(self, chemin, methode="GET", entetes=None, corps=None):
        connexion = self.connexion()
        try:
            connexion.request(methode, chemin, body=corps, headers=entetes or {})
            reponse = connexion.getresponse()
            return reponse.status, dict(reponse.getheaders()), reponse.read()
        finally:
            connexion.close()

    def regle(self, regle):
        statut, _, _ = self.demander("/_controle/regle", "POST", corps=json.dumps(regle))
        assert statut == 200

    def octets(self):
        return json.loads(self.demander("/_controle/octets")[2])

    def arreter(self):
        self.processus.kill()
        self.processus.wait()
        self.processus.stdout.close()


class EssaiDeLHote(unittest.TestCase):
    def setUp(self):
        self.racine = tempfile.mkdtemp(prefix="brisel-hote-local-")
        os.makedirs(os.path.join(self.racine, "jeu"))
        with open(os.path.join(self.racine, "jeu", "f.bin"), "wb") as f:
            f.write(CONTENU)
        open(os.path.join(self.racine, "jeu", "vide.bin"), "wb").close()
        self.hotes = []

    def tearDown(self):
        for hote in self.hotes:
            hote.arreter()
        shutil.rmtree(self.racine, ignore_errors=True)

    def lancer(self, *options, https=False):
        hote = Hote(self.racine, *options, https=https)
        self.hotes.append(hote)
        return hote

    def test_plages(self):
        taille = len(CONTENU)
        cas = [
            # (nom, en-tête Range, statut, Content-Range attendu, octets attendus)
            ("sans plage", None, 200, None, CONTENU),
            ("a-b", "bytes=2-5", 206, f"bytes 2-5/{taille}", CONTENU[2:6]),
            ("a-", "bytes=10000-", 206, f"bytes 10000-{taille - 1}/{taille}", CONTENU[10000:]),
            ("-n", "bytes=-3", 206, f"bytes {taille - 3}-{taille - 1}/{taille}", CONTENU[-3:]),
            ("fin au-delà", "bytes=5-99999", 206, f"bytes 5-{taille - 1}/{taille}", CONTENU[5:]),
            ("un seul octet", "bytes=0-0", 206, f"bytes 0-0/{taille}", CONTENU[:1]),
            ("début à la fin", f"bytes={taille}-", 416, f"bytes */{taille}", b""),
            ("suffixe nul", "bytes=-0", 416, f"bytes */{taille}", b""),
            ("plusieurs plages", "bytes=0-1,4-5", 200, None, CONTENU),
            ("à l'envers", "bytes=5-2", 200, None, CONTENU),
            ("autre unité", "lignes=0-1", 200, None, CONTENU),
        ]
        hote = self.lancer()
        for nom, plage, statut, content_range, attendus in cas:
            with self.subTest(nom):
                statut_lu, entetes, corps = hote.demander(
                    "/jeu/f.bin", entetes={"Range": plage} if plage else None)
                self.assertEqual(statut_lu, statut)
                self.assertEqual(entetes.get("Content-Range"), content_range)
                self.assertEqual(corps, attendus)
                self.assertEqual(int(entetes["Content-Length"]), len(attendus))
        with self.subTest("fichier vide"):
            statut, entetes, _ = hote.demander("/jeu/vide.bin", entetes={"Range": "bytes=0-"})
            self.assertEqual((statut, entetes.get("Content-Range")), (416, "bytes */0"))
        with self.subTest("corps d'une règle, altéré puis coupé à sa plage"):
            hote.regle({"chemin": "/jeu/f.bin", "alterer": True})
            statut, entetes, corps = hote.demander("/jeu/f.bin", entetes={"Range": "bytes=4-7"})
            self.assertEqual((statut, entetes.get("Content-Range")), (206, f"bytes 4-7/{taille}"))
            self.assertEqual(corps, bytes(b ^ 0x5A for b in CONTENU[4:8]))
        with self.subTest("plage fausse : l'en-tête décalé d'un octet, le corps juste"):
            hote.regle({"chemin": "/jeu/f.bin", "plage_fausse": True})
            statut, entetes, corps = hote.demander("/jeu/f.bin", entetes={"Range": "bytes=4-7"})
            self.assertEqual((statut, entetes.get("Content-Range")), (206, f"bytes 5-7/{taille}"))
            self.assertEqual(corps, CONTENU[4:8])

    def test_plages_ignorees(self):
        # Par l'option pour tout l'hôte, ou par une règle pour un chemin.
        sans = self.lancer("--ignorer-plages")
        statut, entetes, corps = sans.demander("/jeu/f.bin", entetes={"Range": "bytes=2-5"})
        self.assertEqual((statut, corps), (200, CONTENU))
        self.assertNotIn("Content-Range", entetes)
        self.assertNotIn("Accept-Ranges", entetes)
        avec = self.lancer()
        avec.regle({"chemin": "/jeu/f.bin", "ignorer_plages": True})
        statut, entetes, corps = avec.demander("/jeu/f.bin", entetes={"Range": "bytes=2-5"})
        self.assertEqual((statut, corps), (200, CONTENU))
        statut, _, _ = avec.demander("/jeu/f.bin", entetes={"Range": f"bytes={len(CONTENU)}-"})
        self.assertEqual(statut, 200)

    def test_octets_envoyes_par_chemin(self):
        hote = self.lancer()
        hote.demander("/jeu/f.bin")
        hote.demander("/jeu/f.bin", entetes={"Range": "bytes=100-"})
        hote.demander("/jeu/vide.bin")
        # Une coupure ne compte que ce qui est parti.
        hote.regle({"chemin": "/jeu/coupe.bin", "corps": "x" * 5000, "coupure_apres": 1000})
        with self.assertRaises((ConnectionError, http.client.HTTPException)):
            hote.demander("/jeu/coupe.bin")
        self.assertEqual(hote.octets(), {"/jeu/f.bin": 2 * len(CONTENU) - 100,
                                         "/jeu/coupe.bin": 1000})
        hote.demander("/_controle/effacer", "POST", corps="{}")
        self.assertEqual(hote.octets(), {})

    def test_silence_au_milieu_du_corps(self):
        # Les premiers octets, puis rien, connexion ouverte ; la suite après le silence.
        hote = self.lancer()
        hote.regle({"chemin": "/jeu/f.bin", "silence_apres": 100, "silence_ms": 1500})
        connexion = hote.connexion(delai=0.5)
        try:
            connexion.request("GET", "/jeu/f.bin")
            reponse = connexion.getresponse()
            self.assertEqual(reponse.status, 200)
            self.assertEqual(reponse.read(100), CONTENU[:100])
            with self.assertRaises(socket.timeout):
                reponse.read(1)
        finally:
            connexion.close()
        debut = time.monotonic()
        statut, _, corps = hote.demander("/jeu/f.bin")
        self.assertEqual((statut, corps), (200, CONTENU))
        self.assertGreaterEqual(time.monotonic() - debut, 1.4)
        # Un effacement met fin au silence : la connexion se ferme sans la suite.
        hote.regle({"chemin": "/jeu/f.bin", "silence_apres": 100, "silence_ms": 60000})
        connexion = hote.connexion(delai=30)
        try:
            connexion.request("GET", "/jeu/f.bin")
            reponse = connexion.getresponse()
            self.assertEqual(reponse.read(100), CONTENU[:100])
            debut = time.monotonic()
            hote.demander("/_controle/effacer", "POST", corps="{}")
            with self.assertRaises(http.client.IncompleteRead):
                reponse.read()
            self.assertLess(time.monotonic() - debut, 10)
        finally:
            connexion.close()

    def test_attente_cote_a_cote_en_https(self):
        # Seize requêtes sur seize connexions TLS ouvertes ensemble, chacune retenue une
        # seconde : tenues l'une après l'autre, elles prendraient seize secondes.
        hote = self.lancer("--attente-ms", "1000", https=True)
        resultats = []
        depart = threading.Barrier(16)

        def demander():
            depart.wait()
            resultats.append(hote.demander("/jeu/f.bin")[0])

        fils = [threading.Thread(target=demander) for _ in range(16)]
        debut = time.monotonic()
        for fil in fils:
            fil.start()
        for fil in fils:
            fil.join()
        ecoule = time.monotonic() - debut
        self.assertEqual(resultats, [200] * 16)
        self.assertGreaterEqual(ecoule, 1.0)
        self.assertLess(ecoule, 4.0)

    def test_trente_deux_connexions_ouvertes_d_un_coup(self):
        # Comme curl --parallel : toutes les connexions demandées avant d'en attendre une. Une
        # file d'attente d'écoute trop courte en laisserait en suspens jusqu'à ce que le client
        # réessaie, une seconde plus tard.
        hote = self.lancer()
        prises = []
        try:
            for _ in range(32):
                prise = socket.socket()
                prises.append(prise)
                prise.setblocking(False)
                prise.connect_ex(("127.0.0.1", hote.port))
            en_suspens = set(prises)
            limite = time.monotonic() + 0.9
            while en_suspens and time.monotonic() < limite:
                _, pretes, _ = select.select([], list(en_suspens), [],
                                             max(0, limite - time.monotonic()))
                en_suspens -= set(pretes)
            self.assertEqual(len(en_suspens), 0)
            for prise in prises:
                self.assertEqual(prise.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
        finally:
            for prise in prises:
                prise.close()

    def test_un_client_muet_ne_bloque_pas_les_autres(self):
        # Une connexion TCP qui ne commence jamais sa poignée de main TLS.
        hote = self.lancer(https=True)
        muet = socket.create_connection(("127.0.0.1", hote.port))
        try:
            time.sleep(0.2)
            connexion = hote.connexion(delai=10)
            connexion.request("GET", "/jeu/f.bin")
            self.assertEqual(connexion.getresponse().read(), CONTENU)
            connexion.close()
        finally:
            muet.close()

    def test_debit_total_partage_entre_les_connexions(self):
        # Quatre connexions de 250 000 octets chacune sous 500 ko/s : au moins deux secondes
        # en tout, quel que soit le nombre de connexions.
        with open(os.path.join(self.racine, "jeu", "gros.bin"), "wb") as f:
            f.write(os.urandom(250_000))
        hote = self.lancer("--debit-max-ko-s", "500")
        tailles = []

        def demander():
            tailles.append(len(hote.demander("/jeu/gros.bin")[2]))

        debut = time.monotonic()
        fils = [threading.Thread(target=demander) for _ in range(4)]
        for fil in fils:
            fil.start()
        for fil in fils:
            fil.join()
        ecoule = time.monotonic() - debut
        self.assertEqual(tailles, [250_000] * 4)
        # Le seau ne prête qu'un paquet d'avance (5 000 octets à ce débit).
        self.assertGreaterEqual(ecoule, (1_000_000 - 5_000) / 500_000)
        self.assertLess(ecoule, 6.0)


class EssaiDuSeau(unittest.TestCase):
    """Le seau à jetons sur une horloge simulée : jamais plus qu'un paquet d'avance sur le
    débit, à tout instant, et pas de temps perdu quand il n'y a pas de dette."""

    def test_jamais_de_rafale(self):
        horloge = [100.0]
        temps_reel = hote_local.time

        class TempsSimule:
            @staticmethod
            def monotonic():
                return horloge[0]

            @staticmethod
            def sleep(secondes):
                horloge[0] += secondes

        hote_local.time = TempsSimule
        try:
            debit = hote_local.Debit(1_000_000)
            self.assertEqual(debit.paquet, 10_000)
            envoyes = 0
            # Des paquets de tailles diverses, entrecoupés de pauses (le seau ne s'y remplit
            # que d'un paquet).
            for i in range(2000):
                if i % 100 == 0:
                    horloge[0] += 0.5
                    depart = horloge[0]
                    envoyes_depuis = 0
                taille = 1 + (i * 7919) % 10_000
                debit.prendre(taille)
                envoyes += taille
                envoyes_depuis += taille
                self.assertLessEqual(envoyes_depuis,
                                     (horloge[0] - depart) * 1_000_000 + debit.paquet + 1e-6)
            # Sans pause, un débit tenu : la dernière série a duré ce qu'elle devait.
            self.assertAlmostEqual(horloge[0] - depart,
                                   (envoyes_depuis - debit.paquet) / 1_000_000, places=6)
        finally:
            hote_local.time = temps_reel


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    CERTIFICATS = sys.argv.pop(1)
    unittest.main()
