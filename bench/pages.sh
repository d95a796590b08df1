#!/usr/bin/env bash
# Signed-in pages against the HTTP layer alone, in one run: requests per second of
# /parametres and /ecritures over one kept-alive connection and over 64, beside a static file
# over 64. The server runs on a fresh data directory with the first start done and one session.
#
#   bash bench/pages.sh [binary]            default: build/qaro-veraza of the checkout
# Settings, from the environment:
#   BENCH_DUREE   seconds of each wrk run (default 5)
#   BENCH_AUTRE   a second binary measured the same way in the same run
# wrk (Debian package "wrk") is installed with apt-get when missing.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$racine/bench/commun.sh"
binaire=${1:-$racine/build/qaro-veraza}
duree=${BENCH_DUREE:-5}
[[ $duree =~ ^[1-9][0-9]*$ ]] || { echo "bench : durée invalide : $duree" >&2; exit 2; }
[[ -x $binaire ]] || { echo "bench : $binaire introuvable ; lancez « make build »." >&2; exit 2; }
banc_wrk
banc_preparer pages

debit() { wrk -t "$1" -c "$2" -d "${duree}s" -H "Cookie: session=$session" "$3" | sed -n 's/^Requests\/sec:[[:space:]]*//p'; }
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.4f}' if b else '-')" "$1" "$2"; }

mesurer() {
  local nom=$2
  banc_demarrer "$1" "$nom"
  banc_connecter
  local statique p1 p64 e1 e64
  statique=$(debit 4 64 "$base/static/style.css")
  p1=$(debit 1 1 "$base/parametres")
  p64=$(debit 4 64 "$base/parametres")
  e1=$(debit 1 1 "$base/ecritures")
  e64=$(debit 4 64 "$base/ecritures")
  printf '%-8s %11s %11s %11s %9s %9s %11s %11s\n' "$nom" "$statique" "$p1" "$p64" \
    "$(ratio "$p64" "$statique")" "$(ratio "$p64" "$p1")" "$e1" "$e64"
  banc_arreter
}

echo "== pages signées ($(nproc) processeurs, charge $(cut -d' ' -f1 /proc/loadavg), wrk ${duree} s par mesure)"
printf '%-8s %11s %11s %11s %9s %9s %11s %11s\n' "binaire" "statique 64" "param. 1" \
  "param. 64" "p64/stat" "p64/p1" "écrit. 1" "écrit. 64"
mesurer "$binaire" "mesuré"
if [[ -n ${BENCH_AUTRE:-} ]]; then mesurer "$BENCH_AUTRE" "autre"; fi
