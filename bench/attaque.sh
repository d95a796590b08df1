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
source "$racine/bench/commun.sh"
build=${1:-$racine/build}
for f in "$build/qaro-veraza" "$build/bench/bench_attaque"; do
  [[ -x $f ]] || { echo "bench : $f introuvable ; lancez « make bench »." >&2; exit 2; }
done
banc_preparer attaque
ulimit -n 8192 2>/dev/null || true
banc_demarrer "$build/qaro-veraza" serveur
banc_connecter

attaque() {
  "$build/bench/bench_attaque" --port "$port" --pid "$pid" --cookie "$session" \
    --gouttes "${BENCH_GOUTTES:-600}" --gros "${BENCH_GROS:-64}" --secondes "${BENCH_DUREE:-20}" "$@"
}
echo "== attaque sans compte ($(nproc) processeurs)"
attaque
echo "== gros corps envoyés connecté"
attaque --gros-connectes 1
echo "== et des en-têtes goutte à goutte"
attaque --entetes "${BENCH_ENTETES:-1000}"
