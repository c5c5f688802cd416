// Page des options : dossier d'installation (l'ouvrir, vérifier et réparer ses fichiers, y déplacer
// le jeu, l'en désinstaller), langue, sons et volume, débit du téléchargement. Elle se remplit depuis
// le cœur chaque fois qu'elle est montrée, fait entendre le volume pendant que le curseur
// bouge, et renvoie l'enregistrement de réglages entier au cœur. Elle ne garde rien d'autre
// que ses contrôles et l'enregistrement du module principal, qu'elle lit et pose par les
// deux opérations qu'il lui prête.

import { formaterOctets } from './accueil.js';
import { REGLAGES_PAR_DEFAUT } from './noyau.js';

export const TITRE_DU_CHOIX = 'Où installer le jeu ?';
export const TEXTE_NON_INSTALLE =
  "Le jeu n'est pas encore installé dans ce dossier : il le sera au prochain clic sur Jouer. " +
  'Choisissez un dossier vide, ou laissez le champ vide pour le dossier par défaut.';

// Le dossier tel qu'il sera enregistré : sans blancs autour, et sans la paire de guillemets
// qui l'entoure quand il vient de l'explorateur de fichiers (« Copier en tant que chemin »).
export function dossierNettoye(texte) {
  let d = typeof texte === 'string' ? texte.trim() : '';
  if (d.length >= 2 && d.startsWith('"') && d.endsWith('"')) d = d.slice(1, -1).trim();
  return d;
}

// Le texte d'un refus du cœur : un message, ou à défaut ce que l'on peut en lire.
export function texteDuRefus(refus) {
  if (typeof refus === 'string') return refus;
  if (refus && typeof refus.message === 'string') return refus.message;
  return String(refus);
}

// Le curseur montre un volume lisible ; ce qui n'est pas un nombre compte pour 0, comme
// pour le moteur de sons, afin que l'on voie ce que l'on entend.
export function volumeDuCurseur(volume) {
  if (volume === undefined) return 60;
  if (typeof volume !== 'number' || Number.isNaN(volume)) return 0;
  return Math.min(100, Math.max(0, volume));
}

// Le débit enregistré, en kilo-octets (1 000 octets) par seconde : un entier de 0 à 2^32 - 1, 0
// sans limite. Ce qui n'en est pas un (un enregistrement d'avant le débit) vaut sans limite.
export function debitDeLaListe(debit) {
  return Number.isInteger(debit) && debit >= 0 && debit <= 0xffffffff ? debit : 0;
}

// Le nom d'un débit que la liste ne propose pas : en Mo/s dès 1 000 ko/s, à la française.
export function nomDuDebit(debit) {
  if (debit === 0) return 'Sans limite';
  if (debit < 1000) return `${debit} ko/s`;
  return `${(debit / 1000).toLocaleString('fr-FR', { maximumFractionDigits: 3 })} Mo/s`;
}

export const QUESTION_DE_DESINSTALLATION =
  'Le jeu sera retiré de son dossier d’installation. Les fichiers que vous y avez ajoutés ' +
  '(sauvegardes, réglages, captures) peuvent rester en place, ou partir avec lui.';

// Le compte rendu d'une désinstallation : ce qui est resté dans le dossier, en peu de noms.
export function texteDeLaDesinstallation(gardes) {
  const noms = Array.isArray(gardes) ? gardes.filter((n) => typeof n === 'string') : [];
  if (noms.length === 0) return 'Le jeu a été retiré : il ne reste rien dans son dossier.';
  const montres = noms.slice(0, 5).join(', ');
  const autres = noms.length > 5 ? ` et ${noms.length - 5} autre${noms.length - 5 > 1 ? 's' : ''}` : '';
  const fichiers = noms.length > 1 ? `${noms.length} fichiers sont restés` : 'Un fichier est resté';
  return `Le jeu a été retiré. ${fichiers} dans son dossier : ${montres}${autres}.`;
}

export const LIBELLE_VERIFIER = 'Vérifier les fichiers';
export const LIBELLE_REPRENDRE_LA_VERIFICATION = 'Reprendre la vérification';

// Le libellé du bouton de vérification pendant la course, d'après l'événement de progression :
// la relecture de chaque fichier, puis le téléchargement de ce qui est abîmé ; null sinon.
export function libelleDeVerification(charge) {
  if (charge === null || typeof charge !== 'object') return null;
  if (charge.etape === 'verification') return 'Vérification…';
  if (charge.etape !== 'telechargement' && charge.etape !== 'installation') return null;
  const brut = typeof charge.pourcentage === 'number' && !Number.isNaN(charge.pourcentage) ? charge.pourcentage : 0;
  return `Réparation… ${Math.min(100, Math.max(0, Math.floor(brut)))} %`;
}

// Le compte rendu d'une vérification : rien d'abîmé, ou ce qui a été remplacé et téléchargé.
export function texteDeLaVerification(rapport) {
  const n = Number.isInteger(rapport?.fichiers_repares) && rapport.fichiers_repares > 0 ? rapport.fichiers_repares : 0;
  if (n === 0) return 'Tous les fichiers du jeu sont intacts : rien n’a été téléchargé.';
  const octets = formaterOctets(rapport?.octets_telecharges);
  const fichiers = n > 1 ? `${n} fichiers abîmés ou manquants ont été remplacés` : 'Un fichier abîmé ou manquant a été remplacé';
  return octets === '' || rapport.octets_telecharges === 0 ? `${fichiers}.` : `${fichiers} (${octets} téléchargés).`;
}

export const MESSAGE_VERIFICATION_INJOIGNABLE =
  'Le serveur de mise à jour ne répond pas : les fichiers n’ont pas pu être comparés. Réessayez dans quelques instants.';

export const TITRE_DU_DEPLACEMENT = 'Déplacer le jeu ?';

// La question posée quand le joueur enregistre un autre dossier alors que le jeu est installé
// dans l'ancien.
export function questionDuDeplacement(ancien, nouveau) {
  return (
    `Le jeu est installé dans ${ancien}. Il peut être déplacé dans ${nouveau} avec vos fichiers ` +
    '(sauvegardes, réglages, captures), sans rien télécharger. Sinon, il restera où il est et ' +
    'sera téléchargé de nouveau dans le nouveau dossier.'
  );
}

// La ligne d'installation pendant un déplacement, ou null pour les autres étapes.
export function texteDuDeplacement(charge) {
  if (charge === null || typeof charge !== 'object' || charge.etape !== 'deplacement') return null;
  const brut = typeof charge.pourcentage === 'number' && Number.isFinite(charge.pourcentage) ? charge.pourcentage : 0;
  return `Déplacement du jeu… ${Math.min(100, Math.max(0, Math.floor(brut)))} %`;
}

export function construire({ noyau, sons, afficherMessage, afficherChoix, rafraichirEtat, chargerActualites, reglages, garderReglages }) {
  const $ = (id) => document.getElementById(id);
  const champs = {
    formulaire: () => $('formulaire-options'),
    dossier: () => $('dossier-du-jeu'),
    parcourir: () => $('parcourir'),
    installation: () => $('etat-installation'),
    langue: () => $('langue'),
    debit: () => $('debit-max'),
    sons: () => $('sons-actifs'),
    volume: () => $('volume-des-sons'),
    ligneVolume: () => $('ligne-volume'),
    valeurVolume: () => $('valeur-volume'),
    confirmation: () => $('confirmation-options'),
    ouvrirDossier: () => $('ouvrir-dossier'),
    desinstaller: () => $('desinstaller'),
    verifier: () => $('verifier-fichiers'),
    pause: () => $('verifier-pause'),
    enregistrer: () => document.querySelector('#formulaire-options button[type="submit"]'),
  };

  // Vrai pendant une vérification lancée d'ici : ses événements de progression vont au bouton.
  let verificationEnCours = false;

  // Chaque lecture de l'installation porte un numéro : une réponse dépassée ne s'affiche pas.
  let lectureInstallation = 0;
  let derniereInstallation = null;

  function poserLigne(classe, texte) {
    const ligne = champs.installation();
    ligne.classList.toggle('bon', classe === 'bon');
    ligne.classList.toggle('alerte', classe === 'alerte');
    ligne.textContent = texte;
  }

  async function afficherEtatInstallation() {
    const numero = ++lectureInstallation;
    let etat;
    try {
      etat = await noyau.installation();
    } catch (refus) {
      if (numero === lectureInstallation) {
        derniereInstallation = null;
        poserLigne('alerte', texteDuRefus(refus));
      }
      return;
    }
    if (numero !== lectureInstallation) return;
    derniereInstallation = etat;
    const parDefaut = typeof etat?.dossier_par_defaut === 'string' ? etat.dossier_par_defaut : '';
    champs.dossier().placeholder = parDefaut;
    if (etat?.installe === true) poserLigne('bon', `Jeu installé : version ${etat.version_installee}.`);
    else poserLigne('alerte', TEXTE_NON_INSTALLE);
  }

  function afficherVolume() {
    const actifs = champs.sons().checked;
    champs.valeurVolume().textContent = `${champs.volume().value} %`;
    champs.volume().disabled = !actifs;
    champs.ligneVolume().classList.toggle('eteinte', !actifs);
  }

  function reglagesDuFormulaire() {
    return { sons_actifs: champs.sons().checked, volume_des_sons: Number(champs.volume().value) };
  }

  // Une langue enregistrée que la liste ne connaît pas y est ajoutée telle quelle : sans
  // cela, la liste resterait vide et l'enregistrement effacerait la langue.
  function choisirLangue(code) {
    const liste = champs.langue();
    for (const option of liste.querySelectorAll('option[data-ajoutee]')) option.remove();
    if (![...liste.options].some((o) => o.value === code)) {
      const option = document.createElement('option');
      option.value = code;
      option.textContent = code;
      option.dataset.ajoutee = 'oui';
      liste.append(option);
    }
    liste.value = code;
  }

  // Un débit enregistré que la liste ne propose pas (écrit à la main dans le fichier) y est
  // ajouté sous son propre nom, pour être montré et gardé tel quel.
  function choisirDebit(debit) {
    const liste = champs.debit();
    for (const option of liste.querySelectorAll('option[data-ajoutee]')) option.remove();
    const valeur = String(debit);
    if (![...liste.options].some((o) => o.value === valeur)) {
      const option = document.createElement('option');
      option.value = valeur;
      option.textContent = nomDuDebit(debit);
      option.dataset.ajoutee = 'oui';
      liste.append(option);
    }
    liste.value = valeur;
  }

  async function chargerLesOptions() {
    let r;
    try {
      r = await noyau.reglages();
      garderReglages(r);
    } catch {
      // Le cœur répond toujours ; à défaut, l'enregistrement déjà lu sert.
      r = reglages();
    }
    r = r && typeof r === 'object' ? r : {};
    champs.dossier().value = typeof r.dossier_du_jeu === 'string' ? r.dossier_du_jeu : '';
    choisirLangue(typeof r.langue === 'string' ? r.langue : 'fr');
    choisirDebit(debitDeLaListe(r.debit_max_ko_s));
    champs.sons().checked = r.sons_actifs !== false;
    champs.volume().value = String(volumeDuCurseur(r.volume_des_sons));
    afficherVolume();
    champs.confirmation().textContent = '';
    await afficherEtatInstallation();
  }

  async function parcourir() {
    if (!noyau.dansLeLauncher) return;
    let choix;
    try {
      // Le dialogue s'ouvre au dossier du champ, sinon au dossier par défaut du jeu.
      const actuel = dossierNettoye(champs.dossier().value) || champs.dossier().placeholder;
      choix = await noyau.fenetre.choisirDossier(TITRE_DU_CHOIX, actuel);
    } catch (refus) {
      console.warn('choix de dossier refusé :', refus);
      return;
    }
    // Annulé : rien ne change.
    if (typeof choix === 'string' && choix !== '') champs.dossier().value = choix;
  }

  // Un autre dossier que celui où le jeu est installé ? Alors le joueur choisit : le déplacer,
  // changer sans le déplacer, ou annuler. Rend 'deplacer', 'laisser' ou null.
  async function choixDuDeplacement(ancien, nouveau) {
    // L'état lu à la dernière présentation de la ligne d'installation : le cœur refusera de
    // lui-même un déplacement devenu sans objet depuis.
    const etat = derniereInstallation;
    if (nouveau === ancien || etat?.installe !== true) return 'laisser';
    const actuel = typeof etat.dossier === 'string' ? etat.dossier : ancien;
    const cible = nouveau === '' ? etat.dossier_par_defaut : nouveau;
    if (typeof cible !== 'string' || cible === actuel) return 'laisser';
    return afficherChoix(TITRE_DU_DEPLACEMENT, questionDuDeplacement(actuel, cible), [
      { valeur: 'deplacer', texte: 'Déplacer le jeu' },
      { valeur: 'laisser', texte: 'Changer sans déplacer' },
    ]);
  }

  let deplacementEnCours = false;

  // Le cœur déplace le jeu et fait pointer le réglage sur le nouveau dossier ; la ligne
  // d'installation montre l'avancée, les boutons attendent.
  async function deplacer(enregistres, nouveau) {
    deplacementEnCours = true;
    const boutons = [champs.desinstaller(), champs.enregistrer()];
    for (const b of boutons) b.disabled = true;
    poserLigne('', texteDuDeplacement({ etape: 'deplacement', pourcentage: 0 }));
    const oublier = typeof noyau.ecouter === 'function'
      ? noyau.ecouter('mise-a-jour-progression', (charge) => {
        const texte = texteDuDeplacement(charge);
        if (texte !== null) poserLigne('', texte);
      })
      : () => {};
    let reussi = false;
    try {
      const resultat = await noyau.deplacer(nouveau);
      reussi = true;
      garderReglages({ ...enregistres, dossier_du_jeu: nouveau });
      const dossier = typeof resultat?.dossier === 'string' ? resultat.dossier : nouveau;
      afficherMessage('Jeu déplacé', `Le jeu est désormais dans ${dossier}.`);
    } catch (refus) {
      afficherMessage('Déplacement impossible', texteDuRefus(refus));
    } finally {
      if (typeof oublier === 'function') oublier();
      for (const b of boutons) b.disabled = false;
      deplacementEnCours = false;
    }
    // Réussi, les options sont relues (le dossier enregistré est le nouveau) ; sinon la saisie
    // reste, pour que le joueur la corrige, et seule la ligne d'installation est relue.
    if (reussi) {
      await chargerLesOptions();
      champs.confirmation().textContent = 'Réglages enregistrés.';
    } else {
      afficherEtatInstallation();
    }
    rafraichirEtat();
    chargerActualites();
  }

  async function enregistrer(evenement) {
    evenement.preventDefault();
    if (deplacementEnCours) return;
    champs.confirmation().textContent = '';
    const base = reglages() ?? REGLAGES_PAR_DEFAUT;
    const ancien = dossierNettoye(base.dossier_du_jeu);
    const nouveau = dossierNettoye(champs.dossier().value);
    const nouveaux = {
      ...base,
      dossier_du_jeu: nouveau,
      langue: champs.langue().value,
      debit_max_ko_s: Number(champs.debit().value),
      ...reglagesDuFormulaire(),
    };
    const choix = await choixDuDeplacement(ancien, nouveau);
    if (choix === null) return;
    // Pour un déplacement, le reste s'enregistre d'abord avec l'ancien dossier : c'est le cœur
    // qui changera le dossier, une fois le jeu posé dans le nouveau.
    const enregistres = choix === 'deplacer' ? { ...nouveaux, dossier_du_jeu: base.dossier_du_jeu ?? '' } : nouveaux;
    garderReglages(enregistres);
    try {
      await noyau.enregistrer(enregistres);
    } catch (refus) {
      afficherMessage('Enregistrement impossible', texteDuRefus(refus));
      return;
    }
    if (choix === 'deplacer') {
      await deplacer(enregistres, nouveau);
      return;
    }
    champs.confirmation().textContent = 'Réglages enregistrés.';
    afficherEtatInstallation();
    rafraichirEtat();
    chargerActualites();
  }

  // Le dossier enregistré (pas celui du champ) s'ouvre dans le gestionnaire de fichiers.
  async function ouvrirLeDossier() {
    try {
      await noyau.ouvrirLeDossier();
    } catch (refus) {
      afficherMessage('Ouverture impossible', texteDuRefus(refus));
    }
  }

  // Demandé dans la boîte, puis fait par le cœur ; le bouton reste inactif tant qu'il travaille.
  async function desinstaller() {
    const garder = await afficherChoix('Désinstaller le jeu', QUESTION_DE_DESINSTALLATION, [
      { valeur: true, texte: 'Garder mes fichiers' },
      { valeur: false, texte: 'Tout retirer' },
    ]);
    if (garder === null) return;
    const bouton = champs.desinstaller();
    bouton.disabled = true;
    try {
      const resultat = await noyau.desinstaller(garder);
      afficherMessage('Jeu désinstallé', texteDeLaDesinstallation(resultat?.fichiers_gardes));
    } catch (refus) {
      afficherMessage('Désinstallation impossible', texteDuRefus(refus));
    } finally {
      bouton.disabled = false;
    }
    // Réussie ou non, le dossier a pu changer : la ligne et la porte de Jouer sont relues.
    afficherEtatInstallation();
    rafraichirEtat();
  }

  function libelleDuBoutonDeVerification(texte) {
    champs.verifier().firstElementChild.textContent = texte;
  }

  function surProgression(charge) {
    if (!verificationEnCours) {
      // Une autre course (une mise à jour de l'accueil) est allée au bout : elle a repris ce que la
      // vérification en pause avait laissé, il n'y a plus rien à reprendre.
      const bouton = champs.verifier();
      if (charge?.etape === 'termine' && bouton.textContent.trim() === LIBELLE_REPRENDRE_LA_VERIFICATION) {
        libelleDuBoutonDeVerification(LIBELLE_VERIFIER);
      }
      return;
    }
    const texte = libelleDeVerification(charge);
    if (texte !== null) libelleDuBoutonDeVerification(texte);
    // L'installation ne s'interrompt pas : la pause s'en va.
    if (charge?.etape === 'installation' || charge?.etape === 'termine') montrerLaPause(false);
  }

  // Le bouton de pause, à côté de Vérifier les fichiers, le temps d'une vérification qui peut
  // encore s'arrêter (la relecture et le téléchargement).
  function montrerLaPause(visible) {
    const bouton = champs.pause();
    if (bouton === null) return;
    if (visible) {
      bouton.disabled = false;
      bouton.removeAttribute('aria-busy');
    }
    bouton.hidden = !visible;
  }

  // Le cœur arrête la course dès que ce qu'il écrit est sur le disque ; la vérification répond
  // alors par le code de la pause, et son bouton propose de la reprendre.
  async function demanderLaPause() {
    const bouton = champs.pause();
    if (!verificationEnCours || bouton.disabled) return;
    bouton.disabled = true;
    bouton.setAttribute('aria-busy', 'true');
    try {
      await noyau.interrompre();
    } catch {
      // Le cœur n'a pas pu l'entendre : la vérification continue, le bouton revient.
      if (verificationEnCours) {
        bouton.disabled = false;
        bouton.removeAttribute('aria-busy');
      }
    }
  }

  // Le cœur relit chaque fichier et ne télécharge que ce qui est abîmé ou manque. Arrêtée par une
  // pause, la vérification se reprend du même bouton.
  async function verifierLesFichiers() {
    const bouton = champs.verifier();
    if (verificationEnCours || bouton.getAttribute('aria-disabled') === 'true') return;
    verificationEnCours = true;
    bouton.classList.add('chargement');
    bouton.setAttribute('aria-disabled', 'true');
    bouton.setAttribute('aria-busy', 'true');
    libelleDuBoutonDeVerification('Vérification…');
    montrerLaPause(true);
    let libelle = LIBELLE_VERIFIER;
    try {
      const rapport = await noyau.reparer();
      afficherMessage(rapport?.fichiers_repares > 0 ? 'Fichiers réparés' : 'Vérification terminée', texteDeLaVerification(rapport));
    } catch (refus) {
      if (refus === 'MISE_A_JOUR_INTERROMPUE') libelle = LIBELLE_REPRENDRE_LA_VERIFICATION;
      else if (refus === 'MANIFESTE_INJOIGNABLE') afficherMessage('Vérification impossible', MESSAGE_VERIFICATION_INJOIGNABLE);
      else afficherMessage('Vérification impossible', texteDuRefus(refus));
    } finally {
      verificationEnCours = false;
      montrerLaPause(false);
      bouton.classList.remove('chargement');
      bouton.removeAttribute('aria-disabled');
      bouton.removeAttribute('aria-busy');
      libelleDuBoutonDeVerification(libelle);
    }
    // Une réparation peut avoir posé une autre version : la ligne et la porte de Jouer sont relues.
    afficherEtatInstallation();
    rafraichirEtat();
  }

  function brancher() {
    const changement = () => {
      afficherVolume();
      sons.appliquerReglagesSons(reglagesDuFormulaire());
    };
    champs.sons().addEventListener('change', changement);
    champs.volume().addEventListener('input', changement);
    // Le curseur relâché (ou un pas au clavier) : un survol au nouveau volume.
    champs.volume().addEventListener('change', () => sons.apercuVolume());
    champs.parcourir().addEventListener('click', parcourir);
    champs.ouvrirDossier().addEventListener('click', ouvrirLeDossier);
    champs.desinstaller().addEventListener('click', desinstaller);
    champs.verifier().addEventListener('click', verifierLesFichiers);
    champs.pause()?.addEventListener('click', demanderLaPause);
    if (typeof noyau.ecouter === 'function') noyau.ecouter('mise-a-jour-progression', surProgression);
    champs.formulaire().addEventListener('submit', enregistrer);
  }

  return { brancher, chargerLesOptions, afficherEtatInstallation };
}
