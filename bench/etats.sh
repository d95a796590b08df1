#!/usr/bin/env bash
# Speed of the four financial statements on one fiscal year of 100 000 entries, as ratios
# measured in one run: each statement's page against the raw sqlite3 aggregate of the trial
# balance over the same file (bench/README.md tells how to read such ratios). The aim is a
# ratio of 1 or less for each page: a statement reads the year's lines once.
#
#   make build && bash bench/etats.sh
#
# Settings, from the environment: VERAZA_BUILD (default build/ of the checkout),
# BENCH_ECRITURES (100000), BENCH_TOURS (5, the median is kept), BENCH_GARDER=1 (keep the
# temporary directory). Everything runs on 127.0.0.1; the server is stopped on exit.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VERAZA_BUILD:-$racine/build}
ecritures=${BENCH_ECRITURES:-100000}
tours=${BENCH_TOURS:-5}
for n in "$ecritures" "$tours"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench : nombre invalide : $n" >&2; exit 2; }
done
serveur=$build/qaro-veraza
generer=$build/bench/bench_generer
[[ -x $serveur ]] || { echo "bench : $serveur introuvable ; lancez « make build »." >&2; exit 2; }
[[ -x $generer ]] || cmake --build "$build" --target bench_generer
for outil in sqlite3 curl; do
  command -v "$outil" >/dev/null || { echo "bench : $outil manquant (make deps)" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-etats.XXXXXX")
pid=""
fin() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ ${BENCH_GARDER:-0} == 1 ]]; then echo "Répertoire gardé : $tmp"; else rm -rf "$tmp"; fi
}
trap fin EXIT
mediane() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1;
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

db=$tmp/etats.db
echo "== Génération de $ecritures écritures"
"$generer" "$db" --ecritures "$ecritures" >"$tmp/generation.txt"
exercice=$(sed -n 's/^exercice=//p' "$tmp/generation.txt" | head -n 1)
[[ $exercice =~ ^[0-9]+$ ]] || { echo "bench : génération sans exercice" >&2; exit 1; }
echo "$(sed -n 's/^lignes=//p' "$tmp/generation.txt") lignes"

# The trial balance in its natural form, as the ledger benchmark times it.
brute="SELECT l.compte, c.intitule, sum(l.debit), sum(l.credit)
  FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id JOIN compte AS c ON c.numero = l.compte
  WHERE e.exercice_id = $exercice GROUP BY l.compte ORDER BY l.compte;"
sqlite3 "$db" "$brute" >/dev/null
brute_ms=$(for _ in $(seq 1 "$tours"); do
  t0=$(date +%s%N)
  sqlite3 "$db" "$brute" >/dev/null
  echo $(( ($(date +%s%N) - t0) / 1000 ))
done | mediane | awk '{ printf "%.1f", $1 / 1000 }')
# The net result from the same aggregate, to check the balance sheet's CJ (no 13 is used).
resultat=$(sqlite3 "$db" "SELECT
  coalesce(sum(CASE WHEN substr(compte, 1, 1) = '7' OR substr(compte, 1, 2) IN ('82', '84', '86', '88')
    THEN c - d END), 0) - coalesce(sum(CASE WHEN substr(compte, 1, 1) = '6'
    OR substr(compte, 1, 2) IN ('81', '83', '85', '87', '89') THEN d - c END), 0)
  FROM (SELECT l.compte, sum(l.debit) AS d, sum(l.credit) AS c FROM ecriture AS e
    JOIN ligne AS l ON l.ecriture_id = e.id JOIN compte AS k ON k.numero = l.compte
    WHERE e.exercice_id = $exercice GROUP BY l.compte);")

QARO_RIRUDU_DB=$db QARO_RIRUDU_HOTE=127.0.0.1 "$serveur" --serveur --port 0 2>"$tmp/serveur.log" &
pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$tmp/serveur.log" | head -n 1)
  [[ -n $port ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "bench : le serveur n'a pas démarré" >&2; cat "$tmp/serveur.log" >&2; exit 1; }
base=http://127.0.0.1:$port
jar=$tmp/cookies.txt
curl -s -o /dev/null --max-time 60 --data-urlencode "nom=Banc d'essai" \
  --data-urlencode "identifiant=banc" --data-urlencode "mdp=banc-essai-mdp" "$base/premier-demarrage"
curl -s -o /dev/null --max-time 60 -c "$jar" --data-urlencode "identifiant=banc" \
  --data-urlencode "mdp=banc-essai-mdp" "$base/login"

# Median time of a page in ms after one untimed request, or "erreur NNN".
mesurer() {
  local code
  code=$(curl -s -o "$tmp/page" -w '%{http_code}' --max-time 300 -b "$jar" "$base$1" || echo 000)
  [[ $code == 200 ]] || { echo "erreur $code"; return; }
  for _ in $(seq 1 "$tours"); do
    curl -s -o /dev/null -w '%{time_total}\n' --max-time 300 -b "$jar" "$base$1"
  done | mediane | awk '{ printf "%.1f", $1 * 1000 }'
}

echo
printf '%-26s %12s %9s   %s\n' "Mesure" "Temps (ms)" "Rapport" "Objectif"
printf '%-26s %12s %9s\n' "sqlite3, requête brute" "$brute_ms" "1.00"
for chemin in /etats/bilan /etats/compte-resultat /etats/flux /etats/annexes /balance.csv; do
  t=$(mesurer "$chemin")
  if [[ $t =~ ^[0-9] ]]; then
    r=$(awk -v a="$t" -v b="$brute_ms" 'BEGIN { printf "%.2f", a / b }')
    objectif=""
    [[ $chemin == /etats/* ]] &&
      objectif="≤ 1 : $(awk -v r="$r" 'BEGIN { print (r <= 1) ? "atteint" : "NON ATTEINT" }')"
    printf '%-26s %12s %9s   %s\n' "$chemin" "$t" "$r" "$objectif"
  else
    printf '%-26s %12s\n' "$chemin" "$t"
  fi
done

curl -s -o "$tmp/bilan.csv" --max-time 300 -b "$jar" "$base/etats/bilan.csv"
cj=$(awk -F';' '$1 == "CJ" { sub(/\r$/, ""); print $3 }' "$tmp/bilan.csv")
if [[ $cj == "$resultat" ]]; then
  echo "Résultat du bilan (CJ) et requête brute : identiques ($cj)"
else
  echo "Résultat du bilan (CJ) : $cj, requête brute : $resultat : DIFFÉRENTS"
fi
