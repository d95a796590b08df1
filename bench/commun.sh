# What the HTTP benches share, sourced by them (bash, after `set -euo pipefail`): a temporary
# directory removed at the end, a free port of 127.0.0.1, the server started on a fresh data
# directory and stopped, the first start and the first sign-in, wrk.
#
#   banc_preparer NOM      makes $tmp (removed, with the server stopped, when the script ends)
#   banc_demarrer BINAIRE NOM [VAR=valeur...]
#                          starts BINAIRE --serveur on a fresh $tmp/data (its log in
#                          $tmp/NOM.log, the variables given added to its environment), sets
#                          $pid, $port and $base, and waits until it answers
#   banc_connecter         first start (account banc) and sign-in: sets $session (the cookie's
#                          value) and $jar (the cookie file)
#   banc_arreter           stops the server started last
#   banc_wrk               installs wrk with apt-get when it is missing

tmp=""
pid=""
port=""
base=""
session=""
jar=""

banc_arreter() {
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

banc_preparer() {
  command -v curl >/dev/null || { echo "bench : curl manquant (make deps)" >&2; exit 2; }
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-$1.XXXXXX")
  trap 'banc_arreter; rm -rf "$tmp"' EXIT
}

banc_port_libre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

banc_demarrer() {
  local bin=$1 nom=$2
  shift 2
  port=$(banc_port_libre)
  base=http://127.0.0.1:$port
  rm -rf "$tmp/data" && mkdir -p "$tmp/data"
  env QARO_RIRUDU_DB="$tmp/data/banc.db" QARO_RIRUDU_HOTE=127.0.0.1 "$@" \
    "$bin" --serveur --port "$port" 2>"$tmp/$nom.log" &
  pid=$!
  for _ in $(seq 1 100); do curl -fs -o /dev/null "$base/static/style.css" && return 0; sleep 0.1; done
  echo "bench : le serveur ne répond pas (journal : $tmp/$nom.log)" >&2
  exit 1
}

banc_connecter() {
  jar=$tmp/jar
  rm -f "$jar"
  curl -s -o /dev/null -c "$jar" -b "$jar" -H "Origin: $base" --data-urlencode "nom=Banc d'essai" \
    --data-urlencode "identifiant=banc" --data-urlencode "mdp=banc-d-essai-2026" \
    "$base/premier-demarrage"
  curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "identifiant=banc" \
    --data-urlencode "mdp=banc-d-essai-2026" "$base/login"
  session=$(awk '$6 == "session" { print $7 }' "$jar")
  [[ -n $session ]] || { echo "bench : connexion refusée" >&2; exit 1; }
}

banc_wrk() {
  command -v wrk >/dev/null && return 0
  local sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk
}
