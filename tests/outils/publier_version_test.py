#!/usr/bin/env python3
"""Essais de outils/publier-version : ses listes de blocs et le vecteur partagé avec le launcher.

    publier_version_test.py RACINE_DU_DEPOT
"""

import hashlib
import importlib.machinery
import types
import json
import os
import subprocess
import sys
import tempfile
import unittest

RACINE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", ".."))
OUTIL = os.path.join(RACINE, "outils", "publier-version")
VECTEUR = os.path.join(RACINE, "tests", "donnees", "blocs_vecteur.json")

_chargeur = importlib.machinery.SourceFileLoader("publier_version", OUTIL)
publier_version = types.ModuleType("publier_version")
publier_version.__file__ = OUTIL
sys.modules["publier_version"] = publier_version  # pour les processus du découpeur
_chargeur.exec_module(publier_version)


def suite(graine, longueur):
    """Les octets de la suite de la graine, comme l'écrit le vecteur (et l'essai C++)."""
    if graine == 0:
        return bytes(longueur)
    x, masque, sortie = graine, (1 << 64) - 1, bytearray(longueur)
    for i in range(longueur):
        x = (x * 6364136223846793005 + 1442695040888963407) & masque
        sortie[i] = x >> 56
    return bytes(sortie)


def entree(morceaux):
    return b"".join(suite(m["graine"], m["debut"] + m["longueur"])[m["debut"]:] for m in morceaux)


def blocs(donnees):
    sortie, position = [], 0
    for longueur in publier_version.longueurs_des_blocs(donnees):
        sortie.append([longueur, hashlib.sha256(donnees[position:position + longueur]).hexdigest()])
        position += longueur
    return sortie


def longueurs_octet_par_octet(donnees):
    """La découpe telle qu'elle se définit, un octet après l'autre depuis le début du bloc."""
    table, masque = publier_version.TABLE, (1 << 64) - 1
    longueurs, h, n = [], 0, 0
    for b in donnees:
        h = ((h << 1) + table[b]) & masque
        n += 1
        if (n >= 16384 and h >> 48 == 0) or n == 262144:
            longueurs.append(n)
            h, n = 0, 0
    if n:
        longueurs.append(n)
    return longueurs


class Vecteur(unittest.TestCase):
    def setUp(self):
        with open(VECTEUR, encoding="utf-8") as f:
            self.cas = {c["nom"]: c for c in json.load(f)["cas"]}

    def test_la_table_suit_sa_definition(self):
        self.assertEqual(publier_version.TABLE[0], int.from_bytes(
            hashlib.sha256(b"brisel-blocs\x00").digest()[:8], "big"))
        self.assertEqual(len(set(publier_version.TABLE)), 256)

    def test_l_editeur_coupe_comme_le_vecteur(self):
        for nom, cas in self.cas.items():
            with self.subTest(nom):
                donnees = entree(cas["morceaux"])
                self.assertEqual(blocs(donnees), cas["blocs"])
                self.assertEqual(publier_version.longueurs_des_blocs(donnees),
                                 longueurs_octet_par_octet(donnees))

    def test_un_fichier_coupe_en_parallele_comme_en_un_seul_morceau(self):
        # Des morceaux qui ne tombent pas sur les coupures, sur plusieurs processus.
        with tempfile.TemporaryDirectory() as dossier:
            for nom, cas in self.cas.items():
                for morceau, processus in ((100003, 3), (1 << 24, 1)):
                    with self.subTest(nom, morceau=morceau, processus=processus):
                        chemin = os.path.join(dossier, nom)
                        donnees = entree(cas["morceaux"])
                        ecrire(chemin, donnees)
                        document = publier_version.liste_de_blocs(chemin, morceau=morceau,
                                                                  processus=processus)
                        self.assertEqual(document["blocs"], cas["blocs"])
                        self.assertEqual(document["empreinte"], hashlib.sha256(donnees).hexdigest())

    def test_une_insertion_ne_change_que_les_blocs_qu_elle_touche(self):
        avant, apres = self.cas["base"]["blocs"], self.cas["insertion"]["blocs"]
        position = self.cas["insertion"]["morceaux"][1]
        insere = position["longueur"]
        # Le bloc qui contient l'insertion change, et lui seul : les suivants se retrouvent.
        self.assertEqual(len(apres), len(avant))
        self.assertNotEqual(apres[0], avant[0])
        self.assertEqual(apres[0][0], avant[0][0] + insere)
        self.assertEqual(apres[1:], avant[1:])
        # Le vecteur a bien une coupure forcée au maximum (les octets nuls).
        self.assertIn(262144, [longueur for longueur, _ in self.cas["zeros"]["blocs"]])

    def test_le_choix_des_coupures_aux_bornes(self):
        cas = [
            # Un candidat à minimum - 1 coupe (le bloc a alors minimum octets), pas avant.
            ([16382, 16383, 50000], 100000, [16384, 33617, 49999]),
            ([16382], 100000, [100000]),
            # Sans candidat, le maximum ; un candidat au-delà ne sert qu'au bloc suivant.
            ([], 600000, [262144, 262144, 75712]),
            ([300000], 400000, [262144, 37857, 99999]),
            ([262143], 300000, [262144, 37856]),
            ([99999], 100000, [100000]),
            ([], 0, []),
        ]
        for positions, taille, attendu in cas:
            with self.subTest(positions=positions, taille=taille):
                self.assertEqual(publier_version.choisir_les_coupures(positions, taille), attendu)

    def test_fin_et_petits_fichiers(self):
        for taille, attendu in ((0, []), (1, [1]), (16384, [16384]), (16385, None)):
            with self.subTest(taille=taille):
                donnees = suite(3, taille)
                longueurs = publier_version.longueurs_des_blocs(donnees)
                self.assertEqual(longueurs, longueurs_octet_par_octet(donnees))
                if attendu is not None:
                    self.assertEqual(longueurs, attendu)


def publier(dossier, *options):
    return subprocess.run([sys.executable, OUTIL, dossier, "--version", "1.0.0", "--base",
                           "https://exemple.test/jeu/", "--executable", "Brisel.exe",
                           "--commit", "0" * 40, *options],
                          capture_output=True, text=True, check=False)


def ecrire(chemin, contenu):
    os.makedirs(os.path.dirname(chemin), exist_ok=True)
    with open(chemin, "wb") as f:
        f.write(contenu)


class Publication(unittest.TestCase):
    def setUp(self):
        self._dossier = tempfile.TemporaryDirectory()
        self.dossier = self._dossier.name
        self.grand = suite(5, 4 * 1024 * 1024 + 777)
        ecrire(os.path.join(self.dossier, "Brisel.exe"), b"jeu")
        ecrire(os.path.join(self.dossier, "donnees", "archive.pak"), self.grand)
        # Juste sous le seuil : pas de liste.
        ecrire(os.path.join(self.dossier, "donnees", "presque.pak"), bytes(4 * 1024 * 1024 - 1))

    def tearDown(self):
        self._dossier.cleanup()

    def manifeste(self):
        with open(os.path.join(self.dossier, "manifeste.json"), encoding="utf-8") as f:
            return {e["chemin"]: e for e in json.load(f)["fichiers"]}

    def test_chaque_grand_fichier_a_sa_liste_nommee_par_le_manifeste(self):
        sortie = publier(self.dossier)
        self.assertEqual(sortie.returncode, 0, sortie.stderr)
        fichiers = self.manifeste()
        self.assertEqual(sorted(fichiers), ["Brisel.exe", "donnees/archive.pak",
                                            "donnees/presque.pak"])
        self.assertNotIn("blocs", fichiers["Brisel.exe"])
        self.assertNotIn("blocs", fichiers["donnees/presque.pak"])
        nom = fichiers["donnees/archive.pak"]["blocs"]
        self.assertEqual(nom["chemin"], ".blocs/donnees/archive.pak.json")
        with open(os.path.join(self.dossier, ".blocs", "donnees", "archive.pak.json"), "rb") as f:
            contenu = f.read()
        self.assertEqual(nom["taille"], len(contenu))
        self.assertEqual(nom["empreinte"], hashlib.sha256(contenu).hexdigest())
        document = json.loads(contenu)
        self.assertEqual(list(document), ["format", "taille", "empreinte", "decoupe", "blocs"])
        self.assertEqual(document["format"], 1)
        self.assertEqual(document["taille"], len(self.grand))
        self.assertEqual(document["empreinte"], hashlib.sha256(self.grand).hexdigest())
        self.assertEqual(document["decoupe"],
                         {"minimum": 16384, "moyenne": 65536, "maximum": 262144})
        self.assertEqual(document["blocs"], blocs(self.grand))

    def test_republier_ne_liste_pas_les_blocs_et_retire_les_listes_perimees(self):
        self.assertEqual(publier(self.dossier).returncode, 0)
        # Le grand fichier devient petit : sa liste n'a plus lieu d'être.
        ecrire(os.path.join(self.dossier, "donnees", "archive.pak"), b"petit")
        sortie = publier(self.dossier)
        self.assertEqual(sortie.returncode, 0, sortie.stderr)
        fichiers = self.manifeste()
        self.assertFalse(any(c.startswith(".blocs") for c in fichiers), sorted(fichiers))
        self.assertNotIn("blocs", fichiers["donnees/archive.pak"])
        self.assertEqual(os.listdir(os.path.join(self.dossier, ".blocs")), [])

    def test_les_restes_d_une_publication_interrompue_ne_sont_pas_publies(self):
        self.assertEqual(publier(self.dossier).returncode, 0)
        ecrire(os.path.join(self.dossier, "manifeste.json.tmp"), b"{")
        ecrire(os.path.join(self.dossier, ".blocs", "donnees", "archive.pak.json.tmp"), b"[")
        sortie = publier(self.dossier)
        self.assertEqual(sortie.returncode, 0, sortie.stderr)
        self.assertEqual(sorted(self.manifeste()), ["Brisel.exe", "donnees/archive.pak",
                                                    "donnees/presque.pak"])
        self.assertFalse(os.path.exists(
            os.path.join(self.dossier, ".blocs", "donnees", "archive.pak.json.tmp")))

    def test_un_dossier_des_blocs_a_la_casse_pres_est_refuse(self):
        ecrire(os.path.join(self.dossier, ".Blocs", "x.json"), b"{}")
        sortie = publier(self.dossier)
        self.assertNotEqual(sortie.returncode, 0)
        self.assertIn("dossier des listes de blocs", sortie.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dossier, "manifeste.json")))

    def test_un_dossier_des_blocs_qui_est_un_lien_est_refuse(self):
        ailleurs = tempfile.mkdtemp(dir=self.dossier + "/..")
        try:
            os.symlink(ailleurs, os.path.join(self.dossier, ".blocs"))
            sortie = publier(self.dossier)
            self.assertNotEqual(sortie.returncode, 0)
            self.assertEqual(os.listdir(ailleurs), [])
        finally:
            os.rmdir(ailleurs)


if __name__ == "__main__":
    unittest.main()
