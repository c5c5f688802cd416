// Essais des écrans de compte. Les règles pures (longueurs en points de code, contrôles,
// erreurs normalisées, jauge, placement des erreurs du service, portrait) sont appelées
// directement ; les écrans sont essayés dans Chromium avec le faux pont (réponses du cœur
// réglées par l'essai, changées en cours de route par window.__config_pont__) et avec la
// façade de développement (?demo=comptes).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium } from './aide.mjs';
import {
  longueur,
  controles,
  confirmation,
  normaliserErreur,
  etatDeLaJauge,
  VERS_LE_CONTRAT,
  avatarPermis,
  initiale,
  MESSAGE_INATTENDU,
} from '../../page/comptes.js';

const EMOJI = '😀'; // hors du plan de base : deux unités UTF-16, un point de code
const AVATAR = 'https://cdn.discordapp.com/avatars/1/abc.png';

// ------------------------------------------------------------------ Règles pures

test('longueur comptée en points de code', () => {
  const cas = [['', 0], ['abc', 3], ['éèê', 3], [EMOJI, 1], [`abc${EMOJI}${EMOJI}`, 5], ['e\u0301', 2]];
  for (const [texte, attendu] of cas) assert.equal(longueur(texte), attendu, JSON.stringify(texte));
});

test('contrôles des champs : vide, trop court, trop long, caractères, adresse', () => {
  const manque = (n) => `10 caractères au moins (il en manque ${n}).`;
  const cas = [
    ['identifiantInscription', '', 'Choisissez un identifiant.'],
    ['identifiantInscription', 'ab', '3 caractères au moins.'],
    ['identifiantInscription', 'Éva', ''],
    ['identifiantInscription', 'éé', '3 caractères au moins.'],
    ['identifiantInscription', '日本語', ''],
    ['identifiantInscription', 'a_b-9', ''],
    ['identifiantInscription', 'é'.repeat(20), ''],
    ['identifiantInscription', 'é'.repeat(21), '20 caractères au plus.'],
    ['identifiantInscription', 'deux mots', 'Lettres, chiffres, _ et - seulement, sans espace.'],
    ['identifiantInscription', `ab${EMOJI}`, 'Lettres, chiffres, _ et - seulement, sans espace.'],
    // Dix emoji font vingt unités UTF-16 mais dix points de code : assez court.
    ['identifiantInscription', EMOJI.repeat(2), '3 caractères au moins.'],
    ['identifiantInscription', '<b>x</b>', 'Lettres, chiffres, _ et - seulement, sans espace.'],
    ['courriel', '', 'Indiquez votre adresse de courriel.'],
    ['courriel', '   ', 'Indiquez votre adresse de courriel.'],
    ['courriel', 'nom@exemple', 'Cette adresse semble incomplète (exemple : nom@exemple.fr).'],
    ['courriel', 'nom exemple@a.fr', 'Cette adresse semble incomplète (exemple : nom@exemple.fr).'],
    ['courriel', 'a@@b.fr', 'Cette adresse semble incomplète (exemple : nom@exemple.fr).'],
    ['courriel', '  éloi@château.fr  ', ''],
    ['courriel', 'a@b.c.d', ''],
    ['nouveauMotDePasse', '', 'Choisissez un mot de passe.'],
    ['nouveauMotDePasse', 'a'.repeat(9), manque(1)],
    ['nouveauMotDePasse', `${'a'.repeat(9)}${EMOJI}`, ''],
    // Cinq emoji font dix unités UTF-16 : une longueur en unités laisserait passer.
    ['nouveauMotDePasse', EMOJI.repeat(5), manque(5)],
    ['nouveauMotDePasse', 'é'.repeat(10), ''],
    ['nouveauMotDePasse', '          ', ''],
    ['nouveauMotDePasse', EMOJI.repeat(128), ''],
    ['nouveauMotDePasse', EMOJI.repeat(129), '128 caractères au plus.'],
    ['nouveauMotDePasse', 'a'.repeat(129), '128 caractères au plus.'],
  ];
  for (const [controle, valeur, attendu] of cas) {
    assert.equal(controles[controle](valeur), attendu, `${controle}(${JSON.stringify(valeur)})`);
  }
  const requis = controles.requis('Saisissez votre mot de passe.');
  assert.equal(requis(''), 'Saisissez votre mot de passe.');
  assert.equal(requis(' '), '', 'un mot de passe n’est jamais rogné');
  const conf = confirmation('mot_de_passe', 'Répétez le mot de passe.');
  const casConf = [
    ['', 'secret-long', 'Répétez le mot de passe.'],
    ['secret-long', 'secret-long', ''],
    ['secret-long ', 'secret-long', 'Les deux mots de passe diffèrent.'],
    ['Secret-long', 'secret-long', 'Les deux mots de passe diffèrent.'],
  ];
  for (const [valeur, motDePasse, attendu] of casConf) {
    assert.equal(conf(valeur, { mot_de_passe: motDePasse }), attendu, JSON.stringify([valeur, motDePasse]));
  }
});

test('tout refus normalisé en { code, champ, message }', () => {
  const cas = [
    [{ code: 'identifiant_pris', champ: 'identifiant', message: 'Déjà pris.' }, { code: 'identifiant_pris', champ: 'identifiant', message: 'Déjà pris.' }],
    [{ message: 'Sans code.' }, { code: 'interne', champ: null, message: 'Sans code.' }],
    [{ code: 42, champ: 7, message: 'Code nombre.' }, { code: '42', champ: null, message: 'Code nombre.' }],
    [{ code: 'x', message: '   ' }, { code: 'x', champ: null, message: MESSAGE_INATTENDU }],
    ['MANIFESTE_INJOIGNABLE', { code: 'MANIFESTE_INJOIGNABLE', champ: null, message: 'MANIFESTE_INJOIGNABLE' }],
    ['', { code: '', champ: null, message: MESSAGE_INATTENDU }],
    ['  ', { code: '  ', champ: null, message: MESSAGE_INATTENDU }],
    [null, { code: 'interne', champ: null, message: MESSAGE_INATTENDU }],
    [undefined, { code: 'interne', champ: null, message: MESSAGE_INATTENDU }],
    [{ code: 'x' }, { code: 'interne', champ: null, message: MESSAGE_INATTENDU }],
    [new Error('boum'), { code: 'interne', champ: null, message: 'boum' }],
    [12, { code: 'interne', champ: null, message: MESSAGE_INATTENDU }],
  ];
  for (const [refus, attendu] of cas) assert.deepEqual(normaliserErreur(refus), attendu, String(refus));
});

test('jauge de longueur : vide, courte, bonne, trop longue', () => {
  const cas = [
    [0, 'vide', 0, "10 caractères au moins. Une phrase facile à retenir fait l'affaire."],
    [1, 'court', 0.1, '1 sur 10 caractères au moins.'],
    [9, 'court', 0.9, '9 sur 10 caractères au moins.'],
    [10, 'bon', 1, '10 caractères : longueur suffisante.'],
    [128, 'bon', 1, '128 caractères : longueur suffisante.'],
    [129, 'trop', 1, "129 caractères : c'est au-delà des 128 permis."],
  ];
  for (const [n, niveau, remplissage, aide] of cas) {
    assert.deepEqual(etatDeLaJauge(n), { niveau, remplissage, aide }, String(n));
  }
});

test('erreur du service : le champ de chaque formulaire, ou son bandeau', () => {
  const e = (code, champ) => ({ code, champ, message: 'm' });
  const cas = [
    ['connexion', e('identifiants_incorrects', 'mot_de_passe'), 'mot_de_passe'],
    ['connexion', e('inconnu', 'identifiant'), 'identifiant'],
    ['connexion', e('inconnu', 'courriel'), 'identifiant'],
    ['connexion', e('trop_de_demandes', null), null],
    ['connexion', e('x', 'confirmation'), null],
    ['inscription', e('identifiant_pris', 'identifiant'), 'identifiant'],
    ['inscription', e('courriel_pris', 'courriel'), 'courriel'],
    ['inscription', e('mot_de_passe_trop_court', 'mot_de_passe'), 'mot_de_passe'],
    ['inscription', e('x', 'confirmation'), 'confirmation'],
    ['inscription', e('interne', null), null],
    ['inscription', e('x', 'ancien'), null],
    ['motDePasse', e('mot_de_passe_trop_court', 'mot_de_passe'), 'nouveau'],
    ['motDePasse', e('mot_de_passe_trop_long', 'mot_de_passe'), 'nouveau'],
    ['motDePasse', e('identifiants_incorrects', 'mot_de_passe'), 'ancien'],
    ['motDePasse', e('x', 'confirmation'), 'confirmation'],
    ['motDePasse', e('x', 'identifiant'), null],
    ['motDePasse', e('x', null), null],
    ['lier', e('x', 'mot_de_passe'), 'mot_de_passe'],
    ['lier', e('mot_de_passe_requis', null), 'mot_de_passe'],
    ['lier', e('identifiants_incorrects', 'courriel'), 'mot_de_passe'],
    ['lier', e('discord_deja_lie', null), null],
  ];
  for (const [forme, erreur, attendu] of cas) {
    assert.equal(VERS_LE_CONTRAT[forme](erreur), attendu, `${forme} ${erreur.code} ${erreur.champ}`);
  }
});

test('portrait : avatar seulement du réseau d’images de Discord, sinon l’initiale', () => {
  const avatars = [
    [AVATAR, true],
    ['https://cdn.discordapp.com/', true],
    ['http://cdn.discordapp.com/avatars/1/a.png', false],
    ['https://cdn.discordapp.com.exemple.fr/a.png', false],
    ['https://brisel.fr/a.png', false],
    ['https://cdn.discordapp.com/a b.png', false],
    ['https://cdn.discordapp.com/a".png', false],
    ['javascript:alert(1)', false],
    [null, false],
    [42, false],
  ];
  for (const [a, attendu] of avatars) assert.equal(avatarPermis(a), attendu, String(a));
  const initiales = [['éloi', 'É'], ['  zoé', 'Z'], ['', '?'], ['   ', '?'], [null, '?'], [`${EMOJI}x`, EMOJI], ['ßa', 'SS'], ['ïle', 'Ï']];
  for (const [pseudo, attendu] of initiales) assert.equal(initiale(pseudo), attendu, String(pseudo));
});

// ------------------------------------------------------------------ Chromium

const navigation = preparerChromium();

const COMPTE = { pseudo: 'aubin', avatar: null, discord_lie: false };

function pontDesComptes({ connecte = false, compte = COMPTE, discord = true, commandes = {} } = {}) {
  return {
    commandes: {
      etat_des_comptes: { resultat: { connecte, compte: connecte ? compte : null, discord_disponible: discord } },
      connecter_par_mot_de_passe: { resultat: COMPTE },
      inscrire: { resultat: COMPTE },
      changer_le_mot_de_passe: { resultat: null },
      deconnecter: { resultat: null },
      annuler_la_connexion: { resultat: null },
      etat_des_serveurs: { erreur: 'hors ligne' },
      actualites_distantes: { erreur: 'hors ligne' },
      ...commandes,
    },
  };
}

// Ouvre la page de compte, l'état du compte lu.
async function ouvrirCompte(options) {
  const o = await navigation.ouvrir({ requete: '?page=compte', ...options });
  // La machine d'essai est partagée : les clics attendent plus longtemps que par défaut.
  o.page.setDefaultTimeout(15_000);
  await o.page.waitForFunction(() => document.getElementById('compte').dataset.etat !== 'inconnu');
  return o;
}

// Change la réponse d'une commande du faux pont.
const repondre = (page, nom, reponse) =>
  page.evaluate(([nom, reponse]) => {
    window.__config_pont__.commandes[nom] = reponse;
  }, [nom, reponse]);

const appelsDe = async (o, nom) => (await o.appels()).filter((a) => a.nom === nom);

const vueVisible = (page) =>
  page.evaluate(() => ['connexion', 'inscription', 'compte'].filter((v) => !document.getElementById(`vue-${v}`).hidden));

// Ce que montre un champ : valeur, ligne d'erreur, marques d'accessibilité.
const champ = (page, id) =>
  page.evaluate((id) => {
    const e = document.getElementById(id);
    return {
      valeur: e.value,
      erreur: document.getElementById(`${id}-erreur`).textContent,
      invalide: e.getAttribute('aria-invalid'),
      enErreur: e.closest('.champ').classList.contains('en-erreur'),
      type: e.type,
    };
  }, id);

const bandeau = (page, form) =>
  page.evaluate((form) => {
    const b = document.querySelector(`#${form} .bandeau-erreur`);
    const action = b.querySelector('.bandeau-erreur__action');
    return { visible: !b.hidden, texte: b.querySelector('.bandeau-erreur__texte').textContent, action: action.hidden ? null : action.textContent };
  }, form);

const focus = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');

test('chaque champ a son libellé, ses descriptions, son autocomplete ; la ligne d’accueil suit l’état', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes() });
  try {
    const champs = await o.page.evaluate(() =>
      [...document.querySelectorAll('#page-compte input')].map((i) => ({
        id: i.id,
        libelle: document.querySelector(`label[for="${i.id}"]`)?.textContent ?? null,
        decrit: (i.getAttribute('aria-describedby') ?? '').split(' ').includes(`${i.id}-erreur`),
        // Chaque description nommée existe, dans le bloc du champ.
        descriptions: (i.getAttribute('aria-describedby') ?? '').split(' ')
          .every((id) => document.getElementById(id)?.closest('.champ') === i.closest('.champ')),
        ligne: document.getElementById(`${i.id}-erreur`)?.tagName ?? null,
        jauge: document.querySelector(`.jauge[data-champ="${i.id}"]`)?.closest('.champ') === i.closest('.champ'),
        autocomplete: i.getAttribute('autocomplete'),
        secret: i.hasAttribute('data-secret'),
        oeil: document.querySelector(`.oeil[aria-controls="${i.id}"]`) !== null,
      })),
    );
    // Libellé, autocomplete, secret, jauge de longueur.
    const attendus = {
      'connexion-identifiant': ['Identifiant ou courriel', 'username', false, false],
      'connexion-mot-de-passe': ['Mot de passe', 'current-password', true, false],
      'inscription-identifiant': ['Identifiant', 'username', false, false],
      'inscription-courriel': ['Courriel', 'email', false, false],
      'inscription-mot-de-passe': ['Mot de passe', 'new-password', true, true],
      'inscription-confirmation': ['Confirmation du mot de passe', 'new-password', true, false],
      'lier-mot-de-passe': ['Mot de passe du compte', 'current-password', true, false],
      'changer-ancien': ['Mot de passe actuel', 'current-password', true, false],
      'changer-nouveau': ['Nouveau mot de passe', 'new-password', true, true],
      'changer-confirmation': ['Confirmation du nouveau mot de passe', 'new-password', true, false],
    };
    assert.deepEqual(champs.map((c) => c.id).sort(), Object.keys(attendus).sort());
    for (const c of champs) {
      const [libelle, autocomplete, secret, jauge] = attendus[c.id];
      assert.deepEqual(
        c,
        { id: c.id, libelle, decrit: true, descriptions: true, ligne: 'P', jauge, autocomplete, secret, oeil: secret },
        c.id,
      );
    }
    assert.deepEqual(await o.page.evaluate(() => ({
      etat: document.getElementById('compte').dataset.etat,
      connexion: !document.getElementById('compte-connexion').hidden,
      connecte: !document.getElementById('compte-connecte').hidden,
    })), { etat: 'deconnecte', connexion: true, connecte: false });
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('contrôles dans le formulaire : rien n’est reproché en traversant, tout à l’envoi, et rien ne part', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes() });
  const { page } = o;
  try {
    await page.click('#formulaire-connexion [data-vers="inscription"]');
    await page.waitForFunction(() => document.activeElement.id === 'inscription-identifiant');
    // Traverser les champs vides ne montre aucune erreur.
    for (let i = 0; i < 4; ++i) await page.keyboard.press('Tab');
    assert.equal((await champ(page, 'inscription-identifiant')).erreur, '');
    assert.equal((await champ(page, 'inscription-courriel')).erreur, '');
    await page.click('#formulaire-inscription [type="submit"]');
    const attendus = {
      'inscription-identifiant': 'Choisissez un identifiant.',
      'inscription-courriel': 'Indiquez votre adresse de courriel.',
      'inscription-mot-de-passe': 'Choisissez un mot de passe.',
      'inscription-confirmation': 'Répétez le mot de passe.',
    };
    for (const [id, message] of Object.entries(attendus)) {
      assert.deepEqual(await champ(page, id), { valeur: '', erreur: message, invalide: 'true', enErreur: true, type: id.includes('identifiant') || id.includes('courriel') ? 'text' : 'password' }, id);
    }
    assert.equal(await focus(page), 'inscription-identifiant', 'le premier champ en faute prend le focus');

    // Neuf caractères : refusés, il en manque un, la jauge montre 9 sur 10.
    await page.fill('#inscription-identifiant', 'Éva');
    await page.fill('#inscription-courriel', 'eva@exemple.fr');
    await page.fill('#inscription-mot-de-passe', 'a'.repeat(9));
    await page.fill('#inscription-confirmation', 'a'.repeat(9));
    await page.click('#formulaire-inscription [type="submit"]');
    assert.equal((await champ(page, 'inscription-mot-de-passe')).erreur, '10 caractères au moins (il en manque 1).');
    assert.equal(await focus(page), 'inscription-mot-de-passe');
    const jauge = () => page.evaluate(() => {
      const j = document.querySelector('.jauge[data-champ="inscription-mot-de-passe"]');
      return [j.dataset.niveau, getComputedStyle(j).getPropertyValue('--remplissage').trim(), document.getElementById('inscription-mot-de-passe-aide').textContent];
    });
    assert.deepEqual(await jauge(), ['court', '0.9', '9 sur 10 caractères au moins.']);
    // Un emoji de plus fait dix points de code : accepté, et la confirmation, déjà vérifiée,
    // est revérifiée à la frappe du mot de passe.
    await page.type('#inscription-mot-de-passe', EMOJI);
    assert.deepEqual(await jauge(), ['bon', '1', '10 caractères : longueur suffisante.']);
    assert.equal((await champ(page, 'inscription-mot-de-passe')).erreur, '');
    assert.equal((await champ(page, 'inscription-confirmation')).erreur, 'Les deux mots de passe diffèrent.');
    await page.fill('#inscription-confirmation', `${'a'.repeat(9)}${EMOJI}`);
    assert.equal((await champ(page, 'inscription-confirmation')).erreur, '');
    assert.equal((await champ(page, 'inscription-confirmation')).invalide, null);
    assert.deepEqual(await appelsDe(o, 'inscrire'), [], 'aucun envoi tant qu’un champ est en faute');
    await page.fill('#inscription-mot-de-passe', 'b'.repeat(130));
    assert.deepEqual(await jauge(), ['trop', '1', "130 caractères : c'est au-delà des 128 permis."]);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

// Pour chaque formulaire : le refus du service, et où il doit se voir.
const CAS_D_ERREURS = [
  ['connexion', 'connecter_par_mot_de_passe', { code: 'inconnu', champ: 'courriel', message: 'Adresse <b>inconnue</b>.' }, 'connexion-identifiant'],
  ['connexion', 'connecter_par_mot_de_passe', { code: 'identifiants_incorrects', champ: 'mot_de_passe', message: 'Identifiant ou mot de passe incorrect.' }, 'connexion-mot-de-passe'],
  ['connexion', 'connecter_par_mot_de_passe', { code: 'trop_de_demandes', champ: null, message: 'Trop de tentatives.' }, 'bandeau'],
  ['connexion', 'connecter_par_mot_de_passe', '', 'bandeau', MESSAGE_INATTENDU],
  ['inscription', 'inscrire', { code: 'identifiant_pris', champ: 'identifiant', message: 'Cet identifiant est déjà pris.' }, 'inscription-identifiant'],
  ['inscription', 'inscrire', { code: 'courriel_pris', champ: 'courriel', message: 'Adresse déjà prise.' }, 'inscription-courriel'],
  ['inscription', 'inscrire', { code: 'mot_de_passe_trop_court', champ: 'mot_de_passe', message: 'Trop court.' }, 'inscription-mot-de-passe'],
  ['inscription', 'inscrire', 'service injoignable', 'bandeau'],
  ['motDePasse', 'changer_le_mot_de_passe', { code: 'mot_de_passe_trop_court', champ: 'mot_de_passe', message: 'Trop court.' }, 'changer-nouveau'],
  ['motDePasse', 'changer_le_mot_de_passe', { code: 'identifiants_incorrects', champ: 'mot_de_passe', message: 'Mot de passe actuel incorrect.' }, 'changer-ancien'],
  ['motDePasse', 'changer_le_mot_de_passe', { code: 'x', champ: 'confirmation', message: 'Confirmation refusée.' }, 'changer-confirmation'],
  ['motDePasse', 'changer_le_mot_de_passe', { code: 'interne', champ: null, message: 'Erreur du service.' }, 'bandeau'],
  ['lier', 'lier_discord', { code: 'identifiants_incorrects', champ: null, message: 'Mot de passe incorrect.' }, 'lier-mot-de-passe'],
  ['lier', 'lier_discord', { code: 'discord_deja_lie', champ: null, message: 'Ce Discord est déjà lié.' }, 'bandeau'],
];

const FORMES = {
  connexion: { form: 'formulaire-connexion', remplir: { 'connexion-identifiant': ' aubin ', 'connexion-mot-de-passe': ' mot de passe ' } },
  inscription: { form: 'formulaire-inscription', remplir: { 'inscription-identifiant': 'aubin', 'inscription-courriel': 'a@b.fr', 'inscription-mot-de-passe': 'long-secret-1', 'inscription-confirmation': 'long-secret-1' } },
  motDePasse: { form: 'formulaire-mot-de-passe', remplir: { 'changer-ancien': 'ancien-secret', 'changer-nouveau': 'nouveau-secret', 'changer-confirmation': 'nouveau-secret' } },
  lier: { form: 'formulaire-lier', remplir: { 'lier-mot-de-passe': 'ancien-secret' } },
};

test('chaque erreur du service se voit sous son champ ou dans le bandeau, en texte', { timeout: 120_000 }, async () => {
  const horsLigne = await ouvrirCompte({ pont: pontDesComptes() });
  const enLigne = await ouvrirCompte({ pont: pontDesComptes({ connecte: true }) });
  try {
    for (const [forme, commande, refus, ou, messageAttendu] of CAS_D_ERREURS) {
      const o = forme === 'connexion' || forme === 'inscription' ? horsLigne : enLigne;
      const { page } = o;
      const { form, remplir } = FORMES[forme];
      const cas = `${forme} ${JSON.stringify(refus)}`;
      await repondre(page, commande, { erreur: refus });
      if (forme === 'inscription' || forme === 'connexion') {
        const autre = forme === 'inscription' ? 'connexion' : 'inscription';
        if (await page.isVisible(`#vue-${autre}`)) await page.click(`#vue-${autre} [data-vers="${forme}"]`);
      }
      if (forme === 'motDePasse' && !(await page.isVisible('#formulaire-mot-de-passe'))) await page.click('#ouvrir-mot-de-passe');
      if (forme === 'lier' && !(await page.isVisible('#formulaire-lier'))) await page.click('#lier-discord');
      for (const [id, valeur] of Object.entries(remplir)) await page.fill(`#${id}`, valeur);
      const avant = (await appelsDe(o, commande)).length;
      await page.click(`#${form} [type="submit"]`);
      await page.waitForFunction((form) => !document.getElementById(form).hasAttribute('aria-busy'), form);
      const appels = await appelsDe(o, commande);
      assert.equal(appels.length, avant + 1, cas);
      const message = messageAttendu ?? (typeof refus === 'string' ? refus : refus.message);
      if (ou === 'bandeau') {
        assert.deepEqual(await bandeau(page, form), { visible: true, texte: message, action: null }, cas);
        assert.equal(await page.evaluate((form) => document.activeElement === document.querySelector(`#${form} [type="submit"]`), form), true, `${cas} : focus sur l’envoi`);
      } else {
        const c = await champ(page, ou);
        assert.equal(c.erreur, message, cas);
        assert.equal(c.invalide, 'true', cas);
        assert.equal(await focus(page), ou, `${cas} : focus sur le champ`);
        assert.equal((await bandeau(page, form)).visible, false, cas);
      }
      // Le message du service est du texte, jamais du balisage.
      assert.equal(await page.evaluate(() => document.querySelectorAll('#page-compte b').length), 0, cas);
    }
    // Ce qui est parti : identifiant rogné, mots de passe tels quels, jamais la confirmation.
    const [connexion] = await appelsDe(horsLigne, 'connecter_par_mot_de_passe');
    assert.deepEqual(connexion.args, { identifiant: 'aubin', mot_de_passe: ' mot de passe ' });
    const [inscription] = await appelsDe(horsLigne, 'inscrire');
    assert.deepEqual(inscription.args, { identifiant: 'aubin', courriel: 'a@b.fr', mot_de_passe: 'long-secret-1' });
    const [changement] = await appelsDe(enLigne, 'changer_le_mot_de_passe');
    assert.deepEqual(changement.args, { ancien: 'ancien-secret', nouveau: 'nouveau-secret' });
    // Lier : le champ se vide après chaque essai, réussi ou non.
    assert.equal((await champ(enLigne.page, 'lier-mot-de-passe')).valeur, '');
    assert.deepEqual(horsLigne.erreurs, []);
    assert.deepEqual(enLigne.erreurs, []);
  } finally {
    await horsLigne.fermer();
    await enLigne.fermer();
  }
});

test('un double clic sur l’envoi ne fait partir qu’une demande ; le formulaire reste bloqué pendant', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes({ commandes: { connecter_par_mot_de_passe: { resultat: COMPTE, attendre: true } } }) });
  const { page } = o;
  try {
    await page.fill('#connexion-identifiant', 'aubin');
    await page.fill('#connexion-mot-de-passe', 'un-secret-long');
    await page.dblclick('#formulaire-connexion [type="submit"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => {
      const f = document.getElementById('formulaire-connexion');
      return [f.querySelector('fieldset').disabled, f.getAttribute('aria-busy'), f.querySelector('[type="submit"]').classList.contains('chargement')];
    }), [true, 'true', true]);
    assert.equal((await appelsDe(o, 'connecter_par_mot_de_passe')).length, 1);
    await page.evaluate(() => window.__repondre__('connecter_par_mot_de_passe'));
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'connecte');
    assert.equal((await appelsDe(o, 'connecter_par_mot_de_passe')).length, 1);
    assert.deepEqual(await vueVisible(page), ['compte']);
    // Connecté : les champs de connexion sont vidés, le focus sur « Changer le mot de passe ».
    assert.equal((await champ(page, 'connexion-mot-de-passe')).valeur, '');
    assert.equal((await champ(page, 'connexion-identifiant')).valeur, '');
    await page.waitForFunction(() => document.activeElement.id === 'ouvrir-mot-de-passe');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('boutons œil : montrer, masquer, et tout remasqué en quittant la vue', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes() });
  const { page } = o;
  try {
    const oeil = (id) => page.evaluate((id) => {
      const b = document.querySelector(`.oeil[aria-controls="${id}"]`);
      // La bulle : title tant que les infobulles ne l'ont pas pris, data-infobulle après.
      return [document.getElementById(id).type, b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.getAttribute('title') ?? b.dataset.infobulle];
    }, id);
    const cache = ['password', 'false', 'Afficher le mot de passe', 'Afficher le mot de passe'];
    const montre = ['text', 'true', 'Masquer le mot de passe', 'Masquer le mot de passe'];
    assert.deepEqual(await oeil('connexion-mot-de-passe'), cache);
    await page.click('.oeil[aria-controls="connexion-mot-de-passe"]');
    assert.deepEqual(await oeil('connexion-mot-de-passe'), montre);
    await page.click('.oeil[aria-controls="connexion-mot-de-passe"]');
    assert.deepEqual(await oeil('connexion-mot-de-passe'), cache);
    await page.click('.oeil[aria-controls="connexion-mot-de-passe"]');
    await page.click('#formulaire-connexion [data-vers="inscription"]');
    await page.click('.oeil[aria-controls="inscription-mot-de-passe"]');
    await page.click('.oeil[aria-controls="inscription-confirmation"]');
    assert.deepEqual(await oeil('inscription-confirmation'), montre);
    await page.click('#formulaire-inscription [data-vers="connexion"]');
    for (const id of ['connexion-mot-de-passe', 'inscription-mot-de-passe', 'inscription-confirmation']) {
      assert.deepEqual(await oeil(id), cache, id);
    }
  } finally {
    await o.fermer();
  }
});

test('les mots de passe se vident à chaque sortie : vue, page, Échap, connexion, déconnexion', { timeout: 90_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes() });
  const { page } = o;
  const valeurs = (ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).value), ids);
  try {
    // Changement de vue : les secrets partent, l'identifiant reste.
    await page.fill('#connexion-identifiant', 'aubin');
    await page.fill('#connexion-mot-de-passe', 'secret-de-connexion');
    await page.click('#formulaire-connexion [data-vers="inscription"]');
    assert.deepEqual(await valeurs(['connexion-identifiant', 'connexion-mot-de-passe']), ['aubin', '']);
    await page.fill('#inscription-mot-de-passe', 'secret-d-inscription');
    await page.fill('#inscription-confirmation', 'secret-d-inscription');
    await page.click('#formulaire-inscription [data-vers="connexion"]');
    assert.deepEqual(await valeurs(['inscription-mot-de-passe', 'inscription-confirmation']), ['', '']);
    // Jauge remise à zéro avec son champ.
    assert.equal(await page.evaluate(() => document.querySelector('.jauge[data-champ="inscription-mot-de-passe"]').dataset.niveau), 'vide');

    // Quitter la page par le menu.
    await page.fill('#connexion-mot-de-passe', 'secret-de-connexion');
    await page.click('.menu__entree[data-page="accueil"]');
    assert.deepEqual(await valeurs(['connexion-mot-de-passe']), ['']);

    // Connexion réussie : formulaires de connexion et d'inscription vidés entièrement.
    await page.click('#compte-connexion');
    await page.fill('#connexion-identifiant', 'aubin');
    await page.fill('#connexion-mot-de-passe', 'secret-de-connexion');
    await page.click('#formulaire-connexion [type="submit"]');
    await page.waitForFunction(() => !document.getElementById('vue-compte').hidden);
    assert.deepEqual(await valeurs(['connexion-identifiant', 'connexion-mot-de-passe']), ['', '']);

    // Échap ferme le formulaire du mot de passe et le vide ; un second Échap ramène à l'accueil.
    await page.click('#ouvrir-mot-de-passe');
    assert.equal(await focus(page), 'changer-ancien');
    assert.equal(await page.getAttribute('#ouvrir-mot-de-passe', 'aria-expanded'), 'true');
    await page.fill('#changer-ancien', 'ancien-secret');
    await page.fill('#changer-nouveau', 'nouveau-secret');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#formulaire-mot-de-passe'), false);
    assert.equal(await focus(page), 'ouvrir-mot-de-passe');
    assert.deepEqual(await valeurs(['changer-ancien', 'changer-nouveau']), ['', '']);
    assert.equal(await page.isVisible('#page-compte'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#page-accueil'), true);

    // Quitter la page ferme le formulaire du mot de passe et celui de la liaison.
    await page.click('#compte-ouvrir');
    await page.click('#ouvrir-mot-de-passe');
    await page.fill('#changer-ancien', 'ancien-secret');
    await page.click('#lier-discord');
    await page.fill('#lier-mot-de-passe', 'ancien-secret');
    await page.click('.menu__entree[data-page="options"]');
    assert.deepEqual(await valeurs(['changer-ancien', 'lier-mot-de-passe']), ['', '']);
    await page.click('.menu__entree[data-page="accueil"]');
    await page.click('#compte-ouvrir');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('formulaire-mot-de-passe').hidden, document.getElementById('formulaire-lier').hidden]), [true, true]);

    // Une session que le cœur n'a pas pu oublier : le message se lit, le joueur reste connecté.
    const nonOubliee = "La session n'a pas pu être oubliée : l'élément est dans un trousseau verrouillé";
    await repondre(page, 'deconnecter', { erreur: { code: 'interne', champ: null, message: nonOubliee } });
    await page.click('#se-deconnecter');
    await page.waitForFunction((t) => document.getElementById('compte-confirmation').textContent === t, nonOubliee);
    assert.equal(await page.evaluate(() => document.getElementById('compte').dataset.etat), 'connecte');
    assert.deepEqual(await vueVisible(page), ['compte']);
    assert.equal(await page.evaluate(() => document.getElementById('compte-confirmation').classList.contains('erreur')), true);
    assert.equal(await page.isEnabled('#se-deconnecter'), true);
    await repondre(page, 'deconnecter', { resultat: null });

    // Déconnexion : le formulaire ouvert est vidé, la connexion revient.
    await page.click('#ouvrir-mot-de-passe');
    await page.fill('#changer-ancien', 'ancien-secret');
    await page.click('#se-deconnecter');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'deconnecte');
    assert.deepEqual(await vueVisible(page), ['connexion']);
    assert.deepEqual(await valeurs(['changer-ancien']), ['']);
    assert.equal((await appelsDe(o, 'deconnecter')).length, 2);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('mot de passe changé ; session perdue en route : retour à la connexion avec le message', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes({ connecte: true }) });
  const { page } = o;
  try {
    await page.click('#ouvrir-mot-de-passe');
    await page.fill('#changer-ancien', 'ancien-secret');
    await page.fill('#changer-nouveau', 'nouveau-secret');
    await page.fill('#changer-confirmation', 'nouveau-secret');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte-confirmation').textContent === 'Mot de passe changé.');
    assert.equal(await page.isVisible('#formulaire-mot-de-passe'), false);
    assert.equal(await focus(page), 'ouvrir-mot-de-passe');
    assert.equal(await page.getAttribute('#ouvrir-mot-de-passe', 'aria-expanded'), 'false');

    await repondre(page, 'changer_le_mot_de_passe', { erreur: { code: 'non_connecte', champ: null, message: 'Votre session a expiré. Reconnectez-vous.' } });
    await page.click('#ouvrir-mot-de-passe');
    assert.equal(await page.textContent('#compte-confirmation'), '', 'ouvrir le formulaire efface la confirmation');
    await page.fill('#changer-ancien', 'ancien-secret');
    await page.fill('#changer-nouveau', 'nouveau-secret');
    await page.fill('#changer-confirmation', 'nouveau-secret');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'deconnecte');
    assert.deepEqual(await vueVisible(page), ['connexion']);
    assert.deepEqual(await bandeau(page, 'formulaire-connexion'), { visible: true, texte: 'Votre session a expiré. Reconnectez-vous.', action: null });
    assert.deepEqual(await page.evaluate(() => ['changer-ancien', 'changer-nouveau', 'changer-confirmation'].map((id) => document.getElementById(id).value)), ['', '', '']);
    assert.equal((await bandeau(page, 'formulaire-mot-de-passe')).visible, false, 'rien d’autre n’est montré');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('Discord : attente, Échap qui annule puis ramène, « discord_non_lie » et « Créer un compte »', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes({ commandes: { connecter_par_discord: { erreur: { code: 'ANNULE', champ: null, message: 'Annulé.' }, attendre: true } } }) });
  const { page } = o;
  const discord = () => page.evaluate(() => {
    const b = document.getElementById('connexion-discord');
    return { desactive: b.disabled, occupe: b.classList.contains('chargement'), libelle: b.textContent.trim(), annuler: !document.querySelector('#vue-connexion .annuler-discord').hidden };
  });
  try {
    assert.equal(await page.textContent('#connexion-discord-aide'), 'Réservé aux comptes déjà liés à Discord depuis leur page de compte.');
    await page.click('#connexion-discord');
    assert.deepEqual(await discord(), { desactive: true, occupe: true, libelle: 'Terminez dans votre navigateur…', annuler: true });
    // Échap pendant l'attente : annule et reste sur la page.
    await page.keyboard.press('Escape');
    assert.equal((await appelsDe(o, 'annuler_la_connexion')).length, 1);
    assert.equal(await page.isVisible('#page-compte'), true);
    await page.evaluate(() => window.__repondre__('connecter_par_discord'));
    await page.waitForFunction(() => !document.getElementById('connexion-discord').disabled);
    assert.deepEqual(await discord(), { desactive: false, occupe: false, libelle: 'Se connecter avec Discord', annuler: false });
    assert.equal((await bandeau(page, 'formulaire-connexion')).visible, false, 'une attente annulée ne montre rien');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#page-accueil'), true, 'le second Échap ramène à l’accueil');

    // Compte Discord sans compte Brisel : le bandeau propose d'en créer un.
    await page.click('#compte-connexion');
    await repondre(page, 'connecter_par_discord', { erreur: { code: 'discord_non_lie', champ: null, message: 'Aucun compte Brisel n’est lié à ce Discord.' } });
    await page.click('#connexion-discord');
    await page.waitForFunction(() => !document.querySelector('#formulaire-connexion .bandeau-erreur').hidden);
    assert.deepEqual(await bandeau(page, 'formulaire-connexion'), { visible: true, texte: 'Aucun compte Brisel n’est lié à ce Discord.', action: 'Créer un compte' });
    await page.click('#formulaire-connexion .bandeau-erreur__action');
    assert.deepEqual(await vueVisible(page), ['inscription']);

    // Une connexion Discord réussie : le compte, avec son avatar.
    await page.click('#formulaire-inscription [data-vers="connexion"]');
    await repondre(page, 'connecter_par_discord', { resultat: { pseudo: 'éloi', avatar: AVATAR, discord_lie: true } });
    await page.click('#connexion-discord');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'connecte');
    assert.deepEqual(await vueVisible(page), ['compte']);
    assert.equal(await page.textContent('#discord-statut'), 'Discord est lié à ce compte.');
    assert.equal(await page.isVisible('#lier-discord'), false);
    assert.equal(await page.getAttribute('#fiche-portrait .portrait__image', 'src'), AVATAR);
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
});

test('liaison Discord : attente qui survit à la sortie de la page, Discord indisponible', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes({ connecte: true, commandes: { lier_discord: { resultat: { ...COMPTE, discord_lie: true }, attendre: true } } }) });
  const { page } = o;
  try {
    assert.equal(await page.textContent('#lier-discord-aide'), 'Une fois lié, vous pourrez vous connecter d\'un clic avec Discord.');
    await page.click('#lier-discord');
    assert.equal(await focus(page), 'lier-mot-de-passe');
    assert.equal(await page.isVisible('#lier-discord'), false);
    await page.fill('#lier-mot-de-passe', 'mon-secret-long');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('attente-lier').hidden);
    assert.deepEqual((await appelsDe(o, 'lier_discord'))[0].args, { mot_de_passe: 'mon-secret-long' });
    // L'annulation reste utilisable pendant que le formulaire est bloqué.
    assert.equal(await page.isEnabled('#attente-lier .annuler-discord'), true);
    assert.equal(await page.isDisabled('#lier-mot-de-passe'), true);
    // Quitter la page : l'attente et son formulaire restent, le mot de passe part.
    await page.click('.menu__entree[data-page="accueil"]');
    assert.equal(await page.evaluate(() => document.getElementById('formulaire-lier').hidden), false);
    assert.equal((await champ(page, 'lier-mot-de-passe')).valeur, '');
    await page.click('#compte-ouvrir');
    assert.equal(await page.isVisible('#attente-lier'), true);
    await page.evaluate(() => window.__repondre__('lier_discord'));
    await page.waitForFunction(() => document.getElementById('compte-confirmation').textContent === 'Discord est lié à votre compte.');
    assert.equal(await page.isVisible('#formulaire-lier'), false);
    assert.equal(await page.textContent('#discord-statut'), 'Discord est lié à ce compte.');
    assert.equal(await page.textContent('#lier-discord-aide'), '');
    assert.deepEqual(o.erreurs, []);
  } finally {
    await o.fermer();
  }
  const sans = await ouvrirCompte({ pont: pontDesComptes({ connecte: true, discord: false }) });
  try {
    const u = 'La connexion par Discord est indisponible pour le moment. Votre compte Brisel fonctionne sans elle.';
    assert.equal(await sans.page.isDisabled('#lier-discord'), true);
    assert.equal(await sans.page.textContent('#lier-discord-aide'), u);
    assert.equal(await sans.page.textContent('#connexion-discord-aide'), u);
    assert.equal(await sans.page.isDisabled('#connexion-discord'), true);
  } finally {
    await sans.fermer();
  }
});

test('ligne d’accueil : pseudo en texte, initiale française, avatar refusé hors de Discord ; perdu', { timeout: 60_000 }, async () => {
  const compte = { pseudo: 'éloi <img src=x onerror=alert(1)>', avatar: 'https://brisel.fr/avatar.png', discord_lie: false };
  const V = '0.4.2-1077.gf9f19a053';
  const o = await navigation.ouvrir({
    pont: pontDesComptes({
      connecte: true,
      compte,
      commandes: {
        etat_des_serveurs: { resultat: { en_ligne: true, joueurs: 3, version: '1.8.2', message: null, version_du_jeu: V } },
        etat_de_l_installation: { resultat: { dossier: 'C:\\Jeux', dossier_par_defaut: 'C:\\Jeux', version_installee: V, installe: true } },
        le_jeu_est_installe: { resultat: true },
        mettre_a_jour_le_jeu: { resultat: { version: V, mise_a_jour_faite: false, nouveautes: [] } },
        launcher_en_mise_a_jour: { resultat: null },
        lancer_le_jeu: { erreur: 'NON_CONNECTE' },
      },
    }),
  });
  const { page } = o;
  page.setDefaultTimeout(15_000);
  try {
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'connecte');
    assert.deepEqual(await page.evaluate(() => ({
      pseudo: document.getElementById('compte-pseudo').textContent,
      balises: document.querySelectorAll('#compte img').length,
      src: document.querySelector('#compte-portrait .portrait__image').getAttribute('src'),
      image: !document.querySelector('#compte-portrait .portrait__image').hidden,
      initiale: document.querySelector('#compte-portrait .portrait__initiale').textContent,
      connexion: !document.getElementById('compte-connexion').hidden,
    })), { pseudo: compte.pseudo, balises: 1, src: null, image: false, initiale: 'É', connexion: false });
    // « Mon compte » ouvre la fiche.
    await page.click('#compte-ouvrir');
    assert.deepEqual(await vueVisible(page), ['compte']);
    assert.equal(await page.textContent('#fiche-pseudo'), compte.pseudo);
    // Le lancement apprend que la session est partie (perdu) : l'état déconnecté se montre.
    await page.click('.menu__entree[data-page="accueil"]');
    await page.waitForFunction(() => !document.getElementById('jouer').disabled);
    await page.click('#jouer');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'deconnecte');
    assert.equal(await page.isVisible('#compte-connexion'), true);
    await page.click('#boite-connexion');
    assert.deepEqual(await vueVisible(page), ['connexion']);
    assert.deepEqual(await violationsEtErreurs(o), { violations: [], erreurs: [] });
  } finally {
    await o.fermer();
  }
});

async function violationsEtErreurs(o) {
  return { violations: await o.violations(), erreurs: o.erreurs };
}

test('façade de développement : inscription, déconnexion, connexion au clavier seul', { timeout: 90_000 }, async () => {
  const o = await ouvrirCompte({ requete: '?demo=comptes&page=compte' });
  const { page } = o;
  try {
    await page.waitForFunction(() => document.activeElement.id === 'connexion-identifiant');
    // Au clavier : de l'identifiant au lien « Créer un compte ».
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.vers), 'inscription');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'inscription-identifiant');
    await page.keyboard.type('Zoé_2');
    await page.keyboard.press('Tab');
    await page.keyboard.type('zoe@exemple.fr');
    await page.keyboard.press('Tab');
    await page.keyboard.type('une phrase de passe');
    await page.keyboard.press('Tab'); // l'œil
    await page.keyboard.press('Tab');
    await page.keyboard.type('une phrase de passe');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'connecte', null, { timeout: 10_000 });
    assert.equal(await page.textContent('#fiche-pseudo'), 'Zoé_2');
    assert.equal(await page.textContent('#compte-pseudo'), 'Zoé_2');
    assert.equal(await page.textContent('#fiche-portrait .portrait__initiale'), 'Z');
    await page.waitForFunction(() => document.activeElement.id === 'ouvrir-mot-de-passe');

    // Déconnexion au clavier : Tab jusqu'au bouton, Entrée.
    await page.focus('#se-deconnecter');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'deconnecte', null, { timeout: 10_000 });

    // Connexion par l'adresse de courriel, mauvais mot de passe puis le bon.
    await page.waitForFunction(() => document.activeElement.id === 'connexion-identifiant');
    await page.keyboard.type('zoe@exemple.fr');
    await page.keyboard.press('Tab');
    await page.keyboard.type('pas le bon');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('connexion-mot-de-passe-erreur').textContent !== '', null, { timeout: 10_000 });
    assert.equal(await focus(page), 'connexion-mot-de-passe');
    await page.fill('#connexion-mot-de-passe', 'une phrase de passe');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'connecte', null, { timeout: 10_000 });
    assert.equal(await page.textContent('#compte-pseudo'), 'Zoé_2');
    assert.deepEqual(await violationsEtErreurs(o), { violations: [], erreurs: [] });
  } finally {
    await o.fermer();
  }
});

test('façade de développement : Discord non lié, liaison, puis connexion par Discord', { timeout: 90_000 }, async () => {
  const o = await ouvrirCompte({ requete: '?demo=comptes&page=compte' });
  const { page } = o;
  const etatDuCompte = (etat) => page.waitForFunction((etat) => document.getElementById('compte').dataset.etat === etat, etat, { timeout: 15_000 });
  try {
    await page.waitForFunction(() => !document.getElementById('connexion-discord').disabled);
    await page.click('#connexion-discord');
    await page.waitForFunction(() => !document.querySelector('#formulaire-connexion .bandeau-erreur').hidden, null, { timeout: 15_000 });
    assert.equal((await bandeau(page, 'formulaire-connexion')).action, 'Créer un compte');
    // Le focus ne se perd pas : il va à l'action du bandeau.
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('bandeau-erreur__action')), true);

    await page.fill('#connexion-identifiant', 'aubin');
    await page.fill('#connexion-mot-de-passe', 'brisel-demo-2024');
    await page.keyboard.press('Enter');
    await etatDuCompte('connecte');
    await page.click('#lier-discord');
    await page.fill('#lier-mot-de-passe', 'brisel-demo-2024');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('compte-confirmation').textContent === 'Discord est lié à votre compte.', null, { timeout: 15_000 });
    assert.equal(await page.textContent('#discord-statut'), 'Discord est lié à ce compte.');

    await page.click('#se-deconnecter');
    await etatDuCompte('deconnecte');
    await page.click('#connexion-discord');
    await etatDuCompte('connecte');
    assert.equal(await page.textContent('#compte-pseudo'), 'aubin');
    assert.deepEqual(await violationsEtErreurs(o), { violations: [], erreurs: [] });
  } finally {
    await o.fermer();
  }
});

test('session passagère : la ligne d’accueil le dit une fois, à la lecture et après la connexion', { timeout: 60_000 }, async () => {
  const TEXTE = "Session gardée jusqu'à la fermeture du launcher : aucun trousseau de secrets n'est disponible.";
  const etatPassager = (passagere) => ({
    resultat: { connecte: true, compte: COMPTE, discord_disponible: true, session_passagere: passagere },
  });
  const ligne = (page) =>
    page.evaluate(() => {
      const note = document.getElementById('compte-passagere');
      const cadre = note.getBoundingClientRect();
      return {
        visible: !note.hidden && cadre.height > 0,
        texte: note.textContent,
        fois: document.body.textContent.split("aucun trousseau de secrets").length - 1,
      };
    });
  // Lu au démarrage : montré seulement quand la session est passagère.
  for (const passagere of [true, false]) {
    const o = await ouvrirCompte({ pont: pontDesComptes({ connecte: true, commandes: { etat_des_comptes: etatPassager(passagere) } }) });
    try {
      const vu = await ligne(o.page);
      assert.equal(vu.visible, passagere);
      assert.equal(vu.texte, TEXTE);
      assert.equal(vu.fois, 1);
    } finally {
      await o.fermer();
    }
  }
  // Après une connexion : l'état relu dit que la session est passagère ; la déconnexion l'efface.
  const o = await ouvrirCompte({ pont: pontDesComptes() });
  try {
    assert.equal((await ligne(o.page)).visible, false);
    await repondre(o.page, 'etat_des_comptes', etatPassager(true));
    await o.page.fill('#connexion-identifiant', 'aubin');
    await o.page.fill('#connexion-mot-de-passe', 'Excalibur1');
    await o.page.click('#formulaire-connexion [type="submit"]');
    await o.page.waitForFunction(() => !document.getElementById('compte-passagere').hidden);
    await repondre(o.page, 'etat_des_comptes', { resultat: { connecte: false, compte: null, discord_disponible: true, session_passagere: false } });
    await o.page.click('#se-deconnecter');
    await o.page.waitForFunction(() => document.getElementById('compte').dataset.etat === 'deconnecte');
    assert.equal((await ligne(o.page)).visible, false);
  } finally {
    await o.fermer();
  }
});

test('changer le mot de passe : le formulaire et ses boutons tiennent dans le cadre, erreurs comprises', { timeout: 60_000 }, async () => {
  const o = await ouvrirCompte({ pont: pontDesComptes({ connecte: true }) });
  try {
    const { page } = o;
    const mesure = () =>
      page.evaluate(() => {
        const cadre = document.getElementById('page-compte');
        const r = cadre.getBoundingClientRect();
        const dedans = (b) => b.offsetParent !== null && b.getBoundingClientRect().bottom <= r.bottom;
        const boutons = [...document.querySelectorAll('#formulaire-mot-de-passe .formulaire-compte__boutons button')];
        return {
          defile: cadre.scrollHeight > cadre.clientHeight + 1,
          boutons: boutons.length === 2 && boutons.every(dedans),
          deconnexion: dedans(document.getElementById('se-deconnecter')),
          fiche: document.querySelector('#vue-compte .fiche').offsetParent !== null,
        };
      });
    assert.deepEqual(await mesure(), { defile: false, boutons: false, deconnexion: true, fiche: true });
    await page.click('#ouvrir-mot-de-passe');
    assert.deepEqual(await mesure(), { defile: false, boutons: true, deconnexion: true, fiche: false });
    // Les trois lignes d'erreur : « Annuler » et « Enregistrer » restent dans le cadre.
    await page.click('#formulaire-mot-de-passe [type="submit"]');
    await page.waitForFunction(() => document.getElementById('changer-ancien-erreur').textContent !== '');
    const ouvert = { defile: false, boutons: true, deconnexion: true, fiche: false };
    assert.deepEqual(await mesure(), ouvert);
    // Le bandeau d'une erreur du service en plus : « Se déconnecter » reste dans le cadre, sans
    // défilement.
    await repondre(page, 'changer_le_mot_de_passe', {
      erreur: { code: 'inattendu', champ: null, message: 'Le service des comptes ne répond pas. Réessayez dans un instant, ou vérifiez votre connexion.' },
    });
    await page.fill('#changer-ancien', 'ancien-secret-1');
    await page.fill('#changer-nouveau', 'nouveau-secret-1');
    await page.fill('#changer-confirmation', 'nouveau-secret-1');
    await page.click('#formulaire-mot-de-passe [type="submit"]');
    await page.waitForFunction(() => !document.querySelector('#formulaire-mot-de-passe .bandeau-erreur').hidden);
    assert.deepEqual(await mesure(), ouvert);
    await page.click('#annuler-mot-de-passe');
    assert.deepEqual(await mesure(), { defile: false, boutons: false, deconnexion: true, fiche: true });
  } finally {
    await o.fermer();
  }
});
