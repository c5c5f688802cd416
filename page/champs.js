// Blocs des formulaires de compte, construits d'après leur emplacement dans le document : le
// document ne porte pour chaque champ que ce qui lui est propre (identifiant, libellé, saisie,
// aide), et tous les champs reçoivent ici la même structure (libellé, saisie, œil d'un mot de
// passe, ligne d'erreur, jauge, aide) avec les mêmes attributs d'accessibilité. De même pour
// les bandeaux d'erreur.
//
// Emplacement d'un champ : <div class="champ" data-id="…" data-libelle="…"> avec, au choix,
// data-secret (mot de passe, avec son œil), data-autocomplete, data-courriel (clavier de
// courriel), data-jauge (jauge de longueur d'un nouveau mot de passe) et data-aide (texte de
// l'aide, vide quand la jauge l'écrit).
//
// Appelé une fois, avant que les formulaires soient branchés ; un bloc déjà construit n'est
// pas refait.

const OEIL = 'Afficher le mot de passe';

function element(nom, attributs = {}, texte = null) {
  const e = document.createElement(nom);
  for (const [cle, valeur] of Object.entries(attributs)) e.setAttribute(cle, valeur);
  if (texte !== null) e.textContent = texte;
  return e;
}

function construireLeChamp(bloc) {
  const { id, libelle, autocomplete } = bloc.dataset;
  const secret = bloc.hasAttribute('data-secret');
  const aide = bloc.dataset.aide;
  const decrit = aide === undefined ? `${id}-erreur` : `${id}-erreur ${id}-aide`;

  const saisie = element('input', {
    id,
    class: 'champ__saisie',
    type: secret ? 'password' : 'text',
  });
  if (bloc.hasAttribute('data-courriel')) saisie.setAttribute('inputmode', 'email');
  if (autocomplete) saisie.setAttribute('autocomplete', autocomplete);
  if (secret) {
    saisie.setAttribute('data-secret', '');
  } else {
    saisie.setAttribute('spellcheck', 'false');
    saisie.setAttribute('autocapitalize', 'none');
  }
  saisie.setAttribute('aria-describedby', decrit);

  const parties = [element('label', { for: id }, libelle)];
  if (secret) {
    const ligne = element('div', { class: 'champ__ligne' });
    ligne.append(
      saisie,
      element('button', {
        type: 'button',
        class: 'oeil',
        'aria-controls': id,
        'aria-pressed': 'false',
        'aria-label': OEIL,
        title: OEIL,
      }),
    );
    parties.push(ligne);
  } else {
    parties.push(saisie);
  }
  parties.push(element('p', { id: `${id}-erreur`, class: 'champ__erreur', 'aria-live': 'polite' }));
  if (bloc.hasAttribute('data-jauge')) {
    const jauge = element('div', {
      class: 'jauge',
      'data-champ': id,
      'data-aide': `${id}-aide`,
      'data-niveau': 'vide',
      'aria-hidden': 'true',
    });
    jauge.append(element('span', { class: 'jauge__barre' }));
    parties.push(jauge);
  }
  if (aide !== undefined) parties.push(element('p', { id: `${id}-aide`, class: 'aide' }, aide));

  for (const cle of ['id', 'libelle', 'secret', 'autocomplete', 'courriel', 'jauge', 'aide']) {
    delete bloc.dataset[cle];
  }
  bloc.replaceChildren(...parties);
}

function construireLeBandeau(bandeau) {
  bandeau.replaceChildren(
    element('p', { class: 'bandeau-erreur__texte' }),
    element('button', { type: 'button', class: 'bandeau-erreur__action bouton-cadre', hidden: '' }),
  );
}

export function construireLesChamps(racine) {
  for (const bloc of racine.querySelectorAll('.champ[data-id]')) construireLeChamp(bloc);
  for (const bandeau of racine.querySelectorAll('.bandeau-erreur:empty')) construireLeBandeau(bandeau);
}
