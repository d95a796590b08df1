#!/usr/bin/env bash
# A denial of service without an account, from several loopback addresses: 600 connections
# dripping a byte of body a second and 64 parallel posts of 31 MiB (bench_attaque), while a
# client of 127.0.0.1 times /login and a signed-in page. Prints the figures bench_attaque
# measured, the server's peak memory included.
#
#   bash bench/attaque.sh [build directory]        default: build of the checkout
# Settings, from the environment: BENCH_GOUTTES (600), BENCH_GROS (64), BENCH_DUREE (20 s).
# A second round sends the big bodies signed in (they are then read, within the budget); a
# third adds BENCH_ENTETES (1000) connections dripping their head.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$racine/build}
for f in "$build/qaro-veraza" "$build/bench/bench_attaque"; do
  [[ -x $f ]] || { echo "bench : $f introuvable ; lancez « make bench »." >&2; exit 2; }
done
command -v curl >/dev/null || { echo "bench : curl manquant (make deps)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-attaque.XXXXXX")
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
ulimit -n 8192 2>/dev/null || true

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/data"
QARO_RIRUDU_DB="$tmp/data/banc.db" QARO_RIRUDU_HOTE=127.0.0.1 \
  "$build/qaro-veraza" --serveur --port "$port" 2>"$tmp/serveur.log" &
pid=$!
url=http://127.0.0.1:$port
for _ in $(seq 1 100); do curl -fs -o /dev/null "$url/static/style.css" && break; sleep 0.1; done
curl -s -o /dev/null -c "$tmp/jar" -b "$tmp/jar" -H "Origin: $url" \
  --data 'nom=Banc&identifiant=banc&mdp=banc-mdp' "$url/premier-demarrage"
curl -s -o /dev/null -c "$tmp/jar" -b "$tmp/jar" --data 'identifiant=banc&mdp=banc-mdp' "$url/login"
cookie=$(awk '$6 == "session" { print $7 }' "$tmp/jar")
[[ -n $cookie ]] || { echo "bench : connexion impossible" >&2; exit 1; }

attaque() {
  "$build/bench/bench_attaque" --port "$port" --pid "$pid" --cookie "$cookie" \
    --gouttes "${BENCH_GOUTTES:-600}" --gros "${BENCH_GROS:-64}" --secondes "${BENCH_DUREE:-20}" "$@"
}
echo "== attaque sans compte ($(nproc) processeurs)"
attaque
echo "== gros corps envoyés connecté"
attaque --gros-connectes 1
echo "== et des en-têtes goutte à goutte"
attaque --entetes "${BENCH_ENTETES:-1000}"
