// Essais du panneau d'actualités : règles pures (adresses d'images, validité,
// contenu montré) puis la page dans Chromium avec un faux cœur.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium, REGLAGES } from './aide.mjs';
import {
  ACTUALITES_INTEGREES,
  actualitesValides,
  adresseImage,
  contenuDesActualites,
} from '../../page/actualites.js';

const TITRE_INTEGRE = 'Armées en ligne, sièges et bandits';

test('adresseImage : adresse web gardée, image de la page par son nom, sinon rien', () => {
  const cas = [
    ['journal_1.jpg', 'actualites/journal_1.jpg'],
    ['journal_2.jpg', 'actualites/journal_2.jpg'],
    ['journal_3.jpg', 'actualites/journal_3.jpg'],
    ['mise_a_jour_0_2.jpg', 'actualites/mise_a_jour_0_2.jpg'],
    ['https://brisel.fr/images/a.jpg', 'https://brisel.fr/images/a.jpg'],
    ['http://exemple.fr/b.png', 'http://exemple.fr/b.png'],
    ['inconnue.jpg', ''],
    ['../index.html', ''],
    ['actualites/journal_1.jpg', ''],
    ['toString', ''],
    ['javascript:alert(1)', ''],
    ['HTTPS://BRISEL.FR/x.jpg', ''],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, ''],
  ];
  for (const [valeur, attendu] of cas) assert.equal(adresseImage(valeur), attendu, String(valeur));
});

test('actualitesValides : objet, a_la_une avec un titre texte, journaux en liste', () => {
  const cas = [
    [{ a_la_une: { titre: 'T' }, journaux: [] }, true],
    [{ a_la_une: { titre: '' }, journaux: [1, 2] }, true],
    [ACTUALITES_INTEGREES, true],
    [{ a_la_une: {}, journaux: [] }, false],
    [{ a_la_une: { titre: 3 }, journaux: [] }, false],
    [{ a_la_une: { titre: 'T' }, journaux: {} }, false],
    [{ a_la_une: { titre: 'T' } }, false],
    [{ journaux: [] }, false],
    [{ a_la_une: null, journaux: [] }, false],
    [{ a_la_une: 'T', journaux: [] }, false],
    [[], false],
    [null, false],
    [42, false],
    ['texte', false],
  ];
  for (const [valeur, attendu] of cas) assert.equal(actualitesValides(valeur), attendu, JSON.stringify(valeur));
});

test('contenuDesActualites : trois journaux au plus, bouton par défaut, journal cassé refusé', () => {
  const cinq = Array.from({ length: 5 }, (_, i) => ({ titre: `J${i + 1}`, texte: `t${i + 1}`, lien: 'https://brisel.fr', image: 'journal_1.jpg' }));
  const c = contenuDesActualites({ a_la_une: { titre: 'Une', lien: ' https://brisel.fr/une ' }, journaux: cinq });
  assert.deepEqual(c.journaux.map((j) => j.titre), ['J1', 'J2', 'J3']);
  assert.equal(c.aLaUne.bouton, 'En savoir plus');
  assert.equal(c.aLaUne.lien, 'https://brisel.fr/une');
  assert.equal(c.aLaUne.texte, '');
  assert.equal(c.aLaUne.etiquette, '');
  assert.equal(contenuDesActualites({ a_la_une: { titre: 'U', bouton: '  ' }, journaux: [] }).aLaUne.bouton, 'En savoir plus');
  assert.equal(contenuDesActualites({ a_la_une: { titre: 'U', bouton: 'Lire' }, journaux: [] }).aLaUne.bouton, 'Lire');
  // Un journal vide de champs reste montrable, avec des textes vides.
  assert.deepEqual(contenuDesActualites({ a_la_une: { titre: 'U' }, journaux: [{}] }).journaux,
    [{ image: '', titre: '', texte: '', lien: '' }]);
  for (const casse of [null, 'texte', 3, ['x']]) {
    assert.throws(() => contenuDesActualites({ a_la_une: { titre: 'U' }, journaux: [{ titre: 'a' }, casse] }));
  }
  // Au-delà des trois premiers, un journal cassé n'est pas lu.
  assert.equal(contenuDesActualites({ a_la_une: { titre: 'U' }, journaux: [{}, {}, {}, null] }).journaux.length, 3);
});

test('le document intégré : textes et images du site web', () => {
  assert.equal(ACTUALITES_INTEGREES.a_la_une.etiquette, 'Mise à jour 0.4.2');
  assert.equal(ACTUALITES_INTEGREES.a_la_une.titre, TITRE_INTEGRE);
  assert.equal(ACTUALITES_INTEGREES.a_la_une.image, 'https://brisel.fr/images/BRISEL_Une_Muraille.jpg');
  assert.equal(ACTUALITES_INTEGREES.a_la_une.lien, 'https://brisel.fr');
  assert.deepEqual(ACTUALITES_INTEGREES.journaux.map((j) => [j.titre, j.image, j.lien]), [
    ['Sièges', 'https://brisel.fr/images/Brisel_0.4.2_siege.jpg', 'https://brisel.fr'],
    ['Routes et bandits', 'https://brisel.fr/images/Brisel_0.4.2_chariot.jpg', 'https://brisel.fr'],
    ['Le commandement', 'https://brisel.fr/images/Brisel_0.4.2_commandant.jpg', 'https://brisel.fr'],
  ]);
  assert.equal(typeof ACTUALITES_INTEGREES._lisez_moi, 'string');
});

// ------------------------------------------------------------------ Chromium

const navigation = preparerChromium();

// Ce que le panneau montre, lu dans le DOM.
const panneau = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const img = (e) => (e.hidden ? null : e.getAttribute('src'));
    return {
      image: img(q('.a-la-une__image')),
      etiquette: q('.a-la-une__etiquette').hidden ? null : q('.a-la-une__etiquette').textContent,
      titre: q('.a-la-une__titre').textContent,
      texte: q('.a-la-une__texte').textContent,
      bouton: q('.a-la-une__bouton').hidden ? null : q('.a-la-une__bouton').textContent.trim(),
      journaux: [...document.querySelectorAll('#journaux .journal')].map((j) => ({
        image: img(j.querySelector('.journal__image')),
        titre: j.querySelector('.journal__titre').textContent,
        texte: j.querySelector('.journal__texte').textContent,
      })),
      balises: document.querySelectorAll('.a-la-une b, #journaux b, .a-la-une i, #journaux i').length,
    };
  });

const journal = (n, image = 'journal_1.jpg') => ({
  titre: `Journal ${n}`,
  texte: `Résumé ${n}`,
  lien: `https://brisel.fr/journal/${n}`,
  image,
});

const document_ = (aLaUne, journaux) => ({ a_la_une: { titre: 'À la une distante', ...aLaUne }, journaux });

async function avecActualites(reponse, verifier, reglages = REGLAGES) {
  const o = await navigation.ouvrir({
    pont: { commandes: { lire_reglages: { resultat: reglages }, actualites_distantes: reponse } },
  });
  try {
    await verifier(o);
    assert.deepEqual(o.erreurs, []);
    assert.deepEqual(await o.violations(), []);
  } finally {
    await o.fermer();
  }
}

const attendreTitre = (page, titre) =>
  page.waitForFunction((t) => document.querySelector('.a-la-une__titre').textContent === t, titre);

test('document distant : trois journaux sur cinq, dans l’ordre, et l’adresse demandée', { timeout: 30_000 }, async () => {
  const doc = document_({ etiquette: 'Mise à jour 0.5.0', texte: 'Texte.', lien: 'https://brisel.fr/une' },
    [1, 2, 3, 4, 5].map((n) => journal(n)));
  await avecActualites({ resultat: doc }, async ({ page, appels }) => {
    await attendreTitre(page, 'À la une distante');
    const p = await panneau(page);
    assert.deepEqual(p.journaux.map((j) => j.titre), ['Journal 1', 'Journal 2', 'Journal 3']);
    assert.deepEqual(p.journaux.map((j) => j.texte), ['Résumé 1', 'Résumé 2', 'Résumé 3']);
    assert.equal(p.etiquette, 'Mise à jour 0.5.0');
    assert.equal(p.texte, 'Texte.');
    assert.equal(p.bouton, 'En savoir plus');
    const demandes = (await appels()).filter((a) => a.nom === 'actualites_distantes');
    assert.deepEqual(demandes.map((a) => a.args), [{ url: 'https://brisel.fr/actualites.json' }]);
    // Les clics ouvrent les liens par la coquille.
    await page.click('.a-la-une__bouton');
    await page.click('#journaux .journal:nth-child(2)');
    const ouvertures = (await appels()).filter((a) => a.nom === 'ouvrir_adresse').map((a) => a.args.adresse);
    assert.deepEqual(ouvertures, ['https://brisel.fr/une', 'https://brisel.fr/journal/2']);
  });
});

test('document distant avec une liste vide : l’article seul', { timeout: 30_000 }, async () => {
  await avecActualites({ resultat: document_({}, []) }, async ({ page }) => {
    await attendreTitre(page, 'À la une distante');
    const p = await panneau(page);
    assert.deepEqual(p.journaux, []);
    assert.equal(p.etiquette, null, 'étiquette absente : cachée');
    assert.equal(p.bouton, null, 'sans lien : pas de bouton');
  });
});

// Recharge le panneau depuis le faux cœur, avec une nouvelle réponse.
const recharger = (page, reponse) =>
  page.evaluate(async (r) => {
    window.__config_pont__.commandes.actualites_distantes = r;
    await (await import('/main.js')).chargerActualites();
  }, reponse);

test('document distant mal formé ou injoignable : les actualités intégrées reviennent', { timeout: 30_000 }, async () => {
  const valide = { resultat: document_({}, [journal(1)]) };
  const cas = [
    ['article sans titre', { resultat: { a_la_une: { texte: 'x' }, journaux: [journal(1)] } }],
    ['journaux en objet', { resultat: { a_la_une: { titre: 'T' }, journaux: { 0: journal(1) } } }],
    ['un journal qui n’est pas un objet', { resultat: document_({}, [journal(1), null]) }],
    ['un nombre', { resultat: 42 }],
    ['commande rejetée', { erreur: 'réponse illisible : fin inattendue' }],
  ];
  await avecActualites(valide, async ({ page, appels }) => {
    for (const [nom, reponse] of cas) {
      await recharger(page, valide);
      assert.equal((await panneau(page)).titre, 'À la une distante', nom);
      await recharger(page, reponse);
      const p = await panneau(page);
      assert.equal(p.titre, TITRE_INTEGRE, nom);
      assert.deepEqual(p.journaux.map((j) => j.titre), ['Sièges', 'Routes et bandits', 'Le commandement'], nom);
      assert.equal(p.etiquette, 'Mise à jour 0.4.2', nom);
      assert.equal(p.bouton, 'En savoir plus', nom);
    }
    // Une demande au démarrage, puis deux par cas.
    assert.equal((await appels()).filter((a) => a.nom === 'actualites_distantes').length, 1 + 2 * cas.length);
  });
});

test('images : celle de la page par son nom, rien pour un nom inconnu, adresse web gardée', { timeout: 30_000 }, async () => {
  const doc = document_({ image: 'https://brisel.fr/images/une.jpg', lien: 'https://brisel.fr' }, [
    journal(1, 'journal_2.jpg'),
    journal(2, 'pas_une_image_de_la_page.jpg'),
    journal(3, 'https://brisel.fr/images/trois.jpg'),
  ]);
  await avecActualites({ resultat: doc }, async ({ page }) => {
    await attendreTitre(page, 'À la une distante');
    const srcs = await page.$$eval('.a-la-une__image, .journal__image', (imgs) => imgs.map((i) => i.getAttribute('src')));
    assert.deepEqual(srcs, [
      'https://brisel.fr/images/une.jpg',
      'actualites/journal_2.jpg',
      null,
      'https://brisel.fr/images/trois.jpg',
    ]);
    assert.equal(await page.isHidden('#journaux .journal:nth-child(2) .journal__image'), true);
  });
});

test('bouton de l’article : caché sans lien, « En savoir plus » sans libellé', { timeout: 30_000 }, async () => {
  const cas = [
    [{ lien: '' }, null],
    [{ lien: '   ', bouton: 'Lire' }, null],
    [{ lien: 'https://brisel.fr' }, 'En savoir plus'],
    [{ lien: 'https://brisel.fr', bouton: '' }, 'En savoir plus'],
    [{ lien: 'https://brisel.fr', bouton: 'Voir les notes' }, 'Voir les notes'],
    [{}, null],
  ];
  await avecActualites({ resultat: document_({}, []) }, async ({ page }) => {
    for (const [aLaUne, attendu] of cas) {
      await recharger(page, { resultat: document_(aLaUne, []) });
      assert.equal((await panneau(page)).bouton, attendu, JSON.stringify(aLaUne));
    }
  });
});

test('chevrons et balises sont montrés tels quels', { timeout: 30_000 }, async () => {
  const titre = '<b>Siège</b> de <i>Brisel</i> <img src=x onerror=alert(1)>';
  const doc = document_({ titre, etiquette: '<i>Nouveau</i>', texte: 'a < b > c' }, [
    { titre: '<b>Routes</b>', texte: '<script>alert(1)</script>', lien: '' },
  ]);
  await avecActualites({ resultat: doc }, async ({ page, appels }) => {
    await attendreTitre(page, titre);
    const p = await panneau(page);
    assert.equal(p.etiquette, '<i>Nouveau</i>');
    assert.equal(p.texte, 'a < b > c');
    assert.deepEqual(p.journaux.map((j) => [j.titre, j.texte]), [['<b>Routes</b>', '<script>alert(1)</script>']]);
    assert.equal(p.balises, 0);
    assert.equal(await page.$$eval('.a-la-une img, #journaux img', (i) => i.filter((e) => e.getAttribute('src') === 'x').length), 0);
    // Un journal sans lien n'ouvre rien.
    await page.click('#journaux .journal');
    assert.equal((await appels()).filter((a) => a.nom === 'ouvrir_adresse').length, 0);
  });
});

test('sans adresse d’actualités : aucun appel, les actualités intégrées', { timeout: 30_000 }, async () => {
  for (const url of ['', '   ']) {
    await avecActualites({ resultat: document_({}, []) }, async ({ page, appels }) => {
      const p = await panneau(page);
      assert.equal(p.titre, TITRE_INTEGRE);
      assert.equal(p.journaux.length, 3);
      // La lecture des réglages est faite : la décision de ne rien demander aussi.
      const noms = (await appels()).map((a) => a.nom);
      assert.ok(noms.includes('lire_reglages'));
      assert.ok(!noms.includes('actualites_distantes'), noms.join(', '));
    }, { ...REGLAGES, url_des_actualites: url });
  }
});

test('les actualités intégrées dès la première image, remplacées à l’arrivée', { timeout: 30_000 }, async () => {
  const doc = document_({ lien: 'https://brisel.fr' }, [journal(1)]);
  await avecActualites({ resultat: doc, attendre: true }, async ({ page }) => {
    await page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'actualites_distantes'));
    const avant = await panneau(page);
    assert.equal(avant.titre, TITRE_INTEGRE);
    // Sans réseau, l'image du site échoue : sa place reste vide, l'adresse est la bonne.
    assert.equal(await page.getAttribute('.a-la-une__image', 'src'), 'https://brisel.fr/images/BRISEL_Une_Muraille.jpg');
    await page.evaluate(() => window.__repondre__('actualites_distantes'));
    await attendreTitre(page, 'À la une distante');
    assert.deepEqual((await panneau(page)).journaux.map((j) => j.titre), ['Journal 1']);
  });
});

test('une réponse dépassée par un chargement plus récent n’est pas montrée', { timeout: 30_000 }, async () => {
  const ancien = document_({}, []);
  ancien.a_la_une.titre = 'Ancien document';
  await avecActualites({ resultat: ancien, attendre: true }, async ({ page }) => {
    await page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'actualites_distantes'));
    // Un second chargement (après un enregistrement des réglages) répond aussitôt.
    await page.evaluate(async () => {
      window.__config_pont__.commandes.actualites_distantes = {
        resultat: { a_la_une: { titre: 'Document récent' }, journaux: [] },
      };
      await (await import('/main.js')).chargerActualites();
    });
    await attendreTitre(page, 'Document récent');
    await page.evaluate(() => window.__repondre__('actualites_distantes'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await panneau(page)).titre, 'Document récent');
  });
});

test('mode de développement : les actualités intégrées, sans pont', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir();
  try {
    const p = await panneau(o.page);
    assert.equal(p.titre, TITRE_INTEGRE);
    assert.equal(p.bouton, 'En savoir plus');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});
