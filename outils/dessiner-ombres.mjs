#!/usr/bin/env node
// Dessine une fois pour toutes les images que la page montrait par des filtres coûteux :
// le fond flou et assombri des bandes autour de la scène, et l'ombre portée du panneau. La
// vue web les recalculait à chaque image où une partie de la scène changeait (changement de
// page, survol) ; une image posée se dessine sans calcul. Rendu par le Chromium des essais
// (playwright-core), à partir de page/assets/images/fond.jpg et de la forme du panneau.
//
//   node outils/dessiner-ombres.mjs
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const racine = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const images = path.join(racine, 'page/assets/images');

// Le fond flou : petit (il est agrandi sur les bandes, où un agrandissement lisse vaut un flou),
// avec le flou de 24 px et la luminosité de 45 % ramenés à cette taille (1536 / 192 = 8).
const LARGEUR_FLOU = 192;
const HAUTEUR_FLOU = 128;
// L'ombre du panneau, celle que dessinait drop-shadow(0 10px 24px) : sa forme (303 × 783,
// pointe en bas) décalée de 10 px vers le bas, floutée (écart type 12 px, la moitié du rayon),
// dans une marge qui garde tout le flou. Le panneau se pose dessus.
const MARGE = 56;
const PANNEAU = { largeur: 303, hauteur: 783 };

const navigateur = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const fond = (await readFile(path.join(images, 'fond.jpg'))).toString('base64');
  const flou = await navigateur.newPage({ viewport: { width: LARGEUR_FLOU, height: HAUTEUR_FLOU } });
  await flou.setContent(`<!doctype html><style>
    html, body { margin: 0; background: #0e0b09; overflow: hidden; }
    img { position: absolute; left: -8px; top: -8px; width: ${LARGEUR_FLOU + 16}px; height: ${HAUTEUR_FLOU + 16}px;
          filter: blur(3px) brightness(0.45); }
  </style><img src="data:image/jpeg;base64,${fond}">`);
  await flou.waitForFunction(() => document.querySelector('img').complete);
  await writeFile(path.join(images, 'fond_flou.png'), await flou.screenshot({ type: 'png' }));

  const largeur = PANNEAU.largeur + 2 * MARGE;
  const hauteur = PANNEAU.hauteur + 2 * MARGE;
  const ombre = await navigateur.newPage({ viewport: { width: largeur, height: hauteur } });
  await ombre.setContent(`<!doctype html><style>
    html, body { margin: 0; background: transparent; }
    div { position: absolute; left: ${MARGE}px; top: ${MARGE + 10}px; width: ${PANNEAU.largeur}px;
          height: ${PANNEAU.hauteur}px; filter: blur(12px); }
    div::before { content: ''; position: absolute; inset: 0; background: rgba(0, 0, 0, 0.6);
          clip-path: polygon(0 0, 100% 0, 100% 712px, 50% 783px, 0 712px); }
  </style><div></div>`);
  await writeFile(path.join(images, 'ombre_panneau.png'),
    await ombre.screenshot({ type: 'png', omitBackground: true }));
  console.log('fond_flou.png et ombre_panneau.png dessinées.');
} finally {
  await navigateur.close();
}
