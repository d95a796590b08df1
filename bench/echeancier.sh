#!/usr/bin/env bash
# Speed of the monthly deadline board of an accounting firm: BENCH_DOSSIERS company files of
# BENCH_ECRITURES entries each. Prints the board's time per file as a ratio to the raw
# trial-balance aggregate (sqlite3) of one such file, measured in the same run.
#
#   bash bench/echeancier.sh        (after `make build`; VERAZA_BUILD names another build dir)
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VERAZA_BUILD:-$racine/build}
dossiers=${BENCH_DOSSIERS:-50}
ecritures=${BENCH_ECRITURES:-5000}
tours=${BENCH_TOURS:-5}
for n in "$dossiers" "$ecritures" "$tours"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench : nombre invalide : $n" >&2; exit 2; }
done
serveur=$build/qaro-veraza
generer=$build/bench/bench_generer
[[ -x $serveur ]] || { echo "bench : $serveur introuvable ; lancez « make build »." >&2; exit 2; }
[[ -x $generer ]] || cmake --build "$build" --target bench_generer

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-echeancier.XXXXXX")
pid=""
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
mediane() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maintenant_ns() { date +%s%N; }

mkdir "$tmp/data"
"$generer" "$tmp/modele.db" --ecritures "$ecritures" >"$tmp/generation.txt"
exercice=$(sed -n 's/^exercice=//p' "$tmp/generation.txt")
fin=$(sed -n 's/^fin=//p' "$tmp/generation.txt")
for i in $(seq -w 1 "$dossiers"); do cp "$tmp/modele.db" "$tmp/data/societe_$i.db"; done
cp "$tmp/modele.db" "$tmp/data/qaro_rirudu.db"

requete="SELECT l.compte, sum(l.debit), sum(l.credit) FROM ecriture AS e
  JOIN ligne AS l ON l.ecriture_id = e.id WHERE e.exercice_id = $exercice GROUP BY l.compte;"
for _ in $(seq 1 "$tours"); do
  t0=$(maintenant_ns); sqlite3 "$tmp/modele.db" "$requete" >/dev/null
  echo $(( ($(maintenant_ns) - t0) / 1000 ))
done | mediane >"$tmp/brute"

QARO_RIRUDU_DB=$tmp/data/qaro_rirudu.db QARO_RIRUDU_HOTE=127.0.0.1 "$serveur" --serveur --port 0 \
  2>"$tmp/serveur.log" &
pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$tmp/serveur.log" | head -n 1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "bench : le serveur n'a pas démarré" >&2; cat "$tmp/serveur.log" >&2; exit 1; }
base=http://127.0.0.1:$port
curl -s -o /dev/null --max-time 60 --data-urlencode "nom=Banc" --data-urlencode "identifiant=banc" \
  --data-urlencode "mdp=banc-essai-mdp" "$base/premier-demarrage"
curl -s -o /dev/null --max-time 60 -c "$tmp/jar" --data-urlencode "identifiant=banc" \
  --data-urlencode "mdp=banc-essai-mdp" "$base/login"
page="/dossiers/echeancier?annee=${fin:0:4}&mois=${fin:5:2}"
code=$(curl -s -o "$tmp/page" -w '%{http_code}' --max-time 300 -b "$tmp/jar" "$base$page")
[[ $code == 200 ]] || { echo "bench : $page répond $code" >&2; exit 1; }
lignes=$(grep -c 'data-dossier=' "$tmp/page" || true)
for _ in $(seq 1 "$tours"); do
  t0=$(maintenant_ns); curl -s -o /dev/null --max-time 300 -b "$tmp/jar" "$base$page"
  echo $(( ($(maintenant_ns) - t0) / 1000 ))
done | mediane >"$tmp/tableau"

awk -v b="$(cat "$tmp/brute")" -v t="$(cat "$tmp/tableau")" -v n="$lignes" -v e="$ecritures" '
  BEGIN { printf "%d dossiers de %d écritures\n", n, e
          printf "agrégat brut de la balance d'\''un dossier : %.1f ms\n", b / 1000
          printf "échéancier entier : %.1f ms, soit %.1f ms par dossier = %.2f× l'\''agrégat brut\n",
                 t / 1000, t / 1000 / n, (t / n) / b }'
