// Service de comptes simulé, chargé seulement dans un navigateur ordinaire
// avec ?demo=comptes, pour essayer les écrans de compte sans le launcher.
// Les délais imitent un serveur ; rien n'est conservé d'une visite à l'autre.

const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

const comptes = [{ identifiant: 'aubin', courriel: 'aubin@exemple.fr', mot_de_passe: 'brisel-demo-2024', discord_lie: false }];
let connecte = null;

const erreur = (code, champ, message) => ({ code, champ, message });
const resume = (c) => ({ pseudo: c.identifiant, avatar: null, discord_lie: c.discord_lie });

export async function commande(nom, args = {}) {
  await attendre(nom === 'etat_des_comptes' ? 150 : 600);
  switch (nom) {
    case 'etat_des_comptes':
      return { connecte: connecte !== null, compte: connecte && resume(connecte), discord_disponible: false };
    case 'connecter_par_mot_de_passe': {
      const id = String(args.identifiant ?? '').trim().toLowerCase();
      const c = comptes.find((x) => x.identifiant === id || x.courriel === id);
      if (!c || c.mot_de_passe !== args.mot_de_passe) {
        throw erreur('identifiants_incorrects', 'mot_de_passe', 'Identifiant ou mot de passe incorrect.');
      }
      connecte = c;
      return resume(c);
    }
    case 'inscrire': {
      const identifiant = String(args.identifiant ?? '').trim();
      if (comptes.some((x) => x.identifiant === identifiant.toLowerCase())) {
        throw erreur('identifiant_pris', 'identifiant', 'Cet identifiant est déjà pris.');
      }
      const c = { identifiant, courriel: String(args.courriel ?? '').trim(), mot_de_passe: args.mot_de_passe, discord_lie: false };
      comptes.push(c);
      connecte = c;
      return resume(c);
    }
    case 'changer_le_mot_de_passe':
      if (!connecte) throw erreur('non_connecte', null, 'Votre session a expiré. Reconnectez-vous.');
      if (connecte.mot_de_passe !== args.ancien) {
        throw erreur('identifiants_incorrects', 'mot_de_passe', 'Mot de passe actuel incorrect.');
      }
      connecte.mot_de_passe = args.nouveau;
      return { ok: true };
    case 'deconnecter':
      connecte = null;
      return { ok: true };
    case 'connecter_par_discord':
    case 'lier_discord':
      throw erreur('discord_indisponible', null, 'Discord n\'est pas simulé dans cette démonstration.');
    case 'annuler_la_connexion':
      return null;
    default:
      throw `commande inconnue : ${nom}`;
  }
}
