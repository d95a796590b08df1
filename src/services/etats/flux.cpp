// The cash-flow statement by the indirect method.
#include <string>
#include <vector>

#include "services/etats.hpp"

namespace services::etats {

namespace {

using Prefixes = std::vector<std::string>;

bool couvert(std::string_view numero, const Prefixes& prefixes) {
  for (const auto& p : prefixes)
    if (numero.starts_with(p)) return true;
  return false;
}

// The movements of the year without the opening entry, on one side: for each account of the
// year matching a prefix, its total on that side less the same side of its opening lines.
int64_t flux(const rirudu::Mouvements& annee, const rirudu::Mouvements& ouverture,
             const Prefixes& prefixes, bool au_debit) {
  int64_t total = 0;
  for (const auto& [numero, m] : annee) {
    if (!couvert(numero, prefixes)) continue;
    int64_t an = 0;
    if (auto it = ouverture.find(numero); it != ouverture.end())
      an = au_debit ? it->second.debit : it->second.credit;
    total += (au_debit ? m.debit : m.credit) - an;
  }
  return total;
}

const Prefixes TRESORERIE = {"50", "51", "52", "53", "56", "57", "58"};
const Prefixes CREANCES = {"41", "409", "42", "43", "44", "45", "46", "47"};

}  // namespace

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
  f.cafg = f.resultat + f.dotations - f.reprises + f.vc_cessions - f.produits_cessions;
  f.var_stocks = solde({"3"}) - ouverture({"3"});
  f.var_creances = solde(CREANCES) - ouverture(CREANCES);
  f.var_bfr = f.var_stocks + f.var_creances;
  f.flux_operationnel = f.cafg - f.var_bfr;
  f.acquisitions = flux(m, an, {"21", "22", "23", "24", "25", "26", "27"}, true);
  f.cessions = f.produits_cessions;
  f.flux_investissement = -f.acquisitions + f.cessions;
  f.apports_capital = flux(m, an, {"10", "14"}, false);
  f.emprunts_nouveaux = flux(m, an, {"16", "17", "18"}, false);
  f.remboursements = flux(m, an, {"16", "17", "18"}, true);
  f.dividendes = flux(m, an, {"465"}, true);
  f.flux_financement = f.apports_capital + f.emprunts_nouveaux - f.remboursements - f.dividendes;
  f.treso_ouverture = ouverture(TRESORERIE);
  f.treso_cloture = solde(TRESORERIE);
  f.variation_treso = f.treso_cloture - f.treso_ouverture;
  f.total_flux = f.flux_operationnel + f.flux_investissement + f.flux_financement;
  f.controle_ok = f.total_flux == f.variation_treso;
  f.ecart_controle = f.variation_treso - f.total_flux;
  return f;
}

FluxTresorerie flux_tresorerie(core::db::Connexion& con, int64_t exercice_id) {
  return flux_tresorerie(rirudu::mouvements_par_compte(con, exercice_id),
                         _mouvements_ouverture(con, exercice_id));
}

}  // namespace services::etats
