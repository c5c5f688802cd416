// Essais des infobulles de la page (placement, adresses des liens, jamais la bulle du système)
// et du bord droit de la liste des actualités, dans Chromium avec un faux cœur.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium, REGLAGES } from './aide.mjs';
import { placerInfobulle } from '../../page/infobulle.js';
import { CONFIGURATION } from '../../page/configuration.js';

test('placerInfobulle : sous l’élément, au-dessus près du bas, toujours dans la scène', () => {
  const cas = [
    // [rectangle de l'élément, largeur et hauteur de la bulle, position attendue]
    [{ x: 600, y: 100, largeur: 100, hauteur: 40 }, 200, 30, { x: 550, y: 148 }],
    [{ x: 1480, y: 8, largeur: 36, hauteur: 34 }, 120, 30, { x: 1408, y: 50 }],
    [{ x: 0, y: 8, largeur: 36, hauteur: 34 }, 120, 30, { x: 8, y: 50 }],
    [{ x: 583, y: 876, largeur: 120, hauteur: 70 }, 200, 120, { x: 543, y: 748 }],
    [{ x: 700, y: 990, largeur: 100, hauteur: 30 }, 300, 30, { x: 600, y: 952 }],
    [{ x: 10, y: 20, largeur: 10, hauteur: 10 }, 300, 1200, { x: 8, y: 8 }],
  ];
  for (const [r, l, h, attendu] of cas) assert.deepEqual(placerInfobulle(r, l, h), attendu, JSON.stringify(r));
});

const navigation = preparerChromium();

const LONG_MOT = 'Anticonstitutionnellement'.repeat(4);
const journal = (n, texte = `Résumé ${n}`) => ({
  titre: `Journal ${n}`,
  texte,
  lien: `https://brisel.fr/journal/${n}`,
  image: 'journal_1.jpg',
});
const ACTUALITES = {
  a_la_une: { titre: 'À la une', lien: 'https://brisel.fr/une' },
  journaux: [journal(1, LONG_MOT), journal(2), journal(3, `${LONG_MOT} ${LONG_MOT}`)],
};

async function ouvrir() {
  return navigation.ouvrir({
    pont: { commandes: { lire_reglages: { resultat: REGLAGES }, actualites_distantes: { resultat: ACTUALITES } } },
  });
}

// La bulle visible : son texte et son rectangle, avec celui de la scène.
const bulle = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('infobulle');
    if (b.hidden) return null;
    const r = b.getBoundingClientRect();
    const s = document.getElementById('scene').getBoundingClientRect();
    return {
      texte: b.textContent,
      dansLaScene: r.left >= s.left && r.right <= s.right && r.top >= s.top && r.bottom <= s.bottom,
      famille: getComputedStyle(b).fontFamily,
    };
  });

const attendreBulle = (page, texte) =>
  page.waitForFunction((t) => {
    const b = document.getElementById('infobulle');
    return !b.hidden && b.textContent === t;
  }, texte);

test('infobulles : adresse des liens et des actualités, boutons de fenêtre, style de la page', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    await page.waitForFunction(() => document.querySelector('#journaux .journal__titre')?.textContent === 'Journal 1');
    const cas = [
      ['.liens [data-lien="discord"]', CONFIGURATION.liens.discord],
      ['.liens [data-lien="guide"]', CONFIGURATION.liens.guide],
      ['#journaux .journal:nth-child(2)', 'https://brisel.fr/journal/2'],
      ['.a-la-une__bouton', 'https://brisel.fr/une'],
      ['#fenetre-reduire', 'Réduire'],
      ['#fenetre-fermer', 'Fermer'],
    ];
    for (const [selecteur, attendu] of cas) {
      await page.mouse.move(5, 5);
      await page.hover(selecteur);
      await attendreBulle(page, attendu);
      const b = await bulle(page);
      assert.ok(b.dansLaScene, `${selecteur} : bulle hors de la scène`);
      assert.match(b.famille, /EB Garamond/, selecteur);
      // Plus de title : la vue web ne montre pas sa propre bulle par-dessus.
      assert.equal(await page.getAttribute(selecteur, 'title'), null, selecteur);
    }
    // Un appui cache la bulle ; le pointeur qui part aussi.
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await bulle(page), null);
    await page.hover('.liens [data-lien="discord"]');
    await attendreBulle(page, CONFIGURATION.liens.discord);
    await page.mouse.move(700, 400);
    await page.waitForFunction(() => document.getElementById('infobulle').hidden);
    // Un title posé plus tard par la page (la garde de Jouer) passe lui aussi dans notre bulle.
    await page.evaluate(() => document.getElementById('garde-jouer').setAttribute('title', 'Serveurs hors ligne'));
    await page.hover('#garde-jouer');
    await attendreBulle(page, 'Serveurs hors ligne');
    // Au clavier : le focus montre la bulle, Échap la cache.
    await page.mouse.move(5, 5);
    await page.focus('.liens [data-lien="newsletter"]');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await attendreBulle(page, CONFIGURATION.liens.newsletter);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('infobulle').hidden);
    assert.deepEqual(o.erreurs, []);
    assert.deepEqual(await o.violations(), []);
  } finally {
    await o.fermer();
  }
});

test('liste des actualités : filets, survol et focus restent dans son cadre, même avec un mot très long', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    await page.waitForFunction(() => document.querySelector('#journaux .journal__titre')?.textContent === 'Journal 1');
    // Le focus au clavier, pour que l'anneau (:focus-visible) soit celui que voit l'utilisateur.
    await page.focus('#journaux .journal:nth-child(2)');
    await page.keyboard.press('Tab');
    const mesures = await page.evaluate(() => {
      const liste = document.getElementById('journaux');
      const l = liste.getBoundingClientRect();
      const droiteInterieure = l.left + liste.clientLeft + liste.clientWidth;
      return [...liste.querySelectorAll('.journal')].map((j) => {
        const r = j.getBoundingClientRect();
        const style = getComputedStyle(j);
        const anneau = j.matches(':focus-visible')
          ? r.right + Math.max(0, parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset))
          : null;
        return { droite: r.right, droiteInterieure, anneau };
      });
    });
    assert.equal(mesures.length, 3);
    mesures.forEach((m, i) => {
      assert.ok(m.droite <= m.droiteInterieure + 0.5, `ligne ${i + 1} : ${m.droite} dépasse ${m.droiteInterieure}`);
    });
    assert.deepEqual(mesures.map((m) => m.anneau !== null), [false, false, true], 'focus au clavier sur la ligne 3');
    assert.ok(mesures[2].anneau <= mesures[2].droiteInterieure + 0.5, `anneau du focus à ${mesures[2].anneau}`);
  } finally {
    await o.fermer();
  }
});
