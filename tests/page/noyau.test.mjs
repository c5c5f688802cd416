// Essais de la façade « noyau » : dans le launcher, chaque méthode appelle la
// bonne commande ou opération du pont ; hors du launcher, le mode de
// développement répond selon les paramètres de l'adresse.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium } from './aide.mjs';
import { creerNoyau, MESSAGE_HORS_LAUNCHER, REGLAGES_PAR_DEFAUT, parametresDeDeveloppement } from '../../page/noyau.js';

// Un pont qui note les appels, comme celui de la coquille.
function pontEnregistreur() {
  const appels = [];
  const auditeurs = [];
  return {
    appels,
    auditeurs,
    commande: async (nom, args) => { appels.push(['commande', nom, args]); return `r:${nom}`; },
    shell: async (op, args) => { appels.push(['shell', op, args]); return `r:${op}`; },
    ecouter: (nom, rappel) => { auditeurs.push(nom); return () => {}; },
  };
}

test('dans le launcher, chaque méthode appelle une commande ou opération du pont', async () => {
  const pont = pontEnregistreur();
  const noyau = creerNoyau({ pont });
  const reglages = { ...REGLAGES_PAR_DEFAUT, langue: 'fr' };
  const cas = [
    [() => noyau.reglages(), ['commande', 'lire_reglages', {}]],
    [() => noyau.enregistrer(reglages), ['commande', 'enregistrer_reglages', { reglages }]],
    [() => noyau.lancer(), ['commande', 'lancer_le_jeu', {}]],
    [() => noyau.installe(), ['commande', 'le_jeu_est_installe', {}]],
    [() => noyau.mettreAJour(), ['commande', 'mettre_a_jour_le_jeu', {}]],
    [() => noyau.interrompre(), ['commande', 'interrompre_la_mise_a_jour', {}]],
    [() => noyau.reparer(), ['commande', 'reparer_le_jeu', {}]],
    [() => noyau.installation(), ['commande', 'etat_de_l_installation', {}]],
    [() => noyau.ouvrirLeDossier(), ['commande', 'ouvrir_le_dossier_du_jeu', {}]],
    [() => noyau.desinstaller(true), ['commande', 'desinstaller_le_jeu', { garder_les_fichiers_du_joueur: true }]],
    [() => noyau.desinstaller(false), ['commande', 'desinstaller_le_jeu', { garder_les_fichiers_du_joueur: false }]],
    [() => noyau.deplacer('D:\\Jeux\\Brisel'), ['commande', 'deplacer_le_jeu', { destination: 'D:\\Jeux\\Brisel' }]],
    [() => noyau.verifierLaMiseAJour(), ['commande', 'verifier_la_mise_a_jour', {}]],
    [() => noyau.launcherEnMiseAJour(), ['commande', 'launcher_en_mise_a_jour', {}]],
    [() => noyau.etat('https://brisel.fr/etat.json'), ['commande', 'etat_des_serveurs', { url: 'https://brisel.fr/etat.json' }]],
    [() => noyau.actualites('https://brisel.fr/a.json'), ['commande', 'actualites_distantes', { url: 'https://brisel.fr/a.json' }]],
    [() => noyau.ouvrir(' https://brisel.fr '), ['shell', 'ouvrir_adresse', { adresse: 'https://brisel.fr' }]],
    [() => noyau.version(), ['shell', 'version', {}]],
    [() => noyau.commandeCompte('etat_des_comptes'), ['commande', 'etat_des_comptes', {}]],
    [() => noyau.fenetre.minimiser(), ['shell', 'minimiser', {}]],
    [() => noyau.fenetre.basculerAgrandissement(), ['shell', 'basculer_agrandissement', {}]],
    [() => noyau.fenetre.fermer(), ['shell', 'fermer', {}]],
    [() => noyau.fenetre.commencerDeplacement(), ['shell', 'commencer_deplacement', {}]],
    [() => noyau.fenetre.estAgrandie(), ['shell', 'est_agrandie', {}]],
    [() => noyau.fenetre.choisirDossier('Où installer le jeu ?'), ['shell', 'choisir_dossier', { titre: 'Où installer le jeu ?' }]],
    [() => noyau.fenetre.choisirDossier('Où installer le jeu ?', '/jeux/Brisel'), ['shell', 'choisir_dossier', { titre: 'Où installer le jeu ?', dossier: '/jeux/Brisel' }]],
  ];
  for (const [appel, attendu] of cas) {
    pont.appels.length = 0;
    const resultat = await appel();
    assert.deepEqual(pont.appels, [attendu], attendu[1]);
    assert.equal(resultat, `r:${attendu[1]}`, 'la réponse du pont est rendue telle quelle');
  }
  assert.equal(noyau.dansLeLauncher, true);
  // Une adresse vide n'ouvre rien.
  pont.appels.length = 0;
  for (const vide of ['', '   ', null, undefined]) assert.equal(await noyau.ouvrir(vide), null);
  assert.deepEqual(pont.appels, []);
  // Le redimensionnement passe par l'écoute du pont.
  noyau.fenetre.surRedimensionnement(() => {});
  noyau.ecouter('mise-a-jour-progression', () => {});
  assert.deepEqual(pont.auditeurs, ['fenetre-redimensionnee', 'mise-a-jour-progression']);
});

test('dans le launcher, un rejet du pont est transmis tel quel', async () => {
  const erreur = { code: 'identifiants_incorrects', champ: 'mot_de_passe', message: 'Non.' };
  const noyau = creerNoyau({
    pont: {
      commande: async (nom) => { throw nom === 'lancer_le_jeu' ? 'JEU_ABSENT' : erreur; },
      shell: async () => { throw 'opération refusée'; },
      ecouter: () => () => {},
    },
  });
  await assert.rejects(noyau.lancer(), (e) => e === 'JEU_ABSENT');
  await assert.rejects(noyau.commandeCompte('connecter_par_mot_de_passe', {}), (e) => e === erreur);
  await assert.rejects(noyau.version(), (e) => e === 'opération refusée');
});

// Stockage en mémoire, à la manière de localStorage.
function stockageMemoire(initial = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), m };
}

const dev = (requete, options = {}) =>
  creerNoyau({ pont: null, adresse: `http://127.0.0.1/index.html${requete}`, stockage: stockageMemoire(), rythme: 0, ...options });

test('mode de développement : paramètres de l’adresse', () => {
  const cas = [
    ['', { enLigne: true, message: null, versionServeur: '0.4.2-1077.gf9f19a053', versionInstallee: '', maj: 'reussie', demoComptes: false }],
    ['?serveurs=hors-ligne&message=%20Maintenance%20', { enLigne: false, message: 'Maintenance' }],
    ['?serveurs=en-ligne&version_serveur=', { enLigne: true, versionServeur: null }],
    ['?version_installee=0.4.1-0.g87e7968ca&maj=echec', { versionInstallee: '0.4.1-0.g87e7968ca', maj: 'echec' }],
    ['?maj=injoignable&demo=comptes', { maj: 'injoignable', demoComptes: true }],
    ['?maj=nimporte&demo=autre', { maj: 'reussie', demoComptes: false }],
    ['', { lancement: 'jeu-absent', versionDuLauncher: null }],
    ['?lancement=reussi&launcher=%200.2.3%20', { lancement: 'reussi', versionDuLauncher: '0.2.3' }],
    ['?lancement=non-connecte&launcher=', { lancement: 'non-connecte', versionDuLauncher: null }],
    ['?lancement=refuse', { lancement: 'refuse' }],
    ['?lancement=partout', { lancement: 'jeu-absent' }],
  ];
  for (const [requete, attendu] of cas) {
    const lu = parametresDeDeveloppement(new URLSearchParams(requete));
    for (const [cle, valeur] of Object.entries(attendu)) assert.deepEqual(lu[cle], valeur, `${requete} : ${cle}`);
  }
});

test('mode de développement : état des serveurs, installation, lancement, actualités', async () => {
  const horsLigne = dev('?serveurs=hors-ligne&message=Maintenance&version_serveur=0.5.0-1.gabc');
  assert.equal(horsLigne.dansLeLauncher, false);
  assert.deepEqual(await horsLigne.etat('x'), {
    en_ligne: false, joueurs: null, version: '1.8.2', message: 'Maintenance', version_du_jeu: '0.5.0-1.gabc',
  });
  assert.equal((await dev('').etat('x')).en_ligne, true);

  const installe = dev('?version_installee=0.4.1-0.g87e7968ca');
  assert.equal(await installe.installe(), true);
  const etat = await installe.installation();
  assert.equal(etat.installe, true);
  assert.equal(etat.version_installee, '0.4.1-0.g87e7968ca');
  assert.equal((await installe.verifierLaMiseAJour()).disponible, true);

  const absent = dev('');
  assert.equal(await absent.installe(), false);
  assert.equal((await absent.installation()).version_installee, null);
  await assert.rejects(absent.lancer(), (e) => e === 'JEU_ABSENT');
  await assert.rejects(absent.actualites('https://brisel.fr/actualites.json'), (e) => typeof e === 'string');
  await assert.rejects(dev('?maj=injoignable').verifierLaMiseAJour(), (e) => e === 'MANIFESTE_INJOIGNABLE');
  assert.equal(await absent.version(), '0.2.0');
  assert.equal(await absent.launcherEnMiseAJour(), null);

  // Le lancement réglé par l'adresse ; sans jeu installé, il manque toujours.
  const V = '?version_installee=0.4.2-1077.gf9f19a053';
  assert.equal(await dev(`${V}&lancement=reussi`).lancer(), null);
  await assert.rejects(dev('?lancement=reussi').lancer(), (e) => e === 'JEU_ABSENT');
  await assert.rejects(dev(V).lancer(), (e) => e === 'JEU_ABSENT');
  await assert.rejects(dev(`${V}&lancement=non-connecte`).lancer(), (e) => e === 'NON_CONNECTE');
  await assert.rejects(dev(`${V}&lancement=refuse`).lancer(), (e) => typeof e === 'string' && e.startsWith("le jeu n'a pas pu être lancé : "));
  const launcher = await dev('?launcher=0.2.3').launcherEnMiseAJour();
  assert.equal(launcher.version, '0.2.3');
  assert.equal(typeof launcher.notes, 'string');
});

test('mode de développement : mise à jour simulée, avec progression', { timeout: 20_000 }, async () => {
  const noyau = dev('?version_installee=0.4.1-0.g87e7968ca&version_serveur=0.4.2-1077.gf9f19a053');
  const etapes = [];
  noyau.ecouter('mise-a-jour-progression', (p) => etapes.push(p.etape));
  const rapport = await noyau.mettreAJour();
  assert.equal(rapport.version, '0.4.2-1077.gf9f19a053');
  assert.equal(rapport.mise_a_jour_faite, true);
  assert.ok(rapport.nouveautes.length > 0);
  assert.deepEqual([...new Set(etapes)], ['verification', 'telechargement', 'installation', 'termine']);
  assert.equal((await noyau.installation()).version_installee, '0.4.2-1077.gf9f19a053');
  assert.equal((await noyau.verifierLaMiseAJour()).disponible, false);
  // Déjà à jour : rien n'est fait.
  assert.equal((await noyau.mettreAJour()).mise_a_jour_faite, false);

  // Manifeste injoignable : l'échec vient avant tout événement, comme dans le cœur.
  const injoignable = dev('?maj=injoignable');
  const evenements = [];
  injoignable.ecouter('mise-a-jour-progression', (p) => evenements.push(p));
  await assert.rejects(injoignable.mettreAJour(), (e) => e === 'MANIFESTE_INJOIGNABLE');
  assert.deepEqual(evenements, []);
  const echec = dev('?maj=echec');
  await assert.rejects(echec.mettreAJour(), (e) => typeof e === 'string' && e.startsWith('téléchargement de '));
  assert.equal(await echec.installe(), false, 'un échec laisse le jeu tel quel');
});

test('mode de développement : la pause arrête la course, la suivante reprend où elle était', { timeout: 20_000 }, async () => {
  const noyau = dev('?version_installee=0.4.1-0.g87e7968ca&version_serveur=0.4.2-1077.gf9f19a053');
  // Sans course, la pause ne fait rien et ne retient rien.
  assert.equal(await noyau.interrompre(), null);
  const pourcentages = [];
  noyau.ecouter('mise-a-jour-progression', (p) => {
    if (p.etape === 'telechargement') pourcentages.push(p.pourcentage);
    if (p.pourcentage === 30) noyau.interrompre();
  });
  await assert.rejects(noyau.mettreAJour(), (e) => e === 'MISE_A_JOUR_INTERROMPUE');
  assert.equal(pourcentages.at(-1), 30);
  assert.equal((await noyau.installation()).version_installee, '0.4.1-0.g87e7968ca', 'rien de posé');
  pourcentages.length = 0;
  const rapport = await noyau.mettreAJour();
  assert.equal(rapport.mise_a_jour_faite, true);
  assert.equal(pourcentages[0], 35, 'reprise après le dernier pas fait');
});

test('mode de développement : vérifier et réparer, comme le cœur', { timeout: 20_000 }, async () => {
  const V = '?version_installee=0.4.2-1077.gf9f19a053';
  const abime = dev(`${V}&fichiers=abimes`);
  const etapes = [];
  abime.ecouter('mise-a-jour-progression', (p) => etapes.push(p.etape));
  const repare = await abime.reparer();
  assert.equal(repare.fichiers_repares, 3);
  assert.ok(repare.octets_telecharges > 0);
  assert.deepEqual([...new Set(etapes)], ['verification', 'telechargement', 'installation', 'termine']);
  assert.deepEqual(await abime.reparer(), { version: '0.4.2-1077.gf9f19a053', fichiers_repares: 0, octets_telecharges: 0 });
  await assert.rejects(dev('').reparer(), (e) => typeof e === 'string' && e.startsWith("Aucun jeu n'est installé dans "));
  await assert.rejects(dev(`${V}&maj=injoignable`).reparer(), (e) => e === 'MANIFESTE_INJOIGNABLE');
  // Une seule course à la fois, avec la mise à jour.
  const occupe = dev(`${V}&version_serveur=0.5.0-1.gabc`);
  const maj = occupe.mettreAJour();
  await assert.rejects(occupe.reparer(), (e) => e === 'Une mise à jour est déjà en cours.');
  await maj;
});

test('mode de développement : ouvrir le dossier et désinstaller, comme le cœur', { timeout: 20_000 }, async () => {
  const V = '?version_installee=0.4.2-1077.gf9f19a053';
  assert.equal(await dev(V).ouvrirLeDossier(), null);
  await assert.rejects(dev('').ouvrirLeDossier(), (e) => typeof e === 'string' && e.startsWith('Le dossier du jeu '));

  for (const [garder, gardes] of [[true, 3], [false, 0]]) {
    const noyau = dev(V);
    const resultat = await noyau.desinstaller(garder);
    assert.equal(resultat.fichiers_gardes.length, gardes, String(garder));
    assert.ok(resultat.fichiers_gardes.every((f) => typeof f === 'string'));
    assert.equal(await noyau.installe(), false);
    assert.equal((await noyau.installation()).installe, false);
    await assert.rejects(noyau.desinstaller(garder), (e) => typeof e === 'string' && e.startsWith("Aucun jeu n'est installé dans "));
  }
  // Une seule course à la fois, avec la mise à jour.
  const occupe = dev(`${V}&version_serveur=0.5.0-1.gabc`);
  const maj = occupe.mettreAJour();
  await assert.rejects(occupe.desinstaller(true), (e) => e === 'Une mise à jour est déjà en cours.');
  await maj;
  assert.equal(await occupe.installe(), true);
});

test('mode de développement : réglages dans le stockage local, valeurs par défaut', async () => {
  const stockage = stockageMemoire();
  const noyau = dev('', { stockage });
  assert.deepEqual(await noyau.reglages(), {
    version_des_reglages: 1,
    dossier_du_jeu: '',
    langue: 'fr',
    url_etat_des_serveurs: 'https://brisel.fr/etat.json',
    url_des_actualites: 'https://brisel.fr/actualites.json',
    sons_actifs: true,
    volume_des_sons: 60,
    debit_max_ko_s: 0,
  });
  await noyau.enregistrer({ ...(await noyau.reglages()), volume_des_sons: 35 });
  assert.equal(JSON.parse(stockage.m.get('reglages')).volume_des_sons, 35);
  assert.equal((await noyau.reglages()).volume_des_sons, 35);
  // Un contenu illisible donne les valeurs par défaut.
  stockage.setItem('reglages', '{pas du json');
  assert.equal((await noyau.reglages()).volume_des_sons, 60);
});

test('mode de développement : liens dans un onglet, adresses web seulement', async () => {
  const ouverts = [];
  const noyau = dev('', { ouvrirOnglet: (a) => ouverts.push(a) });
  for (const a of [' https://brisel.fr ', 'http://exemple.fr', '', 'javascript:alert(1)', 'file:///etc/passwd']) {
    assert.equal(await noyau.ouvrir(a), null);
  }
  assert.deepEqual(ouverts, ['https://brisel.fr', 'http://exemple.fr']);
  // Les boutons de fenêtre ne font rien.
  assert.equal(await noyau.fenetre.minimiser(), null);
  assert.equal(await noyau.fenetre.estAgrandie(), false);
});

test('mode de développement : comptes déconnectés, ou simulés avec demo=comptes', { timeout: 20_000 }, async () => {
  const sans = dev('');
  assert.deepEqual(await sans.commandeCompte('etat_des_comptes'), { connecte: false, compte: null, discord_disponible: false, session_passagere: false });
  for (const nom of ['connecter_par_mot_de_passe', 'inscrire', 'connecter_par_discord']) {
    await assert.rejects(sans.commandeCompte(nom, {}), (e) => {
      assert.deepEqual(e, { code: 'interne', champ: null, message: MESSAGE_HORS_LAUNCHER });
      return true;
    });
  }
  const demo = dev('?demo=comptes');
  await assert.rejects(demo.commandeCompte('connecter_par_mot_de_passe', { identifiant: 'aubin', mot_de_passe: 'faux' }),
    (e) => e.code === 'identifiants_incorrects' && e.champ === 'mot_de_passe');
  const compte = await demo.commandeCompte('connecter_par_mot_de_passe', { identifiant: ' Aubin ', mot_de_passe: 'brisel-demo-2024' });
  assert.deepEqual(compte, { pseudo: 'aubin', avatar: null, discord_lie: false });
  assert.equal((await demo.commandeCompte('etat_des_comptes')).connecte, true);
  assert.deepEqual(await demo.commandeCompte('deconnecter'), { ok: true });
  assert.equal((await demo.commandeCompte('etat_des_comptes')).connecte, false);
});

// ------------------------------------------------------------------ Chromium

const navigation = preparerChromium();

const modulesCharges = (page) =>
  page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));

test('la page ne charge le module de démonstration qu’avec ?demo=comptes', { timeout: 30_000 }, async () => {
  const sans = await navigation.ouvrir();
  try {
    assert.ok((await modulesCharges(sans.page)).includes('/comptes.js'));
    await sans.page.evaluate(async () => {
      const { creerNoyau } = await import('/noyau.js');
      await creerNoyau().commandeCompte('etat_des_comptes');
    });
    assert.ok(!(await modulesCharges(sans.page)).includes('/comptes_demo.js'));
  } finally {
    await sans.fermer();
  }
  const avec = await navigation.ouvrir({ requete: '?demo=comptes' });
  try {
    const etat = await avec.page.evaluate(async () => {
      const { creerNoyau } = await import('/noyau.js');
      return creerNoyau().commandeCompte('etat_des_comptes');
    });
    assert.equal(etat.connecte, false);
    assert.ok((await modulesCharges(avec.page)).includes('/comptes_demo.js'));
    assert.deepEqual(avec.erreurs, []);
    assert.deepEqual(await avec.violations(), []);
  } finally {
    await avec.fermer();
  }
});

test('dans le launcher, la mise en route lit version et réglages par le pont, sans rien du mode de développement', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({ requete: '?demo=comptes&serveurs=hors-ligne', pont: {} });
  try {
    const noms = (await o.appels()).map((a) => `${a.type}:${a.nom}`);
    for (const attendu of ['shell:est_agrandie', 'shell:version', 'commande:lire_reglages', 'commande:actualites_distantes']) {
      assert.ok(noms.includes(attendu), `${attendu} dans ${noms}`);
    }
    // L'ordre de la mise en route : la version, puis les réglages, puis les actualités.
    assert.ok(noms.indexOf('shell:version') < noms.indexOf('commande:lire_reglages'));
    assert.ok(noms.indexOf('commande:lire_reglages') < noms.indexOf('commande:actualites_distantes'));
    assert.ok(!(await modulesCharges(o.page)).includes('/comptes_demo.js'));
    const etat = await o.page.evaluate(async () => {
      const { creerNoyau } = await import('/noyau.js');
      return creerNoyau().commandeCompte('etat_des_comptes').catch((e) => `rejet : ${e}`);
    });
    assert.equal(etat, 'rejet : opération refusée : etat_des_comptes', 'la commande part au pont, pas à la démonstration');
  } finally {
    await o.fermer();
  }
});
