// Moteur de sons : survol des contrôles, fanfare de Jouer (épée puis cor) et ambiance sans
// fin faite de deux longues pistes fondues l'une dans l'autre. Tout passe par le graphe
// audio de la vue web : chaque son a son étage de gain, qui va dans celui de son groupe ;
// les trois groupes vont dans l'étage maître, qui suit les deux réglages de sons.
//
// Sans contexte audio (ou avec un contexte qui ne démarre jamais), le moteur reste muet et
// chaque opération ne fait rien : la page marche sans lui.
//
// Les dépendances (contexte, chargement des fichiers, minuterie, hasard, cibles des
// écouteurs) se donnent à la création, pour qu'un essai mette à la place un graphe qui note
// ce qu'on lui demande et une horloge qu'il avance lui-même.

export const FAMILLES = Object.freeze({
  survol: Object.freeze({ fichiers: ['survol_1', 'survol_2', 'survol_3'], groupe: 'survol' }),
  epee: Object.freeze({ fichiers: ['jouer_epee_1', 'jouer_epee_2'], groupe: 'jouer' }),
  cor: Object.freeze({ fichiers: ['jouer_cor_1', 'jouer_cor_2'], groupe: 'jouer' }),
  ambiance: Object.freeze({ fichiers: ['ambiance_1', 'ambiance_2'], groupe: 'ambiance' }),
});

export const GAINS_DES_GROUPES = Object.freeze({ survol: 0.35, jouer: 0.9, ambiance: 0.22 });

// En secondes.
export const DUREES = Object.freeze({
  fonduAmbiance: 2.5,
  fonduPremiereAmbiance: 3,
  ecartSurvols: 0.07,
  coupeSurvol: 0.03,
  chevauchementCor: 0.12,
  rampeMaitre: 0.15,
  delaiAmbiance: 0.1,
  // Une piste ne part jamais plus tôt que cela après l'instant présent.
  margeDepart: 0.05,
  // La minuterie qui enchaîne les pistes d'ambiance tombe une seconde avant leur départ.
  avanceMinuterie: 1,
  // Le graphe s'arrête quand la rampe vers le silence est finie, avec cette marge.
  margeAssoupissement: 0.1,
});

// Les contrôles qui sonnent au passage du pointeur.
export const CONTROLES_SONORES = '.menu__entree, #jouer, .bouton-cadre, .lien, .journal';

// Volume du réglage (0 à 100) en fraction de 0 à 1 ; ce qui n'est pas un nombre compte pour 0.
export function fractionDuVolume(volume) {
  if (typeof volume !== 'number' || Number.isNaN(volume)) return 0;
  return Math.min(1, Math.max(0, volume / 100));
}

// Gain maître : le carré du volume (l'oreille entend mieux ainsi la course du curseur), nul
// quand les sons sont coupés.
export function gainMaitre(sonsActifs, fraction) {
  return sonsActifs ? fraction * fraction : 0;
}

function contexteDuNavigateur() {
  const Contexte = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  if (typeof Contexte !== 'function') return null;
  try {
    return new Contexte();
  } catch {
    return null;
  }
}

async function chargerDuServeur(nom, contexte) {
  const reponse = await fetch(`sons/${nom}.ogg`);
  if (!reponse.ok) throw new Error(`réponse ${reponse.status}`);
  return contexte.decodeAudioData(await reponse.arrayBuffer());
}

export function creerMoteurDeSons({
  creerContexte = contexteDuNavigateur,
  charger = chargerDuServeur,
  planifier = (rappel, ms) => setTimeout(rappel, ms),
  hasard = Math.random,
  documentCible = globalThis.document,
  fenetreCible = globalThis.window,
  journal = console,
} = {}) {
  let contexte = null;
  let maitre = null;
  const groupes = {};
  const tampons = new Map();
  let chargement = Promise.resolve();
  let sonsActifs = true;
  let volume = 0.6;
  let ambianceDemarree = false;
  let dernierSurvolJoue = null; // indice dans la famille
  let survolEnCours = null; // { source, gain }
  let instantDernierSurvol = null;
  let ecoutesDeDeblocage = null;
  // La piste d'ambiance que la minuterie devait lancer pendant que le graphe dormait.
  let pisteEnAttente = null;
  // Chaque demande de réveil ou de sommeil prend un numéro : un sommeil prévu puis dépassé
  // par une demande plus récente ne se fait pas.
  let demandes = 0;

  const tourne = () => contexte !== null && contexte.state === 'running';
  // Rien ne s'entend sans les sons ni à volume nul : le graphe n'a alors pas à tourner.
  const audible = () => sonsActifs && volume > 0;
  const maintenant = () => contexte.currentTime;

  // Un son : sa source et son étage de gain, branchés sur son groupe.
  function jouerTampon(tampon, groupe, debut) {
    const source = contexte.createBufferSource();
    source.buffer = tampon;
    const gain = contexte.createGain();
    source.connect(gain);
    gain.connect(groupes[groupe]);
    source.start(debut);
    return { source, gain };
  }

  // Un fichier au hasard parmi ceux de la famille qui ont pu être lus.
  function choisir(famille, sauf = null) {
    const lus = FAMILLES[famille].fichiers.map((_, i) => i).filter((i) => tampons.has(FAMILLES[famille].fichiers[i]));
    if (lus.length === 0) return null;
    const candidats = lus.length > 1 && sauf !== null ? lus.filter((i) => i !== sauf) : lus;
    const i = candidats[Math.min(candidats.length - 1, Math.floor(hasard() * candidats.length))];
    return { indice: i, tampon: tampons.get(FAMILLES[famille].fichiers[i]) };
  }

  async function reveiller() {
    if (contexte === null || !audible()) return;
    ++demandes;
    if (contexte.state === 'suspended') {
      try {
        await contexte.resume();
      } catch {
        // Refusé : la prochaine interaction réessaiera.
      }
    }
    if (!tourne() || !audible()) return;
    demarrerAmbiance();
    if (pisteEnAttente !== null) {
      const { k, depart } = pisteEnAttente;
      pisteEnAttente = null;
      jouerPiste(k, depart, false);
    }
  }

  // Un graphe qui tourne en silence coûte autant de calcul qu'un graphe qui joue : on le
  // suspend, une fois la rampe vers le silence finie. Son horloge s'arrête avec lui, et
  // l'ambiance reprend là où elle s'était tue.
  function assoupir(delai) {
    if (contexte === null || audible() || typeof contexte.suspend !== 'function') return;
    const numero = ++demandes;
    const suspendre = () => {
      if (numero !== demandes || audible() || contexte.state !== 'running') return;
      contexte.suspend().catch(() => {
        // Refusé : le graphe continue en silence, sans autre dommage.
      });
    };
    if (delai === 0) suspendre();
    else planifier(suspendre, delai * 1000);
  }

  // ------------------------------------------------------------ Ambiance

  function demarrerAmbiance() {
    if (ambianceDemarree) return;
    ambianceDemarree = true;
    chargement.then(() => {
      const premiere = Math.min(1, Math.floor(hasard() * 2));
      jouerPiste(premiere, maintenant() + DUREES.delaiAmbiance, true);
    });
  }

  function jouerPiste(k, depart, premiere) {
    const tampon = tampons.get(FAMILLES.ambiance.fichiers[k]);
    const fonduEntree = premiere ? DUREES.fonduPremiereAmbiance : DUREES.fonduAmbiance;
    // Une piste absente, ou trop courte pour ses deux fondus, arrête la chaîne : sinon elle
    // s'enchaînerait sans fin sur elle-même, sans laisser passer le temps.
    if (!tampon || !(tampon.duration >= fonduEntree + DUREES.fonduAmbiance)) return;
    const t0 = Math.max(depart, maintenant() + DUREES.margeDepart);
    const fin = t0 + tampon.duration;
    const { gain } = jouerTampon(tampon, 'ambiance', t0);
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(1, t0 + fonduEntree);
    gain.gain.setValueAtTime(1, fin - DUREES.fonduAmbiance);
    gain.gain.linearRampToValueAtTime(0, fin);
    // La suivante entre pendant que celle-ci s'éteint.
    const suivante = fin - DUREES.fonduAmbiance;
    const attente = Math.max(0, (suivante - DUREES.avanceMinuterie - maintenant()) * 1000);
    planifier(() => {
      // Graphe suspendu : son horloge est arrêtée, la piste attend le réveil.
      if (tourne()) jouerPiste((k + 1) % 2, suivante, false);
      else pisteEnAttente = { k: (k + 1) % 2, depart: suivante };
    }, attente);
  }

  // ------------------------------------------------------------ Survol

  function jouerSurvol() {
    if (!tourne() || !sonsActifs) return;
    const t = maintenant();
    if (instantDernierSurvol !== null && t - instantDernierSurvol < DUREES.ecartSurvols) return;
    instantDernierSurvol = t;
    if (survolEnCours !== null) {
      // Le précédent s'efface vite plutôt que de se couper net (un claquement).
      const { source, gain } = survolEnCours;
      const present = gain.gain.value;
      gain.gain.cancelScheduledValues(t);
      gain.gain.setValueAtTime(present, t);
      gain.gain.linearRampToValueAtTime(0, t + DUREES.coupeSurvol);
      source.stop(t + DUREES.coupeSurvol);
      survolEnCours = null;
    }
    const choix = choisir('survol', dernierSurvolJoue);
    if (choix === null) return;
    dernierSurvolJoue = choix.indice;
    const son = jouerTampon(choix.tampon, 'survol', t);
    survolEnCours = son;
    son.source.onended = () => {
      if (survolEnCours === son) survolEnCours = null;
    };
  }

  function surSurvol(evenement) {
    const controle = evenement.target?.closest?.(CONTROLES_SONORES);
    if (!controle) return;
    if (controle.disabled || controle.closest('[hidden]')) return;
    // Passer d'une partie du contrôle à une autre (image, libellé) ne sonne pas.
    const venue = evenement.relatedTarget;
    if (venue instanceof Node && controle.contains(venue)) return;
    jouerSurvol();
  }

  // ------------------------------------------------------------ Déblocage

  // La vue web tient l'audio suspendu jusqu'à une première interaction : chaque appui
  // réveille le contexte, et l'écoute cesse dès qu'il tourne.
  function ecouterLeDeblocage() {
    const surAppui = () => {
      reveiller().then(() => {
        if (tourne() && ecoutesDeDeblocage !== null) {
          ecoutesDeDeblocage();
          ecoutesDeDeblocage = null;
        }
      });
    };
    const options = { capture: true };
    fenetreCible?.addEventListener('pointerdown', surAppui, options);
    fenetreCible?.addEventListener('keydown', surAppui, options);
    ecoutesDeDeblocage = () => {
      fenetreCible?.removeEventListener('pointerdown', surAppui, options);
      fenetreCible?.removeEventListener('keydown', surAppui, options);
    };
  }

  // ------------------------------------------------------------ Opérations

  function initialiserSons(reglages = {}) {
    sonsActifs = reglages?.sons_actifs !== false;
    volume = reglages?.volume_des_sons === undefined ? 0.6 : fractionDuVolume(reglages.volume_des_sons);
    contexte = creerContexte();
    if (contexte === null) return;
    maitre = contexte.createGain();
    maitre.gain.value = gainMaitre(sonsActifs, volume);
    maitre.connect(contexte.destination);
    for (const [groupe, valeur] of Object.entries(GAINS_DES_GROUPES)) {
      groupes[groupe] = contexte.createGain();
      groupes[groupe].gain.value = valeur;
      groupes[groupe].connect(maitre);
    }
    const noms = Object.values(FAMILLES).flatMap((f) => f.fichiers);
    chargement = Promise.all(
      noms.map(async (nom) => {
        try {
          tampons.set(nom, await charger(nom, contexte));
        } catch (e) {
          journal.warn(`son ${nom} illisible :`, e);
        }
      }),
    );
    documentCible?.addEventListener('pointerover', surSurvol);
    ecouterLeDeblocage();
    // Muet dès le départ : le graphe que la vue web a peut-être lancé s'arrête aussitôt.
    if (audible()) reveiller();
    else assoupir(0);
  }

  function appliquerReglagesSons({ sons_actifs, volume_des_sons } = {}) {
    if (sons_actifs !== undefined) sonsActifs = sons_actifs !== false;
    if (volume_des_sons !== undefined) volume = fractionDuVolume(volume_des_sons);
    if (contexte === null) return;
    const t = maintenant();
    const g = maitre.gain;
    // La valeur présente se lit avant d'annuler : l'annulation retirerait la rampe en cours
    // et la valeur sauterait à celle d'avant.
    const present = g.value;
    g.cancelScheduledValues(t);
    g.setValueAtTime(present, t);
    g.linearRampToValueAtTime(gainMaitre(sonsActifs, volume), t + DUREES.rampeMaitre);
    if (audible()) reveiller();
    else assoupir(DUREES.rampeMaitre + DUREES.margeAssoupissement);
  }

  function apercuVolume() {
    instantDernierSurvol = null;
    jouerSurvol();
  }

  async function fanfareJouer() {
    if (contexte === null || !sonsActifs) return;
    await reveiller();
    if (!tourne()) return;
    await chargement;
    const t = maintenant();
    const epee = choisir('epee');
    if (epee !== null) jouerTampon(epee.tampon, 'jouer', t);
    const cor = choisir('cor');
    const entreeDuCor = epee === null ? 0 : Math.max(0, epee.tampon.duration - DUREES.chevauchementCor);
    if (cor !== null) jouerTampon(cor.tampon, 'jouer', t + entreeDuCor);
  }

  return {
    initialiserSons,
    appliquerReglagesSons,
    apercuVolume,
    fanfareJouer,
    // Pour les essais et la fenêtre : ce qui est chargé, sans rien exposer du graphe.
    actif: () => contexte !== null,
    chargement: () => chargement,
    sonsCharges: () => [...tampons.keys()].sort(),
  };
}
