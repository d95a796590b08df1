#!/usr/bin/env bash
# The HTTP layer alone: requests per second of a static file over one kept-alive connection
# and over 64, then the server's resident memory after a burst of big pages. No company data
# is needed: the server runs on a fresh data directory.
#
#   bash bench/serveur.sh [binary]          default: build/qaro-veraza of the checkout
# Settings, from the environment:
#   BENCH_DUREE   seconds of each wrk run (default 5)
#   BENCH_AUTRE   a second binary measured the same way in the same run (a ratio of both)
# wrk (Debian package "wrk") is installed with apt-get when missing.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$racine/bench/commun.sh"
binaire=${1:-$racine/build/qaro-veraza}
duree=${BENCH_DUREE:-5}
[[ $duree =~ ^[1-9][0-9]*$ ]] || { echo "bench : durée invalide : $duree" >&2; exit 2; }
[[ -x $binaire ]] || { echo "bench : $binaire introuvable ; lancez « make build »." >&2; exit 2; }
banc_wrk
banc_preparer serveur

# Requests per second reported by wrk.
debit() { wrk -t "$1" -c "$2" -d "${duree}s" "$3" | sed -n 's/^Requests\/sec:[[:space:]]*//p'; }
rss_kio() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status"; }
hwm_kio() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status"; }

mesurer() {
  local nom=$2
  banc_demarrer "$1" "$nom"
  local url=$base/static/style.css
  local un soixante_quatre rss_avant
  un=$(debit 1 1 "$url")
  soixante_quatre=$(debit 4 64 "$url")
  rss_avant=$(rss_kio)
  # A burst of big bodies: 64 clients posting 8 MiB each (refused at sign-in, read whole).
  head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$tmp/gros"
  for _ in $(seq 1 64); do
    curl -s -o /dev/null -X POST -H 'Content-Type: text/plain' --data-binary @"$tmp/gros" \
      "$base/login" &
  done
  wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
  sleep 1
  printf '%-8s %12s %12s %12s %12s %12s\n' "$nom" "$un" "$soixante_quatre" "$rss_avant" \
    "$(hwm_kio)" "$(rss_kio)"
  banc_arreter
}

echo "== HTTP ($(nproc) processeurs, wrk ${duree} s par mesure)"
printf '%-8s %12s %12s %12s %12s %12s\n' "binaire" "req/s 1 cx" "req/s 64 cx" "RSS kio" \
  "pic kio" "RSS après"
mesurer "$binaire" "mesuré"
if [[ -n ${BENCH_AUTRE:-} ]]; then mesurer "$BENCH_AUTRE" "autre"; fi
