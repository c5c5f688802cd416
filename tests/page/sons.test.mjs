// Essais du moteur de sons dans Chromium, contre un graphe audio qui note ce qu'on lui
// demande (gains, rampes, départs) et une horloge avancée par l'essai : gain maître et
// réglages, fondus de l'ambiance sur plusieurs pistes, survols (écart et coupure), fanfare
// de Jouer, déblocage, sommeil du graphe quand rien ne s’entend, page sans audio ; puis les
// vrais fichiers, lus par Chromium.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { preparerChromium, RACINE_PAGE, REGLAGES } from './aide.mjs';
import { installerBancAudio, espionnerLeGraphe } from './graphe.mjs';
import { fractionDuVolume, gainMaitre } from '../../page/sons.js';

const navigation = preparerChromium();
const ouvrir = (options = {}) => navigation.ouvrir({ ...options, preparer: (page) => page.addInitScript(installerBancAudio) });

const proche = (a, b, message) => assert.ok(Math.abs(a - b) < 1e-9, `${message} : ${a} au lieu de ${b}`);

// Construit dans la page un banc et un moteur, gardés sous window.__banc et window.__moteur.
function preparerMoteur(page, { banc = {}, reglages = {}, ecouter = false } = {}) {
  return page.evaluate(
    async ({ banc, reglages, ecouter }) => {
      const { creerMoteurDeSons } = await import('/sons.js');
      window.__banc = window.creerBanc(banc);
      window.__moteur = creerMoteurDeSons({
        ...window.__banc.dependances,
        documentCible: ecouter ? document : null,
        fenetreCible: ecouter ? window : null,
      });
      window.__moteur.initialiserSons(reglages);
      await window.__moteur.chargement();
      await new Promise((r) => setTimeout(r, 0));
    },
    { banc, reglages, ecouter },
  );
}

const journal = (page) => page.evaluate(() => window.__banc.journal);

test('gain maître : le carré du volume, nul sans les sons ; graphe des trois groupes', { timeout: 60_000 }, async () => {
  // Sans navigateur d'abord : la règle elle-même.
  const cas = [
    [{ sons_actifs: true, volume_des_sons: 60 }, 0.36],
    [{ sons_actifs: true, volume_des_sons: 100 }, 1],
    [{ sons_actifs: true, volume_des_sons: 0 }, 0],
    [{ sons_actifs: false, volume_des_sons: 60 }, 0],
    [{}, 0.36],
    [{ volume_des_sons: '60' }, 0],
    [{ volume_des_sons: null }, 0],
    [{ volume_des_sons: 250 }, 1],
    [{ volume_des_sons: -5 }, 0],
    [{ sons_actifs: 'non', volume_des_sons: 50 }, 0.25],
  ];
  for (const [reglages, attendu] of cas) {
    const volume = reglages.volume_des_sons === undefined ? 0.6 : fractionDuVolume(reglages.volume_des_sons);
    proche(gainMaitre(reglages.sons_actifs !== false, volume), attendu, JSON.stringify(reglages));
  }
  assert.equal(fractionDuVolume(Number.NaN), 0);

  const o = await ouvrir();
  try {
    for (const [reglages, attendu] of cas) {
      await preparerMoteur(o.page, { reglages, banc: { etat: 'suspended', repriseAccordee: false } });
      const j = await journal(o.page);
      const valeurs = Object.fromEntries(j.filter((e) => e.quoi === 'valeur').map((e) => [e.noeud, e.v]));
      proche(valeurs[1], attendu, `maître pour ${JSON.stringify(reglages)}`);
      const branches = j.filter((e) => e.quoi === 'branche').map((e) => [e.de, e.vers]);
      assert.deepEqual(branches, [[1, 'sortie'], [2, 1], [3, 1], [4, 1]], 'groupes branchés sur le maître');
      assert.deepEqual([valeurs[2], valeurs[3], valeurs[4]], [0.35, 0.9, 0.22], 'gains des groupes');
    }

    // Une rampe de 0,15 s qui part de la valeur présente, même au milieu d'une autre rampe.
    await preparerMoteur(o.page, { reglages: { sons_actifs: true, volume_des_sons: 60 }, banc: { etat: 'suspended', repriseAccordee: false } });
    const rampes = await o.page.evaluate(() => {
      const b = window.__banc;
      b.contexte.currentTime = 5;
      window.__moteur.appliquerReglagesSons({ volume_des_sons: 100 });
      b.contexte.currentTime = 5.05;
      window.__moteur.appliquerReglagesSons({ sons_actifs: false });
      b.contexte.currentTime = 6;
      window.__moteur.appliquerReglagesSons({ sons_actifs: true });
      return b.automatismes(1).filter((e) => e.quoi !== 'valeur');
    });
    const attendues = [
      ['annule', null, 5], ['fixe', 0.36, 5], ['rampe', 1, 5.15],
      ['annule', null, 5.05], ['fixe', 0.36 + (0.64 * 0.05) / 0.15, 5.05], ['rampe', 0, 5.2],
      ['annule', null, 6], ['fixe', 0, 6], ['rampe', 1, 6.15],
    ];
    assert.equal(rampes.length, attendues.length, JSON.stringify(rampes));
    attendues.forEach(([quoi, v, t], i) => {
      assert.equal(rampes[i].quoi, quoi, `automatisme ${i}`);
      if (v !== null) proche(rampes[i].v, v, `valeur de l'automatisme ${i}`);
      proche(rampes[i].t, t, `instant de l'automatisme ${i}`);
    });
  } finally {
    await o.fermer();
  }
});

// Les pistes d'ambiance jouées : nom, départ, et les quatre automatismes de leur gain.
const pistes = (page) =>
  page.evaluate(() => {
    const b = window.__banc;
    return b.departs('ambiance').map((d) => ({
      son: d.son,
      t: d.t,
      gain: b.automatismes(b.gainDe(d.noeud)).map((e) => [e.quoi, e.v, e.t]),
    }));
  });

test('ambiance : pistes alternées, fondues de 2,5 s, la première en 3 s, minuterie en avance', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    // Le tirage 0,7 choisit la seconde piste pour commencer.
    await preparerMoteur(o.page, { banc: { tirages: [0.7] } });
    // Minuteries : à l'heure, puis 0,6 s en retard (moins d'une seconde : aucun trou), puis
    // 1,5 s en retard (la piste part aussitôt, 50 ms plus tard).
    await o.page.evaluate(() => window.__banc.avancer(27));
    await o.page.evaluate(() => window.__banc.avancer(56, 0.6));
    await o.page.evaluate(() => window.__banc.avancer(84, 1.5));
    const p = await pistes(o.page);
    const attendu = [
      { son: 'ambiance_2', t: 0.1, entree: 3 },
      { son: 'ambiance_1', t: 27.6, entree: 2.5 },
      { son: 'ambiance_2', t: 55.1, entree: 2.5 },
      { son: 'ambiance_1', t: 82.6 - 1 + 1.5 + 0.05, entree: 2.5 },
    ];
    assert.deepEqual(p.map((x) => x.son), attendu.map((x) => x.son));
    attendu.forEach(({ son, t, entree }, i) => {
      const m = `piste ${i + 1} (${son})`;
      proche(p[i].t, t, `${m} : départ`);
      const [a, b, c, d] = p[i].gain;
      assert.deepEqual([a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]], ['fixe', 0, 'rampe', 1, 'fixe', 1, 'rampe', 0], m);
      proche(a[2], t, `${m} : silence au départ`);
      proche(b[2], t + entree, `${m} : fondu d'entrée`);
      proche(c[2], t + 30 - 2.5, `${m} : début du fondu de sortie`);
      proche(d[2], t + 30, `${m} : fin`);
      // La suivante entre quand celle-ci commence à s'éteindre.
      if (i > 0 && i < 3) proche(t, p[i - 1].t + 27.5, `${m} : recouvrement`);
    });
    // La minuterie de la cinquième est posée une seconde avant son départ.
    const minuterie = await o.page.evaluate(() => window.__banc.minuteries.map((m) => m.echeance));
    assert.equal(minuterie.length, 1);
    proche(minuterie[0], attendu[3].t + 27.5 - 1, 'échéance de la minuterie suivante');
  } finally {
    await o.fermer();
  }
});

test('ambiance : un fichier manquant arrête la chaîne à son tour, avec un avertissement', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const cas = [
      // tirage, fichier illisible, pistes jouées
      [0.7, 'ambiance_1', ['ambiance_2']],
      [0.2, 'ambiance_1', []],
      [0.2, 'ambiance_2', ['ambiance_1']],
    ];
    for (const [tirage, illisible, jouees] of cas) {
      await preparerMoteur(o.page, { banc: { tirages: [tirage], illisibles: [illisible] } });
      await o.page.evaluate(() => window.__banc.avancer(200));
      const p = await pistes(o.page);
      assert.deepEqual(p.map((x) => x.son), jouees, `${illisible} illisible, tirage ${tirage}`);
      const j = await journal(o.page);
      assert.deepEqual(
        j.filter((e) => e.quoi === 'avertissement').map((e) => e.texte),
        [`son ${illisible} illisible : Error: fichier abîmé`],
      );
      assert.deepEqual(await o.page.evaluate(() => window.__banc.minuteries.length), 0, 'plus rien de prévu');
    }
  } finally {
    await o.fermer();
  }
});

test('démarrage : sons coupés puis rallumés, audio retenu jusqu’au premier appui', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    // Sons coupés au démarrage : ni reprise ni ambiance ; rallumés, l'ambiance part alors.
    await preparerMoteur(o.page, { reglages: { sons_actifs: false, volume_des_sons: 60 } });
    await o.page.evaluate(() => window.__banc.avancer(40));
    assert.deepEqual(await pistes(o.page), []);
    await o.page.evaluate(async () => {
      window.__moteur.appliquerReglagesSons({ sons_actifs: true });
      await new Promise((r) => setTimeout(r, 0));
    });
    const p = await pistes(o.page);
    assert.equal(p.length, 1);
    proche(p[0].t, 40.1, 'départ 0,1 s après le rallumage');
    proche(p[0].gain[1][2], 43.1, 'fondu d’entrée de 3 s');

    // Audio retenu : la reprise refusée ne joue rien ; chaque appui réessaie ; quand elle est
    // accordée, l'ambiance part et l'écoute des appuis cesse.
    await preparerMoteur(o.page, { banc: { etat: 'suspended', repriseAccordee: false }, ecouter: true });
    const appuyer = (genre) =>
      o.page.evaluate(async (genre) => {
        window.dispatchEvent(genre === 'touche' ? new KeyboardEvent('keydown', { key: 'a' }) : new PointerEvent('pointerdown'));
        await new Promise((r) => setTimeout(r, 10));
      }, genre);
    const reprises = async () => (await journal(o.page)).filter((e) => e.quoi === 'reprise').length;
    assert.equal(await reprises(), 1, 'une reprise tentée au démarrage');
    await appuyer('pointeur');
    assert.equal(await reprises(), 2);
    assert.deepEqual(await pistes(o.page), [], 'rien ne joue avant que l’audio tourne');
    await o.page.evaluate(() => {
      window.__banc.accorderLaReprise(true);
      window.__banc.contexte.currentTime = 12;
    });
    await appuyer('touche');
    assert.equal(await reprises(), 3);
    const q = await pistes(o.page);
    assert.equal(q.length, 1, 'l’appui qui débloque lance l’ambiance');
    proche(q[0].t, 12.1, 'départ');
    proche(q[0].gain[1][2], 15.1, 'fondu d’entrée de 3 s');
    await appuyer('pointeur');
    await appuyer('touche');
    assert.equal(await reprises(), 3, 'plus d’écoute une fois l’audio débloqué');
  } finally {
    await o.fermer();
  }
});

test('rien d’audible, graphe suspendu : sons coupés ou volume nul, au démarrage et en direct', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  const suspensions = async () => (await journal(o.page)).filter((e) => e.quoi === 'suspension').map((e) => e.t);
  const reprises = async () => (await journal(o.page)).filter((e) => e.quoi === 'reprise').map((e) => e.t);
  const regler = (t, reglages) =>
    o.page.evaluate(
      async ({ t, reglages }) => {
        window.__banc.avancer(t);
        window.__moteur.appliquerReglagesSons(reglages);
        await new Promise((r) => setTimeout(r, 0));
      },
      { t, reglages },
    );
  try {
    // Au démarrage, la vue web a déjà lancé le graphe (lecture automatique permise).
    const demarrages = [
      [{ sons_actifs: false, volume_des_sons: 60 }, [0], 0],
      [{ sons_actifs: true, volume_des_sons: 0 }, [0], 0],
      [{ sons_actifs: true, volume_des_sons: 60 }, [], 1],
    ];
    for (const [reglages, attendues, nbPistes] of demarrages) {
      const m = JSON.stringify(reglages);
      await preparerMoteur(o.page, { reglages });
      assert.deepEqual(await suspensions(), attendues, `${m} : suspensions`);
      assert.deepEqual(await reprises(), [], `${m} : aucune reprise`);
      assert.equal((await pistes(o.page)).length, nbPistes, `${m} : ambiance`);
    }

    // En direct : le graphe s'endort une fois la rampe vers le silence finie (0,15 s), et se
    // réveille dès qu'un son redevient audible.
    await preparerMoteur(o.page, { reglages: { sons_actifs: true, volume_des_sons: 60 } });
    await regler(5, { sons_actifs: false });
    await o.page.evaluate(() => window.__banc.avancer(5.2));
    assert.deepEqual(await suspensions(), [], 'pas avant la fin de la rampe');
    await o.page.evaluate(() => window.__banc.avancer(5.3));
    const [endormi] = await suspensions();
    assert.ok(endormi >= 5.15 && endormi <= 5.3, `suspendu à ${endormi}`);
    await regler(10, { sons_actifs: true });
    assert.deepEqual(await reprises(), [10], 'réveillé par les sons rallumés');
    // Volume nul puis rendu avant que la suspension prévue tombe : elle ne se fait pas.
    await regler(12, { volume_des_sons: 0 });
    await regler(12.1, { volume_des_sons: 40 });
    await o.page.evaluate(() => window.__banc.avancer(13));
    assert.equal((await suspensions()).length, 1, 'une suspension dépassée ne se fait pas');
    await regler(14, { volume_des_sons: 0 });
    await o.page.evaluate(() => window.__banc.avancer(15));
    assert.equal((await suspensions()).length, 2, 'volume nul : suspendu');
    await regler(20, { volume_des_sons: 30 });
    assert.deepEqual(await reprises(), [10, 20], 'volume rendu : réveillé');
    assert.equal((await pistes(o.page)).length, 1, 'une seule ambiance, jamais relancée');

    // L'ambiance reprend là où elle s'était tue : la piste suivante, dont la minuterie tombe
    // pendant le sommeil (l'horloge du graphe est alors arrêtée), part au réveil à son heure.
    await preparerMoteur(o.page, { reglages: { sons_actifs: true, volume_des_sons: 60 } });
    await regler(20, { sons_actifs: false });
    await o.page.evaluate(() => window.__banc.avancer(20.3));
    assert.equal(await o.page.evaluate(() => window.__banc.contexte.state), 'suspended');
    await o.page.evaluate(() => {
      const b = window.__banc;
      b.minuteries.sort((x, y) => x.echeance - y.echeance);
      b.minuteries.shift().rappel();
    });
    assert.equal((await pistes(o.page)).length, 1, 'rien ne part pendant le sommeil');
    await regler(20.3, { sons_actifs: true });
    const p = await pistes(o.page);
    assert.deepEqual(p.map((x) => x.son), ['ambiance_1', 'ambiance_2']);
    proche(p[1].t, 0.1 + 27.5, 'la suivante part à son heure, sans trou ni recouvrement perdu');
  } finally {
    await o.fermer();
  }
});

test('le vrai graphe de Chromium dort quand rien ne s’entend, par l’interrupteur et le curseur des options', { timeout: 60_000 }, async () => {
  const pont = (reglages) => ({
    commandes: {
      lire_reglages: { resultat: { ...REGLAGES, ...reglages } },
      etat_de_l_installation: { erreur: 'hors ligne' },
      actualites_distantes: { erreur: 'hors ligne' },
    },
  });
  const etat = (page) => page.evaluate(() => window.__contexte.state);
  const attendreEtat = (page, voulu) => page.waitForFunction((v) => window.__contexte.state === v, voulu);
  const ambianceLancee = (page) => page.evaluate(() => window.__departs.some((d) => d > 10));
  // Chromium retient l'audio jusqu'au premier appui : un clic sur le fond de la scène.
  const appuyer = (page) => page.mouse.click(760, 980);

  // Démarrage : muet, le premier appui ne réveille rien ; audible, il lance l'ambiance.
  const demarrages = [
    [{ sons_actifs: false, volume_des_sons: 60 }, 'suspended', false],
    [{ sons_actifs: true, volume_des_sons: 0 }, 'suspended', false],
    [{ sons_actifs: true, volume_des_sons: 60 }, 'running', true],
  ];
  for (const [reglages, voulu, ambiance] of demarrages) {
    const o = await navigation.ouvrir({ pont: pont(reglages), preparer: (page) => page.addInitScript(espionnerLeGraphe) });
    try {
      const m = JSON.stringify(reglages);
      await o.page.waitForFunction(() => document.documentElement.dataset.sons === '9');
      await appuyer(o.page);
      if (voulu === 'running') await attendreEtat(o.page, 'running');
      else await new Promise((r) => setTimeout(r, 500));
      assert.equal(await etat(o.page), voulu, `${m} : état du graphe après l'appui`);
      if (ambiance) await o.page.waitForFunction(() => window.__departs.some((d) => d > 10));
      assert.equal(await ambianceLancee(o.page), ambiance, `${m} : ambiance`);
      assert.deepEqual(o.erreurs, []);
    } finally {
      await o.fermer();
    }
  }

  // En direct, par la page des options.
  const o = await navigation.ouvrir({ pont: pont({}), preparer: (page) => page.addInitScript(espionnerLeGraphe) });
  const { page } = o;
  try {
    await page.waitForFunction(() => document.documentElement.dataset.sons === '9');
    await appuyer(page);
    await attendreEtat(page, 'running');
    await page.click('.menu__entree[data-page="options"]');
    await page.waitForFunction(() => !document.getElementById('page-options').hidden);
    const volume = (v) =>
      page.evaluate((v) => {
        const curseur = document.getElementById('volume-des-sons');
        curseur.value = String(v);
        curseur.dispatchEvent(new Event('input', { bubbles: true }));
      }, v);
    await page.click('#sons-actifs');
    await attendreEtat(page, 'suspended');
    await page.click('#sons-actifs');
    await attendreEtat(page, 'running');
    await volume(0);
    await attendreEtat(page, 'suspended');
    await volume(35);
    await attendreEtat(page, 'running');
    // Quitter les options sans enregistrer remet les réglages gardés : audibles, le graphe tourne.
    await volume(0);
    await attendreEtat(page, 'suspended');
    await page.click('.menu__entree[data-page="accueil"]');
    await attendreEtat(page, 'running');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

// Place le pointeur au centre d'un élément.
async function survoler(page, selecteur) {
  const r = await page.locator(selecteur).first().boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2, { steps: 1 });
}

const heure = (page, t) => page.evaluate((t) => { window.__banc.contexte.currentTime = t; }, t);

test('survol : un son par contrôle, 70 ms d’écart, le précédent coupé en 30 ms, jamais deux fois le même', { timeout: 60_000 }, async () => {
  // Serveurs hors ligne : la garde laisse Jouer désactivé pendant tout l'essai.
  const o = await ouvrir({ requete: '?serveurs=hors-ligne' });
  const { page } = o;
  try {
    // Le premier tirage choisit la piste d'ambiance, les suivants les survols.
    await preparerMoteur(page, { ecouter: true, banc: { tirages: [0, 0, 0, 0.99, 0.99, 0.5] } });
    await page.mouse.move(1300, 60);
    await heure(page, 1);
    await survoler(page, '.menu__entree[data-page="options"] .menu__picto');
    await heure(page, 2);
    // De l'image au libellé du même bouton : pas de second son.
    await survoler(page, '.menu__entree[data-page="options"] .menu__libelle');
    await heure(page, 3);
    await survoler(page, '.menu__entree[data-page="credits"] .menu__libelle');
    await heure(page, 3.05);
    await survoler(page, '.lien[data-lien="guide"]');
    await heure(page, 3.1);
    await survoler(page, '.lien[data-lien="discord"]');
    // Jouer est désactivé tant que la garde ne le permet pas : aucun son.
    await heure(page, 4);
    await survoler(page, '#jouer');
    await heure(page, 5);
    await survoler(page, '.journal');
    await heure(page, 6);
    await survoler(page, '.menu__entree[data-page="accueil"]');

    const j = await journal(page);
    const departs = j.filter((e) => e.quoi === 'depart' && e.son.startsWith('survol'));
    assert.deepEqual(departs.map((d) => d.t), [1, 3, 3.1, 5, 6], 'instants des survols');
    const sons = departs.map((d) => d.son);
    for (let i = 1; i < sons.length; ++i) assert.notEqual(sons[i], sons[i - 1], `survol ${i + 1} : ${sons}`);
    assert.deepEqual(sons, ['survol_1', 'survol_2', 'survol_3', 'survol_2', 'survol_3']);

    // Chaque survol coupe le précédent : fondu à 0 en 30 ms, puis arrêt.
    const gains = await page.evaluate(() => window.__banc.departs('survol').map((d) => window.__banc.gainDe(d.noeud)));
    for (let i = 0; i < departs.length - 1; ++i) {
      const t = departs[i + 1].t;
      const a = j.filter((e) => e.noeud === gains[i] && e.quoi !== 'valeur').map((e) => [e.quoi, e.v, e.t]);
      assert.equal(a.length, 3, `survol ${i + 1} coupé`);
      assert.deepEqual([a[0][0], a[1][0], a[2][0], a[2][1]], ['annule', 'fixe', 'rampe', 0]);
      proche(a[1][2], t, 'valeur tenue à l’instant du suivant');
      proche(a[2][2], t + 0.03, 'fondu de 30 ms');
      const arret = j.find((e) => e.quoi === 'arret' && e.noeud === departs[i].noeud);
      proche(arret.t, t + 0.03, 'arrêt à la fin du fondu');
    }
    // Les survols vont dans le groupe survol (gain 0,35).
    const groupe = await page.evaluate((g) => window.__banc.journal.find((e) => e.quoi === 'branche' && e.de === g).vers, gains[0]);
    assert.deepEqual(j.find((e) => e.quoi === 'valeur' && e.noeud === groupe).v, 0.35);

    // L'aperçu du volume joue sans attendre l'écart ; sons coupés : plus rien.
    await heure(page, 6.01);
    await page.evaluate(() => window.__moteur.apercuVolume());
    await page.evaluate(() => window.__moteur.appliquerReglagesSons({ sons_actifs: false }));
    await heure(page, 8);
    await survoler(page, '.menu__entree[data-page="credits"]');
    await page.evaluate(() => window.__moteur.apercuVolume());
    const apres = (await page.evaluate(() => window.__banc.departs('survol'))).map((d) => d.t);
    assert.deepEqual(apres, [1, 3, 3.1, 5, 6, 6.01]);
  } finally {
    await o.fermer();
  }
});

test('fanfare de Jouer : l’épée, puis le cor 0,12 s avant la fin de l’épée', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const cas = [
      // nom, banc, réglages, départs attendus [famille, instant]
      ['épée de 1,48 s', {}, {}, [['jouer_epee', 2], ['jouer_cor', 3.36]]],
      ['épée courte', { durees: { jouer_epee_1: 0.05, jouer_epee_2: 0.05 } }, {}, [['jouer_epee', 2], ['jouer_cor', 2]]],
      ['épées illisibles : le cor aussitôt', { illisibles: ['jouer_epee_1', 'jouer_epee_2'] }, {}, [['jouer_cor', 2]]],
      ['sons coupés', {}, { sons_actifs: false }, []],
      ['audio refusé', { etat: 'suspended', repriseAccordee: false }, {}, []],
    ];
    for (const [nom, banc, reglages, attendus] of cas) {
      await preparerMoteur(o.page, { banc: { ...banc, tirages: [0, 0.99, 0.2] }, reglages });
      const r = await o.page.evaluate(async () => {
        const b = window.__banc;
        b.contexte.currentTime = 2;
        await window.__moteur.fanfareJouer();
        const departs = b.journal.filter((e) => e.quoi === 'depart' && e.son.startsWith('jouer'));
        // Le groupe de chaque son : deux branchements plus loin.
        const groupes = departs.map((d) => b.journal.find((e) => e.quoi === 'branche' && e.de === b.gainDe(d.noeud)).vers);
        return { departs, groupes };
      });
      assert.deepEqual(r.departs.map((d) => d.son.replace(/_\d$/, '')), attendus.map((a) => a[0]), nom);
      r.departs.forEach((d, i) => proche(d.t, attendus[i][1], `${nom} : ${d.son}`));
      for (const g of r.groupes) assert.equal(g, 3, `${nom} : groupe jouer`);
    }
  } finally {
    await o.fermer();
  }
});

test('sans contexte audio, le moteur se tait et la page marche', { timeout: 60_000 }, async () => {
  // Le moteur seul : aucune opération n'échoue.
  const o = await ouvrir();
  try {
    const r = await o.page.evaluate(async () => {
      const { creerMoteurDeSons } = await import('/sons.js');
      const m = creerMoteurDeSons({ creerContexte: () => null, documentCible: document, fenetreCible: window });
      m.initialiserSons({ sons_actifs: true, volume_des_sons: 80 });
      m.appliquerReglagesSons({ volume_des_sons: 20 });
      m.apercuVolume();
      await m.fanfareJouer();
      window.dispatchEvent(new PointerEvent('pointerdown'));
      return m.sonsCharges();
    });
    assert.deepEqual(r, []);
  } finally {
    await o.fermer();
  }

  // La page entière sans Web Audio : options, volume, menu et Échap marchent.
  const sansAudio = await navigation.ouvrir({
    requete: '?page=options',
    preparer: (page) =>
      page.addInitScript(() => {
        delete window.AudioContext;
        delete window.webkitAudioContext;
      }),
  });
  const { page } = sansAudio;
  try {
    assert.equal(await page.evaluate(() => typeof window.AudioContext), 'undefined');
    await page.waitForFunction(() => document.documentElement.dataset.sons === 'muet');
    await page.waitForFunction(() => document.getElementById('etat-installation').textContent !== '');
    await page.click('#sons-actifs');
    assert.equal(await page.isDisabled('#volume-des-sons'), true);
    await page.click('#sons-actifs');
    await page.evaluate(() => {
      const curseur = document.getElementById('volume-des-sons');
      curseur.value = '25';
      curseur.dispatchEvent(new Event('input', { bubbles: true }));
      curseur.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.equal(await page.textContent('#valeur-volume'), '25 %');
    await page.click('#formulaire-options button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
    await page.hover('.menu__entree[data-page="credits"]');
    await page.click('.menu__entree[data-page="credits"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#page-credits'), true);
    assert.deepEqual(sansAudio.erreurs, []);
  } finally {
    await sansAudio.fermer();
  }
});

test('Jouer pressé : la page fait sonner l’épée puis le cor sur le vrai graphe de Chromium', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({ preparer: (page) => page.addInitScript(espionnerLeGraphe) });
  const { page } = o;
  try {
    await page.waitForFunction(() => document.documentElement.dataset.sons === '9');
    // La garde de Jouer n'est pas l'affaire de cet essai : le bouton est rendu cliquable.
    await page.evaluate(() => {
      document.getElementById('jouer').disabled = false;
    });
    await page.click('#jouer');
    // Le pointeur qui arrive sur Jouer peut faire sonner un survol (0,48 s) si le graphe est
    // encore éveillé : seuls comptent les sons de la fanfare, ni survol ni ambiance.
    await page.waitForFunction(() => window.__departsDates.filter((d) => d.duree > 1 && d.duree < 10).length >= 2);
    const [epee, cor] = await page.evaluate(() => window.__departsDates.filter((d) => d.duree > 1 && d.duree < 10));
    assert.ok(Math.abs(epee.duree - 1.48) < 0.001 && Math.abs(cor.duree - 2) < 0.001, JSON.stringify([epee, cor]));
    // Le cor entre 0,12 s avant la fin de l'épée telle que Chromium l'a décodée (à sa propre
    // fréquence), soit 1,36 s à l'échantillon près.
    const ecart = cor.quand - epee.quand;
    assert.ok(Math.abs(ecart - (epee.duree - 0.12)) < 1e-6 && Math.abs(ecart - 1.36) < 1e-3, `le cor entre ${ecart} s après l’épée`);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

// Lit l'en-tête d'identification Vorbis d'un fichier Ogg : canaux et fréquence.
function enteteVorbis(octets) {
  const i = octets.indexOf(Buffer.from('\x01vorbis', 'latin1'));
  assert.ok(i >= 0 && octets.subarray(0, 4).toString('latin1') === 'OggS', 'un flux Ogg Vorbis');
  return { canaux: octets[i + 11], taux: octets.readUInt32LE(i + 12) };
}

test('les fichiers de sons : Ogg Vorbis stéréo 48 kHz, longueurs du moteur, décodés par Chromium', { timeout: 60_000 }, async () => {
  const longueurs = {
    survol_1: 0.48, survol_2: 0.48, survol_3: 0.48,
    jouer_epee_1: 1.48, jouer_epee_2: 1.48,
    jouer_cor_1: 2, jouer_cor_2: 2,
    ambiance_1: 30, ambiance_2: 30,
  };
  for (const nom of Object.keys(longueurs)) {
    const entete = enteteVorbis(await readFile(path.join(RACINE_PAGE, 'sons', `${nom}.ogg`)));
    assert.deepEqual(entete, { canaux: 2, taux: 48000 }, nom);
  }
  const o = await navigation.ouvrir();
  try {
    const lus = await o.page.evaluate(async (noms) => {
      const contexte = new OfflineAudioContext(2, 48000, 48000);
      const r = {};
      for (const nom of noms) {
        const reponse = await fetch(`sons/${nom}.ogg`);
        const tampon = await contexte.decodeAudioData(await reponse.arrayBuffer());
        let crete = 0;
        for (let c = 0; c < tampon.numberOfChannels; ++c) {
          for (const v of tampon.getChannelData(c)) crete = Math.max(crete, Math.abs(v));
        }
        r[nom] = { duree: tampon.duration, canaux: tampon.numberOfChannels, crete };
      }
      return r;
    }, Object.keys(longueurs));
    // Le moteur de la page les a tous décodés lui aussi.
    await o.page.waitForFunction(() => document.documentElement.dataset.sons !== undefined);
    assert.equal(await o.page.evaluate(() => document.documentElement.dataset.sons), '9');
    for (const [nom, duree] of Object.entries(longueurs)) {
      assert.ok(Math.abs(lus[nom].duree - duree) < 0.001, `${nom} : ${lus[nom].duree} s`);
      assert.equal(lus[nom].canaux, 2, nom);
      // Ni muet ni saturé : la crête est posée vers -1 dBFS.
      assert.ok(lus[nom].crete > 0.5 && lus[nom].crete <= 1, `${nom} : crête ${lus[nom].crete}`);
    }
  } finally {
    await o.fermer();
  }
});
