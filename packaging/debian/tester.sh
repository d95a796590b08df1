#!/usr/bin/env bash
# Checks a built Debian package: metadata, contents, lintian, the systemd unit, then the
# unpacked binary started with the unit's environment through the first-start journey.
#   tester.sh PAQUET.deb
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$ici/../.." && pwd)"
paquet="$(readlink -f "$1")"
version="$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$source_dir/src/core/version.hpp")"
echecs=0
verifier() {  # verifier LIBELLE COMMANDE...
  local libelle="$1"; shift
  if "$@"; then echo "ok : $libelle"; else echo "ÉCHEC : $libelle"; echecs=$((echecs + 1)); fi
}
champ() { dpkg-deb -f "$paquet" "$1"; }
contient() { dpkg-deb -c "$paquet" | awk '{print $1, $6}' | grep -qx -- "$1"; }

verifier "nom du paquet" test "$(champ Package)" = qaro-veraza
verifier "version $version" test "$(champ Version)" = "$version"
verifier "dépendances des bibliothèques" bash -c "dpkg-deb -f '$paquet' Depends | grep -q libsqlite3-0"
verifier "dépendance adduser" bash -c "dpkg-deb -f '$paquet' Depends | grep -qw adduser"
verifier "binaire dans /usr/bin" contient "-rwxr-xr-x ./usr/bin/qaro-veraza"
verifier "unité systemd" contient "-rw-r--r-- ./lib/systemd/system/qaro-veraza.service"
verifier "réglages dans /etc/default" contient "-rw-r--r-- ./etc/default/qaro-veraza"
verifier "fichier de configuration déclaré" bash -c "dpkg-deb --ctrl-tarfile '$paquet' | tar -xOf - ./conffiles | grep -qx /etc/default/qaro-veraza"
verifier "propriétaire root" bash -c "! dpkg-deb -c '$paquet' | awk '{print \$2}' | grep -vqx root/root"

# lintian: no error (warnings are reported, not fatal).
rapport="$(mktemp)"
lintian --fail-on error --allow-root "$paquet" > "$rapport" 2>&1 && statut=0 || statut=$?
sed 's/^/  lintian : /' "$rapport"
verifier "lintian sans erreur" test "$statut" = 0
rm -f "$rapport"

racine="$(mktemp -d)"
trap 'rm -rf "$racine"' EXIT
dpkg-deb -x "$paquet" "$racine"
unite="$racine/lib/systemd/system/qaro-veraza.service"
for directive in "User=qaro-veraza" "StateDirectory=qaro-veraza" "ProtectSystem=strict" \
    "NoNewPrivileges=yes" "PrivateTmp=yes" "EnvironmentFile=-/etc/default/qaro-veraza"; do
  verifier "unité : $directive" grep -qx -- "$directive" "$unite"
done
if command -v systemd-analyze >/dev/null; then
  # Beside the system's own units, which the unit's dependencies name.
  verif="$(mktemp -d)"
  cp -a "$racine/." "$verif/"
  cp -rn /lib/systemd/system/. "$verif/lib/systemd/system/" 2>/dev/null || true
  verifier "systemd-analyze verify" systemd-analyze verify --root="$verif" /lib/systemd/system/qaro-veraza.service
  rm -rf "$verif"
else
  echo "systemd-analyze absent : unité non vérifiée par systemd"
fi

# The unit's environment: its Environment= lines, then /etc/default as EnvironmentFile reads it.
lanceur="$racine/lancer-comme-le-service"
{
  echo '#!/usr/bin/env bash'
  echo 'donnees="$QARO_RIRUDU_DB" hote="$QARO_RIRUDU_HOTE"'
  echo 'set -a'
  sed -n 's/^Environment=//p' "$unite"
  grep -E '^[A-Z_]+=' "$racine/etc/default/qaro-veraza"
  echo 'set +a'
  # The journey gives its own data directory (as StateDirectory would), port and loopback.
  echo 'QARO_RIRUDU_DB="${donnees:-$QARO_RIRUDU_DB}" QARO_RIRUDU_HOTE="${hote:-$QARO_RIRUDU_HOTE}"'
  echo "exec \"$racine/usr/bin/qaro-veraza\" \"\$@\""
} > "$lanceur"
chmod +x "$lanceur"
verifier "réglages du service lisibles" bash -c "set -a; . '$racine/etc/default/qaro-veraza'; test \"\$QARO_VERAZA_PORT\" = 5023 && test \"\$QARO_RIRUDU_HOTE\" = 0.0.0.0"

cd "$source_dir/tests/e2e"
verifier "premier démarrage du binaire dépaqueté" env VERAZA_BINAIRE="$lanceur" \
  node --test --test-concurrency=1 --test-name-pattern="installation neuve" coquille.test.js

if [ "$echecs" -gt 0 ]; then echo "$echecs vérification(s) en échec"; exit 1; fi
echo "paquet Debian vérifié : $paquet"
