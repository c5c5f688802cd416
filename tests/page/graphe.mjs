// Un graphe audio qui note ce qu'on lui demande, et une horloge que l'essai avance lui-même,
// pour éprouver le moteur de sons dans Chromium sans rien faire entendre. Installé dans la
// page avant tout script : window.creerBanc(options) rend { dependances, journal, contexte,
// avancer, ... }, à passer à creerMoteurDeSons.

export function installerBancAudio() {
  window.creerBanc = ({
    etat = 'running',
    repriseAccordee = true,
    durees = {},
    illisibles = [],
    tirages = [],
  } = {}) => {
    const journal = [];
    let numero = 0;
    const minuteries = [];

    // Un paramètre qui garde ses automatismes et sait sa valeur à l'instant présent.
    const parametre = (noeud) => {
      let initiale = 0;
      let evenements = [];
      const p = {
        get value() {
          const t = contexte.currentTime;
          let v = initiale;
          let depuis = 0;
          for (const e of evenements) {
            if (e.t <= t) {
              v = e.v;
              depuis = e.t;
            } else {
              if (e.genre === 'rampe' && t > depuis) v += ((e.v - v) * (t - depuis)) / (e.t - depuis);
              break;
            }
          }
          return v;
        },
        set value(v) {
          initiale = v;
          journal.push({ quoi: 'valeur', noeud, v });
        },
        setValueAtTime(v, t) {
          evenements.push({ genre: 'fixe', v, t });
          journal.push({ quoi: 'fixe', noeud, v, t });
        },
        linearRampToValueAtTime(v, t) {
          evenements.push({ genre: 'rampe', v, t });
          journal.push({ quoi: 'rampe', noeud, v, t });
        },
        cancelScheduledValues(t) {
          evenements = evenements.filter((e) => e.t < t);
          journal.push({ quoi: 'annule', noeud, t });
        },
      };
      return p;
    };

    const noeud = (genre) => {
      const n = { id: ++numero, genre };
      n.connect = (vers) => journal.push({ quoi: 'branche', de: n.id, vers: vers.id });
      return n;
    };

    const contexte = {
      currentTime: 0,
      state: etat,
      destination: { id: 'sortie' },
      async resume() {
        journal.push({ quoi: 'reprise', t: this.currentTime });
        if (!repriseAccordee) throw new Error('reprise refusée');
        this.state = 'running';
      },
      async suspend() {
        journal.push({ quoi: 'suspension', t: this.currentTime });
        this.state = 'suspended';
      },
      createGain() {
        const n = noeud('gain');
        n.gain = parametre(n.id);
        return n;
      },
      createBufferSource() {
        const n = noeud('source');
        n.buffer = null;
        n.onended = null;
        n.start = (t) => journal.push({ quoi: 'depart', noeud: n.id, son: n.buffer.nom, t });
        n.stop = (t) => journal.push({ quoi: 'arret', noeud: n.id, son: n.buffer.nom, t });
        return n;
      },
    };

    const dureeParDefaut = (nom) =>
      nom.startsWith('survol') ? 0.48 : nom.includes('epee') ? 1.48 : nom.includes('cor') ? 2 : 30;

    const banc = {
      journal,
      contexte,
      minuteries,
      accorderLaReprise(oui) {
        repriseAccordee = oui;
      },
      dependances: {
        creerContexte: () => contexte,
        async charger(nom) {
          if (illisibles.includes(nom)) throw new Error('fichier abîmé');
          return { nom, duration: durees[nom] ?? dureeParDefaut(nom) };
        },
        planifier(rappel, ms) {
          minuteries.push({ rappel, echeance: contexte.currentTime + ms / 1000, posee: contexte.currentTime });
        },
        // Les tirages donnés d'abord, puis toujours 0.
        hasard: () => (tirages.length > 0 ? tirages.shift() : 0),
        journal: { warn: (...morceaux) => journal.push({ quoi: 'avertissement', texte: morceaux.map(String).join(' ') }) },
      },
      // Avance l'horloge jusqu'à t (secondes) ; chaque minuterie échue tombe, en retard de
      // `retard` secondes si on le demande (l'horloge est alors à son échéance + retard).
      avancer(t, retard = 0) {
        for (;;) {
          minuteries.sort((a, b) => a.echeance - b.echeance);
          const suivante = minuteries[0];
          if (!suivante || suivante.echeance + retard > t) break;
          minuteries.shift();
          contexte.currentTime = Math.max(contexte.currentTime, suivante.echeance + retard);
          suivante.rappel();
        }
        contexte.currentTime = Math.max(contexte.currentTime, t);
      },
      departs: (famille) => journal.filter((e) => e.quoi === 'depart' && e.son.startsWith(famille)),
      // Les automatismes d'un nœud de gain, dans l'ordre.
      automatismes: (id) =>
        journal.filter((e) => e.noeud === id && ['fixe', 'rampe', 'annule', 'valeur'].includes(e.quoi)),
      // Le nœud de gain d'une source : celui où la source est branchée.
      gainDe: (idSource) => journal.find((e) => e.quoi === 'branche' && e.de === idSource).vers,
    };
    return banc;
  };
}

// Note chaque rampe posée sur le gain maître du vrai graphe de Chromium (le premier étage de
// gain que crée la page) et chaque son lancé.
export function espionnerLeGraphe() {
  window.__rampes = [];
  window.__departs = [];
  window.__departsDates = [];
  const creerGain = BaseAudioContext.prototype.createGain;
  BaseAudioContext.prototype.createGain = function () {
    const g = creerGain.call(this);
    window.__maitre ??= g.gain;
    window.__contexte ??= this;
    return g;
  };
  const rampe = AudioParam.prototype.linearRampToValueAtTime;
  AudioParam.prototype.linearRampToValueAtTime = function (v, t) {
    if (this === window.__maitre) window.__rampes.push(v);
    return rampe.call(this, v, t);
  };
  const depart = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (quand = 0) {
    window.__departs.push(this.buffer?.duration ?? null);
    window.__departsDates.push({ duree: this.buffer?.duration ?? null, quand, maintenant: this.context.currentTime });
    return depart.call(this, quand);
  };
}
