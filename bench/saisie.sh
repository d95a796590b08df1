#!/usr/bin/env bash
# Posting with several clerks, against the single-row commit rate of the same disk, in one run:
# rounds of POST /ecritures/nouvelle from 1, 2, 4 and 8 clients on a generated year, then the
# checks of the file (every acknowledged entry stored, no piece twice, every entry balanced),
# then a round during which the server is killed with SIGKILL: every entry it acknowledged
# must be in the file when it is read again.
#
# Settings, from the environment:
#   VERAZA_BUILD     build directory holding qaro-veraza and bench/ (default: build/)
#   VERAZA_SERVEUR   the server binary to measure (default: qaro-veraza of VERAZA_BUILD)
#   BENCH_ECRITURES  entries of the generated year (default 20000)
#   BENCH_SAISIES    entries posted in each round (default 2000)
#   BENCH_CLIENTS    the rounds, as counts of clients (default 1,2,4,8)
#   BENCH_GARDER=1   keep the temporary directory at the end
# Everything runs on 127.0.0.1; every wait is bounded; the server is stopped on exit.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VERAZA_BUILD:-$racine/build}
ecritures=${BENCH_ECRITURES:-20000}
saisies=${BENCH_SAISIES:-2000}
clients=${BENCH_CLIENTS:-1,2,4,8}
[[ $ecritures =~ ^[1-9][0-9]*$ && $saisies =~ ^[1-9][0-9]*$ ]] ||
  { echo "bench : nombre invalide" >&2; exit 2; }
[[ $clients =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || { echo "bench : clients invalides" >&2; exit 2; }

generer=$build/bench/bench_generer
concurrence=$build/bench/bench_concurrence
serveur=${VERAZA_SERVEUR:-$build/qaro-veraza}
for f in "$generer" "$concurrence" "$serveur"; do
  [[ -x $f ]] || { echo "bench : $f introuvable (cmake --build $build)" >&2; exit 2; }
done
command -v sqlite3 >/dev/null && command -v curl >/dev/null ||
  { echo "bench : sqlite3 et curl sont nécessaires (make deps)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-saisie.XXXXXX")
pid_serveur=""
arreter_serveur() {
  [[ -n $pid_serveur ]] || return 0
  if kill -0 "$pid_serveur" 2>/dev/null; then
    kill -TERM "$pid_serveur" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid_serveur" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid_serveur" 2>/dev/null || true
  fi
  wait "$pid_serveur" 2>/dev/null || true
  pid_serveur=""
}
nettoyer() {
  arreter_serveur
  if [[ ${BENCH_GARDER:-0} == 1 ]]; then echo "Répertoire gardé : $tmp"; else rm -rf "$tmp"; fi
}
trap nettoyer EXIT

valeur() { sed -n "s/^$2=//p" "$1" | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }

db=$tmp/banc.db
port=""
demarrer_serveur() {
  : >"$tmp/serveur.log"
  QARO_RIRUDU_DB=$db QARO_RIRUDU_HOTE=127.0.0.1 "$serveur" --serveur --port 0 \
    2>"$tmp/serveur.log" &
  pid_serveur=$!
  port=""
  for _ in $(seq 1 600); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$tmp/serveur.log" | head -n 1)
    [[ -n $port ]] && return 0
    kill -0 "$pid_serveur" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench : le serveur n'a pas démarré :" >&2
  cat "$tmp/serveur.log" >&2
  exit 1
}

echo "== Machine"
echo "processeurs : $(nproc) ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1))"
echo "disque      : $(findmnt -no SOURCE,FSTYPE -T "$tmp" 2>/dev/null || echo inconnu)"
echo "charge      : $(uptime)"

echo "== Génération de $ecritures écritures"
"$generer" "$db" --ecritures "$ecritures" >"$tmp/generation.txt"
exercice=$(valeur "$tmp/generation.txt" exercice)
debut=$(valeur "$tmp/generation.txt" debut)
fin=$(valeur "$tmp/generation.txt" fin)
aujourdhui=$(date +%F)
date_saisie=$debut
[[ ! $aujourdhui < $debut && ! $aujourdhui > $fin ]] && date_saisie=$aujourdhui
read -r tiers_min tiers_max < <(sqlite3 -separator ' ' "$db" \
  "SELECT min(id), max(id) FROM tiers WHERE type = 'client'")
avant=$(sqlite3 "$db" "SELECT count(*) FROM ecriture")

demarrer_serveur
base=http://127.0.0.1:$port
identifiant=banc
mdp=banc-essai-mdp
curl -s -o /dev/null --max-time 60 --data-urlencode "nom=Banc d'essai" \
  --data-urlencode "identifiant=$identifiant" --data-urlencode "mdp=$mdp" "$base/premier-demarrage"
saisir() {  # clients, entries per round, seconds, output, acknowledged entries
  "$concurrence" saisie --port "$port" --identifiant "$identifiant" --mdp "$mdp" \
    --date "$date_saisie" --tiers-min "$tiers_min" --tiers-max "$tiers_max" \
    --clients "$1" --ecritures "$2" --secondes "$3" --acquittees "$5" >"$4" || true
}

echo "== Limite de la machine : commits d'une ligne, WAL, même disque"
"$concurrence" limite "$tmp" >"$tmp/limite.txt"
limite=$(valeur "$tmp/limite.txt" par_seconde)
sed -n 's/^tour=/tour /p' "$tmp/limite.txt"
echo "limite : $limite commits/s"

echo "== Saisie : $saisies écritures par tour, clients $clients"
# The largest size of the log file while the rounds run, sampled every 0.1 s.
( while :; do stat -c %s "$db-wal" 2>/dev/null || true; sleep 0.1; done ) >"$tmp/journal.txt" &
pid_journal=$!
saisir "$clients" "$saisies" 120 "$tmp/saisie.txt" "$tmp/acquittees.txt"
kill "$pid_journal" 2>/dev/null || true
wait "$pid_journal" 2>/dev/null || true
journal_max=$(sort -n "$tmp/journal.txt" | tail -n 1)
[[ $(valeur "$tmp/saisie.txt" etat) == ok ]] ||
  { echo "bench : saisie impossible : $(head -n 3 "$tmp/saisie.txt" | tr '\n' ' ')" >&2; exit 1; }
echo "charge après : $(uptime)"
memoire=$(awk '/^VmRSS|^VmHWM/ { printf "%s %d Mio ", $1, $2 / 1024 }' "/proc/$pid_serveur/status")
arreter_serveur

# Every acknowledged entry stored with its label; nothing else of this run, no piece twice.
verifier() {  # file of acknowledged entries
  sqlite3 "$db" "CREATE TEMP TABLE a (id INTEGER, libelle TEXT);" ".mode list" \
    ".separator |" ".import $1 a" \
    "SELECT count(*) FROM a WHERE NOT EXISTS (SELECT 1 FROM ecriture AS e
       WHERE e.id = a.id AND e.libelle = a.libelle);"
}
manquantes=$(verifier "$tmp/acquittees.txt")
acquittees=$(wc -l <"$tmp/acquittees.txt")
stockees=$(( $(sqlite3 "$db" "SELECT count(*) FROM ecriture") - avant ))
doublons=$(sqlite3 "$db" "SELECT count(*) FROM (SELECT piece FROM ecriture
  WHERE exercice_id = $exercice GROUP BY upper(piece) HAVING count(*) > 1)")
desequilibres=$(sqlite3 "$db" "SELECT count(*) FROM (SELECT ecriture_id FROM ligne
  GROUP BY ecriture_id HAVING sum(debit) <> sum(credit))")

echo "== Arrêt brutal : 8 clients, SIGKILL du serveur après 1,5 s"
demarrer_serveur
avant_kill=$(sqlite3 "$db" "SELECT count(*) FROM ecriture")
saisir 8 1000000 20 "$tmp/kill.txt" "$tmp/acquittees_kill.txt" &
pid_saisie=$!
sleep 1.5
kill -KILL "$pid_serveur"
wait "$pid_serveur" 2>/dev/null || true
pid_serveur=""
wait "$pid_saisie" || true
manquantes_kill=$(verifier "$tmp/acquittees_kill.txt")
acquittees_kill=$(wc -l <"$tmp/acquittees_kill.txt")
stockees_kill=$(( $(sqlite3 "$db" "SELECT count(*) FROM ecriture") - avant_kill ))
integrite=$(sqlite3 "$db" "PRAGMA integrity_check" | head -n 1)

echo
echo "== Résultats"
printf '%-10s %12s %9s %10s %10s %8s\n' "Clients" "Écritures/s" "/ limite" "p50 (ms)" "p95 (ms)" "Erreurs"
IFS=, read -r -a liste <<<"$clients"
for n in "${liste[@]}"; do
  t=$(valeur "$tmp/saisie.txt" "c${n}_par_seconde")
  printf '%-10s %12s %9s %10s %10s %8s\n' "$n" "$t" "$(ratio "$t" "$limite")" \
    "$(valeur "$tmp/saisie.txt" "c${n}_latence_p50_ms")" \
    "$(valeur "$tmp/saisie.txt" "c${n}_latence_p95_ms")" "$(valeur "$tmp/saisie.txt" "c${n}_erreurs")"
  sed -n "s/^c${n}_erreur=/    erreur : /p" "$tmp/saisie.txt"
done
echo "Limite de la machine : $limite commits d'une ligne par seconde"
echo "Journal (-wal) pendant les tours : $(( ${journal_max:-0} / 1048576 )) Mio au plus"
echo "Mémoire du serveur après les tours : $memoire"
echo "Fichier : $stockees écritures stockées, $acquittees acquittées, $manquantes acquittées" \
  "absentes, $doublons pièces en double, $desequilibres écritures déséquilibrées"
echo "Arrêt brutal : $acquittees_kill acquittées avant le SIGKILL, $manquantes_kill absentes" \
  "après relecture, $stockees_kill stockées ; intégrité : $integrite"
