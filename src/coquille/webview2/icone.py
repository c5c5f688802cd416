#!/usr/bin/env python3
"""Met une image PNG carrée dans un conteneur ICO à une seule image (permis depuis Vista)."""
import struct
import sys


def main() -> int:
    source, sortie = sys.argv[1], sys.argv[2]
    with open(source, "rb") as fichier:
        png = fichier.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        print(f"icone : {source} n'est pas une image PNG", file=sys.stderr)
        return 1
    largeur, hauteur = struct.unpack(">II", png[16:24])
    if largeur > 256 or hauteur > 256:
        print(f"icone : {source} dépasse 256 pixels de côté", file=sys.stderr)
        return 1
    # En-tête, puis l'unique entrée du répertoire (256 s'écrit 0), puis l'image.
    entete = struct.pack("<HHH", 0, 1, 1)
    entree = struct.pack("<BBBBHHII", largeur % 256, hauteur % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(sortie, "wb") as fichier:
        fichier.write(entete + entree + png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
