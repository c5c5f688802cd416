// Essais du cadre de la page dans Chromium : mise à l'échelle, pages et menu,
// boîte de message, Échap, liens, fenêtre, règles de la feuille de style.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { preparerChromium } from './aide.mjs';
import { adressesDesLiens } from '../../page/configuration.js';

const navigation = preparerChromium();

const rectangle = (page, selecteur) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left, y: r.top, l: r.width, h: r.height };
  }, selecteur);

const visible = (page, selecteur) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return e !== null && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
}, selecteur);

const pagesVisibles = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.pages > .page')].filter((p) => !p.hidden).map((p) => p.id));

const entreesAllumees = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.menu__entree.actif')].map((e) => e.dataset.page));

test('la scène est mise à l’échelle et centrée, bandes floues autour', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({ largeur: 1920, hauteur: 1080 });
  try {
    const cas = [
      // largeur, hauteur, échelle attendue, décalage x, décalage y
      { l: 1920, h: 1080, s: 1080 / 1024, x: 150, y: 0 },
      { l: 2048, h: 1024, s: 1, x: 256, y: 0 }, // deux fois plus large que haute
      { l: 800, h: 1600, s: 800 / 1536, x: 0, y: 533 }, // très haute : bandes dessus et dessous
      { l: 1536, h: 1024, s: 1, x: 0, y: 0 },
    ];
    for (const c of cas) {
      await o.page.setViewportSize({ width: c.l, height: c.h });
      await o.page.waitForFunction(
        ([l, h]) => {
          const r = document.getElementById('scene').getBoundingClientRect();
          return Math.abs(r.width - 1536 * Math.min(l / 1536, h / 1024)) < 0.01;
        },
        [c.l, c.h],
      );
      const r = await rectangle(o.page, '#scene');
      const m = `fenêtre ${c.l}×${c.h}`;
      assert.ok(Math.abs(r.l / 1536 - c.s) < 1e-6, `${m} : échelle ${r.l / 1536}`);
      assert.ok(Math.abs(r.h - 1024 * c.s) < 0.01, m);
      assert.equal(Math.round(r.x), c.x, m);
      assert.equal(Math.round(r.y), c.y, m);
    }
    assert.ok(Math.abs(1080 / 1024 - 1.0547) < 1e-4);
    // Les bandes : le fond flou et assombri, en image posée (aucun filtre à recalculer). L'image
    // est comparée au fond lui-même : bien plus sombre, et lisse (peu d'écart entre voisins).
    const bandes = await o.page.evaluate(async () => {
      const style = getComputedStyle(document.getElementById('cadre'), '::before');
      const mesurer = async (adresse, l, h) => {
        const image = new Image();
        image.src = adresse;
        await image.decode();
        const toile = document.createElement('canvas');
        toile.width = l;
        toile.height = h;
        const c = toile.getContext('2d');
        c.drawImage(image, 0, 0, l, h);
        const p = c.getImageData(0, 0, l, h).data;
        let lumiere = 0;
        let ecart = 0;
        for (let i = 0; i < p.length; i += 4) {
          const v = (p[i] + p[i + 1] + p[i + 2]) / 3;
          lumiere += v;
          if ((i / 4) % l) ecart += Math.abs(v - (p[i - 4] + p[i - 3] + p[i - 2]) / 3);
        }
        return { lumiere: lumiere / (l * h), ecart: ecart / (l * h) };
      };
      return {
        filtre: style.filter,
        image: style.backgroundImage,
        taille: style.backgroundSize,
        flou: await mesurer('assets/images/fond_flou.png', 192, 128),
        net: await mesurer('assets/images/fond.jpg', 192, 128),
      };
    });
    assert.equal(bandes.filtre, 'none');
    assert.match(bandes.image, /assets\/images\/fond_flou\.png/);
    assert.equal(bandes.taille, 'cover');
    assert.ok(bandes.flou.lumiere < 0.55 * bandes.net.lumiere, `bandes trop claires : ${JSON.stringify(bandes)}`);
    assert.ok(bandes.flou.ecart < 0.5 * bandes.net.ecart, `bandes pas floues : ${JSON.stringify(bandes)}`);
    assert.deepEqual(o.erreurs, []);
    assert.deepEqual(await o.violations(), []);
  } finally {
    await o.fermer();
  }
});

test('le menu change de page et allume son entrée, aucune sur la page de compte', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  const { page } = o;
  try {
    assert.deepEqual(await pagesVisibles(page), ['page-accueil']);
    assert.deepEqual(await entreesAllumees(page), ['accueil']);
    for (const nom of ['options', 'credits', 'accueil']) {
      await page.click(`.menu__entree[data-page="${nom}"]`);
      assert.deepEqual(await pagesVisibles(page), [`page-${nom}`]);
      assert.deepEqual(await entreesAllumees(page), [nom]);
    }
    // La page de compte s'atteint par la boîte de message (« Se connecter »).
    await page.evaluate(async () => {
      const m = await import('/main.js');
      m.afficherMessage('Connexion requise', 'Connectez-vous.', { versLaConnexion: true });
    });
    await page.click('#boite-connexion');
    assert.equal(await page.isHidden('#voile'), true);
    assert.deepEqual(await pagesVisibles(page), ['page-compte']);
    assert.deepEqual(await entreesAllumees(page), []);
    // Les textes du cadre.
    assert.equal(await page.textContent('#devise'), '« Bâtir, défendre, faire vivre. »');
    assert.equal(await page.textContent('#accroche'), 'Un monde médiéval réaliste');
    assert.equal(await page.textContent('#version'), 'Version 0.2.0');
    assert.equal(await page.title(), 'Brisel');
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');
    await page.click('.menu__entree[data-page="credits"]');
    const credits = await page.textContent('#page-credits');
    assert.match(credits, /Launcher\s*WebKitGTK 2/);
    assert.match(credits, /sous licence SIL Open Font License 1\.1\./);
  } finally {
    await o.fermer();
  }
});

test('l’adresse ?page= choisit la page de départ', { timeout: 30_000 }, async () => {
  const cas = [
    ['?page=options', ['page-options']],
    ['?page=credits', ['page-credits']],
    ['?page=compte', ['page-compte']],
    ['?page=nimporte', ['page-accueil']],
  ];
  for (const [requete, attendu] of cas) {
    const o = await navigation.ouvrir({ requete });
    try {
      assert.deepEqual(await pagesVisibles(o.page), attendu, requete);
    } finally {
      await o.fermer();
    }
  }
});

test('boîte de message : contenu, boutons, focus, fermeture par le voile seul', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  const { page } = o;
  try {
    await page.evaluate(async () => {
      const m = await import('/main.js');
      m.afficherMessage('Mise à jour impossible', 'Disque plein.', { versLesOptions: true });
    });
    assert.equal(await page.textContent('#boite-titre'), 'Mise à jour impossible');
    assert.equal(await page.textContent('#boite-texte'), 'Disque plein.');
    assert.equal(await page.isVisible('#boite-options'), true);
    assert.equal(await page.isVisible('#boite-connexion'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'boite-ok');
    assert.equal(await page.getAttribute('.boite', 'role'), 'alertdialog');
    assert.equal(await page.getAttribute('.boite', 'aria-modal'), 'true');

    // Un second appel remplace le contenu.
    await page.evaluate(async () => {
      (await import('/main.js')).afficherMessage('Lancement impossible', 'Autre texte.');
    });
    assert.equal(await page.textContent('#boite-titre'), 'Lancement impossible');
    assert.equal(await page.isVisible('#boite-options'), false);

    // Un clic dans le texte de la boîte ne la ferme pas ; un clic sur le voile oui.
    await page.click('#boite-texte');
    assert.equal(await page.isVisible('#voile'), true);
    await page.click('#voile', { position: { x: 20, y: 20 } });
    assert.equal(await page.isHidden('#voile'), true);

    // « Ouvrir les options » ferme la boîte et montre les options.
    await page.evaluate(async () => {
      (await import('/main.js')).afficherMessage('Titre', 'Texte', { versLesOptions: true });
    });
    await page.click('#boite-options');
    assert.equal(await page.isHidden('#voile'), true);
    assert.deepEqual(await pagesVisibles(page), ['page-options']);

    // « D'accord » ferme.
    await page.evaluate(async () => (await import('/main.js')).afficherMessage('Titre', 'Texte'));
    await page.click('#boite-ok');
    assert.equal(await page.isHidden('#voile'), true);
  } finally {
    await o.fermer();
  }
});

test('nouveautés : chaque ligne en texte littéral, chevrons compris', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  const { page } = o;
  try {
    const lignes = ['<b>Sièges</b> renforcés', 'Routes & <img src=x onerror=alert(1)>', 'Dernière ligne'];
    await page.evaluate(async (l) => (await import('/main.js')).afficherNouveautes('0.4.2-1077.gf9f19a053', l), lignes);
    assert.equal(await page.textContent('#boite-titre'), 'Nouveautés de Brisel 0.4.2-1077.gf9f19a053');
    assert.equal(await page.isHidden('#boite-texte'), true);
    assert.deepEqual(await page.$$eval('#boite-liste li', (li) => li.map((e) => e.textContent)), lignes);
    assert.equal(await page.$$eval('#boite-liste b, #boite-liste img', (e) => e.length), 0);
    // Le message qui suit efface la liste et remontre le texte.
    await page.evaluate(async () => (await import('/main.js')).afficherMessage('Titre', 'Texte'));
    assert.equal(await page.isHidden('#boite-liste'), true);
    assert.equal(await page.$$eval('#boite-liste li', (li) => li.length), 0);
    assert.equal(await page.isVisible('#boite-texte'), true);
  } finally {
    await o.fermer();
  }
});

// Changer de page ne crée ni ne détruit de boîtes : une page cachée garde la sienne, invisible,
// et son contenu reste hors de la mise en page ; rien n'y est visible ni ne prend le focus.
test('une page cachée garde sa boîte, invisible, son contenu hors de la mise en page', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  const { page } = o;
  const etat = () => page.evaluate(() => [...document.querySelectorAll('.pages > .page')].map((p) => {
    const style = getComputedStyle(p);
    const contenu = p.classList.contains('page-accueil') ? [...p.children] : [...p.querySelectorAll('*')];
    return {
      id: p.id,
      cachee: p.hidden,
      boite: p.classList.contains('page-accueil') || p.getClientRects().length > 0,
      visibilite: style.visibility,
      horsMiseEnPage: p.classList.contains('page-accueil') ? null : style.contentVisibility === 'hidden',
      contenuVu: contenu.some((e) => e.checkVisibility({ visibilityProperty: true })),
    };
  }));
  try {
    for (const nom of ['options', 'credits', 'accueil', 'options']) {
      await page.click(`.menu__entree[data-page="${nom}"]`);
      for (const p of await etat()) {
        const m = `page ${nom} montrée, ${p.id}`;
        assert.equal(p.cachee, p.id !== `page-${nom}`, m);
        assert.equal(p.boite, true, `${m} : la boîte reste`);
        assert.equal(p.visibilite, p.cachee ? 'hidden' : 'visible', m);
        if (p.horsMiseEnPage !== null) assert.equal(p.horsMiseEnPage, p.cachee, m);
        assert.equal(p.contenuVu, !p.cachee, m);
      }
    }
    // La tabulation ne s'arrête jamais dans une page cachée.
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press('Tab');
      const cachee = await page.evaluate(() => document.activeElement?.closest('[hidden]')?.id ?? null);
      assert.equal(cachee, null, `tabulation ${i}`);
    }
    // Le focus d'avant la boîte ne revient pas dans une page cachée entre-temps.
    await page.focus('#dossier-du-jeu');
    await page.evaluate(async () => {
      const m = await import('/main.js');
      m.afficherMessage('Titre', 'Texte');
      m.afficherLaPage('credits');
      m.fermerMessage();
    });
    assert.equal(await page.evaluate(() => document.activeElement?.closest('[hidden]')?.id ?? null), null);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('Échap ferme d’abord la boîte, puis ramène à l’accueil', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  const { page } = o;
  try {
    await page.click('.menu__entree[data-page="options"]');
    await page.evaluate(async () => (await import('/main.js')).afficherMessage('Titre', 'Texte'));
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#voile'), true);
    assert.deepEqual(await pagesVisibles(page), ['page-options']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await pagesVisibles(page), ['page-accueil']);
    assert.deepEqual(await entreesAllumees(page), ['accueil']);
  } finally {
    await o.fermer();
  }
});

test('liens : adresses prises par clé et nettoyées, vides absentes', () => {
  const cles = ['guide', 'communaute', 'discord', 'newsletter'];
  const cas = [
    [{ guide: ' https://a.fr ', communaute: 'https://b.fr', discord: 'https://c.gg', newsletter: 'https://d.fr' },
      ['https://a.fr', 'https://b.fr', 'https://c.gg', 'https://d.fr']],
    [{ guide: '', communaute: '   ', discord: 'https://c.gg' }, ['', '', 'https://c.gg', '']],
    [{ guide: 42, communaute: null, discord: 'x' }, ['', '', 'x', '']],
  ];
  for (const [liens, attendu] of cas) {
    assert.deepEqual(adressesDesLiens(cles, liens).map((l) => l.adresse), attendu);
    assert.deepEqual(adressesDesLiens(cles, liens).map((l) => l.cle), cles);
  }
  // La configuration livrée.
  assert.deepEqual(adressesDesLiens(cles).map((l) => l.adresse),
    ['https://brisel.fr', 'https://brisel.fr', 'https://discord.gg/brisel', 'https://brisel.fr']);
});

test('un lien sans adresse est absent et les autres gardent leur ordre', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({
    pont: {},
    // La configuration servie remplace l'adresse du guide par des blancs.
    preparer: (page) => page.route('**/configuration.js', async (route) => {
      const reponse = await route.fetch();
      const corps = (await reponse.text()).replace('guide: SITE_WEB', "guide: '   '");
      await route.fulfill({ response: reponse, body: corps });
    }),
  });
  const { page } = o;
  try {
    const liens = await page.$$eval('.liens [data-lien]', (b) =>
      b.filter((e) => !e.hidden).map((e) => ({ cle: e.dataset.lien, x: e.getBoundingClientRect().left })));
    assert.deepEqual(liens.map((l) => l.cle), ['communaute', 'discord', 'newsletter']);
    assert.equal(Math.round(liens[0].x), 583, 'le premier lien visible prend la place du premier');
    assert.ok(liens[0].x < liens[1].x && liens[1].x < liens[2].x);
    assert.equal(await page.isHidden('[data-lien="guide"]'), true);
    await page.click('[data-lien="discord"]');
    await page.click('[data-lien="newsletter"]');
    const ouvertures = (await o.appels()).filter((a) => a.nom === 'ouvrir_adresse').map((a) => a.args);
    assert.deepEqual(ouvertures, [{ adresse: 'https://discord.gg/brisel' }, { adresse: 'https://brisel.fr' }]);
  } finally {
    await o.fermer();
  }
});

test('fenêtre : boutons, glisser, double clic et classe agrandie suivie', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({ pont: { shell: { est_agrandie: { resultat: true } } } });
  const { page } = o;
  const operations = async () => (await o.appels()).filter((a) => a.type === 'shell').map((a) => a.nom);
  try {
    await page.waitForFunction(() => document.body.classList.contains('agrandie'));
    assert.equal(await visible(page, '.icone-restaurer'), true);
    assert.equal(await visible(page, '.icone-agrandir'), false);
    assert.equal(await page.textContent('#version'), 'Version 0.4.2-1077.gf9f19a053');

    // La fenêtre est restaurée par le système : la notification suffit.
    await page.evaluate(() => {
      window.__config_pont__.shell.est_agrandie = { resultat: false };
      window.__declencher__('fenetre-redimensionnee', null);
    });
    await page.waitForFunction(() => !document.body.classList.contains('agrandie'));
    assert.equal(await visible(page, '.icone-agrandir'), true);

    const avant = (await operations()).length;
    await page.click('#fenetre-reduire');
    await page.click('#fenetre-agrandir');
    await page.click('#fenetre-fermer');
    await page.mouse.move(800, 30);
    await page.mouse.down();
    await page.mouse.up();
    await page.dblclick('.logo');
    await page.click('.menu__entree[data-action="quitter"]');
    await page.waitForFunction((n) => window.__appels__.filter((a) => a.type === 'shell').length >= n, avant + 7);
    const suite = (await operations()).slice(avant).filter((n) => n !== 'est_agrandie');
    assert.deepEqual(suite, [
      'minimiser',
      'basculer_agrandissement',
      'fermer',
      'commencer_deplacement', // appui dans la zone de glisser
      'commencer_deplacement', // premier appui du double clic sur le logo
      'basculer_agrandissement', // le double clic
      'fermer', // « Quitter »
    ]);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('hors du launcher, les boutons de fenêtre ne font rien et rien n’échoue', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  try {
    await o.page.click('#fenetre-reduire');
    await o.page.click('#fenetre-agrandir');
    await o.page.dblclick('.zone-glisser');
    assert.equal(await o.page.evaluate(() => document.body.classList.contains('agrandie')), false);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('feuille de style : hidden l’emporte, sélection limitée, mouvement réduit', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({ mouvementReduit: true });
  const { page } = o;
  try {
    const style = (s, p) => page.evaluate(([sel, prop]) => getComputedStyle(document.querySelector(sel))[prop], [s, p]);
    // Un bouton encadré caché, malgré sa règle d'affichage.
    assert.equal(await style('#garde-jouer-maj', 'display'), 'none');
    assert.equal(await style('body', 'userSelect'), 'none');
    assert.equal(await style('#page-credits', 'userSelect'), 'text');
    assert.equal(await style('.boite', 'userSelect'), 'text');
    assert.equal(await style('#garde-jouer', 'userSelect'), 'none');
    assert.equal(await page.getAttribute('.logo', 'draggable'), 'false');
    assert.equal(await style('.menu__entree', 'transitionDuration'), '0s');
    await page.evaluate(async () => (await import('/main.js')).afficherMessage('T', 'x'));
    assert.equal(await style('#voile', 'animationName'), 'none');
    // Les polices de la page sont bien chargées depuis ses fichiers.
    const polices = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight} ${f.style}`);
    });
    for (const attendue of ['Cinzel 700 normal', 'EB Garamond 400 normal', 'EB Garamond 400 italic']) {
      assert.ok(polices.some((p) => p.replaceAll('"', '') === attendue), `${attendue} dans ${polices}`);
    }
  } finally {
    await o.fermer();
  }
  const sansReduction = await navigation.ouvrir();
  try {
    const duree = await sansReduction.page.evaluate(() => getComputedStyle(document.querySelector('.menu__entree')).transitionDuration);
    assert.notEqual(duree, '0s');
  } finally {
    await sansReduction.fermer();
  }
});

test('capture de l’accueil à 1536×1024', { timeout: 30_000 }, async () => {
  const dossier = process.env.BRISEL_CAPTURES ?? path.join(os.tmpdir(), 'brisel-page');
  await mkdir(dossier, { recursive: true });
  const o = await navigation.ouvrir();
  try {
    await o.page.evaluate(() => document.fonts.ready);
    await o.page.screenshot({ path: path.join(dossier, 'accueil.png'), animations: 'disabled' });
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});
