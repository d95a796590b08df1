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
binaire=${1:-$racine/build/qaro-veraza}
duree=${BENCH_DUREE:-5}
[[ $duree =~ ^[1-9][0-9]*$ ]] || { echo "bench : durée invalide : $duree" >&2; exit 2; }
[[ -x $binaire ]] || { echo "bench : $binaire introuvable ; lancez « make build »." >&2; exit 2; }
if ! command -v wrk >/dev/null; then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-pages.XXXXXX")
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
debit() { wrk -t "$1" -c "$2" -d "${duree}s" -H "Cookie: $cookie" "$3" | sed -n 's/^Requests\/sec:[[:space:]]*//p'; }
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.4f}' if b else '-')" "$1" "$2"; }

mesurer() {
  local bin=$1 nom=$2 port base
  port=$(port_libre)
  base=http://127.0.0.1:$port
  rm -rf "$tmp/data" && mkdir -p "$tmp/data"
  QARO_RIRUDU_DB="$tmp/data/banc.db" QARO_RIRUDU_HOTE=127.0.0.1 \
    "$bin" --serveur --port "$port" 2>"$tmp/$nom.log" &
  pid=$!
  for _ in $(seq 1 100); do curl -fs -o /dev/null "$base/static/style.css" && break; sleep 0.1; done
  curl -s -o /dev/null --data-urlencode "nom=Banc d'essai" --data-urlencode "identifiant=banc" \
    --data-urlencode "mdp=banc-d-essai-2026" "$base/premier-demarrage"
  curl -s -o /dev/null -c "$tmp/jar" --data-urlencode "identifiant=banc" \
    --data-urlencode "mdp=banc-d-essai-2026" "$base/login"
  cookie=$(awk '$6 == "session" { print "session=" $7 }' "$tmp/jar")
  [[ -n $cookie ]] || { echo "bench : connexion refusée" >&2; exit 1; }
  local statique p1 p64 e1 e64
  statique=$(debit 4 64 "$base/static/style.css")
  p1=$(debit 1 1 "$base/parametres")
  p64=$(debit 4 64 "$base/parametres")
  e1=$(debit 1 1 "$base/ecritures")
  e64=$(debit 4 64 "$base/ecritures")
  printf '%-8s %11s %11s %11s %9s %9s %11s %11s\n' "$nom" "$statique" "$p1" "$p64" \
    "$(ratio "$p64" "$statique")" "$(ratio "$p64" "$p1")" "$e1" "$e64"
  arreter
}

echo "== pages signées ($(nproc) processeurs, charge $(cut -d' ' -f1 /proc/loadavg), wrk ${duree} s par mesure)"
printf '%-8s %11s %11s %11s %9s %9s %11s %11s\n' "binaire" "statique 64" "param. 1" \
  "param. 64" "p64/stat" "p64/p1" "écrit. 1" "écrit. 64"
mesurer "$binaire" "mesuré"
if [[ -n ${BENCH_AUTRE:-} ]]; then mesurer "$BENCH_AUTRE" "autre"; fi
