#!/usr/bin/env bash
# Builds the Debian package from a release binary:
#   construire.sh BINAIRE DOSSIER_SORTIE
# and prints the path of the .deb it made. The version is the product's own constant.
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$ici/../.." && pwd)"
binaire="$1"
sortie="$(mkdir -p "$2" && cd "$2" && pwd)"

version="$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$source_dir/src/core/version.hpp")"
editeur="$(sed -n 's/.*EDITEUR = "\([^"]*\)".*/\1/p' "$source_dir/src/core/version.hpp")"
[ -n "$version" ] || { echo "version introuvable" >&2; exit 1; }
arch="$(dpkg --print-architecture)"
# The date of the last commit, so that two builds of one tree give the same package.
date_paquet="$(git -C "$source_dir" log -1 --format=%cD 2>/dev/null || date -R)"
travail="$sortie/deb"
racine="$travail/racine"
rm -rf "$travail"
mkdir -p "$racine/DEBIAN"

install -D -m 0755 "$binaire" "$racine/usr/bin/qaro-veraza"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$racine/usr/bin/qaro-veraza"
install -D -m 0644 "$ici/qaro-veraza.service" "$racine/lib/systemd/system/qaro-veraza.service"
install -D -m 0644 "$ici/default" "$racine/etc/default/qaro-veraza"
doc="$racine/usr/share/doc/qaro-veraza"
install -D -m 0644 "$ici/README.Debian" "$doc/README.Debian"
install -d "$racine/usr/share/man/man1"
gzip -9n < "$ici/qaro-veraza.1" > "$racine/usr/share/man/man1/qaro-veraza.1.gz"
chmod 0644 "$racine/usr/share/man/man1/qaro-veraza.1.gz"
cat > "$doc/copyright" <<FIN
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qaro-veraza

Files: *
Copyright: $(date -d "$date_paquet" +%Y) $editeur
License: proprietary
 Tous droits réservés. Logiciel distribué par $editeur aux cabinets et
 entreprises qui l'utilisent ; toute autre diffusion est interdite.
FIN
chmod 0644 "$doc/copyright"
printf '%s\n' "qaro-veraza ($version) stable; urgency=medium" "" \
  "  * Version $version de QARO Veraza." "" \
  " -- $editeur <support@qaro-veraza.invalid>  $date_paquet" |
  gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

for script in postinst prerm postrm; do install -m 0755 "$ici/$script" "$racine/DEBIAN/$script"; done
echo /etc/default/qaro-veraza > "$racine/DEBIAN/conffiles"

# Runtime dependencies: the packages of the shared libraries the binary links.
mkdir -p "$travail/shlibs/debian"
printf 'Source: qaro-veraza\n\nPackage: qaro-veraza\nArchitecture: any\n' > "$travail/shlibs/debian/control"
depends="$(cd "$travail/shlibs" && dpkg-shlibdeps -O "$racine/usr/bin/qaro-veraza" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "dépendances introuvables" >&2; exit 1; }

taille="$(du -sk --exclude=DEBIAN "$racine" | cut -f1)"
cat > "$racine/DEBIAN/control" <<FIN
Package: qaro-veraza
Version: $version
Architecture: $arch
Maintainer: $editeur <support@qaro-veraza.invalid>
Installed-Size: $taille
Depends: adduser, $depends
Section: misc
Priority: optional
Description: comptabilité SYSCOHADA et paie ivoirienne pour le cabinet
 QARO Veraza tient la comptabilité (plan SYSCOHADA révisé), les états
 financiers, les immobilisations et la paie (règles fiscales et sociales de
 Côte d'Ivoire) de plusieurs sociétés. Il tourne comme service sur une
 machine du cabinet ; les postes du réseau local s'en servent depuis leur
 navigateur, sur le port 5023.
FIN
(cd "$racine" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  > "$racine/DEBIAN/md5sums"
chmod 0644 "$racine/DEBIAN/control" "$racine/DEBIAN/conffiles" "$racine/DEBIAN/md5sums"

paquet="$sortie/qaro-veraza_${version}_${arch}.deb"
SOURCE_DATE_EPOCH="$(date -d "$date_paquet" +%s)" \
  dpkg-deb --root-owner-group -Zxz --build "$racine" "$paquet" >/dev/null
echo "$paquet"
