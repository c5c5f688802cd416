// Service de comptes simulé, chargé seulement dans un navigateur ordinaire
// avec ?demo=comptes, pour essayer les écrans de compte sans le launcher.
// Les délais imitent un serveur ; rien n'est conservé d'une visite à l'autre.
// Discord est simulé aussi : l'attente du navigateur dure quelques secondes,
// puis la connexion aboutit pour un compte lié (et échoue sinon), à moins
// qu'annuler_la_connexion ne l'interrompe.

const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

const DISCORD_DEMO = { id: '80351110224678912', avatar: null };
const comptes = [{ identifiant: 'aubin', courriel: 'aubin@exemple.fr', mot_de_passe: 'brisel-demo-2024', discord: null }];
let connecte = null;
let attenteDiscord = null;

const erreur = (code, champ, message) => ({ code, champ, message });
const resume = (c) => ({ pseudo: c.identifiant, avatar: c.discord?.avatar ?? null, discord_lie: c.discord !== null });
const nonConnecte = () => erreur('non_connecte', null, 'Votre session a expiré. Reconnectez-vous.');

// L'attente du navigateur : se termine seule, ou par annuler_la_connexion.
function attendreLeNavigateur() {
  if (attenteDiscord) throw erreur('discord_en_cours', null, 'Une connexion par Discord est déjà en cours.');
  return new Promise((fini, echec) => {
    const minuterie = setTimeout(() => {
      attenteDiscord = null;
      fini();
    }, 3000);
    attenteDiscord = () => {
      clearTimeout(minuterie);
      attenteDiscord = null;
      echec(erreur('annule', null, 'Connexion par Discord annulée.'));
    };
  });
}

export async function commande(nom, args = {}) {
  await attendre(nom === 'etat_des_comptes' || nom === 'annuler_la_connexion' ? 150 : 600);
  switch (nom) {
    case 'etat_des_comptes':
      return { connecte: connecte !== null, compte: connecte && resume(connecte), discord_disponible: true, session_passagere: false };
    case 'connecter_par_mot_de_passe': {
      const id = String(args.identifiant ?? '').trim().toLowerCase();
      const c = comptes.find((x) => x.identifiant.toLowerCase() === id || x.courriel === id);
      if (!c || c.mot_de_passe !== args.mot_de_passe) {
        throw erreur('identifiants_incorrects', 'mot_de_passe', 'Identifiant ou mot de passe incorrect.');
      }
      connecte = c;
      return resume(c);
    }
    case 'inscrire': {
      const identifiant = String(args.identifiant ?? '').trim();
      const courriel = String(args.courriel ?? '').trim().toLowerCase();
      if (comptes.some((x) => x.identifiant.toLowerCase() === identifiant.toLowerCase())) {
        throw erreur('identifiant_pris', 'identifiant', 'Cet identifiant est déjà pris.');
      }
      if (comptes.some((x) => x.courriel === courriel)) {
        throw erreur('courriel_pris', 'courriel', 'Cette adresse est déjà utilisée.');
      }
      const c = { identifiant, courriel, mot_de_passe: args.mot_de_passe, discord: null };
      comptes.push(c);
      connecte = c;
      return resume(c);
    }
    case 'changer_le_mot_de_passe':
      if (!connecte) throw nonConnecte();
      if (connecte.mot_de_passe !== args.ancien) {
        throw erreur('identifiants_incorrects', 'mot_de_passe', 'Mot de passe actuel incorrect.');
      }
      connecte.mot_de_passe = args.nouveau;
      return { ok: true };
    case 'deconnecter':
      connecte = null;
      return { ok: true };
    case 'connecter_par_discord': {
      await attendreLeNavigateur();
      const c = comptes.find((x) => x.discord?.id === DISCORD_DEMO.id);
      if (!c) {
        throw erreur('discord_non_lie', null, "Ce compte Discord n'est lié à aucun compte Brisel. Créez un compte, puis liez-le depuis sa page.");
      }
      connecte = c;
      return resume(c);
    }
    case 'lier_discord': {
      if (!connecte) throw nonConnecte();
      if (connecte.mot_de_passe !== args.mot_de_passe) {
        throw erreur('identifiants_incorrects', 'mot_de_passe', 'Mot de passe incorrect.');
      }
      await attendreLeNavigateur();
      connecte.discord = { ...DISCORD_DEMO };
      return resume(connecte);
    }
    case 'annuler_la_connexion':
      attenteDiscord?.();
      return null;
    default:
      throw `commande inconnue : ${nom}`;
  }
}
