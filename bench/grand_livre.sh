#!/usr/bin/env bash
# Memory and speed of the big ledger pages and downloads on one fiscal year of 100 000 entries:
# the resident memory of the server (high-water mark) after 20 requests of each, and each
# request's time (curl's own total, without the start of the curl process) as a ratio to the
# raw sqlite3 aggregate of the trial balance (the whole sqlite3 process), in one run.
#
#   bash bench/grand_livre.sh            (after `make build`; settings from the environment)
#   VERAZA_BUILD     build directory (default: build/ of the checkout)
#   BENCH_ECRITURES  entries of the generated year (default 100000)
#   BENCH_TOURS      requests of each page, timed and counted for the memory (default 20)
#   BENCH_FICHIER    an existing company file to read instead of generating one
#   BENCH_PAGES      the pages to measure, separated by spaces (default: the big ledger pages,
#                    the downloads, the biggest customer's record, the dashboard, /balance.csv)
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VERAZA_BUILD:-$racine/build}
ecritures=${BENCH_ECRITURES:-100000}
tours=${BENCH_TOURS:-20}
serveur=$build/qaro-veraza
[[ -x $serveur ]] || { echo "bench : $serveur introuvable (make build)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-gl.XXXXXX")
pid=""
fin() {
  [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT

db=$tmp/banc.db
if [[ -n ${BENCH_FICHIER:-} ]]; then
  cp "$BENCH_FICHIER" "$db"
else
  "$build/bench/bench_generer" "$db" --ecritures "$ecritures" >"$tmp/generation.txt"
fi
exercice=$(sqlite3 "$db" "SELECT exercice_id FROM ecriture GROUP BY exercice_id ORDER BY count(*) DESC LIMIT 1")
# shellcheck source=bench/compte_de_40_lignes.sh
source "$racine/bench/compte_de_40_lignes.sh"
compte_de_40_lignes "$db"

mediane() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median wall time in ms of `tours` runs of the command.
chrono() {
  for _ in $(seq 1 "$tours"); do
    local t0; t0=$(date +%s%N)
    "$@" >/dev/null
    echo $(( ($(date +%s%N) - t0) / 1000 ))
  done | mediane | awk '{ printf "%.1f", $1 / 1000 }'
}
agregat="SELECT l.compte, sum(l.debit), sum(l.credit) FROM ecriture AS e
  JOIN ligne AS l ON l.ecriture_id = e.id WHERE e.exercice_id = $exercice GROUP BY l.compte;"
agregat_plan="SELECT l.compte, c.intitule, sum(l.debit), sum(l.credit) FROM ecriture AS e
  JOIN ligne AS l ON l.ecriture_id = e.id JOIN compte AS c ON c.numero = l.compte
  WHERE e.exercice_id = $exercice GROUP BY l.compte ORDER BY l.compte;"
brute=$(chrono sqlite3 "$db" "$agregat")
brute_plan=$(chrono sqlite3 "$db" "$agregat_plan")

QARO_RIRUDU_DB=$db QARO_RIRUDU_HOTE=127.0.0.1 "$serveur" --serveur --port 0 2>"$tmp/serveur.log" &
pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$tmp/serveur.log" | head -n 1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { cat "$tmp/serveur.log" >&2; exit 1; }
base=http://127.0.0.1:$port
jar=$tmp/cookies.txt
curl -s -o /dev/null --data-urlencode "nom=Banc" --data-urlencode "identifiant=banc" \
  --data-urlencode "mdp=banc-essai-mdp" "$base/premier-demarrage"
curl -s -o /dev/null -c "$jar" --data-urlencode "identifiant=banc" \
  --data-urlencode "mdp=banc-essai-mdp" "$base/login"

memoire() { awk -v k="$1:" '$1 == k { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }
client=$(sqlite3 "$db" "SELECT tiers_id FROM ligne WHERE tiers_id IS NOT NULL AND compte LIKE '411%'
  GROUP BY tiers_id ORDER BY count(*) DESC LIMIT 1")
lignes_411=$(sqlite3 "$db" "SELECT count(*) FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id
  WHERE e.exercice_id = $exercice AND l.compte LIKE '411%'")
derniere=$(( (lignes_411 + 499) / 500 ))
pages=("/grand-livre?compte=411" "/grand-livre?compte=411&page=$derniere"
  "/grand-livre?compte=$petit" "/grand-livre?compte=4" "/grand-livre.csv?compte=411"
  "/grand-livre.xlsx?compte=411" "/tiers/$client" "/" "/balance.csv")
[[ -n ${BENCH_PAGES:-} ]] && read -r -a pages <<<"$BENCH_PAGES"

echo "Agrégat brut de la balance (sqlite3) : $brute ms sans le plan, $brute_plan ms avec"
echo "411 : $lignes_411 lignes ($derniere pages), $petit : $lignes_petit lignes ;" \
  "charge de la machine : $(cut -d' ' -f1-3 /proc/loadavg) ;" \
  "mémoire résidente au départ : $(memoire VmRSS) Mio"
declare -A temps
printf '%-40s %9s %8s %10s %12s %12s\n' Page "ms" "/brut" "Kio" "RSS Mio" "pic Mio"
for p in "${pages[@]}"; do
  code=$(curl -s -o "$tmp/corps" -w '%{http_code}' --max-time 300 -b "$jar" "$base$p")
  if [[ $code != 200 ]]; then printf '%-40s %9s\n' "$p" "($code)"; continue; fi
  t=$(for _ in $(seq 1 "$tours"); do
    curl -s -o /dev/null -w '%{time_total}\n' --max-time 300 -b "$jar" "$base$p"
  done | mediane | awk '{ printf "%.1f", $1 * 1000 }')
  temps[$p]=$t
  printf '%-40s %9s %8s %10s %12s %12s\n' "$p" "$t" "$(awk -v a="$t" -v b="$brute" 'BEGIN { printf "%.2f", a / b }')" \
    "$(( $(stat -c %s "$tmp/corps") / 1024 ))" "$(memoire VmRSS)" "$(memoire VmHWM)"
done

# The aims, as ratios of this run: a page of 411 and a page of the 40-line account against the
# raw aggregate, the workbook against the CSV of the same ledger.
objectif() {  # label, time, reference time, aim
  [[ -n $2 && -n $3 ]] || return 0
  awk -v n="$1" -v a="$2" -v b="$3" -v o="$4" 'BEGIN {
    r = a / b; printf "%-44s %8.3f  (objectif ≤ %s : %s)\n", n, r, o, (r <= o) ? "atteint" : "NON ATTEINT" }'
}
echo "charge de la machine à la fin : $(cut -d' ' -f1-3 /proc/loadavg)"
objectif "page 1 de 411 / agrégat brut" "${temps[/grand-livre?compte=411]:-}" "$brute" 0.2
objectif "page du compte $petit ($lignes_petit lignes) / agrégat brut" \
  "${temps[/grand-livre?compte=$petit]:-}" "$brute" 0.02
objectif "XLSX de 411 / CSV de 411" "${temps[/grand-livre.xlsx?compte=411]:-}" \
  "${temps[/grand-livre.csv?compte=411]:-}" 2
