// Écrans de compte : connexion, inscription, compte connecté (Discord, mot de passe,
// déconnexion), la ligne de compte de l'accueil, et la mécanique commune des formulaires
// (contrôles des champs, envoi, erreurs du service, jauge de longueur, boutons « œil »).
//
// La page ne garde du compte que le pseudo, l'avatar et deux drapeaux : la session reste dans
// le cœur. Aucun mot de passe n'existe ailleurs que dans les champs eux-mêmes, vidés dès que
// leur vue ou la page est quittée et après chaque connexion ou déconnexion. Un seul fil
// d'exécution : les réponses des commandes arrivent comme des événements, et des drapeaux
// (envoi en cours, attente Discord) écartent les doubles demandes.
//
// Les contrôles et la normalisation des erreurs ne touchent pas au document : un essai les
// appelle directement.

import { CONFIGURATION } from './configuration.js';
import { construireLesChamps } from './champs.js';

export const MINIMUM_MOT_DE_PASSE = 10;
export const MAXIMUM_MOT_DE_PASSE = 128;
export const MESSAGE_INATTENDU = 'Une erreur inattendue est survenue. Réessayez.';
export const TEXTE_DISCORD_INDISPONIBLE =
  'La connexion par Discord est indisponible pour le moment. Votre compte Brisel fonctionne sans elle.';
const CODES_SESSION_PERDUE = new Set(['non_connecte', 'NON_CONNECTE', 'compte_suspendu', 'compte_efface']);

// ---------------------------------------------------------------- Règles pures

// Longueur en points de code : un caractère hors du plan de base (un emoji) compte une fois,
// comme le service compte.
export function longueur(texte) {
  let n = 0;
  for (const _ of String(texte)) ++n;
  return n;
}

const texteOuVide = (v) => (typeof v === 'string' ? v : '');

// Tout refus, quelle que soit sa forme, devient { code, champ, message } avec un message à
// montrer. Un message vide ne se verrait pas : il est remplacé par le message générique.
export function normaliserErreur(refus) {
  if (refus !== null && typeof refus === 'object' && typeof refus.message === 'string') {
    const code = refus.code === undefined || refus.code === null ? 'interne' : String(refus.code);
    const champ = typeof refus.champ === 'string' ? refus.champ : null;
    const message = refus.message.trim() === '' ? MESSAGE_INATTENDU : refus.message;
    return { code, champ, message };
  }
  if (typeof refus === 'string') {
    return { code: refus, champ: null, message: refus.trim() === '' ? MESSAGE_INATTENDU : refus };
  }
  return { code: 'interne', champ: null, message: MESSAGE_INATTENDU };
}

const estAnnule = (erreur) => erreur.code.toLowerCase() === 'annule';

// Les contrôles rendent "" quand la valeur est acceptée, sinon le message à montrer.
export const controles = Object.freeze({
  identifiantInscription(valeur) {
    const v = texteOuVide(valeur);
    const n = longueur(v);
    if (n === 0) return 'Choisissez un identifiant.';
    if (n < 3) return '3 caractères au moins.';
    if (n > 20) return '20 caractères au plus.';
    if (!/^[\p{L}\p{N}_-]+$/u.test(v)) return 'Lettres, chiffres, _ et - seulement, sans espace.';
    return '';
  },
  courriel(valeur) {
    const v = texteOuVide(valeur).trim();
    if (v === '') return 'Indiquez votre adresse de courriel.';
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(v)) {
      return `Cette adresse semble incomplète (exemple : ${CONFIGURATION.exemple_de_courriel}).`;
    }
    return '';
  },
  nouveauMotDePasse(valeur) {
    const n = longueur(texteOuVide(valeur));
    if (n === 0) return 'Choisissez un mot de passe.';
    if (n < MINIMUM_MOT_DE_PASSE) {
      return `${MINIMUM_MOT_DE_PASSE} caractères au moins (il en manque ${MINIMUM_MOT_DE_PASSE - n}).`;
    }
    if (n > MAXIMUM_MOT_DE_PASSE) return `${MAXIMUM_MOT_DE_PASSE} caractères au plus.`;
    return '';
  },
  requis(message) {
    return (valeur) => (texteOuVide(valeur) === '' ? message : '');
  },
});

// La confirmation suit le champ du mot de passe : elle reçoit aussi les valeurs du formulaire.
export function confirmation(cleDuMotDePasse, messageVide) {
  return (valeur, valeurs) => {
    const v = texteOuVide(valeur);
    if (v === '') return messageVide;
    if (v !== texteOuVide(valeurs?.[cleDuMotDePasse])) return 'Les deux mots de passe diffèrent.';
    return '';
  };
}

// Où chaque formulaire montre une erreur du service : la clé d'un de ses champs, ou null pour
// le bandeau du formulaire.
export const VERS_LE_CONTRAT = Object.freeze({
  connexion(e) {
    if (e.champ === 'identifiant' || e.champ === 'courriel') return 'identifiant';
    if (e.champ === 'mot_de_passe') return 'mot_de_passe';
    return null;
  },
  inscription(e) {
    return ['identifiant', 'courriel', 'mot_de_passe', 'confirmation'].includes(e.champ) ? e.champ : null;
  },
  motDePasse(e) {
    if (e.champ === 'confirmation') return 'confirmation';
    if (e.champ === 'mot_de_passe') return e.code.startsWith('mot_de_passe_trop_') ? 'nouveau' : 'ancien';
    return null;
  },
  lier(e) {
    if (e.champ === 'mot_de_passe' || e.code === 'mot_de_passe_requis' || e.code === 'identifiants_incorrects') {
      return 'mot_de_passe';
    }
    return null;
  },
});

// Ce que montre la jauge pour une longueur L (en points de code).
export function etatDeLaJauge(n) {
  if (n === 0) {
    return { niveau: 'vide', remplissage: 0, aide: `${MINIMUM_MOT_DE_PASSE} caractères au moins. Une phrase facile à retenir fait l'affaire.` };
  }
  if (n < MINIMUM_MOT_DE_PASSE) {
    return { niveau: 'court', remplissage: n / MINIMUM_MOT_DE_PASSE, aide: `${n} sur ${MINIMUM_MOT_DE_PASSE} caractères au moins.` };
  }
  if (n <= MAXIMUM_MOT_DE_PASSE) return { niveau: 'bon', remplissage: 1, aide: `${n} caractères : longueur suffisante.` };
  return { niveau: 'trop', remplissage: 1, aide: `${n} caractères : c'est au-delà des ${MAXIMUM_MOT_DE_PASSE} permis.` };
}

// Même règle que le cœur : seule une adresse https du réseau d'images de Discord est chargée,
// et jamais une adresse qui pourrait sortir d'un attribut.
export function avatarPermis(adresse) {
  return typeof adresse === 'string' && adresse.startsWith(CONFIGURATION.prefixe_des_avatars) && !/["'<> \\]/.test(adresse);
}

export function initiale(pseudo) {
  const premier = [...texteOuVide(pseudo).trim()][0];
  return premier === undefined ? '?' : premier.toLocaleUpperCase('fr');
}

// Un compte reçu du cœur, réduit à ce que la page montre.
function compteLu(compte) {
  if (compte === null || typeof compte !== 'object') return null;
  return {
    pseudo: texteOuVide(compte.pseudo),
    avatar: typeof compte.avatar === 'string' ? compte.avatar : null,
    discord_lie: compte.discord_lie === true,
  };
}

// ---------------------------------------------------------------- Jauges et yeux

const jauges = new Set();

function recalculerJauge(jauge) {
  const champ = document.getElementById(jauge.dataset.champ);
  const aide = document.getElementById(jauge.dataset.aide);
  if (!champ) return;
  const e = etatDeLaJauge(longueur(champ.value));
  jauge.dataset.niveau = e.niveau;
  jauge.style.setProperty('--remplissage', String(e.remplissage));
  if (aide) aide.textContent = e.aide;
}

// Remet à jour les jauges d'un formulaire (ou de tout le document).
export function recalculerJauges(racine = document) {
  for (const jauge of jauges) if (racine.contains(jauge)) recalculerJauge(jauge);
}

export function brancherJauges(racine = document) {
  for (const jauge of racine.querySelectorAll('.jauge[data-champ]')) {
    if (jauges.has(jauge)) continue;
    jauges.add(jauge);
    const champ = document.getElementById(jauge.dataset.champ);
    champ?.addEventListener('input', () => recalculerJauge(jauge));
    // Le reset vide les champs après l'événement : la jauge se relit au tour suivant.
    champ?.form?.addEventListener('reset', () => setTimeout(() => recalculerJauge(jauge)));
    recalculerJauge(jauge);
  }
}

function poserOeil(oeil, montre) {
  const champ = document.getElementById(oeil.getAttribute('aria-controls'));
  if (champ) champ.type = montre ? 'text' : 'password';
  oeil.setAttribute('aria-pressed', montre ? 'true' : 'false');
  const libelle = montre ? 'Masquer le mot de passe' : 'Afficher le mot de passe';
  oeil.setAttribute('aria-label', libelle);
  oeil.title = libelle;
}

export function brancherYeux(racine = document) {
  for (const oeil of racine.querySelectorAll('.oeil')) {
    poserOeil(oeil, false);
    oeil.addEventListener('click', () => poserOeil(oeil, oeil.getAttribute('aria-pressed') !== 'true'));
  }
}

export function masquerLesMotsDePasse(racine = document.getElementById('page-compte')) {
  for (const oeil of racine?.querySelectorAll('.oeil') ?? []) poserOeil(oeil, false);
}

// ---------------------------------------------------------------- Formulaire

// Branche un formulaire : contrôles à la sortie d'un champ et à la frappe, envoi unique,
// erreur du service sous son champ ou dans le bandeau. `champs` : { clé: { element, controle,
// suit } } dans l'ordre du formulaire ; `envoyer` reçoit les valeurs par clé.
export function formulaire(form, { champs, versLeContrat, envoyer }) {
  const cles = Object.keys(champs);
  const jeu = form.querySelector('fieldset');
  const bouton = form.querySelector('[type="submit"]');
  const bandeauEl = form.querySelector('.bandeau-erreur');
  const bandeauTexte = bandeauEl?.querySelector('.bandeau-erreur__texte');
  const bandeauAction = bandeauEl?.querySelector('.bandeau-erreur__action');
  const touches = new Set();
  let envoiEnCours = false;
  let actionDuBandeau = null;

  form.noValidate = true;
  bandeauAction?.addEventListener('click', () => actionDuBandeau?.());

  const valeurs = () => Object.fromEntries(cles.map((c) => [c, champs[c].element.value]));
  const ligneErreur = (c) => document.getElementById(`${champs[c].element.id}-erreur`);

  function marquer(c, message) {
    const { element } = champs[c];
    const ligne = ligneErreur(c);
    if (ligne) ligne.textContent = message;
    if (message) element.setAttribute('aria-invalid', 'true');
    else element.removeAttribute('aria-invalid');
    element.closest('.champ')?.classList.toggle('en-erreur', message !== '');
  }

  function controler(c, tout = valeurs()) {
    const { controle, element } = champs[c];
    const message = controle ? controle(element.value, tout) : '';
    marquer(c, message);
    return message === '';
  }

  function bandeau(message = '', action = null) {
    if (!bandeauEl) return;
    bandeauTexte.textContent = message;
    bandeauEl.hidden = message === '';
    actionDuBandeau = action?.faire ?? null;
    if (bandeauAction) {
      bandeauAction.hidden = action === null || message === '';
      bandeauAction.textContent = action?.libelle ?? '';
    }
  }

  for (const c of cles) {
    const { element } = champs[c];
    element.addEventListener('blur', () => {
      // Un champ vide n'est pas reproché à qui le traverse.
      if (envoiEnCours || element.value === '') return;
      touches.add(c);
      controler(c);
    });
    element.addEventListener('input', () => {
      bandeau('');
      if (touches.has(c) || element.getAttribute('aria-invalid') === 'true') controler(c);
      for (const autre of cles) if (champs[autre].suit === c && touches.has(autre)) controler(autre);
    });
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (envoiEnCours) return;
    bandeau('');
    const tout = valeurs();
    let premier = null;
    for (const c of cles) {
      touches.add(c);
      if (!controler(c, tout) && premier === null) premier = c;
    }
    if (premier !== null) {
      champs[premier].element.focus();
      return;
    }
    // Le drapeau et le jeu de champs désactivé sont posés avant toute attente : un second
    // clic ou un second Entrée ne part pas.
    envoiEnCours = true;
    bouton?.classList.add('chargement');
    if (jeu) jeu.disabled = true;
    form.setAttribute('aria-busy', 'true');
    let focus = null;
    try {
      await envoyer(tout);
      touches.clear();
    } catch (refus) {
      const erreur = normaliserErreur(refus);
      const c = versLeContrat(erreur);
      if (c !== null && cles.includes(c)) {
        marquer(c, erreur.message);
        focus = champs[c].element;
      } else {
        bandeau(erreur.message);
        focus = bouton;
      }
    } finally {
      envoiEnCours = false;
      if (jeu) jeu.disabled = false;
      bouton?.classList.remove('chargement');
      form.removeAttribute('aria-busy');
      focus?.focus();
    }
  });

  function effacerLesMarques(liste) {
    for (const c of liste) {
      touches.delete(c);
      marquer(c, '');
    }
  }

  return {
    vider() {
      form.reset();
      for (const c of cles) champs[c].element.value = '';
      effacerLesMarques(cles);
      bandeau('');
      recalculerJauges(form);
    },
    viderLesSecrets() {
      const secrets = cles.filter((c) => champs[c].element.hasAttribute('data-secret'));
      for (const c of secrets) champs[c].element.value = '';
      effacerLesMarques(secrets);
      recalculerJauges(form);
    },
    premierChamp: () => champs[cles[0]].element,
    bandeau,
  };
}

// ---------------------------------------------------------------- Écrans

// Appelé une fois au chargement par le module principal, qui prête ses deux opérations de
// navigation et l'accès aux commandes du cœur.
export function construire({ afficherLaPage, pageVisible, commande }) {
  const $ = (id) => document.getElementById(id);
  // Les blocs des champs d'abord : tout ce qui suit les trouve par leur identifiant.
  construireLesChamps($('page-compte'));
  const VUES = ['connexion', 'inscription', 'compte'];

  const etat = { connecte: false, compte: null, discord_disponible: false, session_passagere: false };
  let vueCourante = 'connexion';
  let attenteDiscord = false;
  let deconnexionEnCours = false;

  const appeler = (nom, args = {}) => commande(nom, args);
  const annulerLAttente = () => appeler('annuler_la_connexion').catch(() => {});

  // ------------------------------------------------ Portraits et ligne d'accueil

  function poserPortrait(portrait, compte) {
    const image = portrait.querySelector('.portrait__image');
    const lettre = portrait.querySelector('.portrait__initiale');
    const avatar = compte?.avatar;
    if (avatarPermis(avatar)) {
      image.src = avatar;
      image.hidden = false;
      lettre.hidden = true;
    } else {
      image.removeAttribute('src');
      image.hidden = true;
      lettre.hidden = false;
    }
    lettre.textContent = initiale(compte?.pseudo);
  }

  function rafraichirLigne() {
    const ligne = $('compte');
    ligne.dataset.etat = etat.connecte ? 'connecte' : 'deconnecte';
    $('compte-connexion').hidden = etat.connecte;
    $('compte-connecte').hidden = !etat.connecte;
    $('compte-pseudo').textContent = etat.compte?.pseudo ?? '';
    // Dit une fois, sur la ligne, que la session ne survivra pas à la fermeture.
    $('compte-passagere').hidden = !(etat.connecte && etat.session_passagere);
    poserPortrait($('compte-portrait'), etat.compte);
  }

  function rafraichirFiche() {
    $('fiche-pseudo').textContent = etat.compte?.pseudo ?? '';
    poserPortrait($('fiche-portrait'), etat.compte);
  }

  function rafraichirDiscord() {
    const d = etat.discord_disponible;
    const lie = etat.compte?.discord_lie === true;
    $('connexion-discord').disabled = !d || attenteDiscord;
    $('connexion-discord-aide').textContent = d
      ? 'Réservé aux comptes déjà liés à Discord depuis leur page de compte.'
      : TEXTE_DISCORD_INDISPONIBLE;
    const statut = $('discord-statut');
    statut.textContent = lie ? 'Discord est lié à ce compte.' : "Discord n'est pas lié à ce compte.";
    statut.classList.toggle('bon', lie);
    const lier = $('lier-discord');
    lier.hidden = lie || !$('formulaire-lier').hidden;
    lier.disabled = !d || attenteDiscord;
    $('lier-discord-aide').textContent = lie
      ? ''
      : d
        ? 'Une fois lié, vous pourrez vous connecter d\'un clic avec Discord.'
        : TEXTE_DISCORD_INDISPONIBLE;
  }

  // La ligne de confirmation du compte ; un échec s'y lit en rouge (classe `erreur`).
  const confirmationCompte = (texte, echec = false) => {
    const ligne = $('compte-confirmation');
    ligne.textContent = texte;
    ligne.classList.toggle('erreur', echec);
  };

  // ------------------------------------------------ Formulaires

  const champ = (id, controle, suit) => ({ element: $(id), controle, suit });

  const connexion = formulaire($('formulaire-connexion'), {
    champs: {
      identifiant: champ('connexion-identifiant', controles.requis('Saisissez votre identifiant ou votre courriel.')),
      mot_de_passe: champ('connexion-mot-de-passe', controles.requis('Saisissez votre mot de passe.')),
    },
    versLeContrat: VERS_LE_CONTRAT.connexion,
    envoyer: async ({ identifiant, mot_de_passe }) => {
      definirCompte(await appeler('connecter_par_mot_de_passe', { identifiant: identifiant.trim(), mot_de_passe }));
    },
  });

  const inscription = formulaire($('formulaire-inscription'), {
    champs: {
      identifiant: champ('inscription-identifiant', controles.identifiantInscription),
      courriel: champ('inscription-courriel', controles.courriel),
      mot_de_passe: champ('inscription-mot-de-passe', controles.nouveauMotDePasse),
      confirmation: champ('inscription-confirmation', confirmation('mot_de_passe', 'Répétez le mot de passe.'), 'mot_de_passe'),
    },
    versLeContrat: VERS_LE_CONTRAT.inscription,
    envoyer: async ({ identifiant, courriel, mot_de_passe }) => {
      definirCompte(
        await appeler('inscrire', { identifiant: identifiant.trim(), courriel: courriel.trim(), mot_de_passe }),
      );
    },
  });

  const motDePasse = formulaire($('formulaire-mot-de-passe'), {
    champs: {
      ancien: champ('changer-ancien', controles.requis('Saisissez votre mot de passe actuel.')),
      nouveau: champ('changer-nouveau', controles.nouveauMotDePasse),
      confirmation: champ('changer-confirmation', confirmation('nouveau', 'Répétez le nouveau mot de passe.'), 'nouveau'),
    },
    versLeContrat: VERS_LE_CONTRAT.motDePasse,
    envoyer: async ({ ancien, nouveau }) => {
      try {
        await appeler('changer_le_mot_de_passe', { ancien, nouveau });
      } catch (refus) {
        const erreur = normaliserErreur(refus);
        if (sessionPerdue(erreur)) return;
        throw erreur;
      }
      fermerMotDePasse(true);
      confirmationCompte('Mot de passe changé.');
    },
  });

  const lier = formulaire($('formulaire-lier'), {
    champs: {
      mot_de_passe: champ('lier-mot-de-passe', controles.requis('Saisissez le mot de passe de votre compte.')),
    },
    versLeContrat: VERS_LE_CONTRAT.lier,
    envoyer: async ({ mot_de_passe }) => {
      attenteDiscord = true;
      $('attente-lier').hidden = false;
      rafraichirDiscord();
      try {
        const compte = await appeler('lier_discord', { mot_de_passe });
        fermerLier(false);
        definirCompte(compte);
        confirmationCompte('Discord est lié à votre compte.');
      } catch (refus) {
        const erreur = normaliserErreur(refus);
        if (estAnnule(erreur) || sessionPerdue(erreur)) return;
        throw erreur;
      } finally {
        $('lier-mot-de-passe').value = '';
        attenteDiscord = false;
        $('attente-lier').hidden = true;
        rafraichirDiscord();
      }
    },
  });

  // ------------------------------------------------ Sous-formulaires du compte

  function ouvrirSousFormulaire(form, bouton, premier) {
    confirmationCompte('');
    form.hidden = false;
    // Un sous-formulaire à la fois : celui du mot de passe prend la place de la fiche et des
    // aides de Discord, pour tenir dans le cadre, erreurs et boutons compris.
    if (form.id === 'formulaire-mot-de-passe') {
      fermerLier(false);
      $('vue-compte').dataset.ouvert = 'mot-de-passe';
    } else {
      fermerMotDePasse(false);
    }
    bouton.setAttribute('aria-expanded', 'true');
    bouton.hidden = true;
    rafraichirDiscord();
    premier.focus();
  }

  function fermerMotDePasse(rendreLeFocus) {
    const form = $('formulaire-mot-de-passe');
    const bouton = $('ouvrir-mot-de-passe');
    const etaitOuvert = !form.hidden;
    motDePasse.vider();
    form.hidden = true;
    delete $('vue-compte').dataset.ouvert;
    bouton.hidden = false;
    bouton.setAttribute('aria-expanded', 'false');
    if (rendreLeFocus && etaitOuvert) bouton.focus();
  }

  function fermerLier(rendreLeFocus) {
    const form = $('formulaire-lier');
    const bouton = $('lier-discord');
    const etaitOuvert = !form.hidden;
    lier.vider();
    form.hidden = true;
    bouton.setAttribute('aria-expanded', 'false');
    rafraichirDiscord();
    if (rendreLeFocus && etaitOuvert && !bouton.hidden) bouton.focus();
  }

  // ------------------------------------------------ Vues et état

  function afficherVue(vue, focus = true) {
    let cible = VUES.includes(vue) ? vue : 'connexion';
    if (etat.connecte) cible = 'compte';
    else if (cible === 'compte') cible = 'connexion';
    if (cible !== vueCourante) {
      connexion.viderLesSecrets();
      inscription.viderLesSecrets();
      fermerMotDePasse(false);
      fermerLier(false);
      masquerLesMotsDePasse();
      confirmationCompte('');
    }
    vueCourante = cible;
    for (const v of VUES) $(`vue-${v}`).hidden = v !== cible;
    if (cible === 'compte') rafraichirFiche();
    rafraichirDiscord();
    if (focus) {
      requestAnimationFrame(() => {
        if (vueCourante !== cible) return;
        if (cible === 'compte') $('ouvrir-mot-de-passe').focus();
        else (cible === 'connexion' ? connexion : inscription).premierChamp().focus();
      });
    }
  }

  function definirCompte(compte) {
    const lu = compteLu(compte);
    etat.connecte = lu !== null;
    etat.compte = lu;
    etat.session_passagere = false;
    rafraichirLigne();
    if (etat.connecte) relirePassagere();
    connexion.vider();
    inscription.vider();
    masquerLesMotsDePasse();
    afficherVue(etat.connecte ? 'compte' : 'connexion', pageVisible('compte'));
  }

  // La connexion rend le compte seul : l'état dit ensuite si la session survivra.
  async function relirePassagere() {
    let reponse = null;
    try {
      reponse = await appeler('etat_des_comptes');
    } catch {
      return;
    }
    if (!etat.connecte || reponse?.connecte !== true) return;
    etat.session_passagere = reponse.session_passagere === true;
    rafraichirLigne();
  }

  // Une session que le service n'honore plus ramène à la connexion, avec son message.
  function sessionPerdue(erreur) {
    if (!CODES_SESSION_PERDUE.has(erreur.code) || !etat.connecte) return false;
    definirCompte(null);
    connexion.bandeau(erreur.message);
    return true;
  }

  // ------------------------------------------------ Discord

  async function connexionDiscord() {
    if (attenteDiscord) return;
    const bouton = $('connexion-discord');
    const libelle = bouton.querySelector('.bouton-discord__libelle');
    const annuler = $('vue-connexion').querySelector('.annuler-discord');
    attenteDiscord = true;
    connexion.bandeau('');
    bouton.classList.add('chargement');
    libelle.textContent = 'Terminez dans votre navigateur…';
    annuler.hidden = false;
    rafraichirDiscord();
    annuler.focus();
    try {
      definirCompte(await appeler('connecter_par_discord'));
    } catch (refus) {
      const erreur = normaliserErreur(refus);
      if (estAnnule(erreur) || sessionPerdue(erreur)) {
        // Rien à dire : l'utilisateur a renoncé, ou la connexion l'a déjà signalé.
      } else if (erreur.code === 'discord_non_lie') {
        connexion.bandeau(erreur.message, { libelle: 'Créer un compte', faire: () => afficherVue('inscription') });
      } else {
        connexion.bandeau(erreur.message);
      }
    } finally {
      attenteDiscord = false;
      bouton.classList.remove('chargement');
      libelle.textContent = 'Se connecter avec Discord';
      annuler.hidden = true;
      rafraichirDiscord();
      // Le focus était sur « Annuler », désormais caché : il revient au bouton de Discord, ou
      // à l'action du bandeau quand il en porte une.
      if (vueCourante === 'connexion' && pageVisible('compte') && (document.activeElement === annuler || document.activeElement === document.body)) {
        const action = $('formulaire-connexion').querySelector('.bandeau-erreur__action');
        if (!action.hidden) action.focus();
        else if (!bouton.disabled) bouton.focus();
      }
    }
  }

  async function seDeconnecter() {
    if (deconnexionEnCours) return;
    deconnexionEnCours = true;
    const bouton = $('se-deconnecter');
    bouton.classList.add('chargement');
    bouton.disabled = true;
    confirmationCompte('');
    let echec = null;
    try {
      await appeler('deconnecter');
    } catch (refus) {
      echec = normaliserErreur(refus);
    }
    bouton.classList.remove('chargement');
    bouton.disabled = false;
    deconnexionEnCours = false;
    // Une session que le cœur n'a pas pu oublier est toujours là : le joueur reste connecté,
    // et lit pourquoi.
    if (echec) {
      confirmationCompte(echec.message, true);
      return;
    }
    definirCompte(null);
  }

  // ------------------------------------------------ Branchements

  brancherJauges($('page-compte'));
  brancherYeux($('page-compte'));
  for (const lien of document.querySelectorAll('#page-compte [data-vers]')) {
    lien.addEventListener('click', () => afficherVue(lien.dataset.vers));
  }
  $('connexion-discord').addEventListener('click', connexionDiscord);
  for (const annuler of document.querySelectorAll('#page-compte .annuler-discord')) {
    annuler.addEventListener('click', annulerLAttente);
  }
  $('ouvrir-mot-de-passe').addEventListener('click', () =>
    ouvrirSousFormulaire($('formulaire-mot-de-passe'), $('ouvrir-mot-de-passe'), $('changer-ancien')));
  $('annuler-mot-de-passe').addEventListener('click', () => fermerMotDePasse(true));
  $('lier-discord').addEventListener('click', () =>
    ouvrirSousFormulaire($('formulaire-lier'), $('lier-discord'), $('lier-mot-de-passe')));
  $('annuler-lier').addEventListener('click', () => fermerLier(true));
  $('se-deconnecter').addEventListener('click', seDeconnecter);
  $('compte-connexion').addEventListener('click', () => ouvrir('connexion'));
  $('compte-ouvrir').addEventListener('click', () => ouvrir('compte'));
  for (const img of document.querySelectorAll('.portrait__image')) {
    // Une image qui ne se charge pas laisse voir l'initiale.
    img.addEventListener('error', () => {
      img.hidden = true;
      img.parentElement.querySelector('.portrait__initiale').hidden = false;
    });
  }
  // Un avatar n'est jamais montré avant la première lecture de l'état.
  afficherVue('connexion', false);

  // ------------------------------------------------ Les cinq opérations

  async function lire() {
    let reponse = null;
    try {
      reponse = await appeler('etat_des_comptes');
    } catch {
      reponse = null;
    }
    const compte = reponse?.connecte === true ? compteLu(reponse.compte) : null;
    etat.connecte = compte !== null;
    etat.compte = compte;
    etat.discord_disponible = reponse?.discord_disponible === true;
    etat.session_passagere = etat.connecte && reponse?.session_passagere === true;
    rafraichirLigne();
    afficherVue(etat.connecte ? 'compte' : vueCourante, false);
  }

  function ouvrir(vue) {
    afficherLaPage('compte');
    afficherVue(vue ?? vueCourante, true);
  }

  function echap() {
    if (!pageVisible('compte')) return false;
    if (attenteDiscord) {
      annulerLAttente();
      return true;
    }
    if (!$('formulaire-lier').hidden) {
      fermerLier(true);
      return true;
    }
    if (!$('formulaire-mot-de-passe').hidden) {
      fermerMotDePasse(true);
      return true;
    }
    return false;
  }

  function quitter() {
    connexion.viderLesSecrets();
    inscription.viderLesSecrets();
    fermerMotDePasse(false);
    // Une liaison en attente continue en arrière-plan, son formulaire avec elle ; le mot de
    // passe est déjà parti, son champ se vide quand même.
    if (attenteDiscord) $('lier-mot-de-passe').value = '';
    else fermerLier(false);
    masquerLesMotsDePasse();
  }

  function perdu() {
    definirCompte(null);
  }

  return { lire, ouvrir, echap, quitter, perdu };
}
