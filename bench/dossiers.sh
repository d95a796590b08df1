#!/usr/bin/env bash
# A signed-in page against the number of company files, in one run: /parametres over one
# kept-alive connection with 1, 200 and 1 000 company files in the data directory (small files
# of bench_generer copied next to the session's one while the server runs), each after a
# warm-up that lets the server read the new files, and the ratio to 1 file.
#
#   bash bench/dossiers.sh [build directory]     default: build of the checkout
# Settings, from the environment:
#   BENCH_DUREE   seconds of each wrk run (default 5)
#   BENCH_AUTRE   a second binary measured the same way in the same run
# wrk (Debian package "wrk") is installed with apt-get when missing.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$racine/bench/commun.sh"
build=${1:-$racine/build}
duree=${BENCH_DUREE:-5}
[[ $duree =~ ^[1-9][0-9]*$ ]] || { echo "bench : durée invalide : $duree" >&2; exit 2; }
for f in "$build/qaro-veraza" "$build/bench/bench_generer"; do
  [[ -x $f ]] || { echo "bench : $f introuvable ; lancez « make bench »." >&2; exit 2; }
done
banc_wrk
banc_preparer dossiers
"$build/bench/bench_generer" "$tmp/petit.db" --ecritures 10 >/dev/null

debit() {
  wrk -t 1 -c 1 -d "${1}s" -H "Cookie: session=$session" "$base/parametres" |
    sed -n 's/^Requests\/sec:[[:space:]]*//p'
}
# Microseconds per request at the rate $1.
cout() { awk -v t="$1" 'BEGIN { printf "%.1f", (t > 0) ? 1e6 / t : 0 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
ajouter() {
  local n
  for n in $(seq "$1" "$2"); do cp "$tmp/petit.db" "$tmp/data/dossier_$(printf %04d "$n").db"; done
}

mesurer() {
  local nom=$2 un c200 c1000
  banc_demarrer "$1" "$nom"
  banc_connecter
  debit 1 >/dev/null
  un=$(cout "$(debit "$duree")")
  ajouter 2 200
  debit 3 >/dev/null
  c200=$(cout "$(debit "$duree")")
  ajouter 201 1000
  debit 3 >/dev/null
  c1000=$(cout "$(debit "$duree")")
  printf '%-8s %10s %10s %10s %9s %9s\n' "$nom" "$un" "$c200" "$c1000" "$(ratio "$c200" "$un")" \
    "$(ratio "$c1000" "$un")"
  banc_arreter
}

echo "== /parametres, une connexion gardée ($(nproc) processeurs, charge $(cut -d' ' -f1 /proc/loadavg), wrk ${duree} s par mesure)"
printf '%-8s %10s %10s %10s %9s %9s\n' "binaire" "1 (µs)" "200 (µs)" "1000 (µs)" "200 / 1" "1000 / 1"
mesurer "$build/qaro-veraza" "mesuré"
if [[ -n ${BENCH_AUTRE:-} ]]; then mesurer "$BENCH_AUTRE" "autre"; fi
