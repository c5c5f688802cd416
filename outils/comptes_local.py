"""Service des comptes local, servi par hote_local.py sous /comptes/v1.

Les comptes vivent en mémoire, le temps que vit l'hôte. Les mots de passe n'y sont gardés que
sous forme d'empreinte PBKDF2. Les jetons ont la forme du vrai service : 43 caractères
base64url pour une session, 55 pour un ticket de jeu.

Refus du service (statut, "erreur", "champ", "message") :
  identifiant inconnu ou mauvais mot de passe  401 identifiants_incorrects (mot_de_passe)
  identifiant déjà pris                        409 identifiant_pris (identifiant)
  adresse électronique déjà prise              409 courriel_pris (courriel)
  mot de passe trop court (moins de 8)         400 mot_de_passe_trop_court (mot_de_passe)
  session inconnue, révoquée ou expirée        401 session_invalide
  trop d'échecs de connexion (5 par compte)    429 trop_de_demandes
  corps illisible ou membre manquant           400 requete_invalide

Contrôle, pour les essais (sous /_controle/comptes) :
  POST .../expirer    toutes les sessions ouvertes expirent
  POST .../discord    {"disponible": bool} : ce que répond /sante
  GET  .../etat       {"comptes": [identifiants], "sessions": nombre de sessions valides}
"""

import hashlib
import json
import secrets
import threading
import time

PREFIXE = "/comptes/v1"
DUREE_DE_SESSION = 30 * 24 * 3600
TENTATIVES_MAX = 5


def empreinte(mot_de_passe, sel):
    return hashlib.pbkdf2_hmac("sha256", mot_de_passe.encode(), sel, 10_000)


class ServiceDesComptes:
    def __init__(self):
        self.verrou = threading.Lock()
        self.comptes = {}      # identifiant en minuscules -> compte
        self.sessions = {}     # jeton -> (clé du compte, expiration)
        self.echecs = {}       # clé du compte -> échecs de connexion consécutifs
        self.discord = False

    def ajouter_compte(self, identifiant, courriel, mot_de_passe):
        sel = secrets.token_bytes(16)
        compte = {
            "identifiant": identifiant,
            "courriel": courriel.lower(),
            "sel": sel,
            "empreinte": empreinte(mot_de_passe, sel),
            "pseudo": identifiant,
        }
        self.comptes[identifiant.lower()] = compte
        return compte

    # Le compte d'un identifiant : son nom ou son adresse électronique.
    def trouver(self, identifiant):
        cle = identifiant.lower()
        if cle in self.comptes:
            return cle
        for c, compte in self.comptes.items():
            if compte["courriel"] == cle:
                return c
        return None

    def ouvrir_session(self, cle):
        jeton = secrets.token_urlsafe(32)
        expiration = int(time.time()) + DUREE_DE_SESSION
        self.sessions[jeton] = (cle, expiration)
        return jeton, expiration

    def resume(self, cle):
        compte = self.comptes[cle]
        return {"pseudo": compte["pseudo"], "avatar": None, "discord_lie": False}

    def session_de(self, entetes):
        autorisation = entetes.get("Authorization") or ""
        if not autorisation.startswith("Bearer "):
            return None
        trouvee = self.sessions.get(autorisation[len("Bearer "):])
        if trouvee is None or trouvee[1] <= time.time() or trouvee[0] not in self.comptes:
            return None
        return autorisation[len("Bearer "):], trouvee

    # Rend (statut, valeur JSON) pour une requête sous /comptes/v1.
    def traiter(self, methode, chemin, entetes, corps):
        with self.verrou:
            return self._traiter(methode, chemin[len(PREFIXE):], entetes, corps)

    def _traiter(self, methode, chemin, entetes, corps):
        if methode == "GET" and chemin == "/sante":
            return 200, {"ok": True, "discord": self.discord}
        routes = {
            ("GET", "/moi"): self.moi,
            ("POST", "/inscription"): self.inscription,
            ("POST", "/connexion/mot-de-passe"): self.connexion,
            ("POST", "/mot-de-passe"): self.mot_de_passe,
            ("POST", "/deconnexion"): self.deconnexion,
            ("POST", "/ticket"): self.ticket,
        }
        route = routes.get((methode, chemin))
        if route is None:
            return 404, {"erreur": "introuvable", "message": "Ce chemin n'existe pas."}
        valeur = {}
        if methode == "POST":
            try:
                valeur = json.loads(corps or b"null")
            except ValueError:
                valeur = None
            if not isinstance(valeur, dict):
                return refus(400, "requete_invalide", "Requête illisible.")
        return route(entetes, valeur)

    def moi(self, entetes, _):
        session = self.session_de(entetes)
        if session is None:
            return session_invalide()
        _, (cle, expiration) = session
        return 200, {"compte": self.resume(cle), "expire_le": expiration}

    def inscription(self, _, valeur):
        membres = textes(valeur, "identifiant", "courriel", "mot_de_passe")
        if membres is None:
            return refus(400, "requete_invalide", "Requête incomplète.")
        identifiant, courriel, mot_de_passe = membres
        if identifiant.lower() in self.comptes:
            return refus(409, "identifiant_pris", "Cet identifiant est déjà pris.", "identifiant")
        if any(c["courriel"] == courriel.lower() for c in self.comptes.values()):
            return refus(409, "courriel_pris", "Cette adresse est déjà utilisée.", "courriel")
        if len(mot_de_passe) < 8:
            return refus(400, "mot_de_passe_trop_court",
                         "Le mot de passe doit compter au moins 8 caractères.", "mot_de_passe")
        compte = self.ajouter_compte(identifiant, courriel, mot_de_passe)
        cle = compte["identifiant"].lower()
        jeton, expiration = self.ouvrir_session(cle)
        return 200, {"session": jeton, "expire_le": expiration, "compte": self.resume(cle)}

    def connexion(self, _, valeur):
        membres = textes(valeur, "identifiant", "mot_de_passe")
        if membres is None:
            return refus(400, "requete_invalide", "Requête incomplète.")
        identifiant, mot_de_passe = membres
        cle = self.trouver(identifiant)
        # Un identifiant inconnu et un mauvais mot de passe se ressemblent : rien n'apprend
        # à un tiers quels comptes existent.
        if cle is not None and self.echecs.get(cle, 0) >= TENTATIVES_MAX:
            return refus(429, "trop_de_demandes", "Trop de tentatives : réessayez plus tard")
        if cle is None:
            return refus(401, "identifiants_incorrects", "Identifiant ou mot de passe incorrect.",
                         "mot_de_passe")
        compte = self.comptes[cle]
        if not secrets.compare_digest(empreinte(mot_de_passe, compte["sel"]), compte["empreinte"]):
            self.echecs[cle] = self.echecs.get(cle, 0) + 1
            return refus(401, "identifiants_incorrects", "Identifiant ou mot de passe incorrect.",
                         "mot_de_passe")
        self.echecs.pop(cle, None)
        jeton, expiration = self.ouvrir_session(cle)
        return 200, {"session": jeton, "expire_le": expiration, "compte": self.resume(cle)}

    def mot_de_passe(self, entetes, valeur):
        session = self.session_de(entetes)
        if session is None:
            return session_invalide()
        jeton, (cle, _) = session
        membres = textes(valeur, "ancien", "nouveau")
        if membres is None:
            return refus(400, "requete_invalide", "Requête incomplète.")
        ancien, nouveau = membres
        compte = self.comptes[cle]
        if not secrets.compare_digest(empreinte(ancien, compte["sel"]), compte["empreinte"]):
            return refus(400, "identifiants_incorrects", "Mot de passe actuel incorrect.",
                         "mot_de_passe")
        if len(nouveau) < 8:
            return refus(400, "mot_de_passe_trop_court",
                         "Le mot de passe doit compter au moins 8 caractères.", "mot_de_passe")
        compte["sel"] = secrets.token_bytes(16)
        compte["empreinte"] = empreinte(nouveau, compte["sel"])
        # Changer de mot de passe ferme toutes les sessions du compte, sauf la nouvelle.
        for autre in [j for j, (c, _) in self.sessions.items() if c == cle]:
            del self.sessions[autre]
        nouveau_jeton, expiration = self.ouvrir_session(cle)
        return 200, {"session": nouveau_jeton, "expire_le": expiration}

    def deconnexion(self, entetes, _):
        session = self.session_de(entetes)
        if session is None:
            return session_invalide()
        del self.sessions[session[0]]
        return 200, {"ok": True}

    def ticket(self, entetes, _):
        if self.session_de(entetes) is None:
            return session_invalide()
        return 200, {"ticket": secrets.token_urlsafe(41)}

    # Requêtes de contrôle des essais ; rend None pour un chemin inconnu.
    def controler(self, methode, chemin, corps):
        with self.verrou:
            if methode == "POST" and chemin == "/_controle/comptes/expirer":
                self.sessions = {j: (c, 0) for j, (c, _) in self.sessions.items()}
                return {}
            if methode == "POST" and chemin == "/_controle/comptes/discord":
                self.discord = bool(json.loads(corps or b"{}").get("disponible"))
                return {}
            if methode == "GET" and chemin == "/_controle/comptes/etat":
                maintenant = time.time()
                return {"comptes": sorted(c["identifiant"] for c in self.comptes.values()),
                        "sessions": sum(1 for _, e in self.sessions.values() if e > maintenant)}
        return None


def textes(valeur, *cles):
    if not all(isinstance(valeur.get(c), str) for c in cles):
        return None
    return [valeur[c] for c in cles]


def refus(statut, erreur, message, champ=None):
    corps = {"erreur": erreur, "message": message}
    if champ is not None:
        corps["champ"] = champ
    return statut, corps


def session_invalide():
    return refus(401, "session_invalide", "Session inconnue ou expirée.")
