# Sourced by the ledger benches: gives a generated year an account of 40 lines. 40 lines of 658
# spread over the year move to 651, which has none in the generated year (each entry stays
# balanced: only the account of a line changes). Sets `petit` (the account) and
# `lignes_petit` (its lines). Usage: compte_de_40_lignes FILE
compte_de_40_lignes() {
  petit=651
  if [[ $(sqlite3 "$1" "SELECT count(*) FROM ligne WHERE compte = '$petit'") == 0 ]]; then
    sqlite3 "$1" "UPDATE ligne SET compte = '$petit' WHERE id IN (SELECT id FROM
      (SELECT id, row_number() OVER (ORDER BY id) AS n FROM ligne WHERE compte = '658')
      WHERE n % 20 = 0 LIMIT 40)"
  fi
  lignes_petit=$(sqlite3 "$1" "SELECT count(*) FROM ligne WHERE compte = '$petit'")
}
