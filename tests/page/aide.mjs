// Outils communs des essais de la page : un petit serveur statique de page/
// sur 127.0.0.1 (avec la politique de sécurité du launcher), le Chromium de
// Debian piloté par playwright-core, et un faux pont window.__BRISEL__ qui
// répond comme le cœur et note chaque appel.

import { before, after } from 'node:test';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const RACINE_PAGE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');

// La politique que la coquille applique à la page (hôte web : brisel.fr).
export const POLITIQUE =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; media-src 'self'; " +
  "img-src 'self' data: https://brisel.fr https://cdn.discordapp.com; connect-src 'self'; " +
  "base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'; worker-src 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.ogg': 'audio/ogg',
  '.txt': 'text/plain; charset=utf-8',
};

export async function demarrerServeur() {
  const serveur = http.createServer(async (req, res) => {
    try {
      const chemin = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const relatif = chemin === '/' ? 'index.html' : chemin.slice(1);
      const fichier = path.resolve(RACINE_PAGE, relatif);
      if (!fichier.startsWith(RACINE_PAGE + path.sep)) throw new Error('hors de la page');
      const corps = await readFile(fichier);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(fichier)] ?? 'application/octet-stream',
        'Content-Security-Policy': POLITIQUE,
        'Cache-Control': 'no-store',
      });
      res.end(corps);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('introuvable');
    }
  });
  await new Promise((ok) => serveur.listen(0, '127.0.0.1', ok));
  const { port } = serveur.address();
  return {
    base: `http://127.0.0.1:${port}/`,
    fermer: () => new Promise((ok) => { serveur.closeAllConnections(); serveur.close(ok); }),
  };
}

export async function lancerChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    timeout: 30_000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Réponses par défaut de la coquille dans le faux pont.
const SHELL_PAR_DEFAUT = {
  version: { resultat: '0.4.2-1077.gf9f19a053' },
  est_agrandie: { resultat: false },
  minimiser: { resultat: null },
  basculer_agrandissement: { resultat: null },
  fermer: { resultat: null },
  commencer_deplacement: { resultat: null },
  ouvrir_adresse: { resultat: null },
};

export const REGLAGES = {
  version_des_reglages: 1,
  dossier_du_jeu: '',
  langue: 'fr',
  url_etat_des_serveurs: 'https://brisel.fr/etat.json',
  url_des_actualites: 'https://brisel.fr/actualites.json',
  sons_actifs: true,
  volume_des_sons: 60,
  debit_max_ko_s: 0,
};

// Exécuté dans la page avant tout script : un pont gelé comme celui de la
// coquille. Une réponse { attendre: true } reste en suspens jusqu'à
// window.__repondre__(nom).
function installerPont(config) {
  const appels = [];
  const auditeurs = new Map();
  const attentes = new Map();
  window.__appels__ = appels;
  window.__config_pont__ = config;
  window.__declencher__ = (nom, charge) => {
    for (const rappel of auditeurs.get(nom) ?? []) rappel(charge);
  };
  window.__repondre__ = (nom) => {
    for (const ok of attentes.get(nom) ?? []) ok();
    attentes.delete(nom);
  };
  const repondre = (table, nom) => {
    const r = table?.[nom];
    if (!r) return Promise.reject(`opération refusée : ${nom}`);
    const reponse = () => ('erreur' in r ? Promise.reject(r.erreur) : Promise.resolve(structuredClone(r.resultat)));
    if (!r.attendre) return reponse();
    return new Promise((ok) => {
      if (!attentes.has(nom)) attentes.set(nom, []);
      attentes.get(nom).push(ok);
    }).then(reponse);
  };
  window.__BRISEL__ = Object.freeze({
    commande(nom, args) {
      appels.push({ type: 'commande', nom, args: args ?? null });
      return repondre(window.__config_pont__.commandes, nom);
    },
    shell(operation, args) {
      appels.push({ type: 'shell', nom: operation, args: args ?? null });
      return repondre(window.__config_pont__.shell, operation);
    },
    ecouter(nom, rappel) {
      appels.push({ type: 'ecouter', nom, args: null });
      if (!auditeurs.has(nom)) auditeurs.set(nom, new Set());
      auditeurs.get(nom).add(rappel);
      return () => auditeurs.get(nom).delete(rappel);
    },
  });
}

function noterLesViolations() {
  window.__violations__ = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations__.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Ouvre la page dans un contexte neuf. `pont` (facultatif) : { commandes, shell }
// pour simuler le cœur ; sans pont, la page est en mode de développement.
export async function ouvrirPage(navigateur, base, {
  requete = '',
  largeur = 1536,
  hauteur = 1024,
  pont = null,
  mouvementReduit = false,
  preparer = null,
} = {}) {
  const contexte = await navigateur.newContext({
    viewport: { width: largeur, height: hauteur },
    reducedMotion: mouvementReduit ? 'reduce' : 'no-preference',
  });
  const page = await contexte.newPage();
  page.setDefaultTimeout(5_000);
  const erreurs = [];
  page.on('pageerror', (e) => erreurs.push(String(e)));
  // Aucun essai ne sort sur le réseau : les images du site web échouent vite.
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  await page.addInitScript(noterLesViolations);
  if (pont) {
    await page.addInitScript(installerPont, {
      commandes: { lire_reglages: { resultat: REGLAGES }, ...pont.commandes },
      shell: { ...SHELL_PAR_DEFAUT, ...pont.shell },
    });
  }
  if (preparer) await preparer(page);
  // Le chargement a un délai plus large que les attentes des essais : la machine est partagée.
  await page.goto(`${base}index.html${requete}`, { timeout: 20_000 });
  await page.waitForFunction(() => document.documentElement.dataset.pret === 'oui', null, { timeout: 20_000 });
  return {
    page,
    erreurs,
    appels: () => page.evaluate(() => window.__appels__ ?? []),
    violations: () => page.evaluate(() => window.__violations__),
    fermer: () => contexte.close(),
  };
}

// Un serveur de la page et un Chromium pour tout un fichier d'essais, ouverts avant le premier
// essai et fermés après le dernier ; `ouvrir` y ouvre la page avec les options d'ouvrirPage.
export function preparerChromium() {
  let serveur;
  let navigateur;
  before(async () => {
    serveur = await demarrerServeur();
    navigateur = await lancerChromium();
  });
  after(async () => {
    await navigateur?.close();
    await serveur?.fermer();
  });
  return { ouvrir: (options) => ouvrirPage(navigateur, serveur.base, options) };
}
