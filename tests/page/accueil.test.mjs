// Essais de l'accueil : lecture et comparaison des versions, verdict de la garde sur une table
// de situations (dans Node et dans Chromium), textes de progression, de pied et de bandeau ;
// puis, dans Chromium avec le faux pont et une horloge simulée : un seul cycle d'état à la
// fois et 30 s entre la fin d'un cycle et le suivant, une disponibilité demandée une fois
// par situation bloquée, la séquence de Jouer (progression, nouveautés, lancement et ses
// refus), le bouton de la garde, la pause et sa reprise, le bandeau du launcher, et le clavier.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium } from './aide.mjs';
import {
  lireVersion,
  comparerVersions,
  gardeJouer,
  texteDeProgression,
  notesDuLauncher,
  piedDesServeurs,
  formaterOctets,
  formaterDebit,
  formaterDuree,
  texteAvantLaMiseAJour,
  texteDuTelechargement,
  creerCadence,
  INCOMPARABLE,
} from '../../page/accueil.js';

const navigation = preparerChromium();

const V_SERVEUR = '0.4.2-1077.gf9f19a053';
const V_ANCIENNE = '0.4.1-0.g87e7968ca';
const EN_LIGNE = { en_ligne: true, joueurs: 37, version: '1.8.2', message: null, version_du_jeu: V_SERVEUR };
const HORS_LIGNE = { en_ligne: false, joueurs: null, version: null, message: null, version_du_jeu: null };
const DOSSIERS = { dossier: 'C:\\Jeux\\Brisel', dossier_par_defaut: 'C:\\Users\\Joueur\\AppData\\Local\\Brisel\\Jeu' };
const INSTALLE = { ...DOSSIERS, version_installee: V_SERVEUR, installe: true };
const NON_INSTALLE = { ...DOSSIERS, version_installee: null, installe: false };
const RAPPORT_RIEN = { version: V_SERVEUR, mise_a_jour_faite: false, nouveautes: [] };
const NOUVEAUTES = ['Sièges : engins et échelles.', '<b>Routes</b> courbes.'];
const RAPPORT_FAIT = { version: V_SERVEUR, mise_a_jour_faite: true, nouveautes: NOUVEAUTES };

// Le message du cœur pour un exécutable qui n'a plus son empreinte (src/jeu/lancement.hpp).
const MESSAGE_JEU_MODIFIE =
  'le jeu installé a été modifié depuis son installation : réparez-le par «\u00a0Vérifier les fichiers\u00a0» dans les options';
const TEXTE_HORS_LIGNE = 'Serveur hors ligne. Réessayez dans quelques minutes.';
const INDISPONIBLE = ["Le jeu n'est pas encore disponible", 'Le serveur de mise à jour ne répond pas. Réessayez dans quelques instants.'];

// ---------------------------------------------------------------- Sans navigateur

test('lireVersion : quatre nombres et une empreinte, lecture souple du début du texte', () => {
  const cas = [
    ['0.4.2-1077.gf9f19a053', [0, 4, 2, 1077], 'f9f19a053'],
    ['v1.2.3', [1, 2, 3, 0], ''],
    ['V1.2.3-7', [1, 2, 3, 7], ''],
    ['1.2.3.4', [1, 2, 3, 0], '4'],
    ['1.2.3-9-gABCDEF', [1, 2, 3, 9], 'abcdef'],
    ['1.2.3gdead et la suite', [1, 2, 3, 0], 'dead'],
    ['10.20.30-40.g0 (bêta)', [10, 20, 30, 40], '0'],
    ['99999999999999999999.0.0', [99999999999999999999n, 0, 0, 0], ''],
    ['1.2', null],
    ['', null],
    [' 1.2.3', null],
    ['version 1.2.3', null],
    [null, null],
    [42, null],
  ];
  for (const [texte, nombres, empreinte] of cas) {
    const lu = lireVersion(texte);
    if (nombres === null) {
      assert.equal(lu, null, JSON.stringify(texte));
      continue;
    }
    assert.deepEqual(lu, { nombres: nombres.map((n) => BigInt(n)), empreinte }, texte);
  }
});

test('comparerVersions : plus ancienne, la même, plus récente, ou incomparable', () => {
  const cas = [
    [V_ANCIENNE, V_SERVEUR, -1],
    [V_SERVEUR, '0.4.1-900.gaaaa', 1],
    [V_SERVEUR, '0.4.2-1077', 0],
    ['0.4.2-1077', V_SERVEUR, 0],
    [V_SERVEUR, '0.4.2-1077.GF9F19A053', 0],
    ['0.4.2-1077.gabc', '0.4.2-1077.gdef', INCOMPARABLE],
    ['0.4.2-1076.gfff', '0.4.2-1077.gaaa', -1],
    ['1.10.0', '1.9.9', 1],
    ['2.0.0', '10.0.0', -1],
    ['99999999999999999999.0.0', '99999999999999999998.0.0', 1],
    ['v1.2.3', '1.2.3-0', 0],
    ['dev', 'dev', 0],
    ['dev', V_SERVEUR, INCOMPARABLE],
    [V_SERVEUR, 'inconnue', INCOMPARABLE],
  ];
  for (const [a, b, attendu] of cas) assert.equal(comparerVersions(a, b), attendu, `${a} / ${b}`);
});

// Les situations de la garde, en données pures pour les rejouer aussi dans Chromium.
const SITUATIONS = [
  ['aucun état lu', { dernierEtat: null, etatInstallation: INSTALLE, majDisponible: true },
    { permis: false, raison: 'attente', texte: 'Vérification du serveur…', bouton: null, enAvant: false }],
  ['hors ligne, jeu absent : installer reste possible', { dernierEtat: HORS_LIGNE, etatInstallation: NON_INSTALLE, majDisponible: null },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: 'installer', enAvant: false }],
  ['hors ligne, installé, mise à jour disponible', { dernierEtat: HORS_LIGNE, etatInstallation: INSTALLE, majDisponible: true },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: 'mettre-a-jour', enAvant: false }],
  ['hors ligne, installé, à jour', { dernierEtat: HORS_LIGNE, etatInstallation: INSTALLE, majDisponible: false },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: null, enAvant: false }],
  ['hors ligne, installé, disponibilité inconnue', { dernierEtat: HORS_LIGNE, etatInstallation: INSTALLE, majDisponible: null },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: null, enAvant: false }],
  ['hors ligne avec un message des opérateurs', { dernierEtat: { ...HORS_LIGNE, message: '  Maintenance jusqu’à 18 h.  ', joueurs: 12 }, etatInstallation: INSTALLE, majDisponible: false },
    { permis: false, raison: 'hors-ligne', texte: 'Maintenance jusqu’à 18 h.', bouton: null, enAvant: false }],
  ['hors ligne, message blanc', { dernierEtat: { ...HORS_LIGNE, message: ' \n ' }, etatInstallation: INSTALLE, majDisponible: false },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: null, enAvant: false }],
  ['état vide : hors ligne', { dernierEtat: {}, etatInstallation: INSTALLE, majDisponible: false },
    { permis: false, raison: 'hors-ligne', texte: TEXTE_HORS_LIGNE, bouton: null, enAvant: false }],
  ['version installée plus ancienne', { dernierEtat: EN_LIGNE, etatInstallation: { ...INSTALLE, version_installee: V_ANCIENNE }, majDisponible: null },
    { permis: false, raison: 'mise-a-jour', texte: 'Mise à jour requise', bouton: 'mettre-a-jour', enAvant: true }],
  ['version installée plus récente', { dernierEtat: { ...EN_LIGNE, version_du_jeu: '0.4.1-900.gaaaa' }, etatInstallation: INSTALLE, majDisponible: null },
    { permis: false, raison: 'serveur-ancien', texte: 'Le serveur va être mis à jour, patientez.', bouton: null, enAvant: false }],
  ['mêmes nombres, une empreinte absente', { dernierEtat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1077' }, etatInstallation: INSTALLE, majDisponible: null },
    { permis: true }],
  ['mêmes textes, blancs autour', { dernierEtat: { ...EN_LIGNE, version_du_jeu: ` ${V_SERVEUR} ` }, etatInstallation: INSTALLE, majDisponible: true },
    { permis: true }],
  ['incomparable, pas de mise à jour : le serveur est en retard', { dernierEtat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1077.gdef' }, etatInstallation: { ...INSTALLE, version_installee: '0.4.2-1077.gabc' }, majDisponible: false },
    { permis: false, raison: 'serveur-ancien', texte: 'Le serveur va être mis à jour, patientez.', bouton: null, enAvant: false }],
  ['incomparable, mise à jour disponible', { dernierEtat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1077.gdef' }, etatInstallation: { ...INSTALLE, version_installee: '0.4.2-1077.gabc' }, majDisponible: true },
    { permis: false, raison: 'mise-a-jour', texte: 'Mise à jour requise', bouton: 'mettre-a-jour', enAvant: true }],
  ['incomparable, disponibilité inconnue', { dernierEtat: { ...EN_LIGNE, version_du_jeu: 'nocturne' }, etatInstallation: INSTALLE, majDisponible: null },
    { permis: false, raison: 'mise-a-jour', texte: 'Mise à jour requise', bouton: 'mettre-a-jour', enAvant: true }],
  ['en ligne, jeu absent : Jouer installera', { dernierEtat: EN_LIGNE, etatInstallation: NON_INSTALLE, majDisponible: null },
    { permis: true }],
  ['en ligne, exécutable disparu mais version connue', { dernierEtat: EN_LIGNE, etatInstallation: { ...INSTALLE, version_installee: V_ANCIENNE, installe: false }, majDisponible: null },
    { permis: true }],
  ['en ligne, version du serveur inconnue', { dernierEtat: { ...EN_LIGNE, version_du_jeu: null }, etatInstallation: { ...INSTALLE, version_installee: V_ANCIENNE }, majDisponible: true },
    { permis: true }],
  ['en ligne, version du serveur blanche', { dernierEtat: { ...EN_LIGNE, version_du_jeu: '   ' }, etatInstallation: { ...INSTALLE, version_installee: V_ANCIENNE }, majDisponible: true },
    { permis: true }],
  ['en ligne, version installée inconnue', { dernierEtat: EN_LIGNE, etatInstallation: { ...INSTALLE, version_installee: null }, majDisponible: true },
    { permis: true }],
];

const PERMIS = { permis: true, raison: null, texte: '', bouton: null, enAvant: false };

test('gardeJouer : une table des situations', () => {
  for (const [nom, etat, attendu] of SITUATIONS) {
    assert.deepEqual(gardeJouer(etat), attendu.permis ? PERMIS : attendu, nom);
  }
});

test('textes : progression, pied de page, notes du launcher', () => {
  const progressions = [
    [{ etape: 'telechargement', pourcentage: 45 }, 'Mise à jour… 45 %'],
    [{ etape: 'telechargement', pourcentage: 99.7 }, 'Mise à jour… 99 %'],
    [{ etape: 'installation', pourcentage: 140 }, 'Mise à jour… 100 %'],
    [{ etape: 'telechargement', pourcentage: -3 }, 'Mise à jour… 0 %'],
    [{ etape: 'installation' }, 'Mise à jour… 0 %'],
    [{ etape: 'telechargement', pourcentage: '50' }, 'Mise à jour… 0 %'],
    [{ etape: 'telechargement', pourcentage: Number.NaN }, 'Mise à jour… 0 %'],
    [{ etape: 'verification', pourcentage: 100 }, null],
    [{ etape: 'termine', pourcentage: 100 }, null],
    [{ pourcentage: 10 }, null],
    [null, null],
    ['telechargement', null],
  ];
  for (const [charge, attendu] of progressions) assert.equal(texteDeProgression(charge), attendu, JSON.stringify(charge));

  const pieds = [
    [null, { etat: 'inconnu', texte: 'Serveurs…', infobulle: '' }],
    [EN_LIGNE, { etat: 'en-ligne', texte: 'Serveurs en ligne', infobulle: '37 joueurs en ligne · serveur 1.8.2' }],
    [{ ...EN_LIGNE, joueurs: 1, version: null }, { etat: 'en-ligne', texte: 'Serveurs en ligne', infobulle: '1 joueur en ligne' }],
    [{ ...EN_LIGNE, joueurs: 0, version: '  ' }, { etat: 'en-ligne', texte: 'Serveurs en ligne', infobulle: '0 joueur en ligne' }],
    [{ ...EN_LIGNE, joueurs: 2, message: ' Fête au château ce soir. ' }, { etat: 'en-ligne', texte: 'Serveurs en ligne', infobulle: 'Fête au château ce soir.\n2 joueurs en ligne · serveur 1.8.2' }],
    [{ ...EN_LIGNE, joueurs: null }, { etat: 'en-ligne', texte: 'Serveurs en ligne', infobulle: '' }],
    [{ ...HORS_LIGNE, joueurs: 12, version: '1.8.2' }, { etat: 'hors-ligne', texte: 'Serveurs hors ligne', infobulle: '' }],
    [{ ...HORS_LIGNE, message: 'Maintenance' }, { etat: 'hors-ligne', texte: 'Serveurs hors ligne', infobulle: 'Maintenance' }],
  ];
  for (const [etat, attendu] of pieds) assert.deepEqual(piedDesServeurs(etat), attendu, JSON.stringify(etat));

  // Trois lignes à puce, une vide, trois simples : cinq notes, la dernière simple tombe.
  const notes = '- Reprise des téléchargements\r\n\n  * Volume retenu\n•\tSons plus doux\nUn\nDeux\nTrois';
  assert.deepEqual(notesDuLauncher(notes), ['Reprise des téléchargements', 'Volume retenu', 'Sons plus doux', 'Un', 'Deux']);
  assert.deepEqual(notesDuLauncher(null), []);
  assert.deepEqual(notesDuLauncher(undefined), []);
  assert.deepEqual(notesDuLauncher(' - \n\n'), []);
});

// Les tailles, débits et durées en unités françaises : la table sert aussi dans Chromium.
const TAILLES = [
  [0, '0 octet'],
  [1, '1 octet'],
  [2, '2 octets'],
  [999, '999 octets'],
  [1000, '1,0 ko'],
  [1500, '1,5 ko'],
  [850_000, '850 ko'],
  [999_949, '1,0 Mo'],
  [99_940_000, '99,9 Mo'],
  [99_950_000, '100 Mo'],
  [312_000_000, '312 Mo'],
  [999_600_000, '1,0 Go'],
  [1_200_000_000, '1,2 Go'],
  [3_449_999_999, '3,4 Go'],
  [3_450_000_000, '3,5 Go'],
  [100_000_000_000, '100 Go'],
  [1_234_000_000_000, '1234 Go'],
  [-1, ''],
  [null, ''],
  ['12', ''],
  [Number.NaN, ''],
];
const DUREES = [
  [0, '0 s restante'],
  [1, '1 s restante'],
  [47, '47 s restantes'],
  [90, '90 s restantes'],
  [91, '2 min restantes'],
  [5400, '90 min restantes'],
  [5401, '1 h 31 min restantes'],
  [7200, '2 h restantes'],
  [7260, '2 h 01 min restantes'],
  [null, ''],
  [-5, ''],
];

test('tailles, débit et temps restant : unités décimales, une virgule, minutes passé 90 s', () => {
  for (const [octets, attendu] of TAILLES) assert.equal(formaterOctets(octets), attendu, String(octets));
  for (const [secondes, attendu] of DUREES) assert.equal(formaterDuree(secondes), attendu, String(secondes));
  assert.equal(formaterDebit(18_400_000), '18,4 Mo/s');
  assert.equal(formaterDebit(null), '');

  const avant = [
    [{ octets_a_telecharger: 1_200_000_000, octets_necessaires_sur_le_disque: 3_400_000_000, octets_libres_sur_le_disque: 50e9 },
      { texte: '1,2 Go à télécharger · 3,4 Go sur le disque', manque: false, alerte: '' }],
    [{ octets_a_telecharger: 1_200_000_000, octets_necessaires_sur_le_disque: 3_400_000_000, octets_libres_sur_le_disque: 2_100_000_000 },
      { texte: '1,2 Go à télécharger · 3,4 Go sur le disque', manque: true, alerte: 'Place insuffisante sur le disque : libérez 1,3 Go.' }],
    // La place libre inconnue ne fait rien craindre ; l'ancien cœur sans les clés : la taille seule.
    [{ octets_a_telecharger: 312_000_000, octets_necessaires_sur_le_disque: 312_000_000, octets_libres_sur_le_disque: null },
      { texte: '312 Mo à télécharger · 312 Mo sur le disque', manque: false, alerte: '' }],
    [{ octets_a_telecharger: 12 }, { texte: '12 octets à télécharger', manque: false, alerte: '' }],
    // Des blocs de la version installée peuvent servir : la taille n'est qu'un plafond.
    [{ octets_a_telecharger: 1_200_000_000, telechargement_au_plus: true },
      { texte: 'au plus 1,2 Go à télécharger', manque: false, alerte: '' }],
    [{ octets_a_telecharger: 12, telechargement_au_plus: false }, { texte: '12 octets à télécharger', manque: false, alerte: '' }],
    [{ disponible: true }, null],
    [null, null],
  ];
  for (const [verification, attendu] of avant) assert.deepEqual(texteAvantLaMiseAJour(verification), attendu, JSON.stringify(verification));

  const pendant = [
    [{ etape: 'telechargement', octets_faits: 312e6, octets_total: 1.2e9, pourcentage: 26, debit_octets_s: 18_400_000, secondes_restantes: 47 },
      '312 Mo sur 1,2 Go · 18,4 Mo/s · 47 s restantes'],
    [{ etape: 'telechargement', octets_faits: 0, octets_total: 1.2e9, pourcentage: 0, debit_octets_s: null, secondes_restantes: null },
      '0 octet sur 1,2 Go'],
    [{ etape: 'telechargement', octets_faits: 600e6, octets_total: 1.2e9, debit_octets_s: 2_000_000, secondes_restantes: 300 },
      '600 Mo sur 1,2 Go · 2,0 Mo/s · 5 min restantes'],
    [{ etape: 'telechargement', octets_faits: 2e9, octets_total: 1.2e9, debit_octets_s: 0, secondes_restantes: null },
      '1,2 Go sur 1,2 Go · 0 octet/s'],
    [{ etape: 'telechargement', octets_faits: 0, octets_total: 0 }, null],
    [{ etape: 'installation', octets_faits: 1, octets_total: 1 }, null],
    [{ etape: 'telechargement', pourcentage: 30 }, null],
  ];
  for (const [charge, attendu] of pendant) assert.equal(texteDuTelechargement(charge), attendu, JSON.stringify(charge));
});

test('cadence : au plus une mise à jour par intervalle, une horloge qui recule repart', () => {
  let t = 1000;
  const cadence = creerCadence(250, () => t);
  assert.equal(cadence.attente(), 0);
  cadence.affiche();
  t += 100;
  assert.equal(cadence.attente(), 150);
  t += 150;
  assert.equal(cadence.attente(), 0);
  cadence.affiche();
  t -= 10;
  assert.equal(cadence.attente(), 0);
  cadence.affiche();
  cadence.oublier();
  assert.equal(cadence.attente(), 0);
});

// ---------------------------------------------------------------- Dans Chromium

function pontAccueil(commandes = {}) {
  return {
    commandes: {
      etat_des_serveurs: { resultat: EN_LIGNE },
      etat_de_l_installation: { resultat: INSTALLE },
      le_jeu_est_installe: { resultat: true },
      verifier_la_mise_a_jour: { resultat: { disponible: false, version_installee: V_SERVEUR, version_disponible: V_SERVEUR, octets_a_telecharger: 0 } },
      mettre_a_jour_le_jeu: { resultat: RAPPORT_RIEN },
      lancer_le_jeu: { resultat: null },
      launcher_en_mise_a_jour: { resultat: null },
      actualites_distantes: { erreur: 'hors ligne' },
      ...commandes,
    },
  };
}

const DEBUT = new Date('2026-03-01T10:00:00Z');

// Ouvre la page avec le faux pont ; avec `horloge`, les minuteries de la page sont simulées
// et arrêtées une fois la page prête.
async function ouvrirAccueil(commandes, { horloge = false, requete = '' } = {}) {
  const o = await navigation.ouvrir({
    requete,
    pont: pontAccueil(commandes),
    // L'horloge simulée est arrêtée dès avant le chargement : seul l'essai la fait avancer.
    preparer: horloge
      ? async (page) => {
        await page.clock.install({ time: DEBUT });
        // Une minute plus loin : rien ne tourne encore sur la page vide, et l'heure réelle
        // qui a passé depuis l'installation ne peut pas la dépasser.
        await page.clock.pauseAt(new Date(DEBUT.getTime() + 60_000));
      }
      : null,
  });
  return o;
}

const lireAccueil = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    // Le texte de la bulle, title tant que les infobulles ne l'ont pas pris, data-infobulle après.
    const infobulle = (e) => e.getAttribute('title') ?? e.dataset.infobulle ?? '';
    const jouer = $('jouer');
    const bouton = $('garde-jouer-maj');
    return {
      jouerInactif: jouer.disabled,
      jouerTitre: infobulle(jouer),
      libelle: $('jouer__texte').textContent,
      jouerMaj: jouer.classList.contains('jouer--maj'),
      occupe: jouer.classList.contains('occupe'),
      gardeCachee: $('garde-jouer').hidden,
      raison: $('garde-jouer').dataset.raison,
      texte: $('garde-jouer-texte').textContent,
      titreGarde: infobulle($('garde-jouer')),
      boutonCache: bouton.hidden,
      boutonLibelle: bouton.textContent.trim(),
      boutonOr: bouton.classList.contains('bouton-cadre--or'),
      boutonCharge: bouton.classList.contains('chargement'),
      boutonInactif: bouton.disabled || bouton.getAttribute('aria-disabled') === 'true',
      pied: { etat: $('etat-serveurs').dataset.etat, texte: $('etat-serveurs__texte').textContent, titre: infobulle($('etat-serveurs')) },
    };
  });

const lireBoite = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      ouverte: !$('voile').hidden,
      titre: $('boite-titre').textContent,
      texte: $('boite-texte').hidden ? null : $('boite-texte').textContent,
      options: !$('boite-options').hidden,
      connexion: !$('boite-connexion').hidden,
      liste: $('boite-liste').hidden ? null : [...$('boite-liste').children].map((li) => li.textContent),
    };
  });

const nombreDAppels = async (o, nom) => (await o.appels()).filter((a) => a.nom === nom).length;
const attendreAppels = (page, nom, n) =>
  page.waitForFunction(([nom, n]) => window.__appels__.filter((a) => a.nom === nom).length >= n, [nom, n]);
const regler = (page, nom, reponse) =>
  page.evaluate(([nom, reponse]) => { window.__config_pont__.commandes[nom] = reponse; }, [nom, reponse]);
const repondre = (page, nom) => page.evaluate((nom) => window.__repondre__(nom), nom);
const declencher = (page, nom, charge) => page.evaluate(([nom, charge]) => window.__declencher__(nom, charge), [nom, charge]);
const finDeCycle = (page) => page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison !== 'attente' || document.getElementById('garde-jouer').hidden);
const attendreBoite = (page) => page.waitForFunction(() => !document.getElementById('voile').hidden);
const fermerBoite = (page) => page.click('#boite-ok');

test('gardeJouer dans Chromium : la même table, par le module de la page', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil();
  try {
    const verdicts = await o.page.evaluate(async (situations) => {
      const { gardeJouer } = await import('/accueil.js');
      return situations.map(([, etat]) => gardeJouer(etat));
    }, SITUATIONS);
    SITUATIONS.forEach(([nom, , attendu], i) => assert.deepEqual(verdicts[i], attendu.permis ? PERMIS : attendu, nom));
    // La garde de la page lit son propre état, sans argument.
    await finDeCycle(o.page);
    assert.deepEqual(await o.page.evaluate(async () => (await import('/main.js')).gardeJouer()), PERMIS);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('cycle d’état : un seul à la fois, le suivant 30 s après la fin du précédent', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({ etat_des_serveurs: { resultat: EN_LIGNE, attendre: true } }, { horloge: true });
  const { page } = o;
  try {
    // Avant la première réponse : la garde attend, Jouer est inactif, le pied ne sait rien.
    const avant = await lireAccueil(page);
    assert.equal(avant.jouerInactif, true);
    assert.equal(avant.raison, 'attente');
    assert.equal(avant.texte, 'Vérification du serveur…');
    assert.deepEqual(avant.pied, { etat: 'inconnu', texte: 'Serveurs…', titre: '' });

    // Demandé deux fois pendant qu'il tourne : c'est le même cycle qui est rendu.
    const memes = await page.evaluate(async () => {
      const m = await import('/main.js');
      return m.rafraichirEtat() === m.rafraichirEtat();
    });
    assert.equal(memes, true);
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 1);

    // Le cycle reste ouvert longtemps : aucune minuterie ne tourne pendant ce temps.
    await page.clock.runFor(120_000);
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 1);
    await regler(page, 'etat_des_serveurs', { resultat: EN_LIGNE });
    await repondre(page, 'etat_des_serveurs');
    await finDeCycle(page);
    const apres = await lireAccueil(page);
    assert.equal(apres.jouerInactif, false);
    assert.equal(apres.gardeCachee, true);
    assert.equal(apres.jouerTitre, '');
    assert.deepEqual(apres.pied, { etat: 'en-ligne', texte: 'Serveurs en ligne', titre: '37 joueurs en ligne · serveur 1.8.2' });
    // L'adresse vient des réglages.
    assert.deepEqual((await o.appels()).find((a) => a.nom === 'etat_des_serveurs').args, { url: 'https://brisel.fr/etat.json' });

    // 30 s à compter de la fin du cycle, pas de son début.
    await page.clock.runFor(29_900);
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 1);
    await page.clock.runFor(100);
    await attendreAppels(page, 'etat_des_serveurs', 2);

    // Une demande au milieu de l'attente (options enregistrées) part aussitôt et remplace
    // la minuterie : plus rien au bout des 30 s d'origine, le suivant 30 s après elle.
    await page.clock.runFor(10_000);
    await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 3);
    await page.clock.runFor(29_000);
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 3);
    await page.clock.runFor(1_000);
    await attendreAppels(page, 'etat_des_serveurs', 4);
    // Une installation lue à chaque cycle, jamais deux minuteries à la fois.
    assert.equal(await nombreDAppels(o, 'etat_de_l_installation'), 4);
    await page.clock.runFor(30_000);
    await attendreAppels(page, 'etat_des_serveurs', 5);
    assert.equal(await nombreDAppels(o, 'etat_des_serveurs'), 5);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('serveurs hors ligne au milieu d’un cycle : la garde dit pourquoi, puis Jouer revient', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({ etat_de_l_installation: { resultat: NON_INSTALLE } }, { horloge: true });
  const { page } = o;
  try {
    await finDeCycle(page);
    assert.equal((await lireAccueil(page)).jouerInactif, false);

    // Le cycle suivant trouve un pont qui refuse (comme un cœur qui n'a rien pu lire).
    await regler(page, 'etat_des_serveurs', { erreur: 'délai dépassé' });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison === 'hors-ligne' && !document.getElementById('garde-jouer').hidden);
    const hors = await lireAccueil(page);
    assert.equal(hors.jouerInactif, true);
    assert.equal(hors.texte, TEXTE_HORS_LIGNE);
    assert.equal(hors.titreGarde, TEXTE_HORS_LIGNE);
    assert.equal(hors.jouerTitre, TEXTE_HORS_LIGNE);
    assert.deepEqual(hors.pied, { etat: 'hors-ligne', texte: 'Serveurs hors ligne', titre: '' });
    // Le jeu n'est pas installé : l'installation reste offerte, et utilisable.
    assert.equal(hors.boutonCache, false);
    assert.equal(hors.boutonLibelle, 'Installer le jeu');
    assert.equal(hors.boutonOr, false);
    assert.equal(hors.boutonInactif, false);
    // Jeu absent : la disponibilité n'est pas demandée.
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 0);

    // Un état hors ligne avec un message des opérateurs : ce message, sans ses blancs.
    await regler(page, 'etat_des_serveurs', { resultat: { ...HORS_LIGNE, message: '  Maintenance jusqu’à 18 h.  ', joueurs: 4 } });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => document.getElementById('garde-jouer-texte').textContent === 'Maintenance jusqu’à 18 h.');
    assert.equal((await lireAccueil(page)).pied.titre, 'Maintenance jusqu’à 18 h.');

    await regler(page, 'etat_des_serveurs', { resultat: EN_LIGNE });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => !document.getElementById('jouer').disabled);
    const revenu = await lireAccueil(page);
    assert.equal(revenu.gardeCachee, true);
    assert.equal(revenu.pied.etat, 'en-ligne');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('disponibilité : demandée une fois par situation bloquée, et seulement pour un jeu installé', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({
    etat_des_serveurs: { resultat: HORS_LIGNE },
    verifier_la_mise_a_jour: { resultat: { disponible: true, version_installee: V_SERVEUR, version_disponible: '0.4.3-2000.gbbb', octets_a_telecharger: 12 } },
  }, { horloge: true });
  const { page } = o;
  try {
    // Hors ligne, installé : la question est posée, la réponse offre la mise à jour.
    await page.waitForFunction(() => !document.getElementById('garde-jouer-maj').hidden);
    let vu = await lireAccueil(page);
    assert.equal(vu.raison, 'hors-ligne');
    assert.equal(vu.boutonLibelle, 'Mettre à jour');
    assert.equal(vu.boutonOr, false);
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 1);

    // Trois cycles dans la même situation : pas une question de plus.
    for (let i = 0; i < 3; i += 1) await page.clock.runFor(30_000);
    await attendreAppels(page, 'etat_des_serveurs', 4);
    await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 1);

    // Une autre situation : le serveur en ligne sur une version au même numéro, autre commit.
    // La question refusée laisse la disponibilité inconnue : la mise à jour est demandée.
    await regler(page, 'verifier_la_mise_a_jour', { erreur: 'MANIFESTE_INJOIGNABLE' });
    await regler(page, 'etat_des_serveurs', { resultat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1077.gdeadbeef' } });
    await page.clock.runFor(30_000);
    await attendreAppels(page, 'verifier_la_mise_a_jour', 2);
    await page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison === 'mise-a-jour');
    vu = await lireAccueil(page);
    assert.equal(vu.texte, 'Mise à jour requise');
    assert.equal(vu.boutonLibelle, 'Mettre à jour');
    assert.equal(vu.boutonOr, true);
    assert.equal(vu.jouerInactif, true);

    // Le cœur dit maintenant « rien à faire » : la situation n'a pas changé, on ne redemande
    // pas ; elle change avec une autre version du serveur, et la réponse tranche.
    await regler(page, 'verifier_la_mise_a_jour', { resultat: { disponible: false, version_installee: V_SERVEUR, version_disponible: V_SERVEUR, octets_a_telecharger: 0 } });
    await page.clock.runFor(30_000);
    await attendreAppels(page, 'etat_des_serveurs', 7);
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 2);
    await regler(page, 'etat_des_serveurs', { resultat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1077.gcafe' } });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison === 'serveur-ancien');
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 3);
    vu = await lireAccueil(page);
    assert.equal(vu.texte, 'Le serveur va être mis à jour, patientez.');
    assert.equal(vu.boutonCache, true);

    // Jouer bloqué : un appel direct de la séquence ne fait rien.
    await page.evaluate(async () => (await import('/main.js')).sequenceJouer(document.getElementById('jouer')));
    assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 0);

    // Permis : plus aucune question.
    await regler(page, 'etat_des_serveurs', { resultat: EN_LIGNE });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => !document.getElementById('jouer').disabled);
    assert.equal(await nombreDAppels(o, 'verifier_la_mise_a_jour'), 3);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('Jouer au clavier : progression dans le bouton, nouveautés, puis lancement', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({
    etat_de_l_installation: { resultat: NON_INSTALLE },
    mettre_a_jour_le_jeu: { resultat: RAPPORT_FAIT, attendre: true },
  });
  const { page } = o;
  try {
    await finDeCycle(page);
    // Une progression hors de toute mise à jour de la page ne change rien.
    await declencher(page, 'mise-a-jour-progression', { etape: 'telechargement', octets_faits: 1, octets_total: 2, pourcentage: 50 });
    assert.equal((await lireAccueil(page)).libelle, 'Jouer');

    // Jouer se trouve à la tabulation, avec un anneau de focus visible.
    let trouve = false;
    for (let i = 0; i < 40 && !trouve; i += 1) {
      await page.keyboard.press('Tab');
      trouve = await page.evaluate(() => document.activeElement?.id === 'jouer');
    }
    assert.ok(trouve, 'Jouer atteint par la tabulation');
    const anneau = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('jouer'));
      return { visible: document.getElementById('jouer').matches(':focus-visible'), style: s.outlineStyle, largeur: s.outlineWidth };
    });
    assert.deepEqual(anneau, { visible: true, style: 'solid', largeur: '2px' });
    await page.keyboard.press('Enter');
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
    assert.equal((await lireAccueil(page)).occupe, true);

    const etapes = [
      [{ etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 }, 'Jouer'],
      [{ etape: 'telechargement', octets_faits: 10, octets_total: 100, pourcentage: 10 }, 'Mise à jour… 10 %'],
      [{ etape: 'telechargement', pourcentage: 99.7 }, 'Mise à jour… 99 %'],
      [{ etape: 'installation', pourcentage: 140 }, 'Mise à jour… 100 %'],
      [{ etape: 'termine', pourcentage: 100 }, 'Mise à jour… 100 %'],
      [null, 'Mise à jour… 100 %'],
      [{ etape: 'telechargement', pourcentage: -3 }, 'Mise à jour… 0 %'],
    ];
    for (const [charge, libelle] of etapes) {
      await declencher(page, 'mise-a-jour-progression', charge);
      const vu = await lireAccueil(page);
      assert.equal(vu.libelle, libelle, JSON.stringify(charge));
      assert.equal(vu.jouerMaj, libelle !== 'Jouer', JSON.stringify(charge));
    }
    await repondre(page, 'mettre_a_jour_le_jeu');
    await attendreBoite(page);
    // Les nouveautés, en texte brut ; le libellé est rendu à Jouer.
    assert.deepEqual(await lireBoite(page), {
      ouverte: true, titre: `Nouveautés de Brisel ${V_SERVEUR}`, texte: null, options: false, connexion: false, liste: NOUVEAUTES,
    });
    const fin = await lireAccueil(page);
    assert.equal(fin.libelle, 'Jouer');
    assert.equal(fin.jouerMaj, false);
    // L'installation relue après la mise à jour, puis le lancement.
    await attendreAppels(page, 'lancer_le_jeu', 1);
    const noms = (await o.appels()).map((a) => a.nom);
    assert.ok(noms.lastIndexOf('etat_de_l_installation') > noms.indexOf('mettre_a_jour_le_jeu'), noms.join(' '));
    assert.ok(noms.indexOf('lancer_le_jeu') > noms.lastIndexOf('etat_de_l_installation'), noms.join(' '));
    // Un événement après la fin de la mise à jour est ignoré.
    await declencher(page, 'mise-a-jour-progression', { etape: 'telechargement', pourcentage: 30 });
    assert.equal((await lireAccueil(page)).libelle, 'Jouer');
    // Occupé encore 1,2 s après la fin, puis de nouveau utilisable.
    await page.waitForFunction(() => !document.getElementById('jouer').classList.contains('occupe'), null, { timeout: 3000 });
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('Jouer : deux appuis rapprochés ne font qu’une séquence ; occupé 1,2 s après la fin', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({ mettre_a_jour_le_jeu: { resultat: RAPPORT_RIEN, attendre: true } }, { horloge: true });
  const { page } = o;
  try {
    await finDeCycle(page);
    await page.click('#jouer');
    await page.keyboard.press('Enter');
    await page.evaluate(() => document.getElementById('jouer').click());
    assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 1);
    await repondre(page, 'mettre_a_jour_le_jeu');
    await attendreAppels(page, 'lancer_le_jeu', 1);
    // Rien n'a été fait : pas de nouveautés.
    assert.equal((await lireBoite(page)).ouverte, false);
    await page.evaluate(() => document.getElementById('jouer').click());
    await page.clock.runFor(1_150);
    assert.equal((await lireAccueil(page)).occupe, true);
    await page.evaluate(() => document.getElementById('jouer').click());
    assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 1);
    await page.clock.runFor(100);
    assert.equal((await lireAccueil(page)).occupe, false);
    await page.evaluate(() => document.getElementById('jouer').click());
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 2);
    await repondre(page, 'mettre_a_jour_le_jeu');
    await attendreAppels(page, 'lancer_le_jeu', 2);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('lancement refusé : la boîte dit pourquoi, avec la bonne sortie, et Jouer revient', { timeout: 60_000 }, async () => {
  const cas = [
    ['JEU_ABSENT', {
      titre: "Le jeu n'est pas encore installé",
      texte: "Le launcher ne trouve pas le jeu dans son dossier d'installation. Vérifiez le dossier choisi dans les options, puis cliquez de nouveau sur Jouer : le jeu y sera installé.",
      options: true, connexion: false,
    }],
    ['NON_CONNECTE', {
      titre: 'Connexion requise',
      texte: "Pour entrer dans le monde de Brisel, connectez-vous à votre compte Brisel, ou créez-en un : c'est l'affaire d'une minute.",
      options: false, connexion: true,
    }],
    ['le serveur de jeu est introuvable (brisel.fr) : nom inconnu', {
      titre: 'Lancement impossible', texte: 'le serveur de jeu est introuvable (brisel.fr) : nom inconnu', options: false, connexion: false,
    }],
    // Un jeu modifié se répare depuis les options : la boîte y mène.
    [MESSAGE_JEU_MODIFIE, { titre: 'Lancement impossible', texte: MESSAGE_JEU_MODIFIE, options: true, connexion: false }],
  ];
  const o = await ouvrirAccueil();
  const { page } = o;
  try {
    await finDeCycle(page);
    for (const [i, [refus, attendu]] of cas.entries()) {
      await regler(page, 'lancer_le_jeu', { erreur: refus });
      await page.waitForFunction(() => !document.getElementById('jouer').classList.contains('occupe'), null, { timeout: 3000 });
      await page.click('#jouer');
      await attendreBoite(page);
      assert.deepEqual(await lireBoite(page), { ouverte: true, ...attendu, liste: null }, refus);
      assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), i + 1, refus);
      const vu = await lireAccueil(page);
      assert.equal(vu.libelle, 'Jouer', refus);
      assert.equal(vu.jouerInactif, false, refus);
      await fermerBoite(page);
    }
    // « Se connecter » mène à la page de compte.
    await regler(page, 'lancer_le_jeu', { erreur: 'NON_CONNECTE' });
    await page.waitForFunction(() => !document.getElementById('jouer').classList.contains('occupe'), null, { timeout: 3000 });
    await page.click('#jouer');
    await attendreBoite(page);
    await page.click('#boite-connexion');
    assert.equal(await page.isVisible('#page-compte'), true);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('mise à jour refusée avant le lancement : manifeste injoignable, autre refus', { timeout: 60_000 }, async () => {
  const cas = [
    ['manifeste injoignable, jeu installé : le jeu installé est lancé', 'MANIFESTE_INJOIGNABLE', true, null],
    ['manifeste injoignable, jeu absent', 'MANIFESTE_INJOIGNABLE', false,
      { titre: INDISPONIBLE[0], texte: INDISPONIBLE[1], options: false, connexion: false }],
    ['échec du téléchargement', 'téléchargement de Brisel_Data/a.assets impossible : connexion interrompue', true,
      { titre: 'Mise à jour impossible', texte: 'téléchargement de Brisel_Data/a.assets impossible : connexion interrompue', options: true, connexion: false }],
  ];
  const o = await ouvrirAccueil();
  const { page } = o;
  try {
    await finDeCycle(page);
    for (const [nom, refus, installe, boite] of cas) {
      const lancements = await nombreDAppels(o, 'lancer_le_jeu');
      await regler(page, 'mettre_a_jour_le_jeu', { erreur: refus, attendre: true });
      await regler(page, 'le_jeu_est_installe', { resultat: installe });
      await page.waitForFunction(() => !document.getElementById('jouer').classList.contains('occupe'), null, { timeout: 3000 });
      const avant = await nombreDAppels(o, 'mettre_a_jour_le_jeu');
      await page.click('#jouer');
      await attendreAppels(page, 'mettre_a_jour_le_jeu', avant + 1);
      await declencher(page, 'mise-a-jour-progression', { etape: 'telechargement', pourcentage: 45 });
      assert.equal((await lireAccueil(page)).libelle, 'Mise à jour… 45 %', nom);
      await repondre(page, 'mettre_a_jour_le_jeu');
      if (boite === null) {
        await attendreAppels(page, 'lancer_le_jeu', lancements + 1);
        assert.equal((await lireBoite(page)).ouverte, false, nom);
      } else {
        await attendreBoite(page);
        assert.deepEqual(await lireBoite(page), { ouverte: true, ...boite, liste: null }, nom);
        assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), lancements, nom);
        await fermerBoite(page);
      }
      const vu = await lireAccueil(page);
      assert.equal(vu.libelle, 'Jouer', nom);
      assert.equal(vu.jouerMaj, false, nom);
      assert.equal(vu.jouerInactif, false, nom);
    }
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('bouton de la garde : au clavier, progression dans son libellé, manifeste injoignable en route', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({
    etat_des_serveurs: { resultat: HORS_LIGNE },
    etat_de_l_installation: { resultat: NON_INSTALLE },
    mettre_a_jour_le_jeu: { erreur: 'MANIFESTE_INJOIGNABLE', attendre: true },
  });
  const { page } = o;
  try {
    await page.waitForFunction(() => !document.getElementById('garde-jouer-maj').hidden);
    assert.equal((await lireAccueil(page)).boutonLibelle, 'Installer le jeu');
    // La garde est une région annoncée.
    assert.equal(await page.getAttribute('#garde-jouer', 'aria-live'), 'polite');
    assert.equal(await page.getAttribute('#garde-jouer', 'role'), 'status');

    let trouve = false;
    for (let i = 0; i < 40 && !trouve; i += 1) {
      await page.keyboard.press('Tab');
      trouve = await page.evaluate(() => document.activeElement?.id === 'garde-jouer-maj');
    }
    assert.ok(trouve, 'le bouton de la garde atteint par la tabulation');
    assert.equal(await page.evaluate(() => document.getElementById('garde-jouer-maj').matches(':focus-visible')), true);
    await page.keyboard.press('Space');
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
    let vu = await lireAccueil(page);
    assert.equal(vu.boutonCharge, true);
    assert.equal(vu.boutonInactif, true);

    // La progression va au bouton de la garde, Jouer garde son libellé.
    await declencher(page, 'mise-a-jour-progression', { etape: 'telechargement', pourcentage: 12.5 });
    vu = await lireAccueil(page);
    assert.equal(vu.boutonLibelle, 'Mise à jour… 12 %');
    assert.equal(vu.libelle, 'Jouer');
    // Un cycle pendant ce temps ne touche pas au bouton occupé.
    await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
    assert.equal((await lireAccueil(page)).boutonLibelle, 'Mise à jour… 12 %');
    // Un second appui pendant la mise à jour ne fait rien.
    await page.evaluate(() => document.getElementById('garde-jouer-maj').click());

    // Le jeu a beau être installé, le bouton de la garde ne lance rien : le message toujours.
    await regler(page, 'le_jeu_est_installe', { resultat: true });
    await repondre(page, 'mettre_a_jour_le_jeu');
    await attendreBoite(page);
    assert.deepEqual(await lireBoite(page), { ouverte: true, titre: INDISPONIBLE[0], texte: INDISPONIBLE[1], options: false, connexion: false, liste: null });
    await page.waitForFunction(() => !document.getElementById('garde-jouer-maj').classList.contains('chargement'));
    vu = await lireAccueil(page);
    assert.equal(vu.boutonCharge, false);
    assert.equal(vu.boutonLibelle, 'Installer le jeu');
    assert.equal(vu.texte, TEXTE_HORS_LIGNE);
    assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 1);
    assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), 0);

    // La boîte fermée, le focus revient au bouton, qui repart à la touche Entrée.
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'garde-jouer-maj');
    await regler(page, 'mettre_a_jour_le_jeu', { resultat: RAPPORT_FAIT });
    await regler(page, 'etat_de_l_installation', { resultat: INSTALLE });
    await page.keyboard.press('Enter');
    await attendreBoite(page);
    assert.equal((await lireBoite(page)).titre, `Nouveautés de Brisel ${V_SERVEUR}`);
    // Installé, à jour, serveurs hors ligne : plus de bouton ; jamais de lancement.
    await page.waitForFunction(() => document.getElementById('garde-jouer-maj').hidden);
    assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), 0);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

const lirePause = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('maj-pause');
    const d = document.getElementById('maj-detail');
    return {
      cachee: b.hidden,
      inactive: b.disabled,
      libelle: b.textContent.trim(),
      detail: d.hidden ? null : d.textContent,
      place: d.classList.contains('maj-detail--avec-pause'),
    };
  });

// Lancée par Jouer : le bouton de pause au bout de la ligne pendant la course, un appui qui
// demande la pause au cœur ; sa réponse (le code de la pause) laisse « En pause » sous Jouer et
// « Reprendre » sur Jouer, sans boîte ni lancement, même après un cycle ; Reprendre relance la
// même séquence, qui va cette fois jusqu'au lancement.
test('pause par Jouer : « En pause », « Reprendre », puis la même séquence reprend', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({
    mettre_a_jour_le_jeu: { erreur: 'MISE_A_JOUR_INTERROMPUE', attendre: true },
    interrompre_la_mise_a_jour: { resultat: null },
  });
  const { page } = o;
  try {
    await finDeCycle(page);
    assert.deepEqual(await lirePause(page), { cachee: true, inactive: false, libelle: 'Pause', detail: null, place: false });
    await page.click('#jouer');
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
    assert.equal((await lirePause(page)).cachee, false);
    await declencher(page, 'mise-a-jour-progression', {
      etape: 'telechargement', octets_faits: 400_000_000, octets_total: 1_200_000_000, pourcentage: 33, debit_octets_s: null, secondes_restantes: null,
    });
    assert.deepEqual(await lirePause(page), {
      cachee: false, inactive: false, libelle: 'Pause', detail: '400 Mo sur 1,2 Go', place: true,
    });
    assert.equal((await lireAccueil(page)).libelle, 'Mise à jour… 33 %');

    await page.click('#maj-pause');
    await attendreAppels(page, 'interrompre_la_mise_a_jour', 1);
    assert.equal((await lirePause(page)).inactive, true, 'un seul appui');
    await page.evaluate(() => document.getElementById('maj-pause').click());
    assert.equal(await nombreDAppels(o, 'interrompre_la_mise_a_jour'), 1);

    await repondre(page, 'mettre_a_jour_le_jeu');
    await page.waitForFunction(() => document.getElementById('jouer__texte').textContent === 'Reprendre');
    assert.deepEqual(await lirePause(page), { cachee: true, inactive: true, libelle: 'Pause', detail: 'En pause', place: false });
    let vu = await lireAccueil(page);
    assert.equal(vu.jouerMaj, true);
    assert.equal(vu.jouerInactif, false);
    assert.equal((await lireBoite(page)).ouverte, false);
    assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), 0);
    // Un cycle d'état ne fait pas oublier la pause.
    await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
    assert.equal((await lireAccueil(page)).libelle, 'Reprendre');
    assert.equal((await lirePause(page)).detail, 'En pause');

    // Reprendre : la même séquence, qui reprend, puis lance.
    await regler(page, 'mettre_a_jour_le_jeu', { resultat: RAPPORT_FAIT, attendre: true });
    await page.waitForFunction(() => !document.getElementById('jouer').classList.contains('occupe'), null, { timeout: 3000 });
    await page.click('#jouer');
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 2);
    assert.deepEqual(await lirePause(page), { cachee: false, inactive: false, libelle: 'Pause', detail: null, place: true });
    // L'installation ne s'interrompt plus : le bouton s'en va.
    await declencher(page, 'mise-a-jour-progression', { etape: 'installation', octets_faits: 1, octets_total: 1, pourcentage: 100 });
    assert.equal((await lirePause(page)).cachee, true);
    await repondre(page, 'mettre_a_jour_le_jeu');
    await attendreBoite(page);
    assert.equal((await lireBoite(page)).titre, `Nouveautés de Brisel ${V_SERVEUR}`);
    await attendreAppels(page, 'lancer_le_jeu', 1);
    vu = await lireAccueil(page);
    assert.equal(vu.libelle, 'Jouer');
    assert.equal(vu.jouerMaj, false);
    assert.equal((await lirePause(page)).detail, null);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

// Lancée par le bouton de la garde : « Reprendre » va sur lui, Jouer garde son libellé ; un cycle
// le laisse ; la reprise, réussie, rend le bouton à ce que la garde dit.
test('pause par le bouton de la garde : « Reprendre » sur lui, puis la reprise', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil({
    etat_des_serveurs: { resultat: HORS_LIGNE },
    etat_de_l_installation: { resultat: NON_INSTALLE },
    mettre_a_jour_le_jeu: { erreur: 'MISE_A_JOUR_INTERROMPUE', attendre: true },
    interrompre_la_mise_a_jour: { resultat: null },
  });
  const { page } = o;
  try {
    await page.waitForFunction(() => !document.getElementById('garde-jouer-maj').hidden);
    await page.click('#garde-jouer-maj');
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
    await page.click('#maj-pause');
    await attendreAppels(page, 'interrompre_la_mise_a_jour', 1);
    await repondre(page, 'mettre_a_jour_le_jeu');
    await page.waitForFunction(() => document.getElementById('garde-jouer-maj').textContent.trim() === 'Reprendre');
    let vu = await lireAccueil(page);
    assert.equal(vu.boutonCharge, false);
    assert.equal(vu.boutonCache, false);
    assert.equal(vu.libelle, 'Jouer');
    assert.equal((await lirePause(page)).detail, 'En pause');
    assert.equal((await lireBoite(page)).ouverte, false);
    await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
    assert.equal((await lireAccueil(page)).boutonLibelle, 'Reprendre');

    await regler(page, 'mettre_a_jour_le_jeu', { resultat: RAPPORT_FAIT });
    await regler(page, 'etat_de_l_installation', { resultat: INSTALLE });
    await page.click('#garde-jouer-maj');
    await attendreBoite(page);
    await page.waitForFunction(() => document.getElementById('garde-jouer-maj').hidden);
    vu = await lireAccueil(page);
    assert.notEqual(vu.boutonLibelle, 'Reprendre');
    assert.equal((await lirePause(page)).detail, null);
    assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 2);
    assert.equal(await nombreDAppels(o, 'lancer_le_jeu'), 0);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

// Une course en pause, puis menée au bout ailleurs (la vérification des options, qui finit par
// l'étape "termine") : « En pause » et « Reprendre » s'en vont, sans rien relancer ; ses autres
// étapes ne touchent pas à la pause.
test('pause finie ailleurs : l’étape « termine » d’une autre course efface « En pause »', { timeout: 30_000 }, async () => {
  const cas = [
    { nom: 'par Jouer', reponses: {}, bouton: '#jouer', lireLibelle: (vu) => vu.libelle, libelle: 'Jouer' },
    {
      nom: 'par la garde',
      reponses: { etat_des_serveurs: { resultat: HORS_LIGNE }, etat_de_l_installation: { resultat: NON_INSTALLE } },
      bouton: '#garde-jouer-maj',
      lireLibelle: (vu) => vu.boutonLibelle,
      libelle: 'Installer le jeu',
    },
  ];
  for (const c of cas) {
    const o = await ouvrirAccueil({
      ...c.reponses,
      mettre_a_jour_le_jeu: { erreur: 'MISE_A_JOUR_INTERROMPUE', attendre: true },
      interrompre_la_mise_a_jour: { resultat: null },
    });
    const { page } = o;
    try {
      await page.waitForFunction((b) => { const e = document.querySelector(b); return !e.hidden && !e.disabled; }, c.bouton);
      await page.click(c.bouton);
      await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
      await page.click('#maj-pause');
      await attendreAppels(page, 'interrompre_la_mise_a_jour', 1);
      await repondre(page, 'mettre_a_jour_le_jeu');
      await page.waitForFunction(() => document.getElementById('maj-detail').textContent === 'En pause');
      assert.equal(c.lireLibelle(await lireAccueil(page)), 'Reprendre', c.nom);

      // La vérification des options tourne : ses étapes ne sont pas pour l'accueil.
      for (const etape of ['verification', 'telechargement', 'installation']) {
        await declencher(page, 'mise-a-jour-progression', { etape, octets_faits: 1, octets_total: 2, pourcentage: 50, debit_octets_s: null, secondes_restantes: null });
      }
      assert.equal((await lirePause(page)).detail, 'En pause', c.nom);
      assert.equal(c.lireLibelle(await lireAccueil(page)), 'Reprendre', c.nom);

      await declencher(page, 'mise-a-jour-progression', { etape: 'termine', octets_faits: 2, octets_total: 2, pourcentage: 100, debit_octets_s: null, secondes_restantes: null });
      assert.equal((await lirePause(page)).detail, null, c.nom);
      const vu = await lireAccueil(page);
      assert.equal(c.lireLibelle(vu), c.libelle, c.nom);
      assert.equal(vu.jouerMaj, false, c.nom);
      // Un cycle ne la fait pas revenir, et rien n'a été relancé.
      await page.evaluate(async () => (await import('/main.js')).rafraichirEtat());
      assert.equal(c.lireLibelle(await lireAccueil(page)), c.libelle, c.nom);
      assert.equal(await nombreDAppels(o, 'mettre_a_jour_le_jeu'), 1, c.nom);
      assert.deepEqual(o.erreurs, [], c.nom);
    } finally {
      await o.fermer();
    }
  }
});

test('tailles dans Chromium : la même table, par le module de la page', { timeout: 30_000 }, async () => {
  const o = await ouvrirAccueil();
  try {
    const vu = await o.page.evaluate(async ([tailles, durees]) => {
      const m = await import('/accueil.js');
      return [tailles.map(([n]) => m.formaterOctets(n)), durees.map(([n]) => m.formaterDuree(n))];
    }, [TAILLES, DUREES]);
    assert.deepEqual(vu[0], TAILLES.map(([, t]) => t));
    assert.deepEqual(vu[1], DUREES.map(([, t]) => t));
  } finally {
    await o.fermer();
  }
});

const lireDetail = (page) =>
  page.evaluate(() => {
    const d = document.getElementById('maj-detail');
    const alerte = d.classList.contains('maj-detail--alerte');
    // L'alerte, et elle seule, est annoncée.
    if (d.getAttribute('aria-live') !== (alerte ? 'assertive' : 'off')) throw new Error(`aria-live ${d.getAttribute('aria-live')}`);
    return { cache: d.hidden, texte: d.textContent, alerte, titre: d.getAttribute('title') ?? d.dataset.infobulle ?? '' };
  });

test('avant et pendant : la taille sous Jouer, le disque trop plein, le détail posé quatre fois par seconde', { timeout: 30_000 }, async () => {
  const VERIFICATION = {
    disponible: true, version_installee: V_ANCIENNE, version_disponible: V_SERVEUR,
    octets_a_telecharger: 1_200_000_000, octets_necessaires_sur_le_disque: 3_400_000_000, octets_libres_sur_le_disque: 2_100_000_000,
  };
  const o = await ouvrirAccueil({
    etat_de_l_installation: { resultat: { ...INSTALLE, version_installee: V_ANCIENNE } },
    verifier_la_mise_a_jour: { resultat: VERIFICATION },
    mettre_a_jour_le_jeu: { resultat: RAPPORT_RIEN, attendre: true },
  }, { horloge: true });
  const { page } = o;
  try {
    // Le disque trop petit : dit tout de suite, en alerte ; les tailles restent en infobulle.
    await page.waitForFunction(() => !document.getElementById('maj-detail').hidden);
    let vu = await lireAccueil(page);
    assert.equal(vu.texte, 'Mise à jour requise');
    assert.equal(vu.boutonLibelle, 'Mettre à jour');
    assert.deepEqual(await lireDetail(page), {
      cache: false, texte: 'Place insuffisante sur le disque : libérez 1,3 Go.', alerte: true,
      titre: '1,2 Go à télécharger · 3,4 Go sur le disque',
    });

    // La place suffit : les deux tailles.
    await regler(page, 'verifier_la_mise_a_jour', { resultat: { ...VERIFICATION, octets_libres_sur_le_disque: 80e9 } });
    await regler(page, 'etat_des_serveurs', { resultat: { ...EN_LIGNE, version_du_jeu: '0.4.2-1078.gf9f19a054' } });
    await page.clock.runFor(30_000);
    await attendreAppels(page, 'verifier_la_mise_a_jour', 2);
    await page.waitForFunction(() => !document.getElementById('maj-detail').classList.contains('maj-detail--alerte'));
    assert.deepEqual(await lireDetail(page), {
      cache: false, texte: '1,2 Go à télécharger · 3,4 Go sur le disque', alerte: false,
      titre: '1,2 Go à télécharger · 3,4 Go sur le disque',
    });

    // Pendant : la taille s'efface, le détail suit la progression, le bouton garde son pourcentage.
    await page.evaluate(() => document.getElementById('garde-jouer-maj').click());
    await attendreAppels(page, 'mettre_a_jour_le_jeu', 1);
    assert.equal((await lireDetail(page)).cache, true);
    const charge = (faits, debit, restantes) => ({
      etape: 'telechargement', octets_faits: faits, octets_total: 1_200_000_000,
      pourcentage: Math.floor((faits * 100) / 1_200_000_000), debit_octets_s: debit, secondes_restantes: restantes,
    });
    await declencher(page, 'mise-a-jour-progression', charge(0, null, null));
    assert.equal((await lireDetail(page)).texte, '0 octet sur 1,2 Go');
    // Trois événements dans le même quart de seconde : le premier reste, le dernier suit.
    await declencher(page, 'mise-a-jour-progression', charge(100_000_000, null, null));
    await declencher(page, 'mise-a-jour-progression', charge(200_000_000, 18_000_000, 56));
    await declencher(page, 'mise-a-jour-progression', charge(312_000_000, 18_400_000, 47));
    assert.equal((await lireDetail(page)).texte, '0 octet sur 1,2 Go');
    assert.equal((await lireAccueil(page)).boutonLibelle, 'Mise à jour… 26 %');
    await page.clock.runFor(260);
    assert.deepEqual(await lireDetail(page), { cache: false, texte: '312 Mo sur 1,2 Go · 18,4 Mo/s · 47 s restantes', alerte: false, titre: '' });
    // L'installation efface le détail ; la fin de la course ne remet pas une taille périmée.
    await declencher(page, 'mise-a-jour-progression', { ...charge(1_200_000_000, null, null), etape: 'installation', pourcentage: 100 });
    assert.equal((await lireDetail(page)).cache, true);
    assert.equal((await lireAccueil(page)).boutonLibelle, 'Mise à jour… 100 %');
    await regler(page, 'etat_de_l_installation', { resultat: INSTALLE });
    await repondre(page, 'mettre_a_jour_le_jeu');
    await page.waitForFunction(() => !document.getElementById('garde-jouer-maj').classList.contains('chargement'));
    await page.clock.runFor(500);
    assert.equal((await lireDetail(page)).cache, true);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('bandeau du launcher : par l’événement comme par la réponse tardive', { timeout: 30_000 }, async () => {
  const bandeau = (page) =>
    page.evaluate(() => ({
      cache: document.getElementById('bandeau-launcher').hidden,
      texte: document.getElementById('bandeau-launcher-texte').textContent,
      notes: [...document.getElementById('bandeau-launcher-notes').children].map((li) => li.textContent),
      balises: document.getElementById('bandeau-launcher-notes').querySelectorAll('b').length,
    }));
  const NOTES = '- Reprise des téléchargements\r\n\n* <b>Volume</b> retenu\n• Sons plus doux\nUn\nDeux\nTrois';
  const LUES = ['Reprise des téléchargements', '<b>Volume</b> retenu', 'Sons plus doux', 'Un', 'Deux'];

  // Par la réponse, arrivée après tout le reste.
  const tard = await ouvrirAccueil({ launcher_en_mise_a_jour: { resultat: { version: '0.2.3', notes: NOTES }, attendre: true } });
  try {
    await finDeCycle(tard.page);
    assert.equal((await bandeau(tard.page)).cache, true);
    await repondre(tard.page, 'launcher_en_mise_a_jour');
    await tard.page.waitForFunction(() => !document.getElementById('bandeau-launcher').hidden);
    assert.deepEqual(await bandeau(tard.page), {
      cache: false, texte: 'Mise à jour du launcher 0.2.3… Il redémarrera de lui-même.', notes: LUES, balises: 0,
    });
    // Les écouteurs des deux événements sont posés avant la question.
    const ordre = (await tard.appels()).map((a) => `${a.type}:${a.nom}`);
    const question = ordre.indexOf('commande:launcher_en_mise_a_jour');
    assert.ok(question >= 0);
    for (const e of ['ecouter:mise-a-jour-progression', 'ecouter:launcher-mise-a-jour', 'ecouter:launcher-mise-a-jour-echec']) {
      assert.ok(ordre.includes(e) && ordre.indexOf(e) < question, `${e} avant la question : ${ordre.join(' ')}`);
    }
    assert.deepEqual(tard.erreurs, []);
  } finally {
    await tard.fermer();
  }

  // Par l'événement : les charges sans version texte ne montrent rien, un refus non plus.
  const o = await ouvrirAccueil({ launcher_en_mise_a_jour: { erreur: 'refusé' } });
  const { page } = o;
  try {
    await finDeCycle(page);
    for (const charge of [null, {}, { version: 3, notes: 'x' }, { notes: 'x' }]) {
      await declencher(page, 'launcher-mise-a-jour', charge);
      assert.equal((await bandeau(page)).cache, true, JSON.stringify(charge));
    }
    await declencher(page, 'launcher-mise-a-jour', { version: '0.2.4', notes: null });
    assert.deepEqual(await bandeau(page), {
      cache: false, texte: 'Mise à jour du launcher 0.2.4… Il redémarrera de lui-même.', notes: [], balises: 0,
    });
    // Le bandeau ne prend pas le pointeur : Jouer reste cliquable dessous s'il le faut.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('bandeau-launcher')).pointerEvents), 'none');
    // La mise à jour manquée : le bandeau, qui promettait un redémarrage, est retiré, et une
    // annonce qui arriverait encore ne le remet pas.
    await declencher(page, 'launcher-mise-a-jour-echec', { message: 'la signature ne correspond pas au paquet' });
    assert.deepEqual(await bandeau(page), { cache: true, texte: '', notes: [], balises: 0 });
    await declencher(page, 'launcher-mise-a-jour', { version: '0.2.4', notes: 'x' });
    assert.equal((await bandeau(page)).cache, true);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('mode de développement : la même page, simulée par la façade', { timeout: 30_000 }, async () => {
  const o = await navigation.ouvrir({ requete: `?version_installee=${V_ANCIENNE}&lancement=non-connecte&launcher=0.2.3` });
  const { page } = o;
  try {
    // Serveur plus récent : la mise à jour est requise ; le bandeau vient de la réponse.
    await page.waitForFunction(() => document.getElementById('garde-jouer').dataset.raison === 'mise-a-jour');
    await page.waitForFunction(() => !document.getElementById('bandeau-launcher').hidden);
    await page.click('#garde-jouer-maj');
    await page.waitForFunction(() => /^Mise à jour… \d+ %$/.test(document.getElementById('garde-jouer-maj').textContent.trim()));
    await attendreBoite(page);
    assert.equal((await lireBoite(page)).titre, `Nouveautés de Brisel ${V_SERVEUR}`);
    await fermerBoite(page);
    await page.waitForFunction(() => !document.getElementById('jouer').disabled);
    await page.click('#jouer');
    await attendreBoite(page);
    assert.equal((await lireBoite(page)).titre, 'Connexion requise');
    assert.deepEqual(o.erreurs, []);
    assert.deepEqual(await o.violations(), []);
  } finally {
    await o.fermer();
  }
});
