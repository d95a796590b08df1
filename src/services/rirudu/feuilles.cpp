// The trial balance and the general ledger cut into printed sheets, with the amounts brought
// to each sheet and carried from it.
#include <algorithm>
#include <string>

#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

MouvementsFeuille _plus(MouvementsFeuille a, int64_t debit, int64_t credit) {
  return {somme_saturee(a.debit, debit), somme_saturee(a.credit, credit)};
}

TotauxBalance _plus(TotauxBalance a, const TotauxBalance& b) {
  return {somme_saturee(a.debit, b.debit), somme_saturee(a.credit, b.credit),
          somme_saturee(a.sd, b.sd), somme_saturee(a.sc, b.sc)};
}

// The first text greater than every text beginning with `prefixe` (texts compare byte by
// byte), or "" when there is none: the upper end of the prefix's range in the account index.
std::string _fin_du_prefixe(std::string prefixe) {
  while (!prefixe.empty() && static_cast<unsigned char>(prefixe.back()) == 0xFF) prefixe.pop_back();
  if (!prefixe.empty()) ++prefixe.back();
  return prefixe;
}

}  // namespace

void feuilles_balance(const Balance& b, int64_t par_feuille,
                      const std::function<void(const FeuilleBalance&)>& feuille) {
  par_feuille = std::max<int64_t>(par_feuille, 1);
  const auto n = static_cast<int64_t>(b.lignes.size());
  FeuilleBalance f;
  for (int64_t debut = 0;; debut += par_feuille) {
    const int64_t fin = std::min(n, debut + par_feuille);
    f.lignes =
        std::span(b.lignes).subspan(static_cast<size_t>(debut), static_cast<size_t>(fin - debut));
    f.derniere = fin == n;
    f.page = {};
    for (const auto& l : f.lignes) f.page = _plus(f.page, {l.debit, l.credit, l.sd, l.sc});
    f.a_reporter = _plus(f.report, f.page);
    feuille(f);
    if (f.derniere) return;
    ++f.numero;
    f.report = f.a_reporter;
  }
}

ResumeGrandLivre feuilles_grand_livre(
    core::db::Connexion& con, int64_t exercice_id, const SelectionGrandLivre& sel,
    int64_t par_feuille, const std::function<void(const FeuilleGrandLivre&)>& feuille) {
  par_feuille = std::max<int64_t>(par_feuille, 1);
  FeuilleGrandLivre f;
  // Handed over once the next line shows that it is not the last.
  const auto tourner = [&] {
    feuille(f);
    ++f.numero;
    f.report = f.a_reporter;
    f.solde_reporte = f.solde_a_reporter;
    f.page = {};
    f.rows.clear();
    f.comptes.clear();
  };
  const auto resume = parcourir_grand_livre(
      con, exercice_id, sel,
      [&](int64_t a_nouveau) { f.solde_reporte = f.solde_a_reporter = a_nouveau; },
      [&](const LigneGrandLivre& row, std::string_view compte) {
        if (static_cast<int64_t>(f.rows.size()) == par_feuille) tourner();
        f.page = _plus(f.page, row.debit, row.credit);
        f.a_reporter = _plus(f.report, f.page.debit, f.page.credit);
        f.solde_a_reporter = row.solde;
        f.rows.push_back(row);
        f.comptes.emplace_back(compte);
      });
  f.derniere = true;
  feuille(f);
  return resume;
}

ApercuGrandLivre apercu_grand_livre(core::db::Connexion& con, int64_t exercice_id,
                                    const SelectionGrandLivre& sel, int64_t plafond) {
  // The lines come from the range of the prefix in the account index; the limit bounds the
  // read of a selection too big to be printed anyway.
  const std::string fin = _fin_du_prefixe(sel.compte);
  std::string sql =
      "SELECT count(*), coalesce(max(statut = 'brouillard'), 0) FROM ("
      " SELECT e.statut FROM ligne AS l CROSS JOIN ecriture AS e ON e.id = l.ecriture_id"
      " WHERE l.compte >= ?2";
  sql += fin.empty() ? " AND ?7 = ''" : " AND l.compte < ?7";
  sql +=
      " AND substr(l.compte, 1, length(?2)) = ?2 AND e.exercice_id = ?1"
      " AND (?3 IS NULL OR l.tiers_id = ?3) AND (?4 = '' OR e.date >= ?4)"
      " AND (?5 = '' OR e.date <= ?5) LIMIT ?6)";
  ApercuGrandLivre a;
  con.parcourir(
      sql, {exercice_id, sel.compte, sel.tiers_id, sel.date_min, sel.date_max, plafond + 1, fin},
      [&](const core::db::Curseur& c) {
        a.nb_lignes = c.entier(0);
        a.brouillard = c.entier(1) != 0;
      });
  if (!sel.date_min.empty()) {
    // The balance brought forward counts the lines before the start date, drafts included.
    std::string avant =
        " FROM ligne AS l CROSS JOIN ecriture AS e ON e.id = l.ecriture_id WHERE l.compte >= ?2";
    avant += fin.empty() ? " AND ?5 = ''" : " AND l.compte < ?5";
    avant +=
        " AND substr(l.compte, 1, length(?2)) = ?2 AND e.exercice_id = ?1"
        " AND (?3 IS NULL OR l.tiers_id = ?3) AND e.date < ?4";
    con.parcourir("SELECT EXISTS (SELECT 1" + avant + "), EXISTS (SELECT 1" + avant +
                      " AND e.statut = 'brouillard')",
                  {exercice_id, sel.compte, sel.tiers_id, sel.date_min, fin},
                  [&](const core::db::Curseur& c) {
                    a.anterieures = c.entier(0) != 0;
                    a.brouillard_anterieur = c.entier(1) != 0;
                  });
  }
  return a;
}

bool a_des_brouillards(core::db::Connexion& con, int64_t exercice_id) {
  return con.valeur(
                "SELECT EXISTS (SELECT 1 FROM ecriture WHERE exercice_id = ? AND statut = "
                "'brouillard')",
                {exercice_id})
             .get<int64_t>() != 0;
}

}  // namespace services::rirudu
