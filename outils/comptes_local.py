"""Service des comptes local, servi par hote_local.py sous /comptes/v1.

Les comptes vivent en mémoire, le temps que vit l'hôte. Les mots de passe n'y sont gardés que
sous forme d'empreinte PBKDF2. Les jetons ont la forme du vrai service : 43 caractères
base64url pour une session, 55 pour un ticket de jeu.

Discord : le service mène l'échange. POST /connexion/debut (ou /discord/lier/debut, avec la
session et le mot de passe du compte) reçoit le défi S256 du launcher et le port de son écoute,
et rend un état et l'adresse d'autorisation de Discord ; POST /connexion/fin échange le code
contre une session (connexion) ou le compte lié (liaison), après avoir vérifié que le
vérificateur donne bien le défi. Comme personne ne joue Discord ici, le faux navigateur des
essais (faux_navigateur.py) obtient le code par le contrôle .../discord/autoriser.

Refus du service (statut, "erreur", "champ", "message") :
  identifiant inconnu ou mauvais mot de passe  401 identifiants_incorrects (mot_de_passe)
  identifiant déjà pris                        409 identifiant_pris (identifiant)
  adresse électronique déjà prise              409 courriel_pris (courriel)
  mot de passe trop court (moins de 8)         400 mot_de_passe_trop_court (mot_de_passe)
  session inconnue, révoquée ou expirée        401 session_invalide
  trop d'échecs de connexion (5 par compte)    429 trop_de_demandes
  corps illisible ou membre manquant           400 requete_invalide
  Discord désactivé (voir le contrôle)         503 discord_non_configure
  liaison sans mot de passe                    400 mot_de_passe_requis (mot_de_passe)
  liaison avec un mauvais mot de passe         401 identifiants_incorrects (mot_de_passe)
  connexion d'un compte Discord non lié        404 discord_non_lie
  compte Discord déjà lié à un autre compte    409 discord_deja_lie
  état inconnu, déjà servi ou trop vieux       400 echange_invalide
  code ou adresse de retour différents         400 code_invalide
  vérificateur qui ne donne pas le défi        400 verificateur_invalide

Contrôle, pour les essais (sous /_controle/comptes) :
  POST .../expirer    toutes les sessions ouvertes expirent
  POST .../discord    {"disponible": bool} : ce que répond /sante
  GET  .../etat       {"comptes": [identifiants], "sessions": nombre de sessions valides,
                       "echanges": échanges Discord en cours,
                       "discord": {identifiant: identifiant Discord lié}}
  POST .../discord/autoriser  {"etat", "discord": {"id", "nom", "avatar"}} : ce que ferait
                       Discord quand l'utilisateur accepte ; rend {"code"}
  POST .../discord/lier       {"identifiant", "discord": {...}} : lie sans passer par Discord
"""

import base64
import hashlib
import json
import re
import secrets
import threading
import time
import urllib.parse

PREFIXE = "/comptes/v1"
DUREE_DE_SESSION = 30 * 24 * 3600
TENTATIVES_MAX = 5
AUTORISATION_DISCORD = "https://discord.com/oauth2/authorize?"
CHEMIN_DE_RETOUR = "/brisel/rappel"
DUREE_D_ECHANGE = 600
IDENTIFIANT_CLIENT = "1100000000000000000"
BASE64URL_43 = re.compile(r"[A-Za-z0-9_-]{43}")


def defi_s256(verificateur):
    empreinte_du_verificateur = hashlib.sha256(verificateur.encode("ascii")).digest()
    return base64.urlsafe_b64encode(empreinte_du_verificateur).rstrip(b"=").decode("ascii")


def empreinte(mot_de_passe, sel):
    return hashlib.pbkdf2_hmac("sha256", mot_de_passe.encode(), sel, 10_000)


class ServiceDesComptes:
    def __init__(self):
        self.verrou = threading.Lock()
        self.comptes = {}      # identifiant en minuscules -> compte
        self.sessions = {}     # jeton -> (clé du compte, expiration)
        self.echecs = {}       # clé du compte -> échecs de connexion consécutifs
        self.discord = False
        self.echanges = {}     # état -> échange Discord en cours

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
        lien = compte.get("discord")
        return {"pseudo": compte["pseudo"], "avatar": lien.get("avatar") if lien else None,
                "discord_lie": lien is not None}

    def compte_de_discord(self, identifiant_discord):
        for cle, compte in self.comptes.items():
            if (compte.get("discord") or {}).get("id") == identifiant_discord:
                return cle
        return None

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
            ("POST", "/connexion/debut"): self.debut_de_connexion,
            ("POST", "/discord/lier/debut"): self.debut_de_liaison,
            ("POST", "/connexion/fin"): self.fin_discord,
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

    # --- Discord

    # Le début commun : défi et port lus, état tiré, adresse d'autorisation bâtie.
    def ouvrir_echange(self, valeur, sorte, cle=None):
        defi, port = valeur.get("defi"), valeur.get("port")
        if (not isinstance(defi, str) or not BASE64URL_43.fullmatch(defi)
                or type(port) is not int or not 1 <= port <= 65535):
            return refus(400, "requete_invalide", "Défi ou port illisible.")
        etat = secrets.token_urlsafe(32)
        retour = f"http://127.0.0.1:{port}{CHEMIN_DE_RETOUR}"
        self.echanges[etat] = {"sorte": sorte, "cle": cle, "defi": defi, "retour": retour,
                               "cree": time.time(), "code": None, "discord": None}
        requete = urllib.parse.urlencode({
            "response_type": "code", "client_id": IDENTIFIANT_CLIENT, "scope": "identify",
            "redirect_uri": retour, "state": etat, "prompt": "consent"})
        return 200, {"etat": etat, "url": AUTORISATION_DISCORD + requete}

    def debut_de_connexion(self, _, valeur):
        if not self.discord:
            return discord_non_configure()
        return self.ouvrir_echange(valeur, "connexion")

    def debut_de_liaison(self, entetes, valeur):
        session = self.session_de(entetes)
        if session is None:
            return session_invalide()
        if not self.discord:
            return discord_non_configure()
        _, (cle, _) = session
        # Une session volée ne suffit pas : le mot de passe du compte est redemandé.
        mot_de_passe = valeur.get("mot_de_passe")
        if mot_de_passe is None:
            return refus(400, "mot_de_passe_requis", "Saisissez le mot de passe de votre compte.",
                         "mot_de_passe")
        compte = self.comptes[cle]
        if (not isinstance(mot_de_passe, str) or not secrets.compare_digest(
                empreinte(mot_de_passe, compte["sel"]), compte["empreinte"])):
            return refus(401, "identifiants_incorrects", "Mot de passe incorrect.", "mot_de_passe")
        return self.ouvrir_echange(valeur, "liaison", cle)

    def fin_discord(self, entetes, valeur):
        membres = textes(valeur, "etat", "code", "verificateur", "redirect_uri")
        if membres is None:
            return refus(400, "requete_invalide", "Requête incomplète.")
        etat, code, verificateur, retour = membres
        # Un échange ne sert qu'une fois, réussi ou non.
        echange = self.echanges.pop(etat, None)
        if echange is None or echange["cree"] + DUREE_D_ECHANGE < time.time():
            return refus(400, "echange_invalide", "Échange Discord inconnu ou expiré : recommencez.")
        if (echange["code"] is None or not secrets.compare_digest(code, echange["code"])
                or retour != echange["retour"]):
            return refus(400, "code_invalide", "Code Discord refusé : recommencez.")
        if not secrets.compare_digest(defi_s256(verificateur), echange["defi"]):
            return refus(400, "verificateur_invalide",
                         "Le launcher n'a pas prouvé qu'il a commencé cet échange : recommencez.")
        discord = echange["discord"]
        if echange["sorte"] == "connexion":
            cle = self.compte_de_discord(discord["id"])
            if cle is None:
                return refus(404, "discord_non_lie",
                             "Aucun compte Brisel n'est lié à ce compte Discord : "
                             "liez-le depuis votre compte.")
            self.echecs.pop(cle, None)
            jeton, expiration = self.ouvrir_session(cle)
            return 200, {"session": jeton, "expire_le": expiration, "compte": self.resume(cle)}
        # Liaison : la fin aussi porte la session du compte qui a commencé.
        session = self.session_de(entetes)
        if session is None or session[1][0] != echange["cle"]:
            return session_invalide()
        deja = self.compte_de_discord(discord["id"])
        if deja is not None and deja != echange["cle"]:
            return refus(409, "discord_deja_lie", "Ce compte Discord est déjà lié à un autre compte.")
        self.comptes[echange["cle"]]["discord"] = dict(discord)
        return 200, {"compte": self.resume(echange["cle"])}

    # Ce que Discord fait quand l'utilisateur accepte : un code lié à l'état et à son compte.
    def autoriser(self, valeur):
        echange = self.echanges.get(valeur.get("etat"))
        discord = valeur.get("discord")
        if echange is None or not isinstance(discord, dict) or not isinstance(discord.get("id"), str):
            return None
        echange["code"] = secrets.token_urlsafe(24)
        echange["discord"] = {"id": discord["id"], "nom": discord.get("nom"),
                              "avatar": discord.get("avatar")}
        return {"code": echange["code"]}

    # Requêtes de contrôle des essais ; rend None pour un chemin inconnu.
    def controler(self, methode, chemin, corps):
        with self.verrou:
            if methode == "POST" and chemin == "/_controle/comptes/expirer":
                self.sessions = {j: (c, 0) for j, (c, _) in self.sessions.items()}
                return {}
            if methode == "POST" and chemin == "/_controle/comptes/discord":
                self.discord = bool(json.loads(corps or b"{}").get("disponible"))
                return {}
            if methode == "POST" and chemin == "/_controle/comptes/discord/autoriser":
                return self.autoriser(json.loads(corps or b"{}"))
            if methode == "POST" and chemin == "/_controle/comptes/discord/lier":
                valeur = json.loads(corps or b"{}")
                cle = self.trouver(valeur["identifiant"])
                self.comptes[cle]["discord"] = dict(valeur["discord"])
                return {}
            if methode == "GET" and chemin == "/_controle/comptes/etat":
                maintenant = time.time()
                return {"comptes": sorted(c["identifiant"] for c in self.comptes.values()),
                        "sessions": sum(1 for _, e in self.sessions.values() if e > maintenant),
                        "echanges": len(self.echanges),
                        "discord": {c["identifiant"]: c["discord"]["id"]
                                    for c in self.comptes.values() if c.get("discord")}}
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


def discord_non_configure():
    return refus(503, "discord_non_configure", "La connexion par Discord n'est pas configurée.")


def session_invalide():
    return refus(401, "session_invalide", "Session inconnue ou expirée.")
