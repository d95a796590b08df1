#!/usr/bin/env bash
# The Windows build tested under Wine:
#   tester.sh BUILD_WINDOWS BUILD_LINUX INSTALLEUR
# 1. the unit and web tests cross-built as .exe;
# 2. the files of one system opened on the other (Linux writes, Windows reads, and back);
# 3. qaro-veraza.exe --serveur through the browser journeys (all of them, or those named by
#    VERAZA_JOURNEES_WINDOWS);
# 4. a silent install, a start of the installed executable, a silent uninstall that keeps
#    the data.
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$ici/../.." && pwd)"
bw="$1"
bl="$2"
installeur="$3"
export WINEPREFIX="$bw/wine" WINEDEBUG=-all
# No Mono or Gecko to install, and no menu entries or icons written into the Unix home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
travail="$(mktemp -d)"
nettoyer() {
  wineserver -k 2>/dev/null || true
  # What the tests left in the prefix's temporary folder.
  rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/* 2>/dev/null || true
  rm -rf "$travail"
}
trap nettoyer EXIT
echecs=0
etape() { echo; echo "== $*"; }
verifier() {  # verifier LIBELLE COMMANDE...
  local libelle="$1"; shift
  if "$@"; then echo "ok : $libelle"; else echo "ÉCHEC : $libelle"; echecs=$((echecs + 1)); fi
}

etape "préfixe Wine"
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
# A new prefix goes on setting itself up (its services, devices and registry) after wineboot
# returns, and a test started meanwhile may hang at its start: wait until the server, left
# alone, stops.
wineboot -i >/dev/null 2>&1 || true
timeout 300 wineserver -w || true
# One server for the whole run: many short processes starting and stopping their own server
# at once is what makes Wine fall over.
wineserver -p
# Wine links the profile's Desktop, Documents… to the Unix home: real folders instead, so that
# the installer's shortcuts stay inside the prefix.
profil_wine="$WINEPREFIX/drive_c/users/$(id -un)"
for dossier in Desktop Documents Downloads Music Pictures Videos; do
  if [ -L "$profil_wine/$dossier" ]; then rm "$profil_wine/$dossier" && mkdir "$profil_wine/$dossier"; fi
done
# The browser of the packaged start is asked for through the shell: under Wine it is sent to
# a command that only says it was asked (no browser is started on the test machine).
cat > "$travail/navigateur" <<FIN
#!/bin/sh
echo "\$@" >> "$travail/navigateur.log"
FIN
chmod +x "$travail/navigateur"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$travail/navigateur" /f >/dev/null

etape "tests cross-construits sous Wine"
# A test process left hanging is ended at its bound (300 s) and started once more: under Wine,
# on two cores, Paie.DeuxComptabilisationsSimultanees (two threads released by a std::latch)
# once stayed blocked, asleep, until its bound. The log keeps the "Timeout" line. The whole
# step never waits past its own bound.
verifier "tests unitaires et web (.exe)" bash -c "cd '$bw' && timeout 1500 ctest -j 2 --output-on-failure --timeout 300 --repeat after-timeout:2"

etape "fichiers d'un système ouverts sur l'autre"
verifier "Linux écrit, Windows lit" bash -c "
  VERAZA_FICHIERS_PARTAGES='$travail/l2w' '$bl/fichiers_partages_test' >/dev/null &&
  VERAZA_FICHIERS_PARTAGES='$travail/l2w' wine '$bw/fichiers_partages_test.exe'"
verifier "Windows écrit, Linux lit" bash -c "
  VERAZA_FICHIERS_PARTAGES='$travail/w2l' wine '$bw/fichiers_partages_test.exe' >/dev/null &&
  VERAZA_FICHIERS_PARTAGES='$travail/w2l' '$bl/fichiers_partages_test'"

etape "parcours du navigateur contre qaro-veraza.exe --serveur sous Wine"
cat > "$travail/qaro-veraza" <<FIN
#!/bin/sh
exec wine "$bw/qaro-veraza.exe" "\$@"
FIN
chmod +x "$travail/qaro-veraza"
# The journeys that make sibling databases find the demonstration tool beside the binary.
ln -sf "$bl/bases_demo" "$travail/bases_demo"
journees="${VERAZA_JOURNEES_WINDOWS:-$(cd "$source_dir/tests/e2e" && echo *.test.js)}"
# shellcheck disable=SC2086
verifier "parcours : $journees" bash -c "cd '$source_dir/tests/e2e' &&
  VERAZA_BINAIRE='$travail/qaro-veraza' node --test --test-concurrency=1 $journees"

etape "un second serveur sur le même port est refusé"
port_libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
p2="$(port_libre)"
mkdir -p "$travail/un" "$travail/deux"
QARO_RIRUDU_DB="$travail/un/a.db" QARO_RIRUDU_HOTE=127.0.0.1 wine "$bw/qaro-veraza.exe" --serveur --port "$p2" >/dev/null 2>&1 &
premier=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null "http://127.0.0.1:$p2/static/style.css" 2>/dev/null && break
  sleep 0.2
done
refuse() {  # refuse HOTE: a second server on the port in use stops at once, saying why
  local sortie code=0
  sortie="$(QARO_RIRUDU_DB="$travail/deux/b.db" QARO_RIRUDU_HOTE="$1" timeout 60 \
    wine "$bw/qaro-veraza.exe" --serveur --port "$p2" 2>&1)" || code=$?
  [ "$code" = 1 ] && grep -q "impossible d'écouter" <<< "$sortie"
}
for hote in 127.0.0.1 0.0.0.0; do verifier "second serveur refusé sur $hote" refuse "$hote"; done
kill "$premier" 2>/dev/null || true
wait "$premier" 2>/dev/null || true

etape "installation silencieuse, démarrage, désinstallation"
attendre_fichier() {  # attendre_fichier CHEMIN present|absent: up to 60 s
  for _ in $(seq 1 300); do
    if [ "$2" = present ] && [ -f "$1" ]; then return 0; fi
    if [ "$2" = absent ] && [ ! -f "$1" ]; then return 0; fi
    sleep 0.2
  done
  return 1
}
wine "$installeur" /S /CurrentUser
profil="$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')"
profil_unix="$(winepath -u "$profil" 2>/dev/null)"
appli="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")/Programs/QARO Veraza"
verifier "installation silencieuse : exécutable installé" attendre_fichier "$appli/qaro-veraza.exe" present
sleep 1
verifier "désinstalleur" test -f "$appli/desinstaller.exe"
verifier "raccourci du menu Démarrer" bash -c "find '$profil_unix' -path '*Start Menu*' -name 'QARO Veraza.lnk' | grep -q ."
verifier "raccourci du bureau" bash -c "find '$profil_unix' -ipath '*Desktop*' -name 'QARO Veraza.lnk' | grep -q ."
verifier "programme inscrit" bash -c "wine reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QARO Veraza' /v DisplayVersion | grep -q '$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$source_dir/src/core/version.hpp")'"

port="$(port_libre)"
donnees="$profil_unix/QaroRirudu/data"
rm -rf "$profil_unix/QaroRirudu"
QARO_RIRUDU_HOTE=127.0.0.1 wine "$appli/qaro-veraza.exe" --port "$port" > "$travail/installe.log" 2>&1 &
pid=$!
repond=0
for _ in $(seq 1 300); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/static/style.css" 2>/dev/null; then repond=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
verifier "l'exécutable installé répond" test "$repond" = 1
verifier "premier démarrage proposé" bash -c "curl -s -o /dev/null -w '%{redirect_url}' 'http://127.0.0.1:$port/' | grep -q /premier-demarrage"
verifier "données dans QaroRirudu\\data du profil" test -f "$donnees/qaro_rirudu.db"
sleep 1.5
verifier "navigateur demandé sur 127.0.0.1" bash -c "grep -q 'http://127.0.0.1:$port' '$travail/navigateur.log'"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
sed 's/^/  journal : /' "$travail/installe.log" | head -5

wine "$appli/desinstaller.exe" /S /CurrentUser
verifier "désinstallation silencieuse : programme retiré" attendre_fichier "$appli/qaro-veraza.exe" absent
sleep 1
verifier "inscription retirée" bash -c "! wine reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QARO Veraza' >/dev/null 2>&1"
verifier "données conservées" test -f "$donnees/qaro_rirudu.db"

echo
if [ "$echecs" -gt 0 ]; then echo "$echecs vérification(s) en échec"; exit 1; fi
echo "Windows vérifié sous Wine"
