// Écrans de compte. Pour l'instant ce module ne fait qu'ouvrir la page de
// compte et répondre au cadre : les formulaires (connexion, inscription,
// Discord, mot de passe) et la lecture de l'état du compte viendront avec
// leur propre tâche. Il ne simule aucune connexion.

let cadre = null;

// Appelé une fois au chargement par le module principal, qui prête ses deux
// opérations de navigation.
export function construire({ afficherLaPage, pageVisible }) {
  cadre = { afficherLaPage, pageVisible };
  return { ouvrir, echap, quitter, perdu };
}

// Montre la page de compte ; la vue demandée n'a pas encore d'écran.
export function ouvrir(_vue) {
  cadre?.afficherLaPage('compte');
}

// Touche Échap : la page de compte n'a encore ni attente ni sous-formulaire
// à fermer, elle laisse donc le cadre revenir à l'accueil.
export function echap() {
  return false;
}

// La page de compte est quittée : aucun champ secret à vider pour l'instant.
export function quitter() {}

// La session est partie (le lancement l'a appris) : l'état du compte n'est pas encore tenu
// ici, il n'y a donc rien à oublier ; les écrans de compte y montreront l'état déconnecté.
export function perdu() {}
