#!/usr/bin/env node
// Dessine une fois pour toutes les images que la page montrait par des filtres et des dégradés
// coûteux : le fond flou et assombri des bandes autour de la scène, l'ombre portée du panneau,
// le fond de la scène (l'image, l'ombre du panneau, les trois dégradés qui assombrissent les
// bords et l'ombre du bouton Jouer, en une seule image opaque) et l'ombre du logo. La vue web
// les recalculait à chaque image où une partie de la scène changeait (changement de page,
// survol) ; une image posée se dessine sans calcul. Rendu par le Chromium des essais
// (playwright-core), à partir de page/assets/images/fond.jpg et logo.png, de la forme du panneau
// et de la place du bouton Jouer.
//
//   node outils/dessiner-ombres.mjs
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// Chromium joint à ses captures JPEG un profil sRVB : la vue web convertit alors chaque point
// de l'image par son moteur de couleurs à chaque décodage (une centaine de millisecondes au
// premier dessin sans processeur graphique), pour un résultat identique, une image sans profil
// étant déjà lue comme sRVB. Les segments APP2 « ICC_PROFILE » sont retirés, rien d'autre.
function sansProfilDeCouleur(jpeg) {
  const morceaux = [jpeg.subarray(0, 2)];
  let i = 2;
  while (i + 4 <= jpeg.length && jpeg[i] === 0xff && jpeg[i + 1] !== 0xda) {
    const longueur = jpeg.readUInt16BE(i + 2);
    const segment = jpeg.subarray(i, i + 2 + longueur);
    const profil = jpeg[i + 1] === 0xe2 && segment.subarray(4, 16).toString('latin1') === 'ICC_PROFILE\0';
    if (!profil) morceaux.push(segment);
    i += 2 + longueur;
  }
  morceaux.push(jpeg.subarray(i));
  return Buffer.concat(morceaux);
}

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
// Le bouton Jouer est un rectangle opaque : son ancienne drop-shadow(0 10px 22px) valait, hors
// de lui, une ombre de boîte ; sous lui rien ne se voit. Place et taille de style.css.
const JOUER = { x: 1105, y: 846, largeur: 403, hauteur: 104 };
// L'ombre du logo, celle que dessinait drop-shadow(0 6px 14px rgba(0, 0, 0, 0.65)) : la forme du
// logo décalée de 6 px vers le bas, floutée (écart type 7 px), dans une marge qui garde le flou.
const LOGO = { largeur: 346, hauteur: 170 };
const MARGE_LOGO = 32;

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

  // Le fond de la scène, dans l'ordre où la page posait ses couches : l'image, l'ombre du
  // panneau, les dégradés de .scene::before, puis l'ombre du bouton Jouer (au-dessus d'eux).
  const ombrePanneau = (await readFile(path.join(images, 'ombre_panneau.png'))).toString('base64');
  const scene = await navigateur.newPage({ viewport: { width: 1536, height: 1024 } });
  await scene.setContent(`<!doctype html><style>
    html, body { margin: 0; overflow: hidden; }
    .scene { position: absolute; left: 0; top: 0; width: 1536px; height: 1024px;
      background:
        url('data:image/png;base64,${ombrePanneau}') -14px -56px / 415px 895px no-repeat,
        #0e0b09 url('data:image/jpeg;base64,${fond}') 0 0 / 1536px 1024px no-repeat; }
    .scene::before { content: ''; position: absolute; inset: 0;
      background:
        linear-gradient(to bottom, rgba(8, 6, 5, 0.55) 0, rgba(8, 6, 5, 0) 130px),
        linear-gradient(to top, rgba(8, 6, 5, 0.92) 0, rgba(8, 6, 5, 0.55) 200px, rgba(8, 6, 5, 0) 330px),
        linear-gradient(to right, rgba(8, 6, 5, 0) 520px, rgba(8, 6, 5, 0.35) 1000px, rgba(8, 6, 5, 0.55) 100%); }
    .jouer { position: absolute; left: ${JOUER.x}px; top: ${JOUER.y}px; width: ${JOUER.largeur}px;
      height: ${JOUER.hauteur}px; box-shadow: 0 10px 22px rgba(0, 0, 0, 0.6); }
  </style><div class="scene"><div class="jouer"></div></div>`);
  await scene.waitForFunction(() => document.fonts.status === 'loaded');
  await writeFile(path.join(images, 'fond_scene.jpg'),
    sansProfilDeCouleur(await scene.screenshot({ type: 'jpeg', quality: 90 })));

  const logo = (await readFile(path.join(images, 'logo.png'))).toString('base64');
  const ombreLogo = await navigateur.newPage({
    viewport: { width: LOGO.largeur + 2 * MARGE_LOGO, height: LOGO.hauteur + 2 * MARGE_LOGO },
  });
  await ombreLogo.setContent(`<!doctype html><style>
    html, body { margin: 0; background: transparent; }
    div { position: absolute; left: ${MARGE_LOGO}px; top: ${MARGE_LOGO + 6}px; width: ${LOGO.largeur}px;
          height: ${LOGO.hauteur}px; filter: blur(7px); }
    div::before { content: ''; position: absolute; inset: 0; background: rgba(0, 0, 0, 0.65);
          -webkit-mask: url('data:image/png;base64,${logo}') 0 0 / 100% 100% no-repeat; }
  </style><div></div>`);
  await writeFile(path.join(images, 'ombre_logo.png'),
    await ombreLogo.screenshot({ type: 'png', omitBackground: true }));
  console.log('fond_flou.png, ombre_panneau.png, fond_scene.jpg et ombre_logo.png dessinées.');
} finally {
  await navigateur.close();
}
