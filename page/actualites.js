// Actualités : le document intégré à la page et les règles qui décident de ce
// qu'un document reçu peut montrer. Rien ici ne touche au DOM, pour que ces
// règles se vérifient sans navigateur ; l'affichage est dans main.js.

import { HOTE_WEB, SITE_WEB } from './configuration.js';

const IMAGES_DU_SITE = `https://${HOTE_WEB}/images`;

// Les images d'actualité livrées avec la page, désignables par leur seul nom.
export const IMAGES_DE_LA_PAGE = Object.freeze({
  'journal_1.jpg': 'actualites/journal_1.jpg',
  'journal_2.jpg': 'actualites/journal_2.jpg',
  'journal_3.jpg': 'actualites/journal_3.jpg',
  'mise_a_jour_0_2.jpg': 'actualites/mise_a_jour_0_2.jpg',
});

export const ACTUALITES_INTEGREES = Object.freeze({
  _lisez_moi:
    "Actualités livrées avec le launcher. Un fichier de même forme, servi à l'adresse des actualités " +
    "réglée dans les options, les remplace ; le launcher lit d'abord l'adresse par défaut sur le site " +
    `${HOTE_WEB}. « image » est soit le nom d'une image de la page (journal_1.jpg, journal_2.jpg, ` +
    'journal_3.jpg, mise_a_jour_0_2.jpg), soit une adresse https complète : les images du jeu sont ' +
    `publiées sur ${HOTE_WEB}.`,
  a_la_une: Object.freeze({
    etiquette: 'Mise à jour 0.4.2',
    titre: 'Armées en ligne, sièges et bandits',
    texte:
      'Chaque joueur entre avec son armée. Servez les engins de siège, achetez vos troupes à la Halle, ' +
      'affrontez les bandits sur les routes.',
    bouton: 'En savoir plus',
    lien: SITE_WEB,
    image: `${IMAGES_DU_SITE}/BRISEL_Une_Muraille.jpg`,
  }),
  journaux: Object.freeze([
    Object.freeze({
      titre: 'Sièges',
      texte: "Engins, échelles d'assaut et portes de ville à manœuvrer",
      lien: SITE_WEB,
      image: `${IMAGES_DU_SITE}/Brisel_0.4.2_siege.jpg`,
    }),
    Object.freeze({
      titre: 'Routes et bandits',
      texte: 'Routes courbes, auberges, repaires et bandes errantes',
      lien: SITE_WEB,
      image: `${IMAGES_DU_SITE}/Brisel_0.4.2_chariot.jpg`,
    }),
    Object.freeze({
      titre: 'Le commandement',
      texte: 'Écran de commandement, achats à la Halle, ordres en file',
      lien: SITE_WEB,
      image: `${IMAGES_DU_SITE}/Brisel_0.4.2_commandant.jpg`,
    }),
  ]),
});

export const NOMBRE_DE_JOURNAUX = 3;
export const BOUTON_PAR_DEFAUT = 'En savoir plus';

// Adresse à donner à une image : une adresse web telle quelle, le nom d'une
// image de la page, ou "" (l'image ne montre rien).
export function adresseImage(valeur) {
  if (typeof valeur !== 'string' || valeur === '') return '';
  if (valeur.startsWith('http://') || valeur.startsWith('https://')) return valeur;
  return Object.hasOwn(IMAGES_DE_LA_PAGE, valeur) ? IMAGES_DE_LA_PAGE[valeur] : '';
}

const estObjet = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

export function actualitesValides(valeur) {
  return (
    estObjet(valeur) &&
    estObjet(valeur.a_la_une) &&
    typeof valeur.a_la_une.titre === 'string' &&
    Array.isArray(valeur.journaux)
  );
}

const texte = (v) => (typeof v === 'string' ? v : '');

// Ce que le panneau doit montrer pour un document valide, tout en texte brut.
// Échoue (sans rien montrer) sur un journal qui n'est pas un objet : l'appelant
// montre alors le document intégré.
export function contenuDesActualites(doc) {
  if (!actualitesValides(doc)) throw new Error('actualités illisibles');
  const une = doc.a_la_une;
  const journaux = doc.journaux.slice(0, NOMBRE_DE_JOURNAUX).map((j, i) => {
    if (!estObjet(j)) throw new Error(`journal ${i + 1} illisible`);
    return {
      image: adresseImage(j.image),
      titre: texte(j.titre),
      texte: texte(j.texte),
      lien: texte(j.lien).trim(),
    };
  });
  const bouton = texte(une.bouton).trim();
  return {
    aLaUne: {
      image: adresseImage(une.image),
      etiquette: texte(une.etiquette),
      titre: une.titre,
      texte: texte(une.texte),
      bouton: bouton === '' ? BOUTON_PAR_DEFAUT : texte(une.bouton),
      lien: texte(une.lien).trim(),
    },
    journaux,
  };
}
