// Essais de la page des options dans Chromium, avec le faux pont (réponses du cœur réglées
// par l'essai) et en mode de développement : chargement, ligne d'installation, dossier
// nettoyé, enregistrement entier puis relectures, refus du cœur, choix de dossier, volume
// entendu en direct sur le vrai graphe audio de Chromium ; ouvrir le dossier, désinstaller, et
// vérifier les fichiers (progression dans le bouton, compte rendu, refus, pause).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium, REGLAGES } from './aide.mjs';
import { espionnerLeGraphe } from './graphe.mjs';
import {
  debitDeLaListe, dossierNettoye, libelleDeVerification, MESSAGE_VERIFICATION_INJOIGNABLE, nomDuDebit, QUESTION_DE_DESINSTALLATION,
  questionDuDeplacement, TEXTE_NON_INSTALLE, texteDeLaDesinstallation, texteDeLaVerification, texteDuDeplacement,
} from '../../page/options.js';

const navigation = preparerChromium();

const INSTALLATION = { dossier: 'C:\\Jeux\\Brisel', dossier_par_defaut: 'C:\\Users\\Joueur\\AppData\\Local\\Brisel\\Jeu', version_installee: '0.4.2-1077.gf9f19a053', installe: true };
const NON_INSTALLE = { ...INSTALLATION, version_installee: null, installe: false };
// Des adresses qui ne sont pas celles par défaut : elles doivent revenir telles quelles.
const LUS = { ...REGLAGES, dossier_du_jeu: 'C:\\Jeux\\Brisel', url_des_actualites: 'https://brisel.fr/banc/une.json', url_etat_des_serveurs: 'https://brisel.fr/banc/etat.json' };

function pontDesOptions({ reglages = LUS, installation = { resultat: INSTALLATION }, commandes = {}, shell = {} } = {}) {
  return {
    commandes: {
      lire_reglages: { resultat: reglages },
      etat_de_l_installation: installation,
      enregistrer_reglages: { resultat: null },
      actualites_distantes: { erreur: 'hors ligne' },
      ...commandes,
    },
    shell,
  };
}

const formulaire = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const ligne = $('etat-installation');
    return {
      dossier: $('dossier-du-jeu').value,
      indication: $('dossier-du-jeu').placeholder,
      langue: $('langue').value,
      sons: $('sons-actifs').checked,
      volume: $('volume-des-sons').value,
      valeur: $('valeur-volume').textContent,
      curseurInactif: $('volume-des-sons').disabled,
      eteinte: $('ligne-volume').classList.contains('eteinte'),
      ligne: ligne.textContent,
      classe: ligne.classList.contains('bon') ? 'bon' : ligne.classList.contains('alerte') ? 'alerte' : '',
      confirmation: $('confirmation-options').textContent,
    };
  });

const chargee = (page) => page.waitForFunction(() => document.getElementById('etat-installation').textContent !== '');

async function reglerCurseur(page, valeur, { relacher = true } = {}) {
  await page.evaluate(
    ({ valeur, relacher }) => {
      const curseur = document.getElementById('volume-des-sons');
      curseur.value = String(valeur);
      curseur.dispatchEvent(new Event('input', { bubbles: true }));
      if (relacher) curseur.dispatchEvent(new Event('change', { bubbles: true }));
    },
    { valeur, relacher },
  );
}

const appelsDe = async (o, nom) => (await o.appels()).filter((a) => a.nom === nom);

test('le dossier enregistré : sans blancs, sans la paire de guillemets qui l’entoure', () => {
  const cas = [
    ['  D:\\Jeux\\Brisel  ', 'D:\\Jeux\\Brisel'],
    ['"D:\\Mes Jeux\\Brisel"', 'D:\\Mes Jeux\\Brisel'],
    ['  "C:\\Brisel"  ', 'C:\\Brisel'],
    ['', ''],
    ['   ', ''],
    ['"', '"'],
    ['""', ''],
    ['D:\\"Jeux"', 'D:\\"Jeux"'],
    [undefined, ''],
  ];
  for (const [saisi, attendu] of cas) assert.equal(dossierNettoye(saisi), attendu, JSON.stringify(saisi));
});

test('chargement : champs, indication du dossier par défaut, ligne d’installation', { timeout: 90_000 }, async () => {
  const cas = [
    {
      nom: 'installé, sons coupés, volume 35',
      pont: pontDesOptions({ reglages: { ...LUS, sons_actifs: false, volume_des_sons: 35 } }),
      attendu: { dossier: 'C:\\Jeux\\Brisel', indication: INSTALLATION.dossier_par_defaut, langue: 'fr', sons: false, volume: '35', valeur: '35 %', curseurInactif: true, eteinte: true, ligne: 'Jeu installé : version 0.4.2-1077.gf9f19a053.', classe: 'bon' },
    },
    {
      nom: 'pas installé, dossier vide',
      pont: pontDesOptions({ reglages: { ...LUS, dossier_du_jeu: '' }, installation: { resultat: NON_INSTALLE } }),
      attendu: { dossier: '', indication: INSTALLATION.dossier_par_defaut, sons: true, volume: '60', valeur: '60 %', curseurInactif: false, eteinte: false, ligne: TEXTE_NON_INSTALLE, classe: 'alerte' },
    },
    {
      nom: 'installation illisible : son texte en orange',
      pont: pontDesOptions({ installation: { erreur: "Le dossier d'installation doit être un chemin complet : Jeux" } }),
      attendu: { indication: '', ligne: "Le dossier d'installation doit être un chemin complet : Jeux", classe: 'alerte' },
    },
    {
      nom: 'volume qui n’est pas un nombre : 0',
      pont: pontDesOptions({ reglages: { ...LUS, volume_des_sons: 'fort' } }),
      attendu: { volume: '0', valeur: '0 %' },
    },
    {
      nom: 'champs absents : valeurs par défaut',
      pont: pontDesOptions({ reglages: { version_des_reglages: 1 } }),
      attendu: { dossier: '', langue: 'fr', sons: true, volume: '60', valeur: '60 %' },
    },
  ];
  for (const { nom, pont, attendu } of cas) {
    const o = await navigation.ouvrir({ requete: '?page=options', pont });
    try {
      await chargee(o.page);
      const f = await formulaire(o.page);
      for (const [cle, valeur] of Object.entries(attendu)) assert.equal(f[cle], valeur, `${nom} : ${cle}`);
      assert.equal(f.confirmation, '', nom);
      assert.deepEqual(o.erreurs, [], nom);
      assert.deepEqual(await o.violations(), [], nom);
    } finally {
      await o.fermer();
    }
  }
});

test('enregistrer : l’enregistrement entier, puis installation, état et actualités relus', { timeout: 90_000 }, async () => {
  const cas = [
    ['  D:\\Jeux  ', 'D:\\Jeux'],
    ['"D:\\Mes Jeux\\Brisel"', 'D:\\Mes Jeux\\Brisel'],
    ['', ''],
  ];
  // Rien d'installé dans l'ancien dossier : l'enregistrement est direct (le déplacement proposé
  // quand un jeu y est installé a ses propres essais plus bas).
  const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ reglages: { ...LUS, langue: 'oc' }, installation: { resultat: NON_INSTALLE } }) });
  const { page } = o;
  try {
    await chargee(page);
    // Une langue que la liste ne connaît pas reste choisie : elle n'est pas effacée.
    assert.equal((await formulaire(page)).langue, 'oc');
    for (const [saisi, enregistre] of cas) {
      const avant = (await o.appels()).length;
      await page.fill('#dossier-du-jeu', saisi);
      await page.click('#sons-actifs');
      await reglerCurseur(page, 75);
      await page.press('#dossier-du-jeu', 'Enter');
      await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
      await page.waitForFunction((n) => window.__appels__.slice(n).some((a) => a.nom === 'actualites_distantes'), avant);
      const apres = (await o.appels()).slice(avant);
      const envois = apres.filter((a) => a.nom === 'enregistrer_reglages');
      assert.equal(envois.length, 1, saisi);
      const sons = (await formulaire(page)).sons;
      assert.deepEqual(envois[0].args, {
        reglages: { ...LUS, langue: 'oc', dossier_du_jeu: enregistre, sons_actifs: sons, volume_des_sons: 75 },
      }, saisi);
      // Après l'envoi : la ligne d'installation, puis les actualités depuis l'adresse enregistrée.
      const noms = apres.map((a) => a.nom);
      assert.ok(noms.indexOf('etat_de_l_installation') > noms.indexOf('enregistrer_reglages'), noms.join(' '));
      assert.deepEqual(apres.find((a) => a.nom === 'actualites_distantes').args, { url: LUS.url_des_actualites });
      assert.equal(await page.inputValue('#dossier-du-jeu'), saisi, 'le champ garde ce qui a été saisi');
    }
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('enregistrement refusé : le message du cœur, la saisie gardée, la page utilisable', { timeout: 60_000 }, async () => {
  const refus = 'écriture des réglages : Aucun espace disponible sur le périphérique';
  const o = await navigation.ouvrir({
    requete: '?page=options',
    pont: pontDesOptions({ commandes: { enregistrer_reglages: { erreur: refus } }, installation: { resultat: NON_INSTALLE } }),
  });
  const { page } = o;
  try {
    await chargee(page);
    await page.fill('#dossier-du-jeu', 'E:\\Ailleurs');
    await reglerCurseur(page, 20);
    await page.click('#formulaire-options button[type="submit"]');
    await page.waitForSelector('#voile:not([hidden])');
    assert.equal(await page.textContent('#boite-titre'), 'Enregistrement impossible');
    assert.equal(await page.textContent('#boite-texte'), refus);
    await page.click('#boite-ok');
    const f = await formulaire(page);
    assert.equal(f.dossier, 'E:\\Ailleurs');
    assert.equal(f.volume, '20');
    assert.equal(f.confirmation, '');
    // Le cœur accepte de nouveau : le même formulaire s'enregistre.
    await page.evaluate(() => {
      window.__config_pont__.commandes.enregistrer_reglages = { resultat: null };
    });
    await page.click('#formulaire-options button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
    const envois = await appelsDe(o, 'enregistrer_reglages');
    assert.equal(envois.length, 2);
    assert.deepEqual(envois[1].args.reglages.dossier_du_jeu, 'E:\\Ailleurs');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('Parcourir : le dossier choisi remplace le champ ; annulé ou refusé, rien ne change', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({
    requete: '?page=options',
    pont: pontDesOptions({ shell: { choisir_dossier: { resultat: '/home/joueur/Jeux/Brisel' } } }),
  });
  const { page } = o;
  try {
    await chargee(page);
    const cas = [
      [{ resultat: '/home/joueur/Jeux/Brisel' }, '/home/joueur/Jeux/Brisel'],
      [{ resultat: null }, '/home/joueur/Jeux/Brisel'],
      [{ erreur: 'un choix de dossier est déjà ouvert' }, '/home/joueur/Jeux/Brisel'],
    ];
    const proposes = [];
    for (const [reponse, attendu] of cas) {
      const avant = (await appelsDe(o, 'choisir_dossier')).length;
      proposes.push(await page.evaluate(() => {
        const e = document.getElementById('dossier-du-jeu');
        return e.value.trim() || e.placeholder;
      }));
      await page.evaluate((r) => {
        window.__config_pont__.shell.choisir_dossier = r;
      }, reponse);
      await page.click('#parcourir');
      await page.waitForFunction((n) => window.__appels__.filter((a) => a.nom === 'choisir_dossier').length > n, avant);
      await page.waitForTimeout(50);
      assert.equal(await page.inputValue('#dossier-du-jeu'), attendu, JSON.stringify(reponse));
    }
    // Le dialogue s'ouvre au dossier du champ, ou au dossier par défaut quand le champ est vide.
    const choix = await appelsDe(o, 'choisir_dossier');
    assert.equal(proposes.every((d) => d !== ''), true);
    assert.deepEqual(choix.map((c) => c.args), proposes.map((dossier) => ({ titre: 'Où installer le jeu ?', dossier })));
    assert.equal(proposes[1], '/home/joueur/Jeux/Brisel');
    // Choisi sans enregistrer : la page montrée de nouveau reprend le dossier enregistré.
    await page.click('.menu__entree[data-page="accueil"]');
    await page.evaluate(() => {
      document.getElementById('etat-installation').textContent = '';
    });
    await page.click('.menu__entree[data-page="options"]');
    await chargee(page);
    assert.equal(await page.inputValue('#dossier-du-jeu'), LUS.dossier_du_jeu);
    assert.equal((await appelsDe(o, 'enregistrer_reglages')).length, 0);
  } finally {
    await o.fermer();
  }

  // Hors du launcher, « Parcourir… » ne fait rien.
  const dev = await navigation.ouvrir({ requete: '?page=options' });
  try {
    await chargee(dev.page);
    await dev.page.fill('#dossier-du-jeu', 'X');
    await dev.page.click('#parcourir');
    assert.equal(await dev.page.inputValue('#dossier-du-jeu'), 'X');
    assert.deepEqual(dev.erreurs, []);
  } finally {
    await dev.fermer();
  }
});

test('le volume s’entend en direct et revient à l’enregistré quand on quitte la page', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({ pont: pontDesOptions(), preparer: (page) => page.addInitScript(espionnerLeGraphe) });
  const { page } = o;
  const rampes = () => page.evaluate(() => window.__rampes.map((v) => Math.round(v * 10000) / 10000));
  try {
    // Le moteur des sons se monte une fois la page dessinée : on l'attend.
    await page.waitForFunction(() => window.__maitre !== undefined);
    assert.equal(await page.evaluate(() => Math.round(window.__maitre.value * 10000) / 10000), 0.36, 'volume 60 enregistré : gain maître 0,36');
    await page.click('.menu__entree[data-page="options"]');
    await chargee(page);
    await reglerCurseur(page, 80, { relacher: false });
    await page.click('#sons-actifs');
    assert.equal(await page.isDisabled('#volume-des-sons'), true, 'sons coupés : curseur inactif');
    await page.click('#sons-actifs');
    await reglerCurseur(page, 0);
    // Quitter sans enregistrer : le volume enregistré revient.
    await page.click('.menu__entree[data-page="credits"]');
    assert.deepEqual(await rampes(), [0.64, 0, 0.64, 0, 0.36]);

    // Le curseur relâché fait entendre un survol au nouveau volume (l'audio est débloqué par
    // les clics, les fichiers sont chargés).
    await page.click('.menu__entree[data-page="options"]');
    await chargee(page);
    await page.waitForFunction(() => window.__contexte.state === 'running');
    await page.evaluate(() => {
      window.__departs = [];
    });
    await reglerCurseur(page, 40);
    await page.waitForFunction(() => window.__departs.length > 0);
    assert.ok(Math.abs((await page.evaluate(() => window.__departs[0])) - 0.48) < 0.001, 'un survol de 0,48 s');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('le débit : ce qui se lit d’un enregistrement, et le nom d’un débit hors de la liste', () => {
  const lus = [
    [0, 0],
    [20000, 20000],
    [4294967295, 4294967295],
    [undefined, 0],
    [-1, 0],
    [12.5, 0],
    ['1000', 0],
    [4294967296, 0],
  ];
  for (const [lu, attendu] of lus) assert.equal(debitDeLaListe(lu), attendu, JSON.stringify(lu));
  const noms = [
    [0, 'Sans limite'],
    [300, '300 ko/s'],
    [3000, '3 Mo/s'],
    [1500, '1,5 Mo/s'],
    [100000, '100 Mo/s'],
    [1234, '1,234 Mo/s'],
  ];
  for (const [debit, nom] of noms) assert.equal(nomDuDebit(debit), nom, String(debit));
});

test('Téléchargement : la liste des débits, un débit hors liste montré et gardé, le choix enregistré', { timeout: 90_000 }, async () => {
  const LISTE = [
    ['0', 'Sans limite'],
    ['50000', '50 Mo/s'],
    ['20000', '20 Mo/s'],
    ['10000', '10 Mo/s'],
    ['5000', '5 Mo/s'],
    ['2000', '2 Mo/s'],
    ['1000', '1 Mo/s'],
  ];
  const cas = [
    { nom: 'sans limite', lu: 0, choisi: '0', liste: LISTE },
    { nom: '20 Mo/s', lu: 20000, choisi: '20000', liste: LISTE },
    { nom: 'absent (ancienne disposition) : sans limite', lu: undefined, choisi: '0', liste: LISTE },
    { nom: 'hors liste : son propre choix', lu: 1500, choisi: '1500', liste: [...LISTE, ['1500', '1,5 Mo/s']] },
  ];
  for (const { nom, lu, choisi, liste } of cas) {
    const reglages = { ...LUS, debit_max_ko_s: lu };
    if (lu === undefined) delete reglages.debit_max_ko_s;
    const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ reglages }) });
    const { page } = o;
    try {
      await chargee(page);
      const vu = await page.evaluate(() => {
        const l = document.getElementById('debit-max');
        return {
          libelle: document.querySelector('label[for="debit-max"]').textContent,
          valeur: l.value,
          options: [...l.options].map((x) => [x.value, x.textContent]),
        };
      });
      assert.equal(vu.libelle, 'Téléchargement', nom);
      assert.equal(vu.valeur, choisi, nom);
      assert.deepEqual(vu.options, liste, nom);
      // Enregistré sans y toucher : le débit lu revient tel quel (0 s'il manquait).
      await page.click('#formulaire-options button[type="submit"]');
      await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
      let envois = await appelsDe(o, 'enregistrer_reglages');
      assert.deepEqual(envois.at(-1).args.reglages, { ...LUS, debit_max_ko_s: Number(choisi) }, nom);
      // Un autre choix de la liste part en kilo-octets par seconde.
      await page.selectOption('#debit-max', '5000');
      await page.click('#formulaire-options button[type="submit"]');
      await page.waitForFunction((n) => window.__appels__.filter((a) => a.nom === 'enregistrer_reglages').length > n, envois.length);
      envois = await appelsDe(o, 'enregistrer_reglages');
      assert.equal(envois.at(-1).args.reglages.debit_max_ko_s, 5000, nom);
      // La page montrée de nouveau reprend le débit du cœur, sans choix ajouté en double.
      await page.click('.menu__entree[data-page="accueil"]');
      await page.evaluate(() => {
        document.getElementById('etat-installation').textContent = '';
      });
      await page.click('.menu__entree[data-page="options"]');
      await chargee(page);
      assert.deepEqual(await page.evaluate(() => [...document.getElementById('debit-max').options].map((x) => x.value)), liste.map(([v]) => v), nom);
      assert.equal(await page.inputValue('#debit-max'), choisi, nom);
      assert.deepEqual(o.erreurs, [], nom);
      assert.deepEqual(await o.violations(), [], nom);
    } finally {
      await o.fermer();
    }
  }
});

test('mode de développement : l’aller-retour des réglages par le stockage du navigateur', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({ requete: '?page=options' });
  const { page } = o;
  try {
    await chargee(page);
    await page.fill('#dossier-du-jeu', ' "D:\\Jeux\\Brisel" ');
    await page.click('#sons-actifs');
    await page.selectOption('#debit-max', '2000');
    await page.click('#formulaire-options button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
    const stocke = JSON.parse(await page.evaluate(() => localStorage.getItem('reglages')));
    assert.equal(stocke.dossier_du_jeu, 'D:\\Jeux\\Brisel');
    assert.equal(stocke.sons_actifs, false);
    assert.equal(stocke.debit_max_ko_s, 2000);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.pret === 'oui');
    await chargee(page);
    const f = await formulaire(page);
    assert.equal(f.dossier, 'D:\\Jeux\\Brisel');
    assert.equal(f.sons, false);
    assert.equal(f.curseurInactif, true);
    assert.equal(await page.inputValue('#debit-max'), '2000');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

const boite = (page) =>
  page.evaluate(() => ({
    ouverte: !document.getElementById('voile').hidden,
    titre: document.getElementById('boite-titre').textContent,
    texte: document.getElementById('boite-texte').textContent,
    boutons: [...document.querySelectorAll('.boite__boutons button')].filter((b) => !b.hidden && !b.closest('[hidden]')).map((b) => b.textContent.trim()),
  }));

test('compte rendu de la désinstallation : ce qui reste, en peu de noms', () => {
  const cas = [
    [[], 'Le jeu a été retiré : il ne reste rien dans son dossier.'],
    [undefined, 'Le jeu a été retiré : il ne reste rien dans son dossier.'],
    [['reglages.ini'], 'Le jeu a été retiré. Un fichier est resté dans son dossier : reglages.ini.'],
    [['a', 'b'], 'Le jeu a été retiré. 2 fichiers sont restés dans son dossier : a, b.'],
    [['1', '2', '3', '4', '5', '6'], 'Le jeu a été retiré. 6 fichiers sont restés dans son dossier : 1, 2, 3, 4, 5 et 1 autre.'],
    [['1', '2', '3', '4', '5', '6', '7'], 'Le jeu a été retiré. 7 fichiers sont restés dans son dossier : 1, 2, 3, 4, 5 et 2 autres.'],
  ];
  for (const [gardes, attendu] of cas) assert.equal(texteDeLaDesinstallation(gardes), attendu, JSON.stringify(gardes));
});

test('Ouvrir le dossier : la commande du cœur ; refusée, son message dans la boîte', { timeout: 60_000 }, async () => {
  const refus = "Le dossier du jeu C:\\Jeux\\Brisel n'existe pas : installez le jeu ou choisissez un autre dossier.";
  for (const { nom, reponse, attendu } of [
    { nom: 'ouvert', reponse: { resultat: null }, attendu: { ouverte: false } },
    { nom: 'refusé', reponse: { erreur: refus }, attendu: { ouverte: true, titre: 'Ouverture impossible', texte: refus } },
  ]) {
    const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ commandes: { ouvrir_le_dossier_du_jeu: reponse } }) });
    try {
      await chargee(o.page);
      await o.page.click('#ouvrir-dossier');
      await o.page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'ouvrir_le_dossier_du_jeu'));
      if (attendu.ouverte) await o.page.waitForSelector('#voile:not([hidden])');
      const vu = await boite(o.page);
      for (const [cle, valeur] of Object.entries(attendu)) assert.equal(vu[cle], valeur, `${nom} : ${cle}`);
      assert.deepEqual((await appelsDe(o, 'ouvrir_le_dossier_du_jeu')).map((a) => a.args), [{}], nom);
      assert.deepEqual(o.erreurs, [], nom);
    } finally {
      await o.fermer();
    }
  }
});

test('Désinstaller : demandé dans la boîte, annulable, puis fait avec le choix ; la ligne et l’accueil relus', { timeout: 90_000 }, async () => {
  const cas = [
    { nom: 'annulé', choix: null, reponse: { resultat: { fichiers_gardes: [] } } },
    { nom: 'garder', choix: 'true', reponse: { resultat: { fichiers_gardes: ['reglages.ini', 'sauvegardes/partie 1.sav'] } }, titre: 'Jeu désinstallé', texte: 'Le jeu a été retiré. 2 fichiers sont restés dans son dossier : reglages.ini, sauvegardes/partie 1.sav.', args: { garder_les_fichiers_du_joueur: true } },
    { nom: 'tout retirer', choix: 'false', reponse: { resultat: { fichiers_gardes: [] } }, titre: 'Jeu désinstallé', texte: 'Le jeu a été retiré : il ne reste rien dans son dossier.', args: { garder_les_fichiers_du_joueur: false } },
    { nom: 'refusé', choix: 'false', reponse: { erreur: 'Une mise à jour est déjà en cours.' }, titre: 'Désinstallation impossible', texte: 'Une mise à jour est déjà en cours.', args: { garder_les_fichiers_du_joueur: false } },
  ];
  for (const c of cas) {
    const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ commandes: { desinstaller_le_jeu: c.reponse } }) });
    try {
      await chargee(o.page);
      await o.page.click('#desinstaller');
      await o.page.waitForSelector('#voile:not([hidden])');
      const question = await boite(o.page);
      assert.equal(question.titre, 'Désinstaller le jeu', c.nom);
      assert.equal(question.texte, QUESTION_DE_DESINSTALLATION, c.nom);
      assert.deepEqual(question.boutons, ['Garder mes fichiers', 'Tout retirer', 'Annuler'], c.nom);
      // Le bouton qui a le focus est le moins dangereux.
      assert.equal(await o.page.evaluate(() => document.activeElement.id), 'boite-ok', c.nom);
      const lectures = (await appelsDe(o, 'etat_de_l_installation')).length;
      if (c.choix === null) {
        await o.page.click('#boite-ok');
        await o.page.waitForFunction(() => document.getElementById('voile').hidden);
        assert.deepEqual(await appelsDe(o, 'desinstaller_le_jeu'), [], c.nom);
        // La boîte redevient un message ordinaire.
        await o.page.click('#ouvrir-dossier');
        continue;
      }
      await o.page.click(`.boite button[data-choix="${c.choix}"]`);
      await o.page.waitForFunction((t) => document.getElementById('boite-titre').textContent === t && !document.getElementById('voile').hidden, c.titre);
      const vu = await boite(o.page);
      assert.equal(vu.texte, c.texte, c.nom);
      assert.deepEqual(vu.boutons, ["D'accord"], c.nom);
      assert.deepEqual((await appelsDe(o, 'desinstaller_le_jeu')).map((a) => a.args), [c.args], c.nom);
      // La ligne d'installation et l'état de l'accueil sont relus.
      await o.page.waitForFunction((n) => window.__appels__.filter((a) => a.nom === 'etat_de_l_installation').length >= n + 2, lectures);
      assert.equal(await o.page.evaluate(() => document.getElementById('desinstaller').disabled), false, c.nom);
      assert.deepEqual(o.erreurs, [], c.nom);
    } finally {
      await o.fermer();
    }
  }
});

test('mode de développement : désinstaller, puis la garde de l’accueil propose d’installer', { timeout: 60_000 }, async () => {
  // Serveurs hors ligne : la garde montre son bouton d'installation dès qu'il n'y a plus de jeu.
  const o = await navigation.ouvrir({ requete: '?page=options&serveurs=hors-ligne&version_installee=0.4.2-1077.gf9f19a053' });
  const boutonDeGarde = () => o.page.evaluate(() => {
    const b = document.getElementById('garde-jouer-maj');
    return b.hidden ? null : b.textContent.trim();
  });
  try {
    await chargee(o.page);
    await o.page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison === 'hors-ligne');
    assert.equal((await formulaire(o.page)).classe, 'bon');
    assert.equal(await boutonDeGarde(), null);
    await o.page.click('#desinstaller');
    await o.page.click('.boite button[data-choix="true"]');
    await o.page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Jeu désinstallé');
    assert.equal((await boite(o.page)).texte, texteDeLaDesinstallation(['captures/siege.png', 'reglages.ini', 'sauvegardes/partie 1.sav']));
    await o.page.waitForFunction((t) => document.getElementById('etat-installation').textContent === t, TEXTE_NON_INSTALLE);
    await o.page.click('#boite-ok');
    await o.page.waitForFunction(() => !document.getElementById('garde-jouer-maj').hidden);
    assert.equal(await boutonDeGarde(), 'Installer le jeu');
    // Plus rien à retirer : le cœur d'exemple le dit comme le vrai.
    await o.page.click('#desinstaller');
    await o.page.click('.boite button[data-choix="false"]');
    await o.page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Désinstallation impossible');
    assert.match((await boite(o.page)).texte, /^Aucun jeu n'est installé dans /);
    assert.deepEqual(o.erreurs, [], 'erreurs');
  } finally {
    await o.fermer();
  }
});

test('vérification : le libellé pendant la course et le compte rendu', () => {
  const libelles = [
    [{ etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 }, 'Vérification…'],
    [{ etape: 'telechargement', pourcentage: 42.9 }, 'Réparation… 42 %'],
    [{ etape: 'installation', pourcentage: 140 }, 'Réparation… 100 %'],
    [{ etape: 'telechargement', pourcentage: 'x' }, 'Réparation… 0 %'],
    [{ etape: 'termine', pourcentage: 100 }, null],
    [null, null],
  ];
  for (const [charge, attendu] of libelles) assert.equal(libelleDeVerification(charge), attendu, JSON.stringify(charge));
  const comptes = [
    [{ version: 'v', fichiers_repares: 0, octets_telecharges: 0 }, 'Tous les fichiers du jeu sont intacts : rien n’a été téléchargé.'],
    [{ version: 'v', fichiers_repares: 1, octets_telecharges: 18 }, 'Un fichier abîmé ou manquant a été remplacé (18 octets téléchargés).'],
    [{ version: 'v', fichiers_repares: 3, octets_telecharges: 48_500_000 }, '3 fichiers abîmés ou manquants ont été remplacés (48,5 Mo téléchargés).'],
    // Repris d'un autre chemin : rien de téléchargé.
    [{ version: 'v', fichiers_repares: 2, octets_telecharges: 0 }, '2 fichiers abîmés ou manquants ont été remplacés.'],
    [null, 'Tous les fichiers du jeu sont intacts : rien n’a été téléchargé.'],
  ];
  for (const [rapport, attendu] of comptes) assert.equal(texteDeLaVerification(rapport), attendu, JSON.stringify(rapport));
});

const boutonDeVerification = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('verifier-fichiers');
    return { libelle: b.textContent.trim(), occupe: b.classList.contains('chargement') && b.getAttribute('aria-disabled') === 'true' };
  });

// Le bouton lance la commande, montre la vérification puis la réparation, ne se relance pas en
// route ; sa fin dit ce qui a été fait, ou pourquoi rien, et relit la ligne et l'accueil ; une
// pause le laisse sur « Reprendre la vérification », sans boîte.
test('Vérifier les fichiers : progression dans le bouton, compte rendu, refus et pause', { timeout: 90_000 }, async () => {
  const cas = [
    { nom: 'intact', reponse: { resultat: { version: '0.4.2-1077.gf9f19a053', fichiers_repares: 0, octets_telecharges: 0 } },
      titre: 'Vérification terminée', texte: 'Tous les fichiers du jeu sont intacts : rien n’a été téléchargé.', libelle: 'Vérifier les fichiers' },
    { nom: 'réparé', reponse: { resultat: { version: '0.4.2-1077.gf9f19a053', fichiers_repares: 3, octets_telecharges: 48_500_000 } },
      titre: 'Fichiers réparés', texte: '3 fichiers abîmés ou manquants ont été remplacés (48,5 Mo téléchargés).', libelle: 'Vérifier les fichiers' },
    { nom: 'manifeste injoignable', reponse: { erreur: 'MANIFESTE_INJOIGNABLE' },
      titre: 'Vérification impossible', texte: MESSAGE_VERIFICATION_INJOIGNABLE, libelle: 'Vérifier les fichiers' },
    { nom: 'une autre course', reponse: { erreur: 'Une mise à jour est déjà en cours.' },
      titre: 'Vérification impossible', texte: 'Une mise à jour est déjà en cours.', libelle: 'Vérifier les fichiers' },
    { nom: 'en pause', reponse: { erreur: 'MISE_A_JOUR_INTERROMPUE' }, titre: null, libelle: 'Reprendre la vérification' },
  ];
  for (const c of cas) {
    const o = await navigation.ouvrir({
      requete: '?page=options',
      pont: pontDesOptions({ commandes: { reparer_le_jeu: { ...c.reponse, attendre: true } } }),
    });
    const { page } = o;
    try {
      await chargee(page);
      assert.deepEqual(await boutonDeVerification(page), { libelle: 'Vérifier les fichiers', occupe: false }, c.nom);
      const lectures = (await appelsDe(o, 'etat_de_l_installation')).length;
      await page.click('#verifier-fichiers');
      await page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'reparer_le_jeu'));
      assert.deepEqual(await boutonDeVerification(page), { libelle: 'Vérification…', occupe: true }, c.nom);
      await page.evaluate(() => window.__declencher__('mise-a-jour-progression', { etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 }));
      await page.evaluate(() => window.__declencher__('mise-a-jour-progression', { etape: 'telechargement', octets_faits: 12, octets_total: 100, pourcentage: 12 }));
      assert.deepEqual(await boutonDeVerification(page), { libelle: 'Réparation… 12 %', occupe: true }, c.nom);
      // Un second appui en route ne relance rien ; l'accueil ne prend pas ces événements pour lui.
      await page.evaluate(() => document.getElementById('verifier-fichiers').click());
      assert.equal((await appelsDe(o, 'reparer_le_jeu')).length, 1, c.nom);
      assert.equal(await page.evaluate(() => document.getElementById('jouer__texte').textContent), 'Jouer', c.nom);
      await page.evaluate(() => window.__repondre__('reparer_le_jeu'));
      await page.waitForFunction((l) => document.getElementById('verifier-fichiers').textContent.trim() === l, c.libelle);
      if (c.titre === null) {
        assert.equal((await boite(page)).ouverte, false, c.nom);
      } else {
        await page.waitForSelector('#voile:not([hidden])');
        const vu = await boite(page);
        assert.deepEqual({ titre: vu.titre, texte: vu.texte, boutons: vu.boutons }, { titre: c.titre, texte: c.texte, boutons: ["D'accord"] }, c.nom);
      }
      assert.equal((await boutonDeVerification(page)).occupe, false, c.nom);
      assert.deepEqual((await appelsDe(o, 'reparer_le_jeu')).map((a) => a.args), [{}], c.nom);
      // La ligne d'installation et l'état de l'accueil sont relus.
      await page.waitForFunction((n) => window.__appels__.filter((a) => a.nom === 'etat_de_l_installation').length >= n + 2, lectures);
      assert.deepEqual(o.erreurs, [], c.nom);
    } finally {
      await o.fermer();
    }
  }
});

const lirePauseDeVerification = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('verifier-pause');
    const v = document.getElementById('verifier-fichiers');
    return {
      cachee: b.hidden,
      inactive: b.disabled,
      libelle: b.textContent.trim(),
      // Collée au bouton de vérification, sur sa ligne.
      voisine: b.previousElementSibling === v && Math.abs(b.getBoundingClientRect().top - v.getBoundingClientRect().top) < 1,
    };
  });

// Pendant la vérification, une pause à côté du bouton : un appui la demande au cœur, une seule
// fois ; un cœur qui ne l'entend pas la rend ; la réponse du cœur (le code de la pause) laisse
// « Reprendre la vérification », que la fin d'une autre course rend à « Vérifier les fichiers » ;
// la course relancée remet la pause ; l'installation, qui ne s'interrompt pas, la retire.
test('Vérifier les fichiers : la pause à côté du bouton, puis la reprise ou la fin ailleurs', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({
    requete: '?page=options',
    pont: pontDesOptions({
      commandes: {
        reparer_le_jeu: { erreur: 'MISE_A_JOUR_INTERROMPUE', attendre: true },
        interrompre_la_mise_a_jour: { erreur: 'pont fermé' },
      },
    }),
  });
  const { page } = o;
  const declencher = (charge) => page.evaluate((c) => window.__declencher__('mise-a-jour-progression', c), charge);
  const nombre = async (nom) => (await appelsDe(o, nom)).length;
  try {
    await chargee(page);
    assert.equal((await lirePauseDeVerification(page)).cachee, true);
    await page.click('#verifier-fichiers');
    await page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'reparer_le_jeu'));
    assert.deepEqual(await lirePauseDeVerification(page), { cachee: false, inactive: false, libelle: 'Pause', voisine: true });
    await declencher({ etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 });
    assert.equal((await lirePauseDeVerification(page)).cachee, false);

    // Le cœur ne l'entend pas : le bouton revient.
    await page.click('#verifier-pause');
    await page.waitForFunction(() => !document.getElementById('verifier-pause').disabled);
    assert.equal(await nombre('interrompre_la_mise_a_jour'), 1);

    await page.evaluate(() => { window.__config_pont__.commandes.interrompre_la_mise_a_jour = { resultat: null }; });
    await page.click('#verifier-pause');
    await page.waitForFunction(() => window.__appels__.filter((a) => a.nom === 'interrompre_la_mise_a_jour').length === 2);
    assert.equal((await lirePauseDeVerification(page)).inactive, true, 'un seul appui');
    await page.evaluate(() => document.getElementById('verifier-pause').click());
    assert.equal(await nombre('interrompre_la_mise_a_jour'), 2);
    assert.deepEqual((await appelsDe(o, 'interrompre_la_mise_a_jour')).map((a) => a.args), [{}, {}]);

    await page.evaluate(() => window.__repondre__('reparer_le_jeu'));
    await page.waitForFunction(() => document.getElementById('verifier-fichiers').textContent.trim() === 'Reprendre la vérification');
    assert.equal((await lirePauseDeVerification(page)).cachee, true);
    assert.equal((await boite(page)).ouverte, false);
    // Une mise à jour lancée de l'accueil : ses étapes laissent la reprise, sa fin la rend inutile.
    await declencher({ etape: 'telechargement', octets_faits: 12, octets_total: 100, pourcentage: 12 });
    assert.equal((await boutonDeVerification(page)).libelle, 'Reprendre la vérification');
    await declencher({ etape: 'termine', octets_faits: 100, octets_total: 100, pourcentage: 100 });
    assert.deepEqual(await boutonDeVerification(page), { libelle: 'Vérifier les fichiers', occupe: false });

    // Vérifier de nouveau : la même commande, la pause revient ; l'installation la retire.
    await page.evaluate(() => {
      window.__config_pont__.commandes.reparer_le_jeu = { resultat: { version: '0.4.2-1077.gf9f19a053', fichiers_repares: 1, octets_telecharges: 1000 }, attendre: true };
    });
    await page.click('#verifier-fichiers');
    await page.waitForFunction(() => window.__appels__.filter((a) => a.nom === 'reparer_le_jeu').length === 2);
    assert.deepEqual(await lirePauseDeVerification(page), { cachee: false, inactive: false, libelle: 'Pause', voisine: true });
    await declencher({ etape: 'telechargement', octets_faits: 12, octets_total: 100, pourcentage: 12 });
    assert.equal((await lirePauseDeVerification(page)).cachee, false);
    await declencher({ etape: 'installation', octets_faits: 100, octets_total: 100, pourcentage: 100 });
    assert.equal((await lirePauseDeVerification(page)).cachee, true);
    await page.evaluate(() => window.__repondre__('reparer_le_jeu'));
    await page.waitForSelector('#voile:not([hidden])');
    assert.equal((await boite(page)).titre, 'Fichiers réparés');
    assert.equal((await lirePauseDeVerification(page)).cachee, true);
    assert.equal((await boutonDeVerification(page)).libelle, 'Vérifier les fichiers');
    assert.equal(await nombre('interrompre_la_mise_a_jour'), 2);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('mode de développement : Vérifier les fichiers répare, puis trouve tout intact', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({ requete: '?page=options&fichiers=abimes&version_installee=0.4.2-1077.gf9f19a053' });
  try {
    await chargee(o.page);
    await o.page.click('#verifier-fichiers');
    await o.page.waitForFunction(() => document.getElementById('verifier-fichiers').textContent.trim().startsWith('Réparation… '));
    await o.page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Fichiers réparés');
    assert.equal((await boite(o.page)).texte, '3 fichiers abîmés ou manquants ont été remplacés (48,5 Mo téléchargés).');
    await o.page.click('#boite-ok');
    await o.page.click('#verifier-fichiers');
    await o.page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Vérification terminée');
    assert.equal((await boutonDeVerification(o.page)).libelle, 'Vérifier les fichiers');
    assert.deepEqual(o.erreurs, [], 'erreurs');
  } finally {
    await o.fermer();
  }
});

test('le texte du déplacement : la seule étape « deplacement », un pourcentage borné', () => {
  const cas = [
    [{ etape: 'deplacement', pourcentage: 42 }, 'Déplacement du jeu… 42 %'],
    [{ etape: 'deplacement', pourcentage: 100 }, 'Déplacement du jeu… 100 %'],
    [{ etape: 'deplacement', pourcentage: 250 }, 'Déplacement du jeu… 100 %'],
    [{ etape: 'deplacement', pourcentage: 'beaucoup' }, 'Déplacement du jeu… 0 %'],
    [{ etape: 'telechargement', pourcentage: 42 }, null],
    [{ etape: 'termine', pourcentage: 100 }, null],
    [null, null],
  ];
  for (const [charge, attendu] of cas) assert.equal(texteDuDeplacement(charge), attendu, JSON.stringify(charge));
  assert.equal(
    questionDuDeplacement('C:\\Jeux\\Brisel', 'D:\\Brisel'),
    'Le jeu est installé dans C:\\Jeux\\Brisel. Il peut être déplacé dans D:\\Brisel avec vos fichiers (sauvegardes, réglages, captures), sans rien télécharger. Sinon, il restera où il est et sera téléchargé de nouveau dans le nouveau dossier.',
  );
});

test('un autre dossier, le jeu installé : la boîte propose de le déplacer ; annuler, changer sans déplacer, déplacer', { timeout: 120_000 }, async () => {
  const nouveau = 'D:\\Jeux\\Brisel';
  const cas = [
    { nom: 'annulé', choix: null },
    { nom: 'changer sans déplacer', choix: 'laisser' },
    { nom: 'déplacé', choix: 'deplacer', reponse: { resultat: { dossier: nouveau }, attendre: true } },
    { nom: 'refusé', choix: 'deplacer', reponse: { erreur: 'Le dossier D:\\Jeux\\Brisel n’est pas vide : choisissez un dossier vide, ou qui n’existe pas encore, pour y déplacer le jeu.' } },
  ];
  for (const c of cas) {
    const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ commandes: { deplacer_le_jeu: c.reponse ?? { resultat: null } } }) });
    const { page } = o;
    try {
      await chargee(page);
      await page.fill('#dossier-du-jeu', `  "${nouveau}"  `);
      await page.click('#formulaire-options button[type="submit"]');
      await page.waitForSelector('#voile:not([hidden])');
      const question = await boite(page);
      assert.equal(question.titre, 'Déplacer le jeu ?', c.nom);
      assert.equal(question.texte, questionDuDeplacement(INSTALLATION.dossier, nouveau), c.nom);
      assert.deepEqual(question.boutons, ['Déplacer le jeu', 'Changer sans déplacer', 'Annuler'], c.nom);
      if (c.choix === null) {
        await page.click('#boite-ok');
        await page.waitForFunction(() => document.getElementById('voile').hidden);
        assert.deepEqual(await appelsDe(o, 'enregistrer_reglages'), [], c.nom);
        assert.deepEqual(await appelsDe(o, 'deplacer_le_jeu'), [], c.nom);
        assert.equal((await formulaire(page)).dossier, `  "${nouveau}"  `, 'la saisie reste');
        continue;
      }
      await page.click(`.boite button[data-choix="${c.choix}"]`);
      if (c.choix === 'laisser') {
        await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
        assert.deepEqual((await appelsDe(o, 'enregistrer_reglages')).map((a) => a.args.reglages.dossier_du_jeu), [nouveau], c.nom);
        assert.deepEqual(await appelsDe(o, 'deplacer_le_jeu'), [], c.nom);
        continue;
      }
      // Déplacer : le reste des réglages s'enregistre avec l'ancien dossier, puis le cœur déplace.
      await page.waitForFunction(() => window.__appels__.some((a) => a.nom === 'deplacer_le_jeu'));
      assert.deepEqual((await appelsDe(o, 'enregistrer_reglages')).map((a) => a.args.reglages.dossier_du_jeu), [LUS.dossier_du_jeu], c.nom);
      assert.deepEqual((await appelsDe(o, 'deplacer_le_jeu')).map((a) => a.args), [{ destination: nouveau }], c.nom);
      if (c.reponse.attendre) {
        // Pendant le travail : l'avancée dans la ligne d'installation, les boutons inactifs.
        assert.equal((await formulaire(page)).ligne, 'Déplacement du jeu… 0 %');
        await page.evaluate(() => window.__declencher__('mise-a-jour-progression', { etape: 'deplacement', octets_faits: 40, octets_total: 100, pourcentage: 40, debit_octets_s: null, secondes_restantes: null }));
        assert.equal((await formulaire(page)).ligne, 'Déplacement du jeu… 40 %');
        // Une étape d'une autre course ne change pas la ligne.
        await page.evaluate(() => window.__declencher__('mise-a-jour-progression', { etape: 'telechargement', octets_faits: 1, octets_total: 2, pourcentage: 50 }));
        assert.equal((await formulaire(page)).ligne, 'Déplacement du jeu… 40 %');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('desinstaller').disabled, document.querySelector('#formulaire-options button[type="submit"]').disabled]), [true, true]);
        // Le cœur a changé le réglage : la relecture le montre.
        await page.evaluate((d) => {
          const c = window.__config_pont__.commandes;
          c.lire_reglages = { resultat: { ...c.lire_reglages.resultat, dossier_du_jeu: d } };
          c.etat_de_l_installation = { resultat: { ...c.etat_de_l_installation.resultat, dossier: d } };
          window.__repondre__('deplacer_le_jeu');
        }, nouveau);
        await page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Jeu déplacé');
        assert.equal((await boite(page)).texte, `Le jeu est désormais dans ${nouveau}.`);
        await page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
        const f = await formulaire(page);
        assert.equal(f.dossier, nouveau);
        assert.equal(f.ligne, `Jeu installé : version ${INSTALLATION.version_installee}.`);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('desinstaller').disabled, document.querySelector('#formulaire-options button[type="submit"]').disabled]), [false, false]);
      } else {
        await page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Déplacement impossible');
        assert.equal((await boite(page)).texte, c.reponse.erreur);
        assert.equal((await formulaire(page)).dossier, `  "${nouveau}"  `, 'la saisie reste, pour être corrigée');
        await page.waitForFunction((t) => document.getElementById('etat-installation').textContent === t, `Jeu installé : version ${INSTALLATION.version_installee}.`);
      }
      assert.deepEqual(o.erreurs, [], c.nom);
    } finally {
      await o.fermer();
    }
  }
});

test('pas de déplacement proposé : même dossier, ou rien d’installé dans l’ancien', { timeout: 60_000 }, async () => {
  for (const { nom, saisie, installation } of [
    { nom: 'même dossier', saisie: LUS.dossier_du_jeu, installation: INSTALLATION },
    { nom: 'rien d’installé', saisie: 'D:\\Ailleurs', installation: NON_INSTALLE },
  ]) {
    const o = await navigation.ouvrir({ requete: '?page=options', pont: pontDesOptions({ installation: { resultat: installation } }) });
    try {
      await chargee(o.page);
      await o.page.fill('#dossier-du-jeu', saisie);
      await o.page.click('#formulaire-options button[type="submit"]');
      await o.page.waitForFunction(() => document.getElementById('confirmation-options').textContent === 'Réglages enregistrés.');
      assert.equal(await o.page.evaluate(() => document.getElementById('voile').hidden), true, nom);
      assert.deepEqual((await appelsDe(o, 'enregistrer_reglages')).map((a) => a.args.reglages.dossier_du_jeu), [saisie], nom);
      assert.deepEqual(await appelsDe(o, 'deplacer_le_jeu'), [], nom);
    } finally {
      await o.fermer();
    }
  }
});

test('mode de développement : le jeu déplacé, son avancée, puis le nouveau dossier enregistré', { timeout: 60_000 }, async () => {
  const o = await navigation.ouvrir({ requete: '?page=options&serveurs=hors-ligne&version_installee=0.4.2-1077.gf9f19a053' });
  try {
    await chargee(o.page);
    await o.page.fill('#dossier-du-jeu', 'E:\\Jeux\\Brisel');
    await o.page.click('#formulaire-options button[type="submit"]');
    await o.page.click('.boite button[data-choix="deplacer"]');
    await o.page.waitForFunction(() => /^Déplacement du jeu… [1-9]/.test(document.getElementById('etat-installation').textContent));
    await o.page.waitForFunction(() => document.getElementById('boite-titre').textContent === 'Jeu déplacé');
    assert.equal((await boite(o.page)).texte, 'Le jeu est désormais dans E:\\Jeux\\Brisel.');
    assert.equal((await formulaire(o.page)).dossier, 'E:\\Jeux\\Brisel');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});
