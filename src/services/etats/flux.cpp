// The cash-flow statement by the indirect method.
#include <map>
#include <string>
#include <utility>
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

const Prefixes CIRCULANT = {"41", "42", "43", "44", "45", "46", "47"};

// The accounts whose movements offset one another without cash: a group whose shares of the
// gap add up to 0 is not listed.
const std::pair<const char*, Prefixes> GROUPES_ECART[] = {
    {"amortissements et cessions", {"68", "81", "21", "22", "23", "24", "25", "26", "27", "28"}},
    {"provisions et dépréciations",
     {"69", "79", "85", "86", "14", "15", "19", "29", "39", "49", "59"}},
    {"capitaux propres et dividendes", {"10", "11", "12", "13", "465"}},
};

std::string groupe_ecart(std::string_view numero) {
  for (const auto& [libelle, prefixes] : GROUPES_ECART)
    if (rirudu::commence_par_un(numero, prefixes)) return libelle;
  return {};
}

// Closing less opening of one side of the signed split (debit balances, or credit balances).
int64_t variation_cote(const rirudu::Mouvements& m, const rirudu::Mouvements& an,
                       const Prefixes& prefixes, bool debiteur) {
  const auto fin = _soldes_signes(m, prefixes);
  const auto debut = _soldes_signes(an, prefixes);
  return debiteur ? (Cumul(fin.first) - debut.first).montant()
                  : (Cumul(fin.second) - debut.second).montant();
}

// Every line of the statement, without the accounts behind its gap.
FluxTresorerie calculer(const rirudu::Mouvements& m, const rirudu::Mouvements& an) {
  const auto solde = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "solde"); };
  const auto ouverture = [&](const Prefixes& p) { return rirudu::somme_prefixes(an, p, "solde"); };
  const auto produit = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "credit"); };
  const auto variation = [&](const Prefixes& p) {
    return (Cumul(solde(p)) - ouverture(p)).montant();
  };

  FluxTresorerie f;
  f.treso_ouverture = ouverture(TRESORERIE);
  f.resultat = rirudu::resultat_net(m);
  f.dotations = solde({"68", "69", "85"});
  f.reprises = produit({"79", "86"});
  f.vc_cessions = solde({"81"});
  f.produits_cessions = produit({"82"});
  f.cafg = (Cumul(f.resultat) + f.dotations - f.reprises + f.vc_cessions - f.produits_cessions)
               .montant();
  f.var_actif_hao = variation_cote(m, an, {"48"}, true);
  f.var_stocks = variation({"3"});
  f.var_creances = variation_cote(m, an, CIRCULANT, true);
  // The whole of 40 on the liabilities side: advances to suppliers (409) lower it.
  f.var_dettes = (Cumul(variation_cote(m, an, CIRCULANT, false)) - variation({"40"})).montant();
  f.var_bfr = (Cumul(f.var_actif_hao) + f.var_stocks + f.var_creances - f.var_dettes).montant();
  f.flux_operationnel = (Cumul(f.cafg) - f.var_bfr).montant();

  f.acquisitions_incorporelles = flux(m, an, {"21"}, true);
  f.acquisitions_corporelles = flux(m, an, {"22", "23", "24", "25"}, true);
  f.acquisitions_financieres = flux(m, an, {"26", "27"}, true);
  f.acquisitions = (Cumul(f.acquisitions_incorporelles) + f.acquisitions_corporelles +
                    f.acquisitions_financieres)
                       .montant();
  f.cessions_financieres = produit({"826"});
  f.cessions_corporelles = (Cumul(f.produits_cessions) - f.cessions_financieres).montant();
  f.cessions = f.produits_cessions;
  f.flux_investissement = (Cumul(f.cessions) - f.acquisitions).montant();

  f.apports_capital = flux(m, an, {"10"}, false);
  f.subventions_recues = flux(m, an, {"14"}, false);
  f.prelevements_capital = flux(m, an, {"10"}, true);
  f.dividendes = flux(m, an, {"465"}, true);
  f.flux_capitaux_propres =
      (Cumul(f.apports_capital) + f.subventions_recues - f.prelevements_capital - f.dividendes)
          .montant();
  f.emprunts_nouveaux = flux(m, an, {"16"}, false);
  f.autres_dettes_financieres = flux(m, an, {"17", "18"}, false);
  f.remboursements = flux(m, an, {"16", "17", "18"}, true);
  f.flux_capitaux_etrangers =
      (Cumul(f.emprunts_nouveaux) + f.autres_dettes_financieres - f.remboursements).montant();
  f.flux_financement = (Cumul(f.flux_capitaux_propres) + f.flux_capitaux_etrangers).montant();

  f.total_flux =
      (Cumul(f.flux_operationnel) + f.flux_investissement + f.flux_financement).montant();
  f.treso_fin_flux = (Cumul(f.treso_ouverture) + f.total_flux).montant();
  f.treso_cloture = solde(TRESORERIE);
  f.variation_treso = (Cumul(f.treso_cloture) - f.treso_ouverture).montant();
  f.controle_ok = f.total_flux == f.variation_treso;
  f.ecart_controle = (Cumul(f.variation_treso) - f.total_flux).montant();
  return f;
}

// Every line is a sum over accounts, and the year's entries balance: the gap is the sum over
// accounts of what each one adds to it less its own movement of the year (a cash sale adds
// its 571 and its 701 and leaves no share). The shares of a group that offsets are dropped;
// what no account explains (lines outside the chart) is given as a last row without number.
std::vector<CompteEcart> comptes_ecart(const rirudu::Mouvements& m, const rirudu::Mouvements& an,
                                       int64_t ecart) {
  std::vector<CompteEcart> parts;
  std::map<std::string, Cumul> par_groupe;
  Cumul explique;
  for (const auto& [numero, mvt] : m) {
    rirudu::Mouvements seul{{numero, mvt}}, seul_an;
    Cumul mouvement = Cumul(mvt.debit) - mvt.credit;
    if (auto it = an.find(numero); it != an.end()) {
      seul_an.emplace(numero, it->second);
      mouvement = mouvement - it->second.debit + it->second.credit;
    }
    const int64_t part =
        (Cumul(calculer(seul, seul_an).ecart_controle) - mouvement.montant()).montant();
    if (part == 0) continue;
    explique += part;
    CompteEcart c{numero, mvt.intitule, part, groupe_ecart(numero)};
    par_groupe[c.groupe] += part;
    parts.push_back(std::move(c));
  }
  std::erase_if(parts, [&](const CompteEcart& c) {
    return !c.groupe.empty() && par_groupe[c.groupe].montant() == 0;
  });
  const int64_t reste = (Cumul(ecart) - explique.montant()).montant();
  if (reste != 0) parts.push_back({"", "Écart que n'explique aucun compte du plan", reste, ""});
  return parts;
}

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

FluxTresorerie flux_tresorerie(const rirudu::Mouvements& m, const rirudu::Mouvements& an) {
  FluxTresorerie f = calculer(m, an);
  if (!f.controle_ok) f.comptes_ecart = comptes_ecart(m, an, f.ecart_controle);
  return f;
}

FluxTresorerie flux_tresorerie(core::db::Connexion& con, int64_t exercice_id) {
  return flux_tresorerie(rirudu::mouvements_par_compte(con, exercice_id),
                         _mouvements_ouverture(con, exercice_id));
}

}  // namespace services::etats
