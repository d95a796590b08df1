#!/usr/bin/env bash
# Speed of the general ledger on one fiscal year of 100 000 entries, as ratios measured in one
# run: each page against the raw sqlite3 aggregate of the trial balance over the same file, and
# concurrent posting against the single-row commit rate of the same disk. bench/README.md tells
# how to read them.
#
# `make bench` builds Release into build/ and calls this script; it builds nothing else than
# the two bench tools when they are missing. Settings, from the environment:
#   VERAZA_BUILD     build directory (default: build/ of the checkout)
#   BENCH_ECRITURES  entries of the generated year (default 100000)
#   BENCH_TOURS      timed runs of each page and of the raw query; the median is kept (default 5)
#   BENCH_SAISIES    entries posted by the concurrent clients (default 2000)
#   BENCH_CLIENTS    concurrent clients (default 8)
#   BENCH_DUREE      seconds of each load measurement of the pipeline (default 3)
#   BENCH_GARDER=1   keep the temporary directory (company file, server log) at the end
# Everything runs on 127.0.0.1; every wait is bounded; the server is stopped on exit.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VERAZA_BUILD:-$racine/build}
ecritures=${BENCH_ECRITURES:-100000}
tours=${BENCH_TOURS:-5}
saisies=${BENCH_SAISIES:-2000}
clients=${BENCH_CLIENTS:-8}
duree=${BENCH_DUREE:-3}
for n in "$ecritures" "$tours" "$saisies" "$clients" "$duree"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench : nombre invalide : $n" >&2; exit 2; }
done

generer=$build/bench/bench_generer
concurrence=$build/bench/bench_concurrence
serveur=$build/qaro-veraza
if [[ ! -x $serveur ]]; then
  echo "bench : $serveur introuvable ; lancez « make bench »." >&2
  exit 2
fi
if [[ ! -x $generer || ! -x $concurrence ]]; then
  cmake --build "$build" --target bench_generer bench_concurrence
fi
for outil in sqlite3 curl; do
  command -v "$outil" >/dev/null || { echo "bench : $outil manquant (make deps)" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veraza-bench.XXXXXX")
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
  if [[ ${BENCH_GARDER:-0} == 1 ]]; then
    echo "Répertoire gardé : $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap nettoyer EXIT

# The value of "cle=..." in a file of key=value lines.
valeur() { sed -n "s/^$2=//p" "$1" | head -n 1; }
# Median of the numbers read one per line.
mediane() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1;
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maintenant_ns() { date +%s%N; }

db=$tmp/banc.db

echo "== Machine"
echo "processeurs : $(nproc) ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1))"
echo "disque      : $(findmnt -no SOURCE,FSTYPE -T "$tmp" 2>/dev/null || df -T "$tmp" | tail -n 1)"
echo "sqlite3     : $(sqlite3 --version | cut -d' ' -f1)"

echo "== Génération de $ecritures écritures"
"$generer" "$db" --ecritures "$ecritures" >"$tmp/generation.txt"
exercice=$(valeur "$tmp/generation.txt" exercice)
debut=$(valeur "$tmp/generation.txt" debut)
fin=$(valeur "$tmp/generation.txt" fin)
[[ $exercice =~ ^[0-9]+$ ]] || { echo "bench : génération sans exercice" >&2; exit 1; }
echo "$(valeur "$tmp/generation.txt" ecritures) écritures, $(valeur "$tmp/generation.txt" lignes)" \
  "lignes, exercice $debut → $fin, $(( $(valeur "$tmp/generation.txt" octets) / 1048576 )) Mio," \
  "$(valeur "$tmp/generation.txt" secondes) s"

# shellcheck source=bench/compte_de_40_lignes.sh
source "$racine/bench/compte_de_40_lignes.sh"
compte_de_40_lignes "$db"

# The trial balance in its natural form: the year's entries, their lines, grouped by account.
requete="SELECT l.compte, c.intitule, sum(l.debit), sum(l.credit)
  FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id JOIN compte AS c ON c.numero = l.compte
  WHERE e.exercice_id = $exercice GROUP BY l.compte ORDER BY l.compte;"

echo "== Requête brute (sqlite3, $tours tours)"
sqlite3 "$db" "$requete" >"$tmp/brute.txt"
for _ in $(seq 1 "$tours"); do
  t0=$(maintenant_ns)
  sqlite3 "$db" "$requete" >/dev/null
  echo $(( ($(maintenant_ns) - t0) / 1000 ))
done | mediane >"$tmp/brute_us.txt"
brute_ms=$(awk '{ printf "%.1f", $1 / 1000 }' "$tmp/brute_us.txt")

echo "== Serveur"
QARO_RIRUDU_DB=$db QARO_RIRUDU_HOTE=127.0.0.1 "$serveur" --serveur --port 0 2>"$tmp/serveur.log" &
pid_serveur=$!
port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$tmp/serveur.log" | head -n 1)
  [[ -n $port ]] && break
  kill -0 "$pid_serveur" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "bench : le serveur n'a pas démarré :" >&2
  cat "$tmp/serveur.log" >&2
  exit 1
fi
base=http://127.0.0.1:$port
echo "écoute sur $base"

identifiant=banc
mdp=banc-essai-mdp
jar=$tmp/cookies.txt
curl -s -o /dev/null --max-time 60 --data-urlencode "nom=Banc d'essai" \
  --data-urlencode "identifiant=$identifiant" --data-urlencode "mdp=$mdp" "$base/premier-demarrage"
curl -s -o /dev/null --max-time 60 -c "$jar" --data-urlencode "identifiant=$identifiant" \
  --data-urlencode "mdp=$mdp" "$base/login"
accueil=$(curl -s -o /dev/null -w '%{http_code}' --max-time 120 -b "$jar" "$base/")
if [[ $accueil != 200 ]]; then
  echo "bench : connexion impossible (GET / : $accueil)" >&2
  exit 1
fi

# Median time of a page in ms, "absente" when the server does not serve it (yet), or
# "erreur NNN". One request first, not timed: it warms the server and shows the status.
mesurer_page() {
  local code
  code=$(curl -s -o "$tmp/page" -w '%{http_code}' --max-time 300 -b "$jar" "$base$1" || echo 000)
  case $code in
    200) ;;
    404) echo absente; return ;;
    *) echo "erreur $code"; return ;;
  esac
  local t
  t=$(for _ in $(seq 1 "$tours"); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 300 -b "$jar" "$base$1" ||
      echo "000 0"
  done | awk '$1 != 200 { bad = 1 } { print $2 } END { exit bad }' | mediane) ||
    { echo "erreur en cours de mesure"; return; }
  awk -v t="$t" 'BEGIN { printf "%.1f", t * 1000 }'
}

pages=("/balance.csv" "/grand-livre?compte=411" "/grand-livre?compte=$petit" "/"
  "/tva" "/grand-livre.csv?compte=411" "/grand-livre.xlsx?compte=411")
objectifs=("1.5" "0.2" "0.02" "3" "" "" "")
resultats=()
tailles=()
echo "== Pages ($tours tours chacune)"
for i in "${!pages[@]}"; do
  rm -f "$tmp/page"
  resultats[i]=$(mesurer_page "${pages[i]}")
  tailles[i]=$(( $(stat -c %s "$tmp/page" 2>/dev/null || echo 0) / 1024 ))
  echo "${pages[i]} : ${resultats[i]}"
  if [[ ${pages[i]} == /balance.csv && ${resultats[i]} =~ ^[0-9] ]]; then
    cp "$tmp/page" "$tmp/balance.csv"
  fi
done

# The trial balance served must hold the figures of the raw query: account, debit, credit.
controle_balance="non mesuré"
if [[ -f $tmp/balance.csv ]]; then
  awk -F';' 'NR > 1 { sub(/\r$/, ""); if ($2 != "TOTAUX") print $1 "|" $(NF - 3) "|" $(NF - 2) }' \
    "$tmp/balance.csv" >"$tmp/balance_page.txt"
  awk -F'|' '{ print $1 "|" $(NF - 1) "|" $NF }' "$tmp/brute.txt" >"$tmp/balance_brute.txt"
  if cmp -s "$tmp/balance_page.txt" "$tmp/balance_brute.txt"; then
    controle_balance="identiques ($(wc -l <"$tmp/balance_brute.txt") comptes)"
  else
    controle_balance="DIFFÉRENTS (voir $tmp/balance_page.txt et balance_brute.txt)"
    BENCH_GARDER=1
  fi
fi

# ---- The pipeline against the number of company files ----
# A small company file, copied as many times as needed next to the big one.
mkdir -p "$tmp/modele"
"$generer" "$tmp/modele/petit.db" --ecritures 10 >/dev/null
# GET $1 by $2 concurrent clients for $duree s, signed in unless $3 is "anonyme": "rate latency".
charger() {
  local auth=(--identifiant "$identifiant" --mdp "$mdp")
  [[ ${3:-} == anonyme ]] && auth=()
  "$concurrence" charge --port "$port" --chemin "$1" --connexions "$2" --secondes "$duree" \
    "${auth[@]}" >"$tmp/charge.txt" || true
  echo "$(valeur "$tmp/charge.txt" par_seconde) $(valeur "$tmp/charge.txt" latence_p50_ms)" \
    "$(valeur "$tmp/charge.txt" erreurs)"
}
ajouter_dossiers() {
  local n
  for n in $(seq "$1" "$2"); do cp "$tmp/modele/petit.db" "$tmp/dossier_$(printf %03d "$n").db"; done
}
echo "== Pipeline : /parametres avec 1, 50 et 200 dossiers ($duree s chacun)"
declare -A cout_page
mesurer_pipeline() {
  charger /parametres 1 >/dev/null  # the first listing reads the new files
  read -r taux lat err < <(charger /parametres 1)
  cout_page[$1]=$(awk -v t="$taux" 'BEGIN { printf "%.3f", (t > 0) ? 1000 / t : 0 }')
  echo "$1 dossiers : ${cout_page[$1]} ms par requête ($taux /s, médiane $lat ms, $err erreurs)"
}
for nb in 1 50 200; do
  [[ $nb == 50 ]] && ajouter_dossiers 2 50
  [[ $nb == 200 ]] && ajouter_dossiers 51 200
  mesurer_pipeline "$nb"
done
echo "== 64 connexions, 200 dossiers"
read -r statique_64 statique_lat statique_err < <(charger /static/style.css 64 anonyme)
read -r page_64 page_lat page_err < <(charger /parametres 64)
echo "/static/style.css : $statique_64 /s (médiane $statique_lat ms, $statique_err erreurs)"
echo "/parametres       : $page_64 /s (médiane $page_lat ms, $page_err erreurs)"
echo "== Pipeline : /parametres avec 1 000 dossiers"
ajouter_dossiers 201 1000
mesurer_pipeline 1000

echo "== Limite de la machine : commits d'une ligne, WAL, même disque"
"$concurrence" limite "$tmp" >"$tmp/limite.txt"
limite=$(valeur "$tmp/limite.txt" par_seconde)
synchrone=$(valeur "$tmp/limite.txt" synchronous)
case $synchrone in 0) synchrone=OFF ;; 1) synchrone=NORMAL ;; 2) synchrone=FULL ;; 3) synchrone=EXTRA ;; esac
sed -n 's/^tour=/tour /p' "$tmp/limite.txt"
echo "limite (meilleur tour) : $limite commits/s (synchronous=$synchrone)"

echo "== Saisie : $clients clients, $saisies écritures, POST /ecritures/nouvelle"
aujourdhui=$(date +%F)
date_saisie=$debut
[[ ! $aujourdhui < $debut && ! $aujourdhui > $fin ]] && date_saisie=$aujourdhui
read -r tiers_min tiers_max < <(sqlite3 -separator ' ' "$db" \
  "SELECT min(id), max(id) FROM tiers WHERE type = 'client'")
"$concurrence" saisie --port "$port" --identifiant "$identifiant" --mdp "$mdp" \
  --date "$date_saisie" --tiers-min "$tiers_min" --tiers-max "$tiers_max" \
  --clients "$clients" --ecritures "$saisies" --secondes 120 >"$tmp/saisie.txt" || true
etat_saisie=$(valeur "$tmp/saisie.txt" etat)
arreter_serveur

if [[ $etat_saisie == ok ]]; then
  sed -n 's/^erreur=/  erreur : /p' "$tmp/saisie.txt"
  # The server logs the cause of each failed request (never a body or a cookie).
  grep '^erreur POST /ecritures/nouvelle' "$tmp/serveur.log" | sort | uniq -c | sort -rn |
    head -n 5 | sed 's/^ */  serveur : /' || true
  stockees=$(sqlite3 "$db" "SELECT count(*) FROM ecriture WHERE libelle LIKE 'Saisie concurrente %'")
  doublons=$(sqlite3 "$db" "SELECT count(*) FROM (SELECT piece FROM ecriture
    WHERE exercice_id = $exercice GROUP BY upper(piece) HAVING count(*) > 1)")
  desequilibres=$(sqlite3 "$db" "SELECT count(*) FROM (SELECT ecriture_id FROM ligne
    GROUP BY ecriture_id HAVING sum(debit) <> sum(credit))")
fi

# a / b with $3 decimals (2 by default).
ratio() { awk -v a="$1" -v b="$2" -v n="${3:-2}" 'BEGIN { printf "%." n "f", a / b }'; }
verdict() { awk -v r="$1" -v o="$2" -v sens="$3" 'BEGIN {
  ok = (sens == "max") ? (r <= o) : (r >= o); print ok ? "atteint" : "NON ATTEINT" }'; }

echo
echo "== Résultats (médiane de $tours tours, rapport au temps de la requête brute)"
printf '%-28s %12s %9s %12s   %s\n' "Mesure" "Temps (ms)" "Rapport" "Taille (Kio)" "Objectif"
printf '%-28s %12s %9s\n' "sqlite3, requête brute" "$brute_ms" "1.00"
for i in "${!pages[@]}"; do
  r=${resultats[i]}
  if [[ $r =~ ^[0-9] ]]; then
    q=$(ratio "$r" "$brute_ms" 3)
    o=""
    [[ -n ${objectifs[i]} ]] && o="≤ ${objectifs[i]} : $(verdict "$q" "${objectifs[i]}" max)"
    printf '%-28s %12s %9s %12s   %s\n' "${pages[i]}" "$r" "$q" "${tailles[i]}" "$o"
  else
    printf '%-28s %12s\n' "${pages[i]}" "$r"
  fi
done
echo "Balance servie et requête brute : $controle_balance"
echo "Compte $petit : $lignes_petit lignes"
xlsx=${resultats[6]} csv=${resultats[5]}
if [[ $xlsx =~ ^[0-9] && $csv =~ ^[0-9] ]]; then
  q=$(ratio "$xlsx" "$csv")
  echo "Grand livre 411 : XLSX / CSV $q (objectif ≤ 2 : $(verdict "$q" 2 max))," \
    "${tailles[6]} Kio contre ${tailles[5]} Kio"
fi
echo
echo "Pipeline (/parametres, une connexion) : ${cout_page[1]} ms avec 1 dossier"
for nb in 50 200 1000; do
  q=$(ratio "${cout_page[$nb]}" "${cout_page[1]}")
  echo "  $nb dossiers : ${cout_page[$nb]} ms, rapport $q (objectif ≤ 1.2 : $(verdict "$q" 1.2 max))"
done
q=$(ratio "$page_64" "$statique_64")
echo "64 connexions, 200 dossiers : /parametres $page_64 /s, statique $statique_64 /s," \
  "rapport $q (objectif ≥ 0.5 : $(verdict "$q" 0.5 min); erreurs $page_err + $statique_err)"
echo
echo "Limite de la machine : $limite commits/s"
if [[ $etat_saisie == ok ]]; then
  taux=$(valeur "$tmp/saisie.txt" par_seconde)
  erreurs=$(valeur "$tmp/saisie.txt" erreurs)
  reussies=$(valeur "$tmp/saisie.txt" reussies)
  q=$(ratio "$taux" "$limite" 3)
  echo "Saisie ($clients clients) : $taux écritures/s, $reussies enregistrées sur" \
    "$(valeur "$tmp/saisie.txt" envoyees) envoyées ($(valeur "$tmp/saisie.txt" demandees)" \
    "demandées) en $(valeur "$tmp/saisie.txt" secondes) s, $erreurs erreurs"
  echo "  latence : médiane $(valeur "$tmp/saisie.txt" latence_p50_ms) ms," \
    "95 % $(valeur "$tmp/saisie.txt" latence_p95_ms) ms, max $(valeur "$tmp/saisie.txt" latence_max_ms) ms"
  echo "  dans le fichier : $stockees écritures de saisie, $doublons pièces en double," \
    "$desequilibres écritures déséquilibrées"
  sans_erreur=oui
  [[ $erreurs == 0 && $stockees == "$reussies" && $doublons == 0 && $desequilibres == 0 ]] ||
    sans_erreur=non
  echo "Rapport saisie / limite : $q (objectif ≥ 0.3 sans erreur : $(verdict "$q" 0.3 min)," \
    "sans erreur : $sans_erreur)"
elif [[ $etat_saisie == absente ]]; then
  echo "Saisie : absente (POST /ecritures/nouvelle non servi)"
else
  echo "Saisie : échec ($(head -n 3 "$tmp/saisie.txt" 2>/dev/null | tr '\n' ' '))"
fi
