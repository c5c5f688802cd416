#pragma once
// Le rendu OpenGL que la machine offre à la vue web. Là où le seul OpenGL est un rendu
// logiciel (une machine virtuelle, Xvfb, un portable sans pilote), la composition de la vue
// web coûte plus qu'elle ne donne : chaque calque est peint par le processeur, puis composé
// par le processeur encore. Fil principal, avant la création de la vue.

namespace brisel::coquille {

enum class RenduOpenGL {
  materiel,  // au moins un périphérique EGL qui n'est pas logiciel
  logiciel,  // seulement le périphérique logiciel de Mesa (llvmpipe, softpipe)
  inconnu,   // pas d'énumération des périphériques EGL : la vue web garde sa politique
};

[[nodiscard]] RenduOpenGL rendu_opengl();

}  // namespace brisel::coquille
