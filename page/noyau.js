// Façade « noyau » : le seul passage du module principal vers le cœur.
// Dans le launcher, chaque méthode appelle une commande ou une opération de la
// coquille par window.__BRISEL__. Dans un navigateur ordinaire (pont absent),
// elle répond à partir de données d'exemple réglées par l'adresse de la page :
// ce mode de développement n'est jamais atteignable dans le launcher, puisque
// la coquille y injecte toujours le pont avant le premier script.

import { SITE_WEB } from './configuration.js';

export const MESSAGE_HORS_LAUNCHER =
  "La page n'est pas ouverte dans le launcher. Ajoutez ?demo=comptes à l'adresse pour essayer les écrans.";

export const REGLAGES_PAR_DEFAUT = Object.freeze({
  version_des_reglages: 1,
  dossier_du_jeu: '',
  langue: 'fr',
  url_etat_des_serveurs: `${SITE_WEB}/etat.json`,
  url_des_actualites: `${SITE_WEB}/actualites.json`,
  sons_actifs: true,
  volume_des_sons: 60,
  debit_max_ko_s: 0,
});

const VERSION_EXEMPLE = '0.4.2-1077.gf9f19a053';

export function creerNoyau({
  pont = globalThis.__BRISEL__,
  adresse = globalThis.location?.href ?? 'http://localhost/',
  stockage = globalThis.localStorage,
  ouvrirOnglet = (a) => globalThis.open(a, '_blank', 'noopener'),
  rythme = 1,
} = {}) {
  if (pont) return noyauDuLauncher(pont);
  return noyauDeDeveloppement(new URL(adresse).searchParams, stockage, ouvrirOnglet, rythme);
}

function adresseNettoyee(adresse) {
  return typeof adresse === 'string' ? adresse.trim() : '';
}

function noyauDuLauncher(pont) {
  const commande = (nom, args = {}) => pont.commande(nom, args);
  const shell = (operation, args = {}) => pont.shell(operation, args);
  return {
    dansLeLauncher: true,
    reglages: () => commande('lire_reglages'),
    enregistrer: (reglages) => commande('enregistrer_reglages', { reglages }),
    lancer: () => commande('lancer_le_jeu'),
    installe: () => commande('le_jeu_est_installe'),
    mettreAJour: () => commande('mettre_a_jour_le_jeu'),
    interrompre: () => commande('interrompre_la_mise_a_jour'),
    reparer: () => commande('reparer_le_jeu'),
    installation: () => commande('etat_de_l_installation'),
    ouvrirLeDossier: () => commande('ouvrir_le_dossier_du_jeu'),
    desinstaller: (garder) => commande('desinstaller_le_jeu', { garder_les_fichiers_du_joueur: garder }),
    deplacer: (destination) => commande('deplacer_le_jeu', { destination }),
    verifierLaMiseAJour: () => commande('verifier_la_mise_a_jour'),
    launcherEnMiseAJour: () => commande('launcher_en_mise_a_jour'),
    etat: (url) => commande('etat_des_serveurs', { url }),
    actualites: (url) => commande('actualites_distantes', { url }),
    async ouvrir(adresse) {
      const a = adresseNettoyee(adresse);
      if (a === '') return null;
      return shell('ouvrir_adresse', { adresse: a });
    },
    version: () => shell('version'),
    // Accès des écrans de compte, qui passent par le même pont.
    commandeCompte: (nom, args) => commande(nom, args),
    ecouter: (nom, rappel) => pont.ecouter(nom, rappel),
    fenetre: {
      minimiser: () => shell('minimiser'),
      basculerAgrandissement: () => shell('basculer_agrandissement'),
      fermer: () => shell('fermer'),
      commencerDeplacement: () => shell('commencer_deplacement'),
      estAgrandie: () => shell('est_agrandie'),
      // Le dialogue s'ouvre dans `dossier` quand il est donné (le dossier du jeu).
      choisirDossier: (titre, dossier = '') => shell('choisir_dossier', dossier ? { titre, dossier } : { titre }),
      surRedimensionnement: (rappel) => pont.ecouter('fenetre-redimensionnee', rappel),
    },
  };
}

// Lecture des paramètres d'adresse qui pilotent le mode de développement :
// serveurs=hors-ligne, message=…, version_serveur=…, version_installee=…,
// maj=echec|injoignable, lancement=reussi|non-connecte|refuse, launcher=VERSION,
// demo=comptes, disque=plein, fichiers=abimes (ce que la vérification répare).
export function parametresDeDeveloppement(params) {
  const texte = (nom) => (params.get(nom) ?? '').trim();
  const versionServeur = params.has('version_serveur') ? texte('version_serveur') : VERSION_EXEMPLE;
  const maj = texte('maj');
  const lancement = texte('lancement');
  return {
    enLigne: texte('serveurs') !== 'hors-ligne',
    message: texte('message') || null,
    versionServeur: versionServeur || null,
    versionInstallee: texte('version_installee'),
    maj: maj === 'echec' || maj === 'injoignable' ? maj : 'reussie',
    // Sans réglage, le lancement échoue comme si le jeu manquait : il n'y a pas de jeu ici.
    lancement: ['reussi', 'non-connecte', 'refuse'].includes(lancement) ? lancement : 'jeu-absent',
    versionDuLauncher: texte('launcher') || null,
    demoComptes: texte('demo') === 'comptes',
    disquePlein: texte('disque') === 'plein',
    fichiersAbimes: texte('fichiers') === 'abimes',
  };
}

// Les délais imitent le cœur ; `rythme` les raccourcit (0 : aussitôt).
function noyauDeDeveloppement(params, stockage, ouvrirOnglet, rythme) {
  const attendre = (ms) => new Promise((r) => setTimeout(r, ms * rythme));
  const sim = parametresDeDeveloppement(params);
  let versionInstallee = sim.versionInstallee;
  let majEnCours = false;
  // La pause : demandée pendant une course, elle l'arrête au pas suivant ; la course suivante
  // reprend là où la précédente s'est arrêtée, comme le cœur par plage.
  let pauseDemandee = false;
  let repriseA = 0;
  let fichiersAbimes = sim.fichiersAbimes;
  const auditeurs = new Map();
  const emettre = (nom, charge) => {
    for (const rappel of auditeurs.get(nom) ?? []) rappel(charge);
  };

  const lireStockage = () => {
    try {
      const brut = JSON.parse(stockage?.getItem('reglages') ?? 'null');
      if (brut && typeof brut === 'object' && !Array.isArray(brut)) {
        return { ...REGLAGES_PAR_DEFAUT, ...brut };
      }
    } catch {
      // Un contenu illisible compte comme absent, comme le fichier du cœur.
    }
    return { ...REGLAGES_PAR_DEFAUT };
  };

  let comptesDemo = null;
  const chargerComptesDemo = () => (comptesDemo ??= import('./comptes_demo.js'));

  const simulerMiseAJour = async () => {
    if (majEnCours) throw 'Une mise à jour est déjà en cours.';
    majEnCours = true;
    pauseDemandee = false;
    try {
      // Comme le cœur : le manifeste injoignable échoue avant tout événement.
      await attendre(300);
      if (sim.maj === 'injoignable') throw 'MANIFESTE_INJOIGNABLE';
      emettre('mise-a-jour-progression', { etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 });
      const cible = sim.versionServeur ?? VERSION_EXEMPLE;
      if (versionInstallee === cible) {
        return { version: cible, mise_a_jour_faite: false, nouveautes: [] };
      }
      const total = 1_500_000_000;
      for (let p = repriseA; p <= 100; p += 5) {
        if (pauseDemandee && p < 90) {
          repriseA = p;
          throw 'MISE_A_JOUR_INTERROMPUE';
        }
        if (sim.maj === 'echec' && p === 45) {
          throw 'téléchargement de Brisel_Data/sharedassets0.assets impossible : connexion interrompue (simulation)';
        }
        const etape = p < 90 ? 'telechargement' : 'installation';
        // Un débit inconnu les premières secondes, puis celui d'une bonne connexion.
        const connu = etape === 'telechargement' && p >= 15;
        const debit = connu ? 18_400_000 : null;
        const restantes = connu ? Math.ceil((total * (100 - p)) / 100 / debit) : null;
        emettre('mise-a-jour-progression', {
          etape,
          octets_faits: Math.round((total * p) / 100),
          octets_total: total,
          pourcentage: p,
          debit_octets_s: debit,
          secondes_restantes: restantes,
        });
        await attendre(120);
      }
      emettre('mise-a-jour-progression', { etape: 'termine', octets_faits: total, octets_total: total, pourcentage: 100 });
      versionInstallee = cible;
      repriseA = 0;
      return {
        version: cible,
        mise_a_jour_faite: true,
        nouveautes: [
          'Sièges : engins, échelles et portes de ville.',
          'Routes courbes, auberges et repaires de bandits.',
          'Écran de commandement et ordres en file.',
        ],
      };
    } finally {
      majEnCours = false;
    }
  };

  return {
    dansLeLauncher: false,
    async reglages() {
      return lireStockage();
    },
    async enregistrer(reglages) {
      if (!reglages || typeof reglages !== 'object') throw 'écriture des réglages : réglages illisibles';
      const complet = { ...REGLAGES_PAR_DEFAUT, ...reglages };
      stockage?.setItem('reglages', JSON.stringify(complet));
      return null;
    },
    async lancer() {
      await attendre(400);
      if (versionInstallee === '' || sim.lancement === 'jeu-absent') throw 'JEU_ABSENT';
      if (sim.lancement === 'non-connecte') throw 'NON_CONNECTE';
      if (sim.lancement === 'refuse') throw 'le jeu n\'a pas pu être lancé : accès refusé (simulation)';
      return null;
    },
    async installe() {
      return versionInstallee !== '';
    },
    mettreAJour: simulerMiseAJour,
    async interrompre() {
      if (majEnCours) pauseDemandee = true;
      return null;
    },
    // Comme le cœur : la vérification relit tout, puis ne télécharge que ce qui est abîmé.
    async reparer() {
      if (majEnCours) throw 'Une mise à jour est déjà en cours.';
      majEnCours = true;
      pauseDemandee = false;
      try {
        await attendre(300);
        if (sim.maj === 'injoignable') throw 'MANIFESTE_INJOIGNABLE';
        const { dossier } = await this.installation();
        if (versionInstallee === '') throw `Aucun jeu n'est installé dans ${dossier}.`;
        emettre('mise-a-jour-progression', { etape: 'verification', octets_faits: 0, octets_total: 0, pourcentage: 0 });
        await attendre(600);
        const cible = sim.versionServeur ?? VERSION_EXEMPLE;
        if (!fichiersAbimes) {
          emettre('mise-a-jour-progression', { etape: 'termine', octets_faits: 0, octets_total: 0, pourcentage: 100 });
          return { version: versionInstallee, fichiers_repares: 0, octets_telecharges: 0 };
        }
        const total = 48_500_000;
        for (let p = 0; p <= 100; p += 10) {
          if (pauseDemandee) throw 'MISE_A_JOUR_INTERROMPUE';
          emettre('mise-a-jour-progression', {
            etape: 'telechargement', octets_faits: Math.round((total * p) / 100), octets_total: total, pourcentage: p,
            debit_octets_s: p >= 20 ? 9_700_000 : null, secondes_restantes: p >= 20 ? Math.ceil((total * (100 - p)) / 100 / 9_700_000) : null,
          });
          await attendre(120);
        }
        emettre('mise-a-jour-progression', { etape: 'installation', octets_faits: total, octets_total: total, pourcentage: 100 });
        emettre('mise-a-jour-progression', { etape: 'termine', octets_faits: total, octets_total: total, pourcentage: 100 });
        fichiersAbimes = false;
        versionInstallee = cible;
        return { version: cible, fichiers_repares: 3, octets_telecharges: total };
      } finally {
        majEnCours = false;
      }
    },
    async installation() {
      const reglages = lireStockage();
      const parDefaut = 'C:\\Users\\Joueur\\AppData\\Local\\Brisel';
      return {
        dossier: reglages.dossier_du_jeu || parDefaut,
        dossier_par_defaut: parDefaut,
        version_installee: versionInstallee || null,
        installe: versionInstallee !== '',
      };
    },
    // Comme le cœur : le dossier par défaut d'exemple, ouvert s'il porte un jeu.
    async ouvrirLeDossier() {
      const { dossier } = await this.installation();
      if (versionInstallee === '') {
        throw `Le dossier du jeu ${dossier} n'existe pas : installez le jeu ou choisissez un autre dossier.`;
      }
      return null;
    },
    async desinstaller(garder) {
      if (majEnCours) throw 'Une mise à jour est déjà en cours.';
      const { dossier } = await this.installation();
      majEnCours = true;
      try {
        await attendre(400);
        if (versionInstallee === '') throw `Aucun jeu n'est installé dans ${dossier}.`;
        versionInstallee = '';
        return { fichiers_gardes: garder ? ['captures/siege.png', 'reglages.ini', 'sauvegardes/partie 1.sav'] : [] };
      } finally {
        majEnCours = false;
      }
    },
    // Comme le cœur : l'avancée en événements, puis le réglage qui pointe sur le nouveau dossier.
    async deplacer(destination) {
      if (majEnCours) throw 'Une mise à jour est déjà en cours.';
      const { dossier } = await this.installation();
      if (versionInstallee === '') throw `Aucun jeu n'est installé dans ${dossier}.`;
      const cible = typeof destination === 'string' ? destination.trim() : '';
      if (cible === '' || cible === dossier) throw `Le jeu est déjà dans le dossier ${dossier}.`;
      majEnCours = true;
      try {
        const total = 1_500_000_000;
        for (let p = 0; p <= 100; p += 10) {
          emettre('mise-a-jour-progression', { etape: 'deplacement', octets_faits: (total * p) / 100, octets_total: total, pourcentage: p, debit_octets_s: null, secondes_restantes: null });
          await attendre(80);
        }
        emettre('mise-a-jour-progression', { etape: 'termine', octets_faits: 0, octets_total: 0, pourcentage: 100, debit_octets_s: null, secondes_restantes: null });
        stockage?.setItem('reglages', JSON.stringify({ ...lireStockage(), dossier_du_jeu: cible }));
        return { dossier: cible };
      } finally {
        majEnCours = false;
      }
    },
    async verifierLaMiseAJour() {
      await attendre(300);
      if (sim.maj === 'injoignable') throw 'MANIFESTE_INJOIGNABLE';
      const disponible = versionInstallee !== (sim.versionServeur ?? VERSION_EXEMPLE);
      return {
        disponible,
        version_installee: versionInstallee || null,
        version_disponible: sim.versionServeur ?? VERSION_EXEMPLE,
        octets_a_telecharger: disponible ? 1_500_000_000 : 0,
        telechargement_au_plus: false,
        octets_necessaires_sur_le_disque: disponible ? 1_500_000_000 : 0,
        octets_libres_sur_le_disque: sim.disquePlein ? 400_000_000 : 212_000_000_000,
      };
    },
    async launcherEnMiseAJour() {
      if (sim.versionDuLauncher === null) return null;
      return {
        version: sim.versionDuLauncher,
        notes: '- Téléchargements repris après une coupure.\n- Volume des sons retenu.\n- Corrections diverses.',
      };
    },
    async etat() {
      await attendre(250);
      return {
        en_ligne: sim.enLigne,
        joueurs: sim.enLigne ? 37 : null,
        version: '1.8.2',
        message: sim.message,
        version_du_jeu: sim.versionServeur,
      };
    },
    async actualites() {
      throw "Les actualités distantes ne sont lues que dans le launcher.";
    },
    async ouvrir(adresse) {
      const a = adresseNettoyee(adresse);
      // Comme la coquille : seules les adresses web s'ouvrent.
      if (/^https?:\/\//i.test(a)) ouvrirOnglet(a);
      return null;
    },
    async version() {
      return '0.2.0';
    },
    async commandeCompte(nom, args = {}) {
      if (sim.demoComptes) return (await chargerComptesDemo()).commande(nom, args);
      if (nom === 'etat_des_comptes') return { connecte: false, compte: null, discord_disponible: false, session_passagere: false };
      throw { code: 'interne', champ: null, message: MESSAGE_HORS_LAUNCHER };
    },
    ecouter(nom, rappel) {
      if (!auditeurs.has(nom)) auditeurs.set(nom, new Set());
      auditeurs.get(nom).add(rappel);
      return () => auditeurs.get(nom)?.delete(rappel);
    },
    // Hors du launcher, les boutons de fenêtre ne font rien.
    fenetre: {
      minimiser: async () => null,
      basculerAgrandissement: async () => null,
      fermer: async () => null,
      commencerDeplacement: async () => null,
      estAgrandie: async () => false,
      choisirDossier: async () => null,
      surRedimensionnement: () => () => {},
    },
  };
}
