// Configuration de la page : valeurs fixes du produit, gardées à part pour
// qu'un essai puisse en servir une autre sans toucher au module principal.

export const HOTE_WEB = 'brisel.fr';
export const SITE_WEB = `https://${HOTE_WEB}`;

export const CONFIGURATION = Object.freeze({
  liens: Object.freeze({
    guide: SITE_WEB,
    communaute: SITE_WEB,
    discord: 'https://discord.gg/brisel',
    newsletter: SITE_WEB,
  }),
  devise: 'Bâtir, défendre, faire vivre.',
  accroche: 'Un monde médiéval réaliste',
  intervalle_etat_serveurs_secondes: 30,
  // Exemple montré quand une adresse de courriel semble incomplète.
  exemple_de_courriel: 'nom@exemple.fr',
  // Seuls les avatars servis par le réseau d'images de Discord sont chargés (27 caractères,
  // comme le filtre du cœur).
  prefixe_des_avatars: 'https://cdn.discordapp.com/',
});

// Adresse de chaque bouton de lien, prise par sa clé et débarrassée de ses
// blancs ; une clé sans adresse (ou d'un autre type qu'un texte) donne "".
export function adressesDesLiens(cles, liens = CONFIGURATION.liens) {
  return cles.map((cle) => {
    const valeur = Object.hasOwn(liens, cle) ? liens[cle] : '';
    return { cle, adresse: typeof valeur === 'string' ? valeur.trim() : '' };
  });
}
