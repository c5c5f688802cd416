// Module principal de la page : le cadre (fenêtre, menu, liens, Échap, boîte
// de message ; la mise à l'échelle de la scène est dans echelle.js), le panneau d'actualités, les
// options, les sons, l'accueil (garde de Jouer, cycle d'état) et la mise en
// route. Tout passe au cœur par la façade « noyau ». Un seul fil d'exécution :
// les réponses des commandes arrivent comme des événements.

import { CONFIGURATION, adressesDesLiens } from './configuration.js';
import { creerNoyau } from './noyau.js';
import { ACTUALITES_INTEGREES, contenuDesActualites, actualitesValides } from './actualites.js';
import * as comptesModule from './comptes.js';
import * as optionsModule from './options.js';
import * as accueilModule from './accueil.js';
import { creerMoteurDeSons } from './sons.js';
import { brancherInfobulles } from './infobulle.js';

const PAGES = ['accueil', 'compte', 'options', 'credits'];

const noyau = creerNoyau();
const sons = creerMoteurDeSons();
const $ = (id) => document.getElementById(id);

// Copie du dernier enregistrement de réglages lu (ou enregistré).
let reglages = null;

async function reglagesCourants() {
  if (reglages === null) reglages = await noyau.reglages();
  return reglages;
}

// ---------------------------------------------------------------- Pages

export function pageVisible(nom) {
  const page = $(`page-${nom}`);
  return page !== null && !page.hidden;
}

export function afficherLaPage(nom) {
  if (!PAGES.includes(nom)) return;
  // Un volume essayé dans les options sans être enregistré ne survit pas à la page.
  if (pageVisible('options') && nom !== 'options' && reglages !== null) {
    sons.appliquerReglagesSons({ sons_actifs: reglages.sons_actifs, volume_des_sons: reglages.volume_des_sons });
  }
  if (pageVisible('compte') && nom !== 'compte') comptes.quitter();
  for (const p of PAGES) $(`page-${p}`).hidden = p !== nom;
  for (const entree of document.querySelectorAll('.menu__entree[data-page]')) {
    const lit = entree.dataset.page === nom;
    entree.classList.toggle('actif', lit);
    if (lit) entree.setAttribute('aria-current', 'page');
    else entree.removeAttribute('aria-current');
  }
  if (nom === 'options') options.chargerLesOptions();
}

function brancherMenu() {
  for (const entree of document.querySelectorAll('.menu__entree')) {
    entree.addEventListener('click', () => {
      if (entree.dataset.page) afficherLaPage(entree.dataset.page);
      else if (entree.dataset.action === 'quitter') quitter();
    });
  }
}

function quitter() {
  if (noyau.dansLeLauncher) noyau.fenetre.fermer().catch(() => {});
  else window.close();
}

// ---------------------------------------------------------------- Liens

function brancherLiens() {
  const boutons = [...document.querySelectorAll('.liens [data-lien]')];
  const adresses = adressesDesLiens(boutons.map((b) => b.dataset.lien));
  boutons.forEach((bouton, i) => {
    const { adresse } = adresses[i];
    bouton.hidden = adresse === '';
    // La bulle dit où mène le lien, avant qu'il n'ouvre le navigateur.
    if (adresse !== '') bouton.dataset.infobulle = adresse;
    bouton.addEventListener('click', () => ouvrirAdresse(adresse));
  });
}

function ouvrirAdresse(adresse) {
  noyau.ouvrir(adresse).catch((e) => console.warn('ouverture de lien refusée :', e));
}

// ---------------------------------------------------------------- Fenêtre

function brancherFenetre() {
  if (!noyau.dansLeLauncher) return;
  const f = noyau.fenetre;
  const ignorer = () => {};
  const suivreAgrandissement = () =>
    f.estAgrandie().then((oui) => document.body.classList.toggle('agrandie', oui === true), ignorer);

  $('fenetre-reduire').addEventListener('click', () => f.minimiser().catch(ignorer));
  $('fenetre-agrandir').addEventListener('click', () =>
    f.basculerAgrandissement().then(suivreAgrandissement, ignorer));
  $('fenetre-fermer').addEventListener('click', () => f.fermer().catch(ignorer));

  for (const zone of document.querySelectorAll('[data-glisser]')) {
    zone.addEventListener('mousedown', (e) => {
      // Le second appui d'un double clic ne doit pas relancer un déplacement.
      if (e.button !== 0 || e.detail > 1) return;
      f.commencerDeplacement().catch(ignorer);
    });
    zone.addEventListener('dblclick', (e) => {
      if (e.button !== 0) return;
      f.basculerAgrandissement().then(suivreAgrandissement, ignorer);
    });
  }

  f.surRedimensionnement(suivreAgrandissement);
  suivreAgrandissement();
}

// ---------------------------------------------------------------- Boîte de message

let focusAvantBoite = null;
// La réponse attendue d'une question (afficherChoix) : rendue à la fermeture de la boîte.
let choixEnAttente = null;

export function boiteOuverte() {
  return !$('voile').hidden;
}

// Une question encore ouverte est annulée par ce qui la remplace ; la boîte redevient un message.
function oublierLeChoix() {
  const attente = choixEnAttente;
  choixEnAttente = null;
  const choix = $('boite-choix');
  choix.replaceChildren();
  choix.hidden = true;
  $('boite-ok').firstElementChild.textContent = "D'accord";
  attente?.(null);
}

function ouvrirBoite(titre) {
  if (!boiteOuverte()) focusAvantBoite = document.activeElement;
  $('boite-titre').textContent = titre;
  $('voile').hidden = false;
  $('boite-ok').focus();
}

export function afficherMessage(titre, texte, { versLesOptions = false, versLaConnexion = false } = {}) {
  oublierLeChoix();
  const paragraphe = $('boite-texte');
  paragraphe.textContent = texte;
  paragraphe.hidden = false;
  document.querySelector('.boite').setAttribute('aria-describedby', 'boite-texte');
  $('boite-options').hidden = !versLesOptions;
  $('boite-connexion').hidden = !versLaConnexion;
  const liste = $('boite-liste');
  liste.replaceChildren();
  liste.hidden = true;
  ouvrirBoite(titre);
}

// Une question : le texte, un bouton par choix ({ valeur, texte }) puis « Annuler ». Rend la
// valeur choisie, ou null quand la boîte se ferme autrement (Annuler, Échap, clic à côté).
export function afficherChoix(titre, texte, choix) {
  afficherMessage(titre, texte);
  const boutons = choix.map(({ valeur, texte: libelle }) => {
    const bouton = document.createElement('button');
    bouton.type = 'button';
    bouton.className = 'bouton-cadre';
    bouton.dataset.choix = String(valeur);
    const span = document.createElement('span');
    span.textContent = libelle;
    bouton.append(span);
    bouton.addEventListener('click', () => {
      const attente = choixEnAttente;
      choixEnAttente = null;
      fermerMessage();
      attente?.(valeur);
    });
    return bouton;
  });
  const rangee = $('boite-choix');
  rangee.replaceChildren(...boutons);
  rangee.hidden = false;
  $('boite-ok').firstElementChild.textContent = 'Annuler';
  return new Promise((rendre) => {
    choixEnAttente = rendre;
  });
}

export function afficherNouveautes(version, lignes) {
  oublierLeChoix();
  const paragraphe = $('boite-texte');
  paragraphe.textContent = '';
  paragraphe.hidden = true;
  $('boite-options').hidden = true;
  $('boite-connexion').hidden = true;
  const liste = $('boite-liste');
  liste.replaceChildren(
    ...Array.from(lignes ?? [], (ligne) => {
      const li = document.createElement('li');
      li.textContent = String(ligne);
      return li;
    }),
  );
  liste.hidden = false;
  // La boîte est décrite par ce qu'elle montre : la liste, pas le paragraphe caché.
  document.querySelector('.boite').setAttribute('aria-describedby', 'boite-liste');
  ouvrirBoite(`Nouveautés de Brisel ${version}`);
}

export function fermerMessage() {
  if (!boiteOuverte()) return;
  $('voile').hidden = true;
  oublierLeChoix();
  // Le focus revient où il était, s'il est encore à l'écran : une page cachée garde sa boîte
  // (invisible), seul l'attribut hidden d'un parent dit qu'il n'y est plus.
  const avant = focusAvantBoite;
  focusAvantBoite = null;
  if (avant instanceof HTMLElement && avant.isConnected && avant.offsetParent !== null && !avant.closest('[hidden]')) {
    avant.focus();
  }
}

function brancherBoite() {
  const voile = $('voile');
  voile.addEventListener('click', (e) => {
    if (e.target === voile) fermerMessage();
  });
  $('boite-ok').addEventListener('click', fermerMessage);
  $('boite-options').addEventListener('click', () => {
    fermerMessage();
    afficherLaPage('options');
  });
  $('boite-connexion').addEventListener('click', () => {
    fermerMessage();
    comptes.ouvrir('connexion');
  });
  // Boîte modale : la tabulation reste entre ses boutons.
  voile.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab') return;
    const boutons = [...voile.querySelectorAll('button')].filter((b) => !b.hidden);
    if (boutons.length === 0) return;
    const i = boutons.indexOf(document.activeElement);
    const suivant = e.shiftKey ? (i <= 0 ? boutons.length - 1 : i - 1) : (i + 1) % boutons.length;
    boutons[suivant].focus();
    e.preventDefault();
  });
}

// ---------------------------------------------------------------- Clavier

// L'anneau du focus suit le clavier : noté à chaque touche, oublié au premier appui du pointeur.
function suivreLeClavier() {
  const racine = document.documentElement;
  document.addEventListener('keydown', () => {
    racine.dataset.clavier = '';
  }, true);
  document.addEventListener('pointerdown', () => {
    delete racine.dataset.clavier;
  }, true);
}

// Ctrl+A hors d'un champ ne sélectionne pas toute la page : dans un texte à lire (boîte de
// message, page de texte), il en sélectionne le texte seul ; ailleurs, rien.
function brancherToutSelectionner() {
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 'a') return;
    const cible = e.target instanceof Element ? e.target : null;
    if (cible?.closest('input, textarea, [contenteditable]')) return;
    e.preventDefault();
    const texte = boiteOuverte()
      ? document.querySelector('.boite')
      : (cible?.closest('.page-texte') ?? document.querySelector('.page-texte:not([hidden])'));
    const selection = window.getSelection();
    selection?.removeAllRanges();
    if (texte && selection) {
      const etendue = document.createRange();
      etendue.selectNodeContents(texte);
      selection.addRange(etendue);
    }
  });
}

// ---------------------------------------------------------------- Échap

function brancherEchap() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (boiteOuverte()) {
      fermerMessage();
      return;
    }
    if (!comptes.echap()) afficherLaPage('accueil');
  });
}

// ---------------------------------------------------------------- Actualités

const panneau = {
  image: () => document.querySelector('.a-la-une__image'),
  etiquette: () => document.querySelector('.a-la-une__etiquette'),
  titre: () => document.querySelector('.a-la-une__titre'),
  texte: () => document.querySelector('.a-la-une__texte'),
  bouton: () => document.querySelector('.a-la-une__bouton'),
};

// Une image vide ou illisible laisse sa place vide ; son cadre la garde.
function poserImage(img, adresse) {
  img.onerror = () => {
    img.hidden = true;
  };
  if (adresse === '') {
    img.removeAttribute('src');
    img.hidden = true;
    return;
  }
  img.hidden = false;
  img.src = adresse;
}

let lienALaUne = '';

function ligneDeJournal(j) {
  const ligne = document.createElement('button');
  ligne.type = 'button';
  ligne.className = 'journal';
  if (j.lien === '') ligne.classList.add('journal--sans-lien');
  const cadreImage = document.createElement('span');
  cadreImage.className = 'journal__cadre-image';
  const img = document.createElement('img');
  img.className = 'journal__image';
  img.alt = '';
  img.draggable = false;
  img.width = 151;
  img.height = 86;
  cadreImage.append(img);
  const corps = document.createElement('span');
  corps.className = 'journal__corps';
  const titre = document.createElement('span');
  titre.className = 'journal__titre';
  titre.textContent = j.titre;
  const texte = document.createElement('span');
  texte.className = 'journal__texte';
  texte.textContent = j.texte;
  corps.append(titre, texte);
  const chevron = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  chevron.setAttribute('class', 'journal__chevron');
  chevron.setAttribute('viewBox', '0 0 12 12');
  chevron.setAttribute('aria-hidden', 'true');
  const trait = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  trait.setAttribute('d', 'M4.5 2.5L8 6l-3.5 3.5');
  chevron.append(trait);
  ligne.append(cadreImage, corps, chevron);
  if (j.lien !== '') ligne.dataset.infobulle = j.lien;
  ligne.addEventListener('click', () => ouvrirAdresse(j.lien));
  poserImage(img, j.image);
  return ligne;
}

// Remplit l'article et la liste ; tout texte est posé en texte brut. Échoue
// avant de toucher à l'écran si le document ne peut pas être montré en entier.
export function afficherActualites(doc) {
  const { aLaUne, journaux } = contenuDesActualites(doc);
  const lignes = journaux.map(ligneDeJournal);

  poserImage(panneau.image(), aLaUne.image);
  const etiquette = panneau.etiquette();
  etiquette.textContent = aLaUne.etiquette;
  etiquette.hidden = aLaUne.etiquette.trim() === '';
  panneau.titre().textContent = aLaUne.titre;
  panneau.texte().textContent = aLaUne.texte;
  const bouton = panneau.bouton();
  bouton.querySelector('.a-la-une__bouton-libelle').textContent = aLaUne.bouton;
  bouton.hidden = aLaUne.lien === '';
  bouton.dataset.infobulle = aLaUne.lien;
  lienALaUne = aLaUne.lien;
  $('journaux').replaceChildren(...lignes);
}

function afficherActualitesIntegrees() {
  afficherActualites(ACTUALITES_INTEGREES);
}

// Chaque chargement porte un numéro : la réponse d'un chargement dépassé par
// un plus récent (réglages enregistrés entre-temps) n'est pas montrée.
let chargementActualites = 0;

export async function chargerActualites() {
  const numero = ++chargementActualites;
  const aJour = () => numero === chargementActualites;
  let url = '';
  try {
    const r = await reglagesCourants();
    url = typeof r?.url_des_actualites === 'string' ? r.url_des_actualites.trim() : '';
  } catch {
    url = '';
  }
  if (!aJour()) return;
  if (url === '') {
    afficherActualitesIntegrees();
    return;
  }
  try {
    const doc = await noyau.actualites(url);
    if (!aJour()) return;
    if (actualitesValides(doc)) {
      afficherActualites(doc);
      return;
    }
  } catch {
    // Injoignable, illisible ou journal cassé : le document intégré reste.
    if (!aJour()) return;
  }
  afficherActualitesIntegrees();
}

function brancherActualites() {
  panneau.bouton().addEventListener('click', () => ouvrirAdresse(lienALaUne));
}

// ---------------------------------------------------------------- Accueil

// Le cycle d'état de l'accueil (serveurs, installation, garde de Jouer) : appelé au
// démarrage et après l'enregistrement des options. Un seul cycle à la fois : pendant
// qu'il tourne, c'est lui qui est rendu.
export function rafraichirEtat() {
  return accueil.rafraichirEtat();
}

export function gardeJouer() {
  return accueil.gardeJouer();
}

export function afficherLaGarde() {
  accueil.afficherLaGarde();
}

export function verifierDisponibilite() {
  return accueil.verifierDisponibilite();
}

export function mettreAJourLeJeu(options) {
  return accueil.mettreAJourLeJeu(options);
}

export function sequenceJouer(bouton) {
  return accueil.sequenceJouer(bouton);
}

export function annoncerLauncher(miseAJour) {
  accueil.annoncerLauncher(miseAJour);
}

export function retirerLauncher() {
  accueil.retirerLauncher();
}

// ---------------------------------------------------------------- Sons

// Jouer sonne à chaque appui, avant que l'appui ne soit traité.
function brancherFanfare() {
  $('jouer').addEventListener('click', () => sons.fanfareJouer(), { capture: true });
}

// ---------------------------------------------------------------- Mise en route

const comptes = comptesModule.construire({ afficherLaPage, pageVisible, commande: noyau.commandeCompte });
const accueil = accueilModule.construire({
  noyau,
  reglages: reglagesCourants,
  afficherMessage,
  afficherNouveautes,
  comptes,
});
const options = optionsModule.construire({
  noyau,
  sons,
  afficherMessage,
  afficherChoix,
  rafraichirEtat,
  chargerActualites,
  reglages: () => reglages,
  garderReglages: (r) => {
    reglages = r;
  },
});

function pageDeLAdresse() {
  const demande = new URLSearchParams(location.search).get('page');
  if (demande === 'compte') comptes.ouvrir();
  else if (demande === 'accueil' || demande === 'options' || demande === 'credits') afficherLaPage(demande);
}

// Après le dessin de la page : chargée (images et polices comprises), puis une image posée ;
// l'image est posée quand la tâche suivante part. Une vue cachée peut ne plus donner d'images et
// une image lointaine des actualités peut tarder : une minuterie borne alors l'attente.
function apresLeDessinDeLaPage() {
  return new Promise((suite) => {
    const minuterie = setTimeout(suite, 2000);
    const apresLImage = () => requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(minuterie);
      suite();
    }, 0));
    if (document.readyState === 'complete') apresLImage();
    else window.addEventListener('load', apresLImage, { once: true });
  });
}

async function demarrer() {
  // Les événements du cœur sont écoutés avant la première question qui pourrait les faire naître.
  accueil.brancher();
  brancherMenu();
  suivreLeClavier();
  brancherToutSelectionner();
  brancherEchap();
  brancherLiens();
  brancherBoite();
  brancherActualites();
  brancherFanfare();
  options.brancher();
  brancherInfobulles({ scene: $('scene'), bulle: $('infobulle') });

  $('devise').textContent = `« ${CONFIGURATION.devise} »`;
  $('accroche').textContent = CONFIGURATION.accroche;

  afficherActualitesIntegrees();

  brancherFenetre();

  try {
    const version = await noyau.version();
    if (typeof version === 'string' && version.trim() !== '') $('version').textContent = `Version ${version}`;
  } catch {
    // La ligne garde la version du document.
  }

  try {
    reglages = await noyau.reglages();
  } catch {
    reglages = null;
  }
  // Le moteur de sons décode ses fichiers (dont deux pistes d'ambiance de 30 s, des centaines de
  // millisecondes de processeur) : il attend que la page soit dessinée, pour ne pas disputer le
  // processeur à ses premières images. Une image après la première ne suffit pas : les polices,
  // les images et l'état de la page arrivent ensuite, et chacun redessine.
  apresLeDessinDeLaPage().then(() => {
    sons.initialiserSons(reglages ?? {});
    // Marque pour les essais : le nombre de sons décodés, ou « muet » sans audio.
    return sons.chargement().then(() => {
      document.documentElement.dataset.sons = sons.actif() ? String(sons.sonsCharges().length) : 'muet';
    });
  });

  chargerActualites();
  comptes.lire();
  rafraichirEtat();
  accueil.demanderLauncher();

  pageDeLAdresse();
  // Fin de la mise en route : les essais de la page attendent cette marque.
  document.documentElement.dataset.pret = 'oui';
}

demarrer();
