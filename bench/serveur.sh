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
binaire=${1:-$racine/build/qaro-veraza}
duree=${BENCH_DUREE:-5}
[[ $duree =~ ^[1-9][0-9]*$ ]] || { echo "bench : durée invalide : $duree" >&2; exit 2; }
[[ -x $binaire ]] || { echo "bench : $binaire introuvable ; lancez « make build »." >&2; exit 2; }
if ! command -v wrk >/dev/null; then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk
fi
command -v curl >/dev/null || { echo "bench : curl manquant (make deps)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-serveur.XXXXXX")
pid=""
arreter() {
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
trap 'arreter; rm -rf "$tmp"' EXIT

port_libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Requests per second reported by wrk.
debit() { wrk -t "$1" -c "$2" -d "${duree}s" "$3" | sed -n 's/^Requests\/sec:[[:space:]]*//p'; }
rss_kio() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status"; }
hwm_kio() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status"; }

mesurer() {
  local bin=$1 nom=$2 port
  port=$(port_libre)
  rm -rf "$tmp/data" && mkdir -p "$tmp/data"
  QARO_RIRUDU_DB="$tmp/data/banc.db" QARO_RIRUDU_HOTE=127.0.0.1 \
    "$bin" --serveur --port "$port" 2>"$tmp/$nom.log" &
  pid=$!
  local url=http://127.0.0.1:$port/static/style.css
  for _ in $(seq 1 100); do curl -fs -o /dev/null "$url" && break; sleep 0.1; done
  local un soixante_quatre rss_avant
  un=$(debit 1 1 "$url")
  soixante_quatre=$(debit 4 64 "$url")
  rss_avant=$(rss_kio)
  # A burst of big bodies: 64 clients posting 8 MiB each (refused at sign-in, read whole).
  head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$tmp/gros"
  for _ in $(seq 1 64); do
    curl -s -o /dev/null -X POST -H 'Content-Type: text/plain' --data-binary @"$tmp/gros" \
      "http://127.0.0.1:$port/login" &
  done
  wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
  sleep 1
  printf '%-8s %12s %12s %12s %12s %12s\n' "$nom" "$un" "$soixante_quatre" "$rss_avant" \
    "$(hwm_kio)" "$(rss_kio)"
  arreter
}

echo "== HTTP ($(nproc) processeurs, wrk ${duree} s par mesure)"
printf '%-8s %12s %12s %12s %12s %12s\n' "binaire" "req/s 1 cx" "req/s 64 cx" "RSS kio" \
  "pic kio" "RSS après"
mesurer "$binaire" "mesuré"
if [[ -n ${BENCH_AUTRE:-} ]]; then mesurer "$BENCH_AUTRE" "autre"; fi
