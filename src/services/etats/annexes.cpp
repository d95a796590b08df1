// The figured notes: fixed assets and depreciation, receivables and debts, equity, VAT,
// headcount and payroll, expenses and income by nature.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils.hpp"
#include "services/etats.hpp"

namespace services::etats {

namespace {

using Prefixes = std::vector<std::string>;

// Totals of the year's lines on a group of accounts, split by journal.
struct SommesLignes {
  // The an_ pair holds the sums of journal 'AN', the autres_ pair those of the other journals.
  // They start at zero because the query returns no row for a side without lines.
  int64_t an_debit = 0;
  int64_t an_credit = 0;
  int64_t autres_debit = 0;
  int64_t autres_credit = 0;
};

// An account-number prefix, digits only: the accounts beginning with it are exactly those
// from the prefix itself up to (not included) the prefix with its last digit raised by one,
// a range the index on ligne(compte) reaches directly.
std::pair<std::string, std::string> bornes(const std::string& prefixe) {
  // The empty test also protects haut.back() below, which is undefined on an empty string.
  if (prefixe.empty() || prefixe.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("préfixe de compte invalide : " + prefixe);
  std::string haut = prefixe;
  // Raising the last character works for 9 too, since ':' follows '9' in ASCII: "28" gives the
  // range "28" to "29", and "39" gives "39" to "3:", which still takes in "399" but not "4".
  ++haut.back();
  return {prefixe, haut};
}

// One query over the year's lines on the accounts of `prefixes` (every status, no restriction
// to the chart). The SQL holds one range condition per prefix, every value bound.
SommesLignes sommes_lignes(core::db::Connexion& con, int64_t exercice_id,
                           const Prefixes& prefixes) {
  SommesLignes s;
  // Without a prefix the SQL would contain an empty "AND ()", which does not parse; the answer is
  // zero everywhere.
  if (prefixes.empty()) return s;
  std::string conditions;
  // The year comes first because its placeholder precedes the ranges in the SQL; each prefix then
  // adds its lower and upper bound in the order of its condition.
  core::db::Params params{exercice_id};
  for (const auto& p : prefixes) {
    auto [bas, haut] = bornes(p);
    if (!conditions.empty()) conditions += " OR ";
    // The ranges are joined by OR in a single WHERE, so a line matched by two overlapping
    // prefixes, such as "28" and "281", is summed once.
    conditions += "(l.compte >= ? AND l.compte < ?)";
    params.emplace_back(std::move(bas));
    params.emplace_back(std::move(haut));
  }
  con.parcourir(
      "SELECT e.journal_code = 'AN', coalesce(sum(l.debit), 0), coalesce(sum(l.credit), 0)"
      " FROM ligne AS l CROSS JOIN ecriture AS e ON e.id = l.ecriture_id"
      " WHERE e.exercice_id = ? AND (" +
          conditions + ") GROUP BY 1",
      params, [&](const core::db::Curseur& c) {
        const int64_t debit = c.entier(1), credit = c.entier(2);
        // Grouping on the comparison gives one row for 'AN' and one for the rest, so plain
        // assignment is enough here.
        if (c.entier(0) != 0) {
          s.an_debit = debit;
          s.an_credit = credit;
        } else {
          s.autres_debit = debit;
          s.autres_credit = credit;
        }
      });
  return s;
}

}  // namespace

// Opening is the net debit of the 'AN' lines, increases and decreases are the debits and credits
// of the other journals, and closing is derived from these three: 1000 opening, 300 debit and 200
// credit close at 1100.
MouvementImmo mouvements_immo(core::db::Connexion& con, int64_t exercice_id,
                              const std::vector<std::string>& prefixes) {
  const SommesLignes s = sommes_lignes(con, exercice_id, prefixes);
  MouvementImmo m;
  m.ouverture = (Cumul(s.an_debit) - s.an_credit).montant();
  m.augmentations = s.autres_debit;
  m.diminutions = s.autres_credit;
  m.cloture = (Cumul(m.ouverture) + m.augmentations - m.diminutions).montant();
  return m;
}

// Accounts in 28 normally stand in credit, so the subtraction is reversed compared with
// mouvements_immo and the opening comes out positive.
int64_t _amort_ouverture(core::db::Connexion& con, int64_t exercice_id) {
  const SommesLignes s = sommes_lignes(con, exercice_id, {"28"});
  return (Cumul(s.an_credit) - s.an_debit).montant();
}

int64_t _mvt_journal(core::db::Connexion& con, int64_t exercice_id, std::string_view prefixe,
                     std::string_view sens, bool hors_an) {
  // Only these two exact words are accepted; anything else throws before the query runs.
  if (sens != "debit" && sens != "credit")
    throw std::invalid_argument("sens inconnu : " + std::string(sens));
  const SommesLignes s = sommes_lignes(con, exercice_id, {std::string(prefixe)});
  const bool au_debit = sens == "debit";
  const int64_t autres = au_debit ? s.autres_debit : s.autres_credit;
  const int64_t an = au_debit ? s.an_debit : s.an_credit;
  // With 50 in the other journals and 200 in 'AN', hors_an gives 50 and its absence 250.
  return hors_an ? autres : (Cumul(autres) + an).montant();
}

NotesAnnexes notes_annexes(core::db::Connexion& con, const rirudu::Exercice& exercice) {
  const auto m = rirudu::mouvements_par_compte(con, exercice.id);
  const auto P = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "credit"); };
  const auto C = [&](const Prefixes& p) { return rirudu::somme_prefixes(m, p, "solde"); };

  NotesAnnexes n;
  const std::pair<std::string_view, Prefixes> groupes[] = {
      {"Immobilisations incorporelles (21)", {"21"}},
      {"Terrains (22)", {"22"}},
      {"Bâtiments et agencements (23)", {"23"}},
      {"Matériel et mobilier (24)", {"24"}},
      {"Avances et immobilisations financières (25-27)", {"25", "26", "27"}},
  };
  for (const auto& [libelle, prefixes] : groupes)
    n.immos.push_back({std::string(libelle), mouvements_immo(con, exercice.id, prefixes)});

  auto& a = n.amortissements;
  a.ouverture = _amort_ouverture(con, exercice.id);
  a.dotations = _mvt_journal(con, exercice.id, "28", "credit", true);
  a.diminutions = _mvt_journal(con, exercice.id, "28", "debit", true);
  a.cloture = (Cumul(a.ouverture) + a.dotations - a.diminutions).montant();

  n.clients = _soldes_signes(m, {"41"}).first;
  n.depreciations_clients = P({"491"});
  n.fournisseurs = _soldes_signes(m, {"40"}).second;
  n.dettes_fiscales = _soldes_signes(m, {"44"}).second;
  n.dettes_sociales = _soldes_signes(m, {"42", "43"}).second;
  n.capital = P({"10"});
  n.reserves_ran = P({"11", "12"});
  n.emprunts = P({"16", "17", "18"});
  // The year's own VAT: the centralisations leave 443 and 445 at zero every month.
  const auto tva = rirudu::tva_exercice(con, exercice.id);
  n.tva_collectee = tva.collectee;
  n.tva_deductible = tva.deductible;

  n.nb_employes = con.valeur("SELECT count(*) FROM employe WHERE actif = 1").get<int64_t>();
  if (const auto fin = core::utils::lire_date(exercice.date_fin)) {
    const auto paie = con.ligne(
        "SELECT coalesce(sum(brut), 0) AS brut,"
        " coalesce(sum(cnps_pat + cmu_pat + fdfp + contrib_emp), 0) AS patronal"
        " FROM bulletin WHERE annee = ?",
        {fin->annee});
    n.masse_salariale = (*paie)["brut"].get<int64_t>();
    n.charges_patronales = (*paie)["patronal"].get<int64_t>();
  }

  n.charges_par_nature = {
      {"Achats (60)", C({"60"})},
      {"Transports (61)", C({"61"})},
      {"Services extérieurs (62-63)", C({"62", "63"})},
      {"Impôts et taxes (64)", C({"64"})},
      {"Autres charges (65)", C({"65"})},
      {"Charges de personnel (66)", C({"66"})},
      {"Frais financiers (67)", C({"67"})},
      {"Dotations (68-69)", C({"68", "69"})},
  };
  n.produits_par_nature = {
      {"Ventes (70)", P({"70"})},
      {"Subventions et autres produits (71-75)", P({"71", "72", "73", "75"})},
      {"Revenus financiers (77-79)", P({"77", "78", "79"})},
  };
  return n;
}

}  // namespace services::etats
