// Accueil : la garde de Jouer, le cycle d'état (serveurs, installation, disponibilité d'une
// mise à jour), la séquence de Jouer (mise à jour puis lancement, progression dans le bouton),
// le bouton de la garde, l'état des serveurs du pied de page et le bandeau de mise à jour du
// launcher, et la pause d'une mise à jour (« En pause » sous Jouer, « Reprendre » sur le bouton
// qui l'a lancée). Le haut du fichier ne touche pas au document (lecture des versions, verdict de la
// garde, textes) pour qu'un essai l'appelle directement ; `construire` branche le reste.
// Un seul fil d'exécution : les gardes sont des drapeaux, jamais des verrous.

import { CONFIGURATION } from './configuration.js';
import { texteDuRefus } from './options.js';

export const TEXTES_DE_LA_GARDE = Object.freeze({
  attente: 'Vérification du serveur…',
  'hors-ligne': 'Serveur hors ligne. Réessayez dans quelques minutes.',
  'mise-a-jour': 'Mise à jour requise',
  'serveur-ancien': 'Le serveur va être mis à jour, patientez.',
});

export const LIBELLES_DU_BOUTON_DE_GARDE = Object.freeze({
  installer: 'Installer le jeu',
  'mettre-a-jour': 'Mettre à jour',
});

export const MESSAGES = Object.freeze({
  indisponible: Object.freeze({
    titre: "Le jeu n'est pas encore disponible",
    texte: 'Le serveur de mise à jour ne répond pas. Réessayez dans quelques instants.',
  }),
  majImpossible: 'Mise à jour impossible',
  jeuAbsent: Object.freeze({
    titre: "Le jeu n'est pas encore installé",
    texte:
      "Le launcher ne trouve pas le jeu dans son dossier d'installation. Vérifiez le dossier choisi dans les " +
      'options, puis cliquez de nouveau sur Jouer : le jeu y sera installé.',
  }),
  nonConnecte: Object.freeze({
    titre: 'Connexion requise',
    texte:
      'Pour entrer dans le monde de Brisel, connectez-vous à votre compte Brisel, ou créez-en un : ' +
      "c'est l'affaire d'une minute.",
  }),
  lancementImpossible: 'Lancement impossible',
});

export const LIBELLE_JOUER = 'Jouer';
// La pause : le cœur arrête la course en gardant ce qu'il a reçu et répond par ce code ; la
// même séquence, relancée, reprend par plage.
export const CODE_EN_PAUSE = 'MISE_A_JOUR_INTERROMPUE';
export const TEXTE_EN_PAUSE = 'En pause';
export const LIBELLE_REPRENDRE = 'Reprendre';
export const LIBELLE_PAUSE = 'Pause';
export const INCOMPARABLE = 'incomparable';
// Jouer reste occupé un instant après la fin de la séquence : un second appui trop proche
// ne relance rien.
export const DELAI_OCCUPE_MS = 1200;
export const NOTES_AU_PLUS = 5;

const texteNet = (v) => (typeof v === 'string' ? v.trim() : '');

// ---------------------------------------------------------------- Versions

const MOTIF_DE_VERSION = /^v?(\d+)\.(\d+)\.(\d+)(?:-(\d+))?(?:[.-]?g?([0-9a-f]+))?/i;

// Une version telle que la page la lit : quatre nombres entiers (majeur, mineur, correctif,
// compte de construction) et l'empreinte du commit en minuscules, peut-être vide ; null quand
// le début du texte n'est pas une version. Les nombres sont des BigInt : un serveur qui
// annoncerait des nombres démesurés ne doit pas faire passer deux versions pour égales.
export function lireVersion(texte) {
  if (typeof texte !== 'string') return null;
  const m = MOTIF_DE_VERSION.exec(texte);
  if (m === null) return null;
  return {
    nombres: [BigInt(m[1]), BigInt(m[2]), BigInt(m[3]), BigInt(m[4] ?? '0')],
    empreinte: (m[5] ?? '').toLowerCase(),
  };
}

// −1 : a plus ancienne que b ; 0 : la même ; 1 : plus récente ; INCOMPARABLE quand l'une ne se
// lit pas, ou que les nombres sont égaux et les empreintes différentes.
export function comparerVersions(a, b) {
  if (a === b) return 0;
  const va = lireVersion(a);
  const vb = lireVersion(b);
  if (va === null || vb === null) return INCOMPARABLE;
  for (let i = 0; i < 4; i += 1) {
    if (va.nombres[i] < vb.nombres[i]) return -1;
    if (va.nombres[i] > vb.nombres[i]) return 1;
  }
  if (va.empreinte === '' || vb.empreinte === '' || va.empreinte === vb.empreinte) return 0;
  return INCOMPARABLE;
}

// ---------------------------------------------------------------- Garde

const PERMIS = Object.freeze({ permis: true, raison: null, texte: '', bouton: null, enAvant: false });

function refus(raison, texte, bouton = null, enAvant = false) {
  return { permis: false, raison, texte, bouton, enAvant };
}

// Le verdict de la garde, fonction du seul état donné : le dernier état des serveurs (null
// tant qu'aucun n'est lu), l'installation lue, et la disponibilité d'une mise à jour (true,
// false, ou null quand on ne sait pas).
export function gardeJouer({ dernierEtat = null, etatInstallation = null, majDisponible = null } = {}) {
  if (dernierEtat === null || dernierEtat === undefined) return refus('attente', TEXTES_DE_LA_GARDE.attente);
  const installe = etatInstallation?.installe === true;
  if (dernierEtat.en_ligne !== true) {
    const bouton = !installe ? 'installer' : majDisponible === true ? 'mettre-a-jour' : null;
    return refus('hors-ligne', texteNet(dernierEtat.message) || TEXTES_DE_LA_GARDE['hors-ligne'], bouton);
  }
  const duServeur = texteNet(dernierEtat.version_du_jeu);
  const installee = texteNet(etatInstallation?.version_installee);
  if (installe && duServeur !== '' && installee !== '') {
    let ordre = comparerVersions(installee, duServeur);
    // Même numéro, commits différents : on suit ce que le cœur a dit de la disponibilité.
    if (ordre === INCOMPARABLE) ordre = majDisponible === false ? 1 : -1;
    if (ordre < 0) return refus('mise-a-jour', TEXTES_DE_LA_GARDE['mise-a-jour'], 'mettre-a-jour', true);
    if (ordre > 0) return refus('serveur-ancien', TEXTES_DE_LA_GARDE['serveur-ancien']);
  }
  return { ...PERMIS };
}

// La clé d'une situation bloquée : la disponibilité n'est demandée qu'une fois par clé.
export function situationDeLaGarde(verdict, { dernierEtat = null, etatInstallation = null } = {}) {
  return [
    verdict.raison ?? '',
    texteNet(etatInstallation?.version_installee),
    texteNet(dernierEtat?.version_du_jeu),
  ].join('|');
}

// ---------------------------------------------------------------- Textes

// Le libellé de progression, ou null pour les étapes qui ne changent rien.
export function texteDeProgression(charge) {
  if (charge === null || typeof charge !== 'object') return null;
  if (charge.etape !== 'telechargement' && charge.etape !== 'installation') return null;
  const brut = typeof charge.pourcentage === 'number' && !Number.isNaN(charge.pourcentage) ? charge.pourcentage : 0;
  const p = Math.min(100, Math.max(0, Math.floor(brut)));
  return `Mise à jour… ${p} %`;
}

// ---------------------------------------------------------------- Tailles, débit, durées

const entierPositif = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;

// Unités décimales (1 Go = 10^9 octets) : une décimale sous 100, aucune au-delà, une virgule.
// L'unité est la plus petite dont l'arrondi reste sous 1000 : jamais « 1000 Mo ».
const UNITES = Object.freeze([
  [1e3, 'ko'],
  [1e6, 'Mo'],
  [1e9, 'Go'],
]);

function arrondiFrancais(valeur) {
  return valeur < 99.95 ? Math.round(valeur * 10) / 10 : Math.round(valeur);
}

export function formaterOctets(octets) {
  if (!entierPositif(octets)) return '';
  const n = Math.floor(octets);
  if (n < 1000) return `${n} octet${n > 1 ? 's' : ''}`;
  for (const [taille, unite] of UNITES) {
    const arrondi = arrondiFrancais(n / taille);
    if (arrondi < 1000 || unite === 'Go') {
      const texte = arrondi < 100 ? arrondi.toFixed(1).replace('.', ',') : String(arrondi);
      return `${texte} ${unite}`;
    }
  }
  return '';
}

export function formaterDebit(octetsParSeconde) {
  if (!entierPositif(octetsParSeconde)) return '';
  return `${formaterOctets(octetsParSeconde)}/s`;
}

// Le temps restant : en secondes jusqu'à 90 s, en minutes (arrondies au-dessus) jusqu'à 90 min,
// puis en heures et minutes.
export function formaterDuree(secondes) {
  if (!entierPositif(secondes)) return '';
  const s = Math.ceil(secondes);
  const restant = (n) => (n > 1 ? 'restantes' : 'restante');
  if (s <= 90) return `${s} s ${restant(s)}`;
  const minutes = Math.ceil(s / 60);
  if (minutes <= 90) return `${minutes} min ${restant(minutes)}`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h ${restant(h)}` : `${h} h ${String(m).padStart(2, '0')} min restantes`;
}

export const TEXTE_DISQUE_PLEIN = (manque) =>
  `Place insuffisante sur le disque : libérez ${manque}.`;

// Avant la mise à jour, d'après la réponse de verifier_la_mise_a_jour : ce qui sera téléchargé,
// ce que le disque devra tenir, et si la place manque. null quand la réponse ne le dit pas.
export function texteAvantLaMiseAJour(verification) {
  if (verification === null || typeof verification !== 'object') return null;
  const telecharger = verification.octets_a_telecharger;
  const necessaires = verification.octets_necessaires_sur_le_disque;
  if (!entierPositif(telecharger)) return null;
  // Des blocs de la version installée peuvent servir : la taille est un plafond.
  const auPlus = verification.telechargement_au_plus === true ? 'au plus ' : '';
  const parties = [`${auPlus}${formaterOctets(telecharger)} à télécharger`];
  if (entierPositif(necessaires)) parties.push(`${formaterOctets(necessaires)} sur le disque`);
  const texte = parties.join(' · ');
  const libres = verification.octets_libres_sur_le_disque;
  if (entierPositif(necessaires) && entierPositif(libres) && libres < necessaires) {
    return { texte, manque: true, alerte: TEXTE_DISQUE_PLEIN(formaterOctets(necessaires - libres)) };
  }
  return { texte, manque: false, alerte: '' };
}

// Pendant le téléchargement : « 312 Mo sur 1,2 Go · 18,4 Mo/s · 47 s restantes » ; le débit et
// le temps restant n'apparaissent qu'une fois connus. null hors du téléchargement.
export function texteDuTelechargement(charge) {
  if (charge === null || typeof charge !== 'object' || charge.etape !== 'telechargement') return null;
  if (!entierPositif(charge.octets_faits) || !entierPositif(charge.octets_total) || charge.octets_total === 0) return null;
  const parties = [`${formaterOctets(Math.min(charge.octets_faits, charge.octets_total))} sur ${formaterOctets(charge.octets_total)}`];
  if (entierPositif(charge.debit_octets_s)) parties.push(formaterDebit(charge.debit_octets_s));
  if (entierPositif(charge.secondes_restantes)) parties.push(formaterDuree(charge.secondes_restantes));
  return parties.join(' · ');
}

// Une cadence d'affichage : au plus une mise à jour du texte par intervalle, la dernière valeur
// reçue entre deux gagnant (rendue par `differe`), pour un chiffre qui ne tremble pas.
export function creerCadence(intervalleMs, maintenant = () => Date.now()) {
  let dernier = null;
  return {
    // Vrai quand le texte peut changer tout de suite ; sinon le délai avant de le pouvoir.
    attente() {
      const t = maintenant();
      if (dernier === null || t - dernier >= intervalleMs || t < dernier) return 0;
      return intervalleMs - (t - dernier);
    },
    affiche() {
      dernier = maintenant();
    },
    oublier() {
      dernier = null;
    },
  };
}

// L'état des serveurs au pied de page : data-etat, texte et infobulle.
export function piedDesServeurs(etat) {
  if (etat === null || etat === undefined) return { etat: 'inconnu', texte: 'Serveurs…', infobulle: '' };
  const enLigne = etat.en_ligne === true;
  const lignes = [];
  const message = texteNet(etat.message);
  if (message !== '') lignes.push(message);
  if (enLigne && typeof etat.joueurs === 'number' && Number.isFinite(etat.joueurs)) {
    let ligne = `${etat.joueurs} joueur${etat.joueurs > 1 ? 's' : ''} en ligne`;
    const version = texteNet(etat.version);
    if (version !== '') ligne += ` · serveur ${version}`;
    lignes.push(ligne);
  }
  return {
    etat: enLigne ? 'en-ligne' : 'hors-ligne',
    texte: enLigne ? 'Serveurs en ligne' : 'Serveurs hors ligne',
    infobulle: lignes.join('\n'),
  };
}

// Les notes d'une mise à jour du launcher : une ligne par note, sans puce, au plus cinq.
export function notesDuLauncher(notes) {
  const texte = typeof notes === 'string' ? notes : notes === null || notes === undefined ? '' : String(notes);
  return texte
    .split(/\r?\n/)
    .map((ligne) => ligne.replace(/^\s*[-*•]\s*/u, '').trim())
    .filter((ligne) => ligne !== '')
    .slice(0, NOTES_AU_PLUS);
}

export function texteDuBandeau(version) {
  return `Mise à jour du launcher ${version}… Il redémarrera de lui-même.`;
}

// ---------------------------------------------------------------- Page

// Branche l'accueil sur le document. `reglages` rend l'enregistrement de réglages (lu au
// besoin) ; `comptes` est le module des écrans de compte.
export function construire({ noyau, reglages, afficherMessage, afficherNouveautes, comptes }) {
  const intervalleMs = CONFIGURATION.intervalle_etat_serveurs_secondes * 1000;
  const $ = (id) => document.getElementById(id);

  let dernierEtat = null;
  let etatInstallation = { installe: false, version_installee: null };
  let majDisponible = null;
  let cycleEnCours = null;
  let minuterie = null;
  let derniereSituation = '';
  let majEnCours = false;
  // Où va le texte de progression : le bouton Jouer, ou le bouton de la garde.
  let sortieProgression = 'jouer';
  // La dernière réponse de verifier_la_mise_a_jour, pour dire la taille avant de commencer.
  let derniereVerification = null;
  // Le bouton qui a lancé la course mise en pause ('jouer' ou 'garde'), null sans pause.
  let enPause = null;
  // Le détail du téléchargement change au plus quatre fois par seconde.
  const cadence = creerCadence(250);
  let detailDiffere = null;
  let detailEnAttente = null;

  const etat = () => ({ dernierEtat, etatInstallation, majDisponible });
  const verdict = () => gardeJouer(etat());

  function libelleJouer(texte) {
    $('jouer__texte').textContent = texte;
    $('jouer').classList.toggle('jouer--maj', texte !== LIBELLE_JOUER);
  }

  function libelleDuBoutonDeGarde(texte) {
    $('garde-jouer-maj').querySelector('span').textContent = texte;
  }

  function afficherLaGarde() {
    const v = verdict();
    const jouer = $('jouer');
    jouer.disabled = !v.permis;
    jouer.title = v.permis ? '' : v.texte;
    const garde = $('garde-jouer');
    garde.hidden = v.permis;
    if (!v.permis) {
      garde.dataset.raison = v.raison;
      garde.title = v.texte;
      // Région annoncée : le texte n'est réécrit que s'il change, pour ne pas le répéter
      // toutes les 30 secondes.
      const texte = $('garde-jouer-texte');
      if (texte.textContent !== v.texte) texte.textContent = v.texte;
    }
    const bouton = $('garde-jouer-maj');
    // Occupé, le bouton montre la progression : on n'y touche pas.
    if (bouton.classList.contains('chargement')) return;
    bouton.hidden = v.permis || v.bouton === null;
    bouton.classList.toggle('bouton-cadre--or', v.enAvant === true);
    libelleDuBoutonDeGarde(
      enPause === 'garde' ? LIBELLE_REPRENDRE : LIBELLES_DU_BOUTON_DE_GARDE[v.bouton] ?? LIBELLES_DU_BOUTON_DE_GARDE['mettre-a-jour'],
    );
    afficherAvant();
  }

  // La ligne sous Jouer : la taille avant la mise à jour, le détail pendant.
  function ecrireDetail(texte, { alerte = false, infobulle = '' } = {}) {
    const detail = $('maj-detail');
    if (detail === null) return;
    if (detail.textContent !== texte) detail.textContent = texte;
    detail.classList.toggle('maj-detail--alerte', alerte);
    // Seule l'alerte est annoncée : le détail changeant quatre fois par seconde serait un flot.
    detail.setAttribute('aria-live', alerte ? 'assertive' : 'off');
    detail.title = infobulle;
    detail.hidden = texte === '';
  }

  function afficherAvant() {
    if (majEnCours) return;
    if (enPause !== null) {
      ecrireDetail(TEXTE_EN_PAUSE);
      return;
    }
    const v = verdict();
    const avant = !v.permis && v.bouton === 'mettre-a-jour' && majDisponible === true ? texteAvantLaMiseAJour(derniereVerification) : null;
    if (avant === null) ecrireDetail('');
    else if (avant.manque) ecrireDetail(avant.alerte, { alerte: true, infobulle: avant.texte });
    else ecrireDetail(avant.texte, { infobulle: avant.texte });
  }

  function afficherDetailDuTelechargement(texte) {
    detailEnAttente = texte;
    const attente = cadence.attente();
    if (attente > 0) {
      if (detailDiffere === null) {
        detailDiffere = setTimeout(() => {
          detailDiffere = null;
          afficherDetailDuTelechargement(detailEnAttente);
        }, attente);
      }
      return;
    }
    cadence.affiche();
    if (majEnCours) ecrireDetail(texte);
  }

  // Le bouton de pause, au bout de la ligne du détail, le temps d'une course qui peut encore
  // s'arrêter (vérification et téléchargement ; l'installation ne s'interrompt pas).
  function montrerLaPause(visible) {
    const bouton = $('maj-pause');
    if (bouton === null) return;
    if (visible) {
      bouton.disabled = false;
      bouton.removeAttribute('aria-busy');
    }
    bouton.hidden = !visible;
    $('maj-detail')?.classList.toggle('maj-detail--avec-pause', visible);
  }

  async function demanderLaPause() {
    const bouton = $('maj-pause');
    if (!majEnCours || bouton.disabled) return;
    bouton.disabled = true;
    bouton.setAttribute('aria-busy', 'true');
    try {
      await noyau.interrompre();
    } catch {
      // Le cœur n'a pas pu l'entendre : la course continue, le bouton revient.
      if (majEnCours) {
        bouton.disabled = false;
        bouton.removeAttribute('aria-busy');
      }
    }
  }

  function oublierLeDetail() {
    if (detailDiffere !== null) clearTimeout(detailDiffere);
    detailDiffere = null;
    detailEnAttente = null;
    cadence.oublier();
  }

  function afficherPied() {
    const pied = piedDesServeurs(dernierEtat);
    const element = $('etat-serveurs');
    element.dataset.etat = pied.etat;
    element.title = pied.infobulle;
    $('etat-serveurs__texte').textContent = pied.texte;
  }

  async function lireEtatServeurs() {
    let url = '';
    try {
      const r = await reglages();
      url = typeof r?.url_etat_des_serveurs === 'string' ? r.url_etat_des_serveurs : '';
    } catch {
      url = '';
    }
    let lu = null;
    try {
      lu = await noyau.etat(url);
    } catch {
      lu = null;
    }
    // Le cœur rend déjà l'état hors ligne à chaque échec ; un refus du pont vaut la même chose.
    dernierEtat = lu !== null && typeof lu === 'object' && !Array.isArray(lu) ? lu : { en_ligne: false };
    afficherPied();
  }

  async function lireInstallation() {
    try {
      const lu = await noyau.installation();
      if (lu !== null && typeof lu === 'object' && !Array.isArray(lu)) etatInstallation = lu;
    } catch {
      // L'installation précédente reste la bonne estimation.
    }
  }

  // Le manifeste n'est demandé qu'une fois par situation bloquée distincte.
  async function verifierDisponibilite() {
    const v = verdict();
    if (v.permis || v.raison === 'attente' || etatInstallation?.installe !== true) return;
    const cle = situationDeLaGarde(v, etat());
    if (cle === derniereSituation) return;
    derniereSituation = cle;
    try {
      const r = await noyau.verifierLaMiseAJour();
      majDisponible = r?.disponible === true ? true : r?.disponible === false ? false : null;
      derniereVerification = r !== null && typeof r === 'object' ? r : null;
    } catch {
      majDisponible = null;
      derniereVerification = null;
    }
  }

  function planifier() {
    if (minuterie !== null) clearTimeout(minuterie);
    minuterie = setTimeout(() => {
      minuterie = null;
      rafraichirEtat();
    }, intervalleMs);
  }

  function rafraichirEtat() {
    if (cycleEnCours !== null) return cycleEnCours;
    if (minuterie !== null) {
      clearTimeout(minuterie);
      minuterie = null;
    }
    cycleEnCours = (async () => {
      try {
        await lireEtatServeurs();
        await lireInstallation();
        afficherLaGarde();
        await verifierDisponibilite();
        afficherLaGarde();
      } catch (e) {
        console.warn('cycle d’état interrompu :', e);
      } finally {
        cycleEnCours = null;
        planifier();
      }
    })();
    return cycleEnCours;
  }

  async function mettreAJourLeJeu({ pourLancer = true } = {}) {
    majEnCours = true;
    enPause = null;
    oublierLeDetail();
    ecrireDetail('');
    montrerLaPause(true);
    try {
      let rapport;
      try {
        rapport = await noyau.mettreAJour();
      } catch (refusDuCoeur) {
        // Arrêtée à la demande du joueur : pas de message, le bouton qui l'a lancée la reprend.
        if (refusDuCoeur === CODE_EN_PAUSE) {
          enPause = sortieProgression;
          return false;
        }
        if (refusDuCoeur === 'MANIFESTE_INJOIGNABLE') {
          if (pourLancer) {
            let installe = false;
            try {
              installe = (await noyau.installe()) === true;
            } catch {
              installe = false;
            }
            // Un jeu installé se lance même s'il n'a pas pu être vérifié.
            if (installe) return true;
          }
          afficherMessage(MESSAGES.indisponible.titre, MESSAGES.indisponible.texte);
          return false;
        }
        afficherMessage(MESSAGES.majImpossible, texteDuRefus(refusDuCoeur), { versLesOptions: true });
        return false;
      }
      majDisponible = false;
      // La taille annoncée valait pour la version d'avant.
      derniereVerification = null;
      const nouveautes = rapport?.nouveautes;
      if (rapport?.mise_a_jour_faite === true && Array.isArray(nouveautes) && nouveautes.length > 0) {
        afficherNouveautes(String(rapport.version ?? ''), nouveautes);
      }
      return true;
    } finally {
      majEnCours = false;
      montrerLaPause(false);
      oublierLeDetail();
      libelleJouer(enPause === 'jouer' ? LIBELLE_REPRENDRE : LIBELLE_JOUER);
      afficherAvant();
    }
  }

  // Une course menée ailleurs (une vérification des options) est allée au bout : la pause
  // d'ici ne vaut plus, Jouer et le bouton de la garde reprennent leurs libellés.
  function oublierLaPause() {
    enPause = null;
    libelleJouer(LIBELLE_JOUER);
    afficherLaGarde();
  }

  function surProgression(charge) {
    if (!majEnCours) {
      if (enPause !== null && charge?.etape === 'termine') oublierLaPause();
      return;
    }
    const detail = texteDuTelechargement(charge);
    if (detail !== null) afficherDetailDuTelechargement(detail);
    else if (charge?.etape === 'installation' || charge?.etape === 'termine') {
      oublierLeDetail();
      ecrireDetail('');
      montrerLaPause(false);
    }
    const texte = texteDeProgression(charge);
    if (texte === null) return;
    if (sortieProgression === 'garde') libelleDuBoutonDeGarde(texte);
    else libelleJouer(texte);
  }

  function montrerRefusDuLancement(refusDuCoeur) {
    if (refusDuCoeur === 'JEU_ABSENT') {
      afficherMessage(MESSAGES.jeuAbsent.titre, MESSAGES.jeuAbsent.texte, { versLesOptions: true });
    } else if (refusDuCoeur === 'NON_CONNECTE') {
      comptes.perdu();
      afficherMessage(MESSAGES.nonConnecte.titre, MESSAGES.nonConnecte.texte, { versLaConnexion: true });
    } else {
      // Un jeu modifié se répare depuis les options : la boîte y mène.
      const texte = texteDuRefus(refusDuCoeur);
      afficherMessage(MESSAGES.lancementImpossible, texte, { versLesOptions: texte.includes('Vérifier les fichiers') });
    }
  }

  async function sequenceJouer(bouton = $('jouer')) {
    // Une mise à jour lancée par le bouton de la garde n'est pas doublée par Jouer.
    if (bouton.classList.contains('occupe') || majEnCours || !verdict().permis) return;
    bouton.classList.add('occupe');
    bouton.setAttribute('aria-busy', 'true');
    try {
      sortieProgression = 'jouer';
      if (!(await mettreAJourLeJeu({ pourLancer: true }))) return;
      await lireInstallation();
      afficherLaGarde();
      if (!verdict().permis) return;
      try {
        await noyau.lancer();
      } catch (refusDuCoeur) {
        montrerRefusDuLancement(refusDuCoeur);
      }
    } finally {
      setTimeout(() => {
        bouton.classList.remove('occupe');
        bouton.removeAttribute('aria-busy');
      }, DELAI_OCCUPE_MS);
    }
  }

  // Occupé, le bouton est désactivé par aria-disabled plutôt que par disabled : il garde ainsi
  // le focus du clavier, que la boîte de message lui rend en se fermant.
  async function surBoutonDeGarde() {
    const bouton = $('garde-jouer-maj');
    if (majEnCours || bouton.classList.contains('chargement')) return;
    bouton.classList.add('chargement');
    bouton.setAttribute('aria-disabled', 'true');
    bouton.setAttribute('aria-busy', 'true');
    sortieProgression = 'garde';
    try {
      await mettreAJourLeJeu({ pourLancer: false });
    } finally {
      sortieProgression = 'jouer';
      bouton.classList.remove('chargement');
      bouton.removeAttribute('aria-disabled');
      bouton.removeAttribute('aria-busy');
      await lireInstallation();
      afficherLaGarde();
    }
  }

  // Vrai quand le cœur a dit la mise à jour du launcher manquée : une réponse partie avant
  // ne remet pas le bandeau.
  let launcherManque = false;

  function annoncerLauncher(miseAJour) {
    if (launcherManque) return;
    if (miseAJour === null || typeof miseAJour !== 'object' || typeof miseAJour.version !== 'string') return;
    $('bandeau-launcher-texte').textContent = texteDuBandeau(miseAJour.version);
    $('bandeau-launcher-notes').replaceChildren(
      ...notesDuLauncher(miseAJour.notes).map((note) => {
        const li = document.createElement('li');
        li.textContent = note;
        return li;
      }),
    );
    $('bandeau-launcher').hidden = false;
  }

  // La mise à jour annoncée a échoué : le launcher ne redémarrera pas, le bandeau qui le
  // promet est retiré.
  function retirerLauncher() {
    launcherManque = true;
    $('bandeau-launcher').hidden = true;
    $('bandeau-launcher-texte').textContent = '';
    $('bandeau-launcher-notes').replaceChildren();
  }

  // Les écouteurs des événements du cœur sont posés avant toute question au cœur, pour
  // qu'aucun ne se perde ; puis les deux boutons.
  function brancher() {
    if (typeof noyau.ecouter === 'function') {
      noyau.ecouter('mise-a-jour-progression', surProgression);
      noyau.ecouter('launcher-mise-a-jour', annoncerLauncher);
      noyau.ecouter('launcher-mise-a-jour-echec', retirerLauncher);
    }
    $('jouer').addEventListener('click', (e) => sequenceJouer(e.currentTarget));
    $('garde-jouer-maj').addEventListener('click', () => surBoutonDeGarde());
    $('maj-pause')?.addEventListener('click', () => demanderLaPause());
  }

  // Demandé au démarrage : un refus est sans suite, le bandeau reste caché.
  function demanderLauncher() {
    return noyau.launcherEnMiseAJour().then(annoncerLauncher, () => {});
  }

  return {
    brancher,
    demanderLauncher,
    gardeJouer: verdict,
    afficherLaGarde,
    rafraichirEtat,
    verifierDisponibilite,
    mettreAJourLeJeu,
    sequenceJouer,
    annoncerLauncher,
    retirerLauncher,
  };
}
