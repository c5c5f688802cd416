// La scène de 1536 × 1024 mise à l'échelle de la fenêtre et centrée, bandes autour. Script
// classique lu dans l'en-tête : la toute première image de la vue est déjà à la bonne échelle.
// Posée par le module principal, qui ne part qu'après l'analyse du document et le chargement de
// ses modules, la scène était d'abord peinte à sa taille propre, puis repeinte en entier.
(() => {
  const LARGEUR_SCENE = 1536;
  const HAUTEUR_SCENE = 1024;
  const racine = document.documentElement;
  const poser = () => {
    const l = window.innerWidth;
    const h = window.innerHeight;
    const s = Math.min(l / LARGEUR_SCENE, h / HAUTEUR_SCENE);
    racine.style.setProperty('--scene-x', `${Math.round((l - LARGEUR_SCENE * s) / 2)}px`);
    racine.style.setProperty('--scene-y', `${Math.round((h - HAUTEUR_SCENE * s) / 2)}px`);
    racine.style.setProperty('--scene-echelle', String(s));
  };
  poser();
  window.addEventListener('resize', poser);
})();
