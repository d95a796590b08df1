#!/usr/bin/env bash
# The Windows icon from the application's SVG icon:  icone.sh ICONE.svg SORTIE.ico
set -euo pipefail
travail="$(mktemp -d)"
trap 'rm -rf "$travail"' EXIT
pngs=()
for taille in 16 32 48 256; do
  rsvg-convert -w "$taille" -h "$taille" "$1" -o "$travail/$taille.png"
  pngs+=("$travail/$taille.png")
done
icotool -c -o "$2" "${pngs[@]}"
