// Infobulles dans le style de la page. Un élément en demande une par data-infobulle, ou par
// title (posé par le code qui le tient : garde de Jouer, pied) : dès qu'il est posé, le title
// passe dans data-infobulle, pour que la vue web ne montre jamais la bulle du système
// par-dessus la nôtre. Le texte reste la description accessible de l'élément (un nœud caché
// nommé par aria-describedby) : un lecteur d'écran lit l'état des serveurs et la garde comme
// les voyait le title. Une seule bulle, dans la scène (elle suit son échelle), placée sous
// l'élément ou au-dessus quand la place manque, toujours dans la scène.

export const DELAI_INFOBULLE_MS = 450;
const LARGEUR_SCENE = 1536;
const HAUTEUR_SCENE = 1024;
const ECART = 8;

// Où poser une bulle de taille (l, h) pour un élément au rectangle r, en pixels de la scène.
// Pure : les essais l'appellent directement.
export function placerInfobulle(r, l, h) {
  let x = r.x + r.largeur / 2 - l / 2;
  x = Math.max(ECART, Math.min(x, LARGEUR_SCENE - ECART - l));
  let y = r.y + r.hauteur + ECART;
  if (y + h > HAUTEUR_SCENE - ECART) y = r.y - ECART - h;
  y = Math.max(ECART, y);
  return { x: Math.round(x), y: Math.round(y) };
}

export function brancherInfobulles({ scene, bulle, delai = DELAI_INFOBULLE_MS }) {
  let cible = null;
  let minuterie = null;
  let descriptions = 0;

  // Le texte de la bulle comme description : sauf s'il répète le nom de l'élément ou une
  // description qu'il a déjà (le bouton Jouer est décrit par le texte de sa garde).
  function decrire(element, texte) {
    const id = element.dataset.infobulleDescription ?? `infobulle-description-${++descriptions}`;
    const autres = (element.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((i) => i !== '' && i !== id);
    const dejaDit =
      texte === (element.getAttribute('aria-label') ?? '') ||
      autres.some((i) => document.getElementById(i)?.textContent === texte);
    let noeud = document.getElementById(id);
    if (!noeud) {
      noeud = document.createElement('span');
      noeud.id = id;
      noeud.hidden = true;
      bulle.after(noeud);
      element.dataset.infobulleDescription = id;
    }
    noeud.textContent = texte;
    const ids = texte === '' || dejaDit ? autres : [...autres, id];
    if (ids.length > 0) element.setAttribute('aria-describedby', ids.join(' '));
    else element.removeAttribute('aria-describedby');
  }

  const texteDe = (element) => {
    if (element.hasAttribute('title')) {
      const titre = element.getAttribute('title');
      element.removeAttribute('title');
      if (titre !== '') element.dataset.infobulle = titre;
      else delete element.dataset.infobulle;
    }
    return element.dataset.infobulle ?? '';
  };

  // Tout title posé, maintenant ou plus tard, passe aussitôt dans la bulle et la description.
  const suivre = (element) => decrire(element, texteDe(element));
  for (const element of document.querySelectorAll('[title], [data-infobulle]')) suivre(element);
  new MutationObserver((changements) => {
    for (const c of changements) {
      if (c.target instanceof Element && (c.attributeName !== 'title' || c.target.hasAttribute('title'))) suivre(c.target);
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['title', 'data-infobulle'] });

  function cacher() {
    clearTimeout(minuterie);
    minuterie = null;
    cible = null;
    bulle.hidden = true;
  }

  function montrer(element) {
    const texte = texteDe(element);
    if (texte === '' || !element.isConnected) return cacher();
    bulle.textContent = texte;
    bulle.hidden = false;
    // Les rectangles du navigateur sont à l'échelle de la fenêtre ; la bulle vit dans la scène.
    const s = scene.getBoundingClientRect();
    const echelle = s.width / LARGEUR_SCENE || 1;
    const e = element.getBoundingClientRect();
    const r = {
      x: (e.left - s.left) / echelle,
      y: (e.top - s.top) / echelle,
      largeur: e.width / echelle,
      hauteur: e.height / echelle,
    };
    const { x, y } = placerInfobulle(r, bulle.offsetWidth, bulle.offsetHeight);
    bulle.style.left = `${x}px`;
    bulle.style.top = `${y}px`;
  }

  function viser(element, attente) {
    if (element === cible) return;
    cacher();
    // Le title est retiré tout de suite, avant que la vue web ne montre sa propre bulle.
    if (texteDe(element) === '') return;
    cible = element;
    minuterie = setTimeout(() => montrer(element), attente);
  }

  const porteur = (evenement) => evenement.target?.closest?.('[data-infobulle], [title]');

  document.addEventListener('pointerover', (evenement) => {
    const element = porteur(evenement);
    if (element) viser(element, delai);
    else cacher();
  });
  document.addEventListener('pointerdown', cacher);
  document.addEventListener('focusin', (evenement) => {
    const element = porteur(evenement);
    // Au clavier seulement : un clic donne aussi le focus, la bulle n'y ajouterait rien.
    if (element && element.matches(':focus-visible')) viser(element, delai);
  });
  document.addEventListener('focusout', cacher);
  document.addEventListener('keydown', (evenement) => {
    if (evenement.key === 'Escape') cacher();
  });
  return { cacher };
}
