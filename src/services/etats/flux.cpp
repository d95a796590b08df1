// The cash-flow statement by the indirect method.
#include <string>
#include <vector>

#include "services/etats.hpp"

namespace services::etats {

namespace {

using Prefixes = std::vector<std::string>;

// The movements of the year without the opening entry, on one side: for each account of the
// year matching a prefix, its total on that side less the same side of its opening lines.
int64_t flux(const rirudu::Mouvements& annee, const rirudu::Mouvements& ouverture,
             const Prefixes& prefixes, bool au_debit) {
  // Only accounts present in annee are visited. An account with 1000 in credit, 600 of it from the
  // opening, contributes 400 on the credit side.
  Cumul total;
  for (const auto& [numero, m] : annee) {
    if (!rirudu::commence_par_un(numero, prefixes)) continue;
    int64_t an = 0;
    // An account without opening lines keeps an at 0, so its whole side counts as movement of the
    // year.
    if (auto it = ouverture.find(numero); it != ouverture.end())
      an = au_debit ? it->second.debit : it->second.credit;
    total += au_debit ? m.debit : m.credit;
    total -= an;
  }
  return total.montant();
}

// Summed as debit less credit, so credit balances in these accounts, such as customer advances or
// tax debts, lower the figure.
const Prefixes CREANCES = {"41", "409", "42", "43", "44", "45", "46", "47"};

}  // namespace

// The join on compte drops lines whose account is not in the chart. Grouping by account yields
// each number once, so emplace does not meet a duplicate key.
rirudu::Mouvements _mouvements_ouverture(core::db::Connexion& con, int64_t exercice_id) {
  rirudu::Mouvements mvts;
  con.parcourir(
      "SELECT l.compte, c.intitule, sum(l.debit), sum(l.credit)"
      " FROM ecriture AS e CROSS JOIN ligne AS l ON l.ecriture_id = e.id"
      " JOIN compte AS c ON c.numero = l.compte"
      " WHERE e.exercice_id = ? AND e.journal_code = 'AN' GROUP BY l.compte",
      {exercice_id}, [&](const core::db::Curseur& c) {
        mvts.emplace(std::string(c.texte(0)),
                     rirudu::Mouvement{std::string(c.texte(1)), c.entier(2), c.entier(3)});
      });
  return mvts;
}

// m must cover the whole year, opening included, and an only the opening of that same year: the
// variations below are the difference between the two.
FluxTresorerie flux_tresorerie(const rirudu::Mouvements& m, const rirudu::Mouvements& an) {
  const auto solde = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "solde"); };
  const auto ouverture = [&](const Prefixes& p) { return rirudu::somme_prefixes(an, p, "solde"); };
  const auto produit = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "credit"); };

  FluxTresorerie f;
  f.resultat = rirudu::resultat_net(m);
  f.dotations = solde({"68", "69", "85"});
  f.reprises = produit({"79", "86"});
  f.vc_cessions = solde({"81"});
  f.produits_cessions = produit({"82"});
  // Starts from the result, cancels allowances and reversals, then takes out the effect of
  // disposals: 1000 + 200 - 50 + 300 - 400 = 1050.
  f.cafg = (Cumul(f.resultat) + f.dotations - f.reprises + f.vc_cessions - f.produits_cessions)
               .montant();
  // Stocks at 800 against 500 at opening give 300. A rise ties up cash, hence the subtraction of
  // var_bfr in the operating flow.
  f.var_stocks = (Cumul(solde({"3"})) - ouverture({"3"})).montant();
  f.var_creances = (Cumul(solde(CREANCES)) - ouverture(CREANCES)).montant();
  f.var_bfr = (Cumul(f.var_stocks) + f.var_creances).montant();
  f.flux_operationnel = (Cumul(f.cafg) - f.var_bfr).montant();
  f.acquisitions = flux(m, an, {"21", "22", "23", "24", "25", "26", "27"}, true);
  // The disposal proceeds removed from cafg come back here, so they count once in the total, as
  // investment.
  f.cessions = f.produits_cessions;
  f.flux_investissement = (Cumul(f.cessions) - f.acquisitions).montant();
  // Only credits are read, so a debit on these accounts does not reduce the contributions.
  f.apports_capital = flux(m, an, {"10", "14"}, false);
  // New loans and repayments are the two sides of the same accounts, kept apart instead of netted.
  f.emprunts_nouveaux = flux(m, an, {"16", "17", "18"}, false);
  f.remboursements = flux(m, an, {"16", "17", "18"}, true);
  f.dividendes = flux(m, an, {"465"}, true);
  f.flux_financement =
      (Cumul(f.apports_capital) + f.emprunts_nouveaux - f.remboursements - f.dividendes).montant();
  f.treso_ouverture = ouverture(TRESORERIE);
  f.treso_cloture = solde(TRESORERIE);
  f.variation_treso = (Cumul(f.treso_cloture) - f.treso_ouverture).montant();
  f.total_flux =
      (Cumul(f.flux_operationnel) + f.flux_investissement + f.flux_financement).montant();
  f.controle_ok = f.total_flux == f.variation_treso;
  // Positive when treasury grew by more than the flows explain: a variation of 500 against flows
  // of 450 leaves 50.
  f.ecart_controle = (Cumul(f.variation_treso) - f.total_flux).montant();
  return f;
}

FluxTresorerie flux_tresorerie(core::db::Connexion& con, int64_t exercice_id) {
  return flux_tresorerie(rirudu::mouvements_par_compte(con, exercice_id),
                         _mouvements_ouverture(con, exercice_id));
}

}  // namespace services::etats
