// Ce que voient le clavier et les lecteurs d'écran, dans Chromium avec un faux cœur : l'anneau
// du focus sur chaque contrôle (contrasté, même donné par script), le texte long coupé dans la
// boîte de message, Ctrl+A hors d'un champ, et l'arbre d'accessibilité du moteur (CDP) : chaque
// contrôle a son nom et son rôle, chaque état son texte, les bulles restent des descriptions.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { preparerChromium, REGLAGES } from './aide.mjs';

const navigation = preparerChromium();

const HORS_LIGNE = { en_ligne: false, joueurs: null, version: null, message: null, version_du_jeu: null };
const EN_LIGNE = { en_ligne: true, joueurs: 37, version: '1.8.2', message: null, version_du_jeu: '0.4.2-1077.gf9f19a053' };

async function ouvrir(etat = EN_LIGNE) {
  const o = await navigation.ouvrir({
    pont: {
      commandes: {
        lire_reglages: { resultat: REGLAGES },
        etat_des_serveurs: { resultat: etat },
        etat_de_l_installation: { resultat: null },
        actualites_distantes: { erreur: 'hors ligne' },
        etat_des_comptes: { resultat: { connecte: false, compte: null, discord_disponible: true, session_passagere: false } },
        launcher_en_mise_a_jour: { resultat: null },
        verifier_mise_a_jour: { erreur: 'MANIFESTE_INJOIGNABLE' },
      },
    },
  });
  o.page.setDefaultTimeout(15_000);
  await o.page.waitForFunction(() => document.getElementById('etat-serveurs').dataset.etat !== 'inconnu');
  return o;
}

// Luminance relative et rapport de contraste de deux couleurs « rgb(r, g, b) ».
function luminance(couleur) {
  const [r, g, b] = couleur.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contraste = (a, b) => {
  const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
};

// L'anneau de l'élément qui a le focus : trait, épaisseur, couleurs du trait et du cerne.
const anneau = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    const s = getComputedStyle(e);
    const cerne = s.boxShadow.match(/rgba?\([^)]*\)/)?.[0] ?? null;
    return {
      qui: e.id || e.className || e.tagName,
      trait: s.outlineStyle,
      epaisseur: parseFloat(s.outlineWidth),
      couleur: s.outlineColor,
      cerne,
    };
  });

function verifierAnneau(a) {
  assert.equal(a.trait, 'solid', `${a.qui} : anneau ${a.trait}`);
  assert.ok(a.epaisseur >= 2, `${a.qui} : anneau de ${a.epaisseur} px`);
  assert.ok(a.cerne !== null, `${a.qui} : anneau sans cerne`);
  // Le trait clair se lit sur son cerne sombre, le cerne sur l'or d'un bouton.
  assert.ok(contraste(a.couleur, a.cerne) >= 7, `${a.qui} : ${a.couleur} sur ${a.cerne}`);
  assert.ok(contraste(a.cerne, 'rgb(201, 163, 106)') >= 3, `${a.qui} : cerne ${a.cerne} sur l'or`);
}

test('anneau du focus : chaque arrêt de tabulation, et la boîte ouverte par script après un clic', { timeout: 90_000 }, async () => {
  const o = await ouvrir(HORS_LIGNE);
  try {
    const { page } = o;
    const vus = new Set();
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press('Tab');
      const a = await anneau(page);
      if (a.qui === 'BODY') continue;
      verifierAnneau(a);
      vus.add(a.qui);
    }
    // Le menu, les boutons de la fenêtre, la ligne de compte et la garde ont été parcourus.
    for (const id of ['fenetre-fermer', 'compte-connexion', 'garde-jouer-maj']) assert.ok(vus.has(id), `${id} jamais atteint : ${[...vus]}`);

    // Un clic, puis une boîte ouverte par script : son bouton montre quand même son focus.
    await page.mouse.click(700, 300);
    await page.evaluate(async () => {
      const { afficherMessage } = await import('./main.js');
      afficherMessage('Essai', 'Un message.');
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'boite-ok');
    verifierAnneau(await anneau(page));
  } finally {
    await o.fermer();
  }
});

test('boîte de message : deux empreintes de 64 chiffres sont coupées dans la boîte', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    const a = 'a'.repeat(64);
    const b = '0123456789abcdef'.repeat(4);
    const mesure = await page.evaluate(async ([a, b]) => {
      const { afficherMessage } = await import('./main.js');
      afficherMessage('Téléchargement impossible', `téléchargement de jeu/donnees.pak impossible : empreinte ${a} attendue, ${b} obtenue`);
      const boite = document.querySelector('.boite');
      const texte = document.getElementById('boite-texte');
      const r = boite.getBoundingClientRect();
      const t = texte.getBoundingClientRect();
      return { deborde: boite.scrollWidth > boite.clientWidth, dedans: t.right <= r.right && texte.scrollWidth <= texte.clientWidth };
    }, [a, b]);
    assert.deepEqual(mesure, { deborde: false, dedans: true });
  } finally {
    await o.fermer();
  }
});

test('Ctrl+A : rien hors d’un champ, le texte de la boîte dans la boîte, le champ dans un champ', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    const selection = () => page.evaluate(() => window.getSelection().toString());
    await page.mouse.click(700, 300);
    await page.keyboard.press('Control+A');
    assert.equal(await selection(), '');
    await page.evaluate(async () => {
      const { afficherMessage } = await import('./main.js');
      afficherMessage('Titre de la boîte', 'Texte de la boîte.');
    });
    await page.keyboard.press('Control+A');
    const choisi = await selection();
    assert.match(choisi, /Titre de la boîte/);
    assert.match(choisi, /Texte de la boîte\./);
    assert.doesNotMatch(choisi, /Serveurs/);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.getElementById('compte-connexion').click());
    await page.fill('#connexion-identifiant', 'aubin');
    await page.focus('#connexion-identifiant');
    await page.keyboard.press('Control+A');
    assert.deepEqual(
      await page.evaluate(() => {
        const e = document.getElementById('connexion-identifiant');
        return [e.selectionStart, e.selectionEnd];
      }),
      [0, 5],
    );
  } finally {
    await o.fermer();
  }
});

// L'arbre d'accessibilité complet du moteur, par CDP.
async function arbre(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const parId = new Map(nodes.map((n) => [n.nodeId, n]));
  const texteDe = (n) =>
    (n.name?.value ?? '') + (n.childIds ?? []).map((id) => parId.get(id)).filter(Boolean).map(texteDe).join('');
  return nodes
    .filter((n) => !n.ignored)
    .map((n) => ({
      role: n.role?.value,
      nom: n.name?.value ?? '',
      description: n.description?.value ?? '',
      texte: texteDe(n),
      id: n.backendDOMNodeId,
    }));
}

test('arbre d’accessibilité : noms, rôles, états, et les bulles gardées comme descriptions', { timeout: 60_000 }, async () => {
  const o = await ouvrir(HORS_LIGNE);
  try {
    const { page } = o;
    // Survoler le pied et la garde : la bulle prend leur title, la description reste.
    for (const selecteur of ['#etat-serveurs', '#garde-jouer']) {
      await page.hover(selecteur);
      await page.waitForTimeout(600);
    }
    const noeuds = await arbre(page);
    const CONTROLES = new Set(['button', 'link', 'textbox', 'checkbox', 'switch', 'slider', 'combobox', 'menuitem', 'tab']);
    const controles = noeuds.filter((n) => CONTROLES.has(n.role));
    assert.ok(controles.length >= 10, `${controles.length} contrôles`);
    for (const c of controles) assert.notEqual(c.nom.trim(), '', `un ${c.role} sans nom`);
    const etats = noeuds.filter((n) => n.role === 'status');
    assert.ok(etats.length >= 1);
    for (const e of etats) assert.notEqual(e.texte.trim(), '', 'un état sans texte');

    const hors = 'Serveur hors ligne. Réessayez dans quelques minutes.';
    const jouer = noeuds.find((n) => n.role === 'button' && n.nom.trim().toLowerCase() === 'jouer');
    assert.ok(jouer, JSON.stringify(controles.map((c) => c.nom)));
    assert.equal(jouer?.description, hors);
    const pied = await page.evaluate(() => document.getElementById('etat-serveurs').dataset.infobulle ?? '');
    const garde = noeuds.find((n) => n.role === 'status' && n.texte.includes(hors));
    assert.ok(garde, 'la garde est un état qui dit pourquoi');
    assert.equal(garde.description === '' || garde.description === hors, true);
    // Le pied : sa description est celle de la bulle (vide hors ligne), jamais perdue en route.
    const description = await page.evaluate(() => {
      const e = document.getElementById('etat-serveurs');
      return (e.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
    });
    assert.equal(description, pied);
  } finally {
    await o.fermer();
  }
});

test('arbre d’accessibilité : la boîte en liste est décrite par sa liste, en message par son texte', { timeout: 60_000 }, async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    await page.evaluate(async () => {
      const { afficherNouveautes } = await import('./main.js');
      afficherNouveautes('0.4.3', ['Sièges plus longs.', 'Routes plus sûres.']);
    });
    let boite = (await arbre(page)).find((n) => n.role === 'alertdialog');
    assert.equal(boite?.nom, 'Nouveautés de Brisel 0.4.3');
    assert.match(boite.description, /Sièges plus longs\..*Routes plus sûres\./s);
    await page.evaluate(async () => {
      const { afficherMessage } = await import('./main.js');
      afficherMessage('Jeu introuvable', 'Le dossier du jeu est vide.');
    });
    boite = (await arbre(page)).find((n) => n.role === 'alertdialog');
    assert.equal(boite?.nom, 'Jeu introuvable');
    assert.equal(boite.description, 'Le dossier du jeu est vide.');
  } finally {
    await o.fermer();
  }
});

test('infobulles en ligne : le pied dit les joueurs, à la bulle comme au lecteur d’écran', { timeout: 60_000 }, async () => {
  const o = await ouvrir(EN_LIGNE);
  try {
    const { page } = o;
    await page.hover('#etat-serveurs');
    await page.waitForFunction(() => !document.getElementById('infobulle').hidden);
    const bulle = await page.evaluate(() => document.getElementById('infobulle').textContent);
    assert.match(bulle, /37 joueurs en ligne/);
    const noeuds = await arbre(page);
    assert.ok(noeuds.some((n) => n.description === bulle), `aucune description « ${bulle} »`);
    assert.equal(await page.evaluate(() => document.getElementById('etat-serveurs').hasAttribute('title')), false);
  } finally {
    await o.fermer();
  }
});
