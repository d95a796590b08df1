// Movements per account, prefix sums, trial balance, general ledger and net result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/imports.hpp"
#include "services/rirudu.hpp"

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;
using test::L;

namespace {

// Posts with an empty piece, which leaves the numbering to creer_ecriture, and a label built from
// the date, such as "op 2026-02-01", that the ledger test reads back. Returns the id of the entry.
int64_t poster(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
               const std::vector<LigneSaisie>& lignes, const std::string& journal = "OD") {
  return rirudu::creer_ecriture(con, ex, journal, date, "", "op " + date, lignes);
}

// The class is the first character of the number, so "4111" gives 4. The number must therefore be
// non-empty and start with a digit.
void nouveau_compte(core::db::Connexion& con, const std::string& numero) {
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES (?, ?, ?)",
               {numero, "Compte " + numero, numero[0] - '0'});
  con.commit();
}

}  // namespace

// Three small entries on either side of a month boundary, one of them marked valide, let each
// filter be told apart by the accounts it returns and by the debit of 601.
TEST(RiruduBalances, mouvements_par_compte_et_filtres) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  nouveau_compte(con, "4011");
  poster(con, ex, "2026-01-31", {L("601", 1000, 0), L("401", 0, 600), L("4011", 0, 400)});
  poster(con, ex, "2026-02-01", {L("41", 50, 0), L("401", 0, 50)});
  const int64_t v = poster(con, ex, "2026-02-28", {L("601", 7, 0), L("571", 0, 7)});
  // The status is set directly in SQL, so that exactly one entry, the one of 28 February, answers
  // to "valide".
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {v});
  con.commit();

  // Accounts come out in text order, so 4011 falls between 401 and 41. Each key counts its own
  // lines only: 401 has 600 + 50 = 650 in credit, without the 400 of its sub-account 4011.
  auto m = rirudu::mouvements_par_compte(con, ex.id);
  std::vector<std::string> ordre;
  for (const auto& [numero, mv] : m) ordre.push_back(numero);
  EXPECT_EQ(ordre, (std::vector<std::string>{"401", "4011", "41", "571", "601"}));
  EXPECT_EQ(m["601"].intitule, "Achats de marchandises");
  EXPECT_EQ(m["601"].debit, 1007);
  EXPECT_EQ(m["601"].credit, 0);
  EXPECT_EQ(m["401"].credit, 650);

  // An empty date, prefix list or status sets no condition. debit_601 is 0 when account 601 is
  // expected to be absent.
  struct Cas {
    std::string nom, date_min, date_max;
    std::vector<std::string> prefixes;
    std::string statut;
    std::vector<std::string> comptes;
    int64_t debit_601;
  };
  // Both date bounds are inclusive: up to 2026-02-01 keeps the entry of that day, which brings in
  // 41, but not the one of the 28th. A day that does not exist, 2026-02-31, still works as the end
  // of a month.
  const std::vector<Cas> cas = {
      {"janvier, bornes 01 et 31",
       "2026-01-01",
       "2026-01-31",
       {},
       "",
       {"401", "4011", "601"},
       1000},
      {"à partir du 1er février", "2026-02-01", "", {}, "", {"401", "41", "571", "601"}, 7},
      {"jusqu'au 1er février", "", "2026-02-01", {}, "", {"401", "4011", "41", "601"}, 1000},
      {"février, jour 31", "2026-02-01", "2026-02-31", {}, "", {"401", "41", "571", "601"}, 7},
      {"préfixes", "", "", {"40", "6"}, "", {"401", "4011", "601"}, 1007},
      {"validées seulement", "", "", {}, "valide", {"571", "601"}, 7},
      {"brouillards de janvier",
       "2026-01-01",
       "2026-01-31",
       {},
       "brouillard",
       {"401", "4011", "601"},
       1000},
      {"aucune ligne", "2026-03-01", "2026-03-31", {}, "", {}, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r =
        rirudu::mouvements_par_compte(con, ex.id, c.date_min, c.date_max, c.prefixes, c.statut);
    std::vector<std::string> comptes;
    for (const auto& [numero, mv] : r) comptes.push_back(numero);
    EXPECT_EQ(comptes, c.comptes);
    // count is asked first because operator[] would add an empty 601 to the map and hide its
    // absence.
    EXPECT_EQ(r.count("601") ? r["601"].debit : 0, c.debit_601);
  }
}

// Entries of several fiscal years interleaved in the file, and a draft whose lines were replaced
// after later entries: each year counts its own lines once.
TEST(RiruduBalances, mouvements_de_plusieurs_exercices_entremeles) {
  test::DossierTemp d;
  auto con = d.con();
  auto a = exercice(con, "2025-01-01", "2025-12-31");
  auto b = exercice(con, "2026-01-01", "2026-12-31");
  auto c = exercice(con, "2027-01-01", "2027-12-31");
  // This draft gets its 601 line of 100 before the other entries exist. It is rewritten below,
  // which puts its new lines after those of the other two years.
  const int64_t brouillon = poster(con, a, "2025-03-01", {L("601", 100, 0), L("571", 0, 100)});
  poster(con, b, "2026-03-01", {L("601", 20, 0), L("571", 0, 20)});
  poster(con, a, "2025-04-01", {L("601", 3, 0), L("571", 0, 3)});
  poster(con, c, "2027-01-05", {L("701", 0, 9), L("571", 9, 0)});
  // Passing the draft's id replaces its lines instead of adding an entry. Year a then has 1000 + 3
  // = 1003 on 601; the old 100 would give 1103 if it stayed.
  rirudu::creer_ecriture(con, a, "OD", "2025-03-01", "", "remplacée",
                         {L("601", 1000, 0), L("571", 0, 1000)}, brouillon);
  poster(con, b, "2026-05-01", {L("601", 40, 0), L("571", 0, 40)});

  auto ma = rirudu::mouvements_par_compte(con, a.id);
  auto mb = rirudu::mouvements_par_compte(con, b.id);
  auto mc = rirudu::mouvements_par_compte(con, c.id);
  EXPECT_EQ(ma["601"].debit, 1003);
  EXPECT_EQ(ma["571"].credit, 1003);
  EXPECT_EQ(ma.size(), 2u);
  EXPECT_EQ(mb["601"].debit, 60);
  EXPECT_EQ(mb.size(), 2u);
  EXPECT_EQ(mc["701"].credit, 9);
  EXPECT_EQ(mc.count("601"), 0u);
  // An id that belongs to no year gives an empty result, not an error.
  EXPECT_TRUE(rirudu::mouvements_par_compte(con, 9999).empty());
  // Bounds that cover the whole year must give the same figure as no bounds.
  EXPECT_EQ(rirudu::mouvements_par_compte(con, a.id, "2025-01-01", "2025-12-31")["601"].debit,
            1003);
}

// A prefix takes in its sub-accounts, so "401" covers 401 and 4011: credit 350 less debit 10 gives
// 340. "debit" and "solde" both mean debit less credit, hence -340.
TEST(RiruduBalances, somme_prefixes) {
  rirudu::Mouvements m = {
      {"401", {"", 10, 300}}, {"4011", {"", 0, 50}}, {"411", {"", 900, 100}}, {"601", {"", 70, 0}}};
  struct Cas {
    std::vector<std::string> prefixes;
    std::string sens;
    int64_t attendu;
  };
  // The overlapping prefixes give 910 - 450 = 460, as "4" does alone. An empty list selects
  // nothing and gives 0, whereas mouvements_par_compte takes an empty list as no filter.
  const std::vector<Cas> cas = {
      {{"401"}, "credit", 340},           {{"401"}, "debit", -340}, {{"401"}, "solde", -340},
      {{"4", "40", "401"}, "solde", 460},  // each account counted once
      {{"41", "6"}, "debit", 870},        {{"5"}, "credit", 0},     {{}, "solde", 0},
  };
  for (const auto& c : cas)
    EXPECT_EQ(rirudu::somme_prefixes(m, c.prefixes, c.sens), c.attendu) << c.sens;
  // Without a third argument the result is debit less credit.
  EXPECT_EQ(rirudu::somme_prefixes(m, {"4"}), 460);
}

// Starts from a year without entries, where the balance has no lines and the totals are 0, then
// posts three entries whose figures can be followed by hand.
TEST(RiruduBalances, balance_cas_limites) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");

  auto vide = rirudu::balance(con, ex.id);
  EXPECT_TRUE(vide.lignes.empty());
  EXPECT_EQ(vide.tot.debit + vide.tot.credit + vide.tot.sd + vide.tot.sc, 0);
  EXPECT_EQ(rirudu::resultat_net(con, ex.id), 0);

  // These entries leave 411 at zero, debited and credited by 590000, 571 at 590000 - 200000 =
  // 390000, and the three other accounts with a movement on one side only.
  poster(con, ex, "2026-01-10", {L("411", 590000, 0), L("701", 0, 500000), L("4431", 0, 90000)});
  poster(con, ex, "2026-01-20", {L("571", 590000, 0), L("411", 0, 590000)});
  poster(con, ex, "2026-01-25", {L("601", 200000, 0), L("571", 0, 200000)});

  auto b = rirudu::balance(con, ex.id);
  std::vector<std::string> numeros;
  for (const auto& l : b.lignes) numeros.push_back(l.numero);
  EXPECT_EQ(numeros, (std::vector<std::string>{"411", "4431", "571", "601", "701"}));
  // An account whose debit equals its credit keeps its line, because its movements still count in
  // the totals.
  const auto& clients = b.lignes[0];  // lines that cancel out
  EXPECT_EQ(clients.intitule, "Clients");
  EXPECT_EQ(clients.debit, 590000);
  EXPECT_EQ(clients.credit, 590000);
  EXPECT_EQ(clients.sd, 0);
  EXPECT_EQ(clients.sc, 0);
  EXPECT_EQ(b.lignes[2].sd, 390000);
  EXPECT_EQ(b.lignes[2].sc, 0);
  EXPECT_EQ(b.lignes[4].sd, 0);
  EXPECT_EQ(b.lignes[4].sc, 500000);
  // Movements add up to 590000 + 590000 + 200000 = 1380000 on each side. The balances add up to
  // less, 390000 + 200000 = 590000 for sd and 500000 + 90000 for sc, since the movements of 411
  // cancel out.
  EXPECT_EQ(b.tot.debit, 1380000);
  EXPECT_EQ(b.tot.credit, 1380000);
  EXPECT_EQ(b.tot.sd, 590000);
  EXPECT_EQ(b.tot.sc, 590000);

  struct Cas {
    std::optional<int64_t> classe;
    size_t lignes;
  };
  // The class acts as a prefix of the account number, so 44 finds 4431 alone. Zero means no
  // filter, exactly like nullopt, and a class without movements gives no lines.
  for (const auto& c : std::vector<Cas>{{4, 2}, {0, 5}, {std::nullopt, 5}, {9, 0}, {44, 1}}) {
    auto r = rirudu::balance(con, ex.id, c.classe);
    EXPECT_EQ(r.lignes.size(), c.lignes) << c.classe.value_or(-1);
    // Mirrors that rule: nullopt and 0 both give an empty prefix, with which any account number
    // starts.
    const std::string prefixe = c.classe && *c.classe ? std::to_string(*c.classe) : "";
    for (const auto& l : r.lignes) EXPECT_TRUE(l.numero.starts_with(prefixe)) << l.numero;
  }
  // The totals follow the filter: 411 is at zero, so only the 90000 of 4431 remain.
  auto quatre = rirudu::balance(con, ex.id, 4);
  EXPECT_EQ(quatre.tot.sc, 90000);

  const nlohmann::json j = b;
  EXPECT_EQ(j["tot"]["sd"], 590000);
  EXPECT_EQ(j["lignes"][0]["numero"], "411");
}

// Entries are created out of date order, in two years, on an account, its sub-account and its
// parent, so that the order of the rows, the limits of the selection and the running balance are
// all put to the test.
TEST(RiruduBalances, grand_livre) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  auto autre = exercice(con, "2025-01-01", "2025-12-31");
  nouveau_compte(con, "4111");
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C1', 'client', 'Tavrel')");
  const int64_t tavrel = con.dernier_id();
  con.commit();

  // Created before the January entry but dated after it, so it has the lower id and must still
  // come second in the ledger.
  const int64_t e2 = poster(con, ex, "2026-02-01", {L("411", 300, 0, tavrel), L("701", 0, 300)});
  const int64_t e1 =
      poster(con, ex, "2026-01-15", {L("4111", 100, 0), L("41", 50, 0), L("701", 0, 150)});
  const int64_t e3 = poster(con, ex, "2026-02-01", {L("571", 120, 0), L("411", 0, 120, tavrel)});
  // The 999 of the other year must not reach any figure below.
  poster(con, autre, "2025-06-01", {L("411", 999, 0), L("701", 0, 999)});
  con.executer("UPDATE ligne SET lettre = 'A' WHERE ecriture_id = ? AND compte = '411'", {e3});
  con.commit();

  // "41" selects 41, 411 and 4111. The balance runs across these accounts together: 100, then 150,
  // 450 and, after the credit of 120, 330.
  auto g = rirudu::grand_livre(con, "41", ex.id);
  ASSERT_EQ(g.rows.size(), 4u);
  // Date, then entry id, then line id (order of creation within an entry).
  EXPECT_EQ(g.rows[0].ecriture_id, e1);
  EXPECT_EQ(g.rows[0].l_libelle, "");
  EXPECT_EQ(g.rows[0].debit, 100);
  EXPECT_EQ(g.rows[0].solde, 100);
  EXPECT_EQ(g.rows[1].ecriture_id, e1);
  EXPECT_EQ(g.rows[1].solde, 150);
  EXPECT_LT(g.rows[0].id, g.rows[1].id);
  EXPECT_EQ(g.rows[2].ecriture_id, e2);
  EXPECT_EQ(g.rows[2].solde, 450);
  EXPECT_EQ(g.rows[2].tiers_nom, "Tavrel");
  EXPECT_EQ(g.rows[3].ecriture_id, e3);
  EXPECT_EQ(g.rows[3].credit, 120);
  EXPECT_EQ(g.rows[3].lettre, "A");
  EXPECT_EQ(g.rows[3].solde, 330);
  EXPECT_EQ(g.rows[3].statut, "brouillard");
  EXPECT_EQ(g.rows[3].journal_code, "OD");
  EXPECT_EQ(g.rows[3].date, "2026-02-01");
  EXPECT_EQ(g.rows[3].e_libelle, "op 2026-02-01");
  // poster gave no piece, so this number was made by creer_ecriture. It ends in 002 because this
  // is the second entry of February in the journal, even though it is the third of the year.
  EXPECT_EQ(g.rows[3].piece, "OD-202602-002");
  EXPECT_EQ(g.solde, 330);

  struct Cas {
    std::string compte;
    std::optional<int64_t> tiers;
    size_t lignes;
    int64_t solde;
  };
  // "411" also takes 4111, so 100 + 300 - 120 = 280, while the third party keeps 300 - 120 = 180.
  // An income prefix gives a negative balance, -150 - 300 = -450. The characters % and _ are
  // ordinary text and not wildcards, so "%" and "4_1" find nothing.
  const std::vector<Cas> cas = {
      {"411", std::nullopt, 3, 280}, {"411", tavrel, 2, 180},     {"4", std::nullopt, 4, 330},
      {"45", std::nullopt, 0, 0},    {"41", 9999, 0, 0},          {"7", std::nullopt, 2, -450},
      {"%", std::nullopt, 0, 0},     {"4_1", std::nullopt, 0, 0},
  };
  for (const auto& c : cas) {
    auto r = rirudu::grand_livre(con, c.compte, ex.id, c.tiers);
    EXPECT_EQ(r.rows.size(), c.lignes) << c.compte;
    EXPECT_EQ(r.solde, c.solde) << c.compte;
  }

  // In JSON a missing lettre or tiers_id is written as null, but a missing tiers_nom has no key at
  // all. Code that reads the JSON must handle both forms.
  const nlohmann::json j = g;
  EXPECT_EQ(j["solde"], 330);
  EXPECT_TRUE(j["rows"][0]["lettre"].is_null());
  EXPECT_TRUE(j["rows"][0]["tiers_id"].is_null());
  EXPECT_FALSE(j["rows"][0].contains("tiers_nom"));
  EXPECT_EQ(j["rows"][2]["tiers_nom"], "Tavrel");
  EXPECT_EQ(j["rows"][3]["lettre"], "A");
}

// Income counts by its credit and charges by their debit, accounts of class 8 included: 1000000 -
// 300000 + 50000 - 20000 - 100000 = 630000.
TEST(RiruduBalances, resultat_net) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  poster(con, ex, "2026-01-10", {L("571", 1000000, 0), L("701", 0, 1000000)});
  poster(con, ex, "2026-02-10", {L("601", 300000, 0), L("571", 0, 300000)});
  poster(con, ex, "2026-03-10", {L("571", 50000, 0), L("822", 0, 50000)});    // disposal income
  poster(con, ex, "2026-03-11", {L("812", 20000, 0), L("571", 0, 20000)});    // book value
  poster(con, ex, "2026-06-30", {L("891", 100000, 0), L("571", 0, 100000)});  // income tax
  EXPECT_EQ(rirudu::resultat_net(con, ex.id), 630000);
  // The end date is inclusive. The 50000 of 10 March is in and the 20000 of the next day is not,
  // hence 1000000 - 300000 + 50000 = 750000.
  EXPECT_EQ(rirudu::resultat_net(con, ex.id, "2026-03-10"), 750000);
  EXPECT_EQ(rirudu::resultat_net(con, ex.id, "2026-01-31"), 1000000);

  // Classes 0 and 9 and the 80 accounts take no part.
  rirudu::Mouvements m = {{"701", {"", 0, 100}}, {"801", {"", 50, 0}}, {"901", {"", 0, 70}},
                          {"0", {"", 0, 5}},     {"84", {"", 0, 10}},  {"87", {"", 3, 0}}};
  // This overload works on movements already in memory: 100 from 701, 10 from 84, less 3 from 87,
  // makes 107. The amounts on 801, 901 and 0 are left out.
  EXPECT_EQ(rirudu::resultat_net(m), 107);
}

namespace {

// `n` entries of the year on 411 (debit 100 × i) against 701, dated one a day from 1 January,
// written straight into the file in one transaction. Returns the ids of the 411 lines in
// ledger order.
std::vector<int64_t> ventes(core::db::Connexion& con, const rirudu::Exercice& ex, int n) {
  std::vector<int64_t> lignes;
  for (int i = 1; i <= n; ++i) {
    // Months are cut at 28 days so that each date exists: i = 28 gives 2026-01-28 and i = 29 gives
    // 2026-02-01. The year is fixed, so ex has to be 2026, and n must stay within 12 × 28 = 336.
    const std::string date = fmt::format("2026-{:02d}-{:02d}", 1 + (i - 1) / 28, 1 + (i - 1) % 28);
    con.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES (?, 'VE', "
        "?, ?, ?)",
        {ex.id, date, "P" + std::to_string(i), "Vente " + std::to_string(i)});
    const int64_t e = con.dernier_id();
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '411', ?, 0)",
                 {e, 100 * i});
    // The id must be read here, before the insert on 701 changes what dernier_id returns.
    lignes.push_back(con.dernier_id());
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '701', 0, ?)",
                 {e, 100 * i});
  }
  con.commit();
  return lignes;
}

}  // namespace

// Pages of 3 lines over 7: each page opens with the balance of the lines above it and carries
// the figures of the whole selection; a page out of range gives the nearest one.
TEST(RiruduBalances, page_grand_livre_report_et_totaux) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const auto ids = ventes(con, ex, 7);
  // 2800, the sum of the debits on 411. The credits are on 701, outside the selection, so the
  // credit total is 0 and the balance equals this sum.
  const int64_t total = 100 * (1 + 2 + 3 + 4 + 5 + 6 + 7);
  struct Cas {
    int64_t demandee, page, report;
    std::vector<int64_t> lignes;
  };
  // Page 2 opens with 100 + 200 + 300 = 600 and page 3 with 600 + 400 + 500 + 600 = 2100. The
  // largest int64 is asked for because multiplying it by the page size before bringing it into
  // range would overflow.
  const std::vector<Cas> cas = {
      {1, 1, 0, {ids[0], ids[1], ids[2]}},
      {2, 2, 600, {ids[3], ids[4], ids[5]}},
      {3, 3, 2100, {ids[6]}},
      {9, 3, 2100, {ids[6]}},
      {0, 1, 0, {ids[0], ids[1], ids[2]}},
      {std::numeric_limits<int64_t>::max(), 3, 2100, {ids[6]}},
  };
  for (const auto& c : cas) {
    const auto p =
        rirudu::page_grand_livre(con, ex.id, {"41", std::nullopt, "", ""}, c.demandee, 3);
    EXPECT_EQ(p.page, c.page) << c.demandee;
    EXPECT_EQ(p.nb_pages, 3) << c.demandee;
    EXPECT_EQ(p.report, c.report) << c.demandee;
    std::vector<int64_t> lignes;
    // Recomputes the balance from the report, so the check ties the rows to the opening figure and
    // not just to one another.
    int64_t solde = p.report;
    for (const auto& r : p.rows) {
      lignes.push_back(r.id);
      solde += r.debit - r.credit;
      EXPECT_EQ(r.solde, solde) << c.demandee << " " << r.id;  // the running balance goes on
    }
    EXPECT_EQ(lignes, c.lignes) << c.demandee;
    EXPECT_EQ(p.resume.nb_lignes, 7);
    EXPECT_EQ(p.resume.total_debit, total);
    EXPECT_EQ(p.resume.total_credit, 0);
    EXPECT_EQ(p.resume.solde, total);
  }
  // Exactly one page: the whole ledger, as grand_livre gives it.
  const auto une = rirudu::page_grand_livre(con, ex.id, {"411", std::nullopt, "", ""}, 1, 7);
  EXPECT_EQ(une.nb_pages, 1);
  EXPECT_EQ(une.rows.size(), 7u);
  const auto gl = rirudu::grand_livre(con, "411", ex.id);
  ASSERT_EQ(gl.rows.size(), 7u);
  EXPECT_EQ(gl.rows.back().solde, une.rows.back().solde);
  EXPECT_EQ(gl.solde, une.resume.solde);
  // Nothing selected: one empty page.
  const auto vide = rirudu::page_grand_livre(con, ex.id, {"52", std::nullopt, "", ""}, 4, 3);
  EXPECT_EQ(vide.nb_pages, 1);
  EXPECT_EQ(vide.page, 1);
  EXPECT_TRUE(vide.rows.empty());
  EXPECT_EQ(vide.resume.solde, 0);
}

// A period: the lines before its start make the balance brought forward, which opens the first
// page and enters the final balance but not the totals; the lines after its end are left out.
TEST(RiruduBalances, grand_livre_sur_une_periode) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const auto ids = ventes(con, ex, 6);  // 1 to 6 January
  // Both bounds are inclusive. The lines of 1 and 2 January, 100 + 200, make the 300 brought
  // forward, and those of the 3rd to the 5th, 300 + 400 + 500, make the total debit of 1200. The
  // final balance is 300 + 1200 = 1500, and the 600 of the 6th is left out.
  const rirudu::SelectionGrandLivre sel{"411", std::nullopt, "2026-01-03", "2026-01-05"};
  const auto p = rirudu::page_grand_livre(con, ex.id, sel, 1, 2);
  EXPECT_EQ(p.resume.a_nouveau, 300);
  EXPECT_EQ(p.report, 300);
  EXPECT_EQ(p.resume.nb_lignes, 3);
  EXPECT_EQ(p.resume.total_debit, 1200);
  EXPECT_EQ(p.resume.solde, 1500);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].id, ids[2]);
  EXPECT_EQ(p.rows[0].solde, 600);
  const auto fin = rirudu::page_grand_livre(con, ex.id, sel, 2, 2);
  // The report of a later page includes the balance brought forward: 300 + 300 + 400 = 1000.
  EXPECT_EQ(fin.report, 1000);
  ASSERT_EQ(fin.rows.size(), 1u);
  EXPECT_EQ(fin.rows[0].solde, 1500);

  // The walk of the downloads gives the same lines, the brought-forward balance first.
  std::vector<std::string> vus;
  // The first callback receives the balance brought forward once, before any line; the second
  // receives each line with its account number. The summary is the return value, so it is known
  // only after the walk.
  const auto r = rirudu::parcourir_grand_livre(
      con, ex.id, sel,
      [&](int64_t a_nouveau) { vus.push_back("report " + std::to_string(a_nouveau)); },
      [&](const rirudu::LigneGrandLivre& l, std::string_view compte) {
        vus.push_back(std::string(compte) + " " + l.date + " " + std::to_string(l.solde));
      });
  EXPECT_EQ(vus, (std::vector<std::string>{"report 300", "411 2026-01-03 600",
                                           "411 2026-01-04 1000", "411 2026-01-05 1500"}));
  EXPECT_EQ(r.solde, 1500);
}

// Lines too large for 64-bit sums (an old file, written before such amounts were refused):
// every report answers, its sums stopped at the largest value.
TEST(RiruduBalances, sommes_sans_debordement) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // One such amount fits in an int64, whose largest value is about 9.22e18, but two of them do
  // not. Two entries are therefore enough to reach the cap on both 601 and 401.
  const int64_t enorme = 9'000'000'000'000'000'000;
  const int64_t max = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < 2; ++i) {
    con.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES (?, 'OD', "
        "'2026-02-01', '', 'Brouillon énorme')",
        {ex.id});
    const int64_t e = con.dernier_id();
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '601', ?, 0)",
                 {e, enorme});
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '401', 0, ?)",
                 {e, enorme});
  }
  con.commit();
  const auto m = rirudu::mouvements_par_compte(con, ex.id);
  EXPECT_EQ(m.at("601").debit, max);
  EXPECT_EQ(m.at("401").credit, max);
  const auto b = rirudu::balance(con, ex.id);
  EXPECT_EQ(b.tot.debit, max);
  EXPECT_EQ(b.tot.sd, max);
  EXPECT_EQ(b.tot.sc, max);
  // The capped charges are subtracted from zero, which gives -max and not the smallest int64, one
  // lower.
  EXPECT_EQ(rirudu::resultat_net(con, ex.id), -max);
  const auto t = rirudu::tableau_de_bord(con, ex);
  EXPECT_EQ(t.k.charges, max);
  EXPECT_EQ(t.k.fournisseurs, max);
  // The series is indexed from the first month of the year, so 1 is February, the month of both
  // entries.
  EXPECT_EQ(t.series[1].charges, max);
  EXPECT_EQ(rirudu::grand_livre(con, "601", ex.id).solde, max);
  // A sum that reached the cap can be recognised by its value. The checks that follow show the cap
  // at the lower end and that ordinary sums are left exact.
  EXPECT_TRUE(rirudu::est_sature(max));
  EXPECT_EQ(rirudu::difference_saturee(std::numeric_limits<int64_t>::min(), 1),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(rirudu::somme_saturee(-5, 3), -2);
}

namespace {

// Three fiscal years of entries written straight into the file in an order that is not the
// ledger's (dates drawn at random, several lines of one entry on the same account, two third
// parties, sub-accounts of 41 and an account whose number holds a "%"), one entry numbered far
// from the others, and in 2026 two lines too large for 64-bit sums. Returns the years.
std::vector<rirudu::Exercice> trois_annees(core::db::Connexion& con) {
  std::vector<rirudu::Exercice> annees = {exercice(con, "2025-01-01", "2025-12-31"),
                                          exercice(con, "2026-01-01", "2026-12-31"),
                                          exercice(con, "2027-01-01", "2027-12-31")};
  for (const char* numero : {"4111", "4112", "41%"}) nouveau_compte(con, numero);
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C1', 'client', 'Un')");
  const int64_t un = con.dernier_id();
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C2', 'client', 'Deux')");
  const int64_t deux = con.dernier_id();
  const std::vector<std::string> comptes = {"411", "4111", "4112", "41", "41%", "401", "42"};
  // The fixed start value makes the sequence of draws the same from run to run, so a failure can
  // be reproduced.
  uint32_t alea = 12345;
  const auto tirer = [&](uint32_t n) {
    // The unsigned product wraps around by definition. The result is taken from the upper bits,
    // since the low bits of such a generator repeat after short cycles, and lies between 0 and n -
    // 1.
    alea = alea * 1103515245u + 12345u;
    return (alea >> 16) % n;
  };
  for (int i = 0; i < 150; ++i) {
    const auto& ex = annees[tirer(3)];
    // Only three months and five days are drawn, so many entries share a date and the order has to
    // be settled by their ids.
    const std::string date =
        fmt::format("{}-{:02d}-{:02d}", ex.date_debut.substr(0, 4), 1 + tirer(3), 1 + tirer(5));
    con.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES (?, 'OD', "
        "?, ?, ?)",
        {ex.id, date, "P" + std::to_string(i), "Opération " + std::to_string(i)});
    const int64_t e = con.dernier_id();
    int64_t total = 0;
    // One to three debit lines whose sum is kept in total, so that the single credit line after
    // the loop balances the entry.
    for (uint32_t k = 0, n = 1 + tirer(3); k < n; ++k) {
      const int64_t montant = 1 + tirer(1000);
      total += montant;
      // About one line in three has no third party; the others are shared between the two.
      const std::optional<int64_t> tiers =
          tirer(3) == 0 ? std::nullopt : std::optional<int64_t>(tirer(2) ? un : deux);
      con.executer(
          "INSERT INTO ligne (ecriture_id, compte, tiers_id, libelle, debit, credit, lettre)"
          " VALUES (?, ?, ?, ?, ?, 0, ?)",
          {e, comptes[tirer(comptes.size())], tiers, "ligne " + std::to_string(k), montant,
           tirer(4) == 0 ? core::db::Valeur("AA") : core::db::Valeur()});
    }
    // Half of the credits, or so, go to 4112, which gives the 41 selections credits as well as
    // debits, sometimes within one entry.
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, ?, 0, ?)",
                 {e, tirer(2) ? "701" : "4112", total});
  }
  // An entry numbered far beyond the others (a file merged from another one): the ids of 2025
  // and 2026 then spread over millions, those of 2027 do not.
  con.executer(
      "INSERT INTO ecriture (id, exercice_id, journal_code, date, piece, libelle)"
      " VALUES (5000000, ?, 'OD', '2025-02-03', 'LOIN', 'Lointaine')",
      {annees[0].id});
  con.executer(
      "INSERT INTO ligne (ecriture_id, compte, tiers_id, debit, credit) VALUES (5000000, '411', ?,"
      " 77, 0)",
      {un});
  // The two amounts fall in different months. For a period reduced to 2 February, one is brought
  // forward and the other lies inside, so the final balance can reach the cap while the total
  // debit does not.
  for (const char* date : {"2026-01-02", "2026-02-02"}) {
    con.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES (?, 'OD', "
        "?, '', 'Énorme')",
        {annees[1].id, date});
    con.executer(
        "INSERT INTO ligne (ecriture_id, compte, tiers_id, debit, credit) VALUES (?, '4111', ?, "
        "9000000000000000000, 0)",
        {con.dernier_id(), un});
  }
  con.commit();
  return annees;
}

// Everything a page shows, in one text.
std::string decrire(const rirudu::PageGrandLivre& p) {
  std::string s = fmt::format("page {}/{} report {} lignes {} a_nouveau {} D {} C {} solde {}\n",
                              p.page, p.nb_pages, p.report, p.resume.nb_lignes, p.resume.a_nouveau,
                              p.resume.total_debit, p.resume.total_credit, p.resume.solde);
  for (const auto& r : p.rows)
    s += fmt::format("{} {} {} {} {} {} {} {} {} {} {} {} {} {}\n", r.id, r.date, r.ecriture_id,
                     r.piece, r.e_libelle, r.l_libelle, r.journal_code, r.statut, r.debit, r.credit,
                     r.lettre.value_or("-"), r.tiers_id.value_or(0), r.tiers_nom.value_or("-"),
                     r.solde);
  return s;
}

}  // namespace

// The two ways of reading a ledger (the year's entries in order, or the selection's lines by
// account then sorted) give the same pages, figures and downloads, and so does the way chosen
// by size, for every year, prefix, third party and period, capped sums included.
TEST(RiruduBalances, grand_livre_memes_chiffres_par_annee_et_par_comptes) {
  test::DossierTemp d;
  auto con = d.con();
  const auto annees = trois_annees(con);
  using rirudu::LectureGrandLivre;
  struct Periode {
    std::string du, au;
  };
  // These are endings put after the year, so "-02-01" becomes "2025-02-01" for the first one. An
  // empty ending leaves the bound empty; the year alone would be taken as a date.
  const std::vector<Periode> periodes = {
      {"", ""}, {"-02-01", ""}, {"", "-02-03"}, {"-01-03", "-03-02"}, {"-02-02", "-02-02"}};
  // Counters over the 3 × 8 × 2 × 5 = 240 selections. Without them the comparisons could pass on
  // empty ledgers and show nothing.
  int selections_lues = 0, reports_non_nuls = 0, plafonnes = 0;
  for (const auto& ex : annees) {
    const std::string an = ex.date_debut.substr(0, 4);
    // These cover nested prefixes, a single sub-account, a number with a literal %, an account
    // without lines ("45") and one that has only credits ("7").
    for (const std::string compte : {"4", "41", "411", "4111", "41%", "4112", "45", "7"}) {
      // The literal 1 relies on trois_annees creating C1 as the first third party of the file.
      // Both huge lines carry that party, so capped sums are met with the filter too.
      for (const std::optional<int64_t> tiers :
           {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
        for (const auto& per : periodes) {
          const rirudu::SelectionGrandLivre sel{compte, tiers, per.du.empty() ? "" : an + per.du,
                                                per.au.empty() ? "" : an + per.au};
          const std::string cas = fmt::format("{} {} tiers {} du {} au {}", ex.libelle, compte,
                                              tiers.value_or(0), sel.date_min, sel.date_max);
          // Read once to learn the number of pages; par_annee is the yardstick the other ways are
          // held against.
          const auto reference =
              rirudu::page_grand_livre(con, ex.id, sel, 1, 4, LectureGrandLivre::par_annee);
          // Goes one page past the last, so the handling of a page out of range must agree as
          // well.
          for (int64_t page = 1; page <= reference.nb_pages + 1; ++page) {
            const auto attendue = decrire(
                rirudu::page_grand_livre(con, ex.id, sel, page, 4, LectureGrandLivre::par_annee));
            for (const auto lecture :
                 {LectureGrandLivre::par_comptes, LectureGrandLivre::par_comptes_et_annee,
                  LectureGrandLivre::par_mois, LectureGrandLivre::choisie})
              EXPECT_EQ(decrire(rirudu::page_grand_livre(con, ex.id, sel, page, 4, lecture)),
                        attendue)
                  << cas << " page " << page;
          }
          // The downloads' walk, line by line.
          std::vector<std::string> vues[3];
          rirudu::ResumeGrandLivre resumes[3];
          // Index 0 is the yardstick; the loop after the walks compares 1 and 2 with it.
          const LectureGrandLivre lectures[3] = {LectureGrandLivre::par_annee,
                                                 LectureGrandLivre::par_comptes,
                                                 LectureGrandLivre::choisie};
          for (int i = 0; i < 3; ++i)
            resumes[i] = rirudu::parcourir_grand_livre(
                con, ex.id, sel,
                [&](int64_t a_nouveau) {
                  vues[i].push_back("report " + std::to_string(a_nouveau));
                },
                [&](const rirudu::LigneGrandLivre& l, std::string_view numero) {
                  vues[i].push_back(fmt::format("{} {} {} {} {}", l.id, numero, l.date,
                                                l.tiers_nom.value_or("-"), l.solde));
                },
                lectures[i]);
          for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(vues[i], vues[0]) << cas;
            EXPECT_EQ(resumes[i].solde, resumes[0].solde) << cas;
            EXPECT_EQ(resumes[i].a_nouveau, resumes[0].a_nouveau) << cas;
            EXPECT_EQ(resumes[i].total_debit, resumes[0].total_debit) << cas;
            EXPECT_EQ(resumes[i].nb_lignes, resumes[0].nb_lignes) << cas;
          }
          // The comparisons add 0 or 1 to the counters.
          selections_lues += reference.resume.nb_lignes > 0;
          reports_non_nuls += reference.resume.a_nouveau != 0;
          plafonnes += rirudu::est_sature(reference.resume.total_debit) ||
                       rirudu::est_sature(reference.resume.solde);
        }
      }
    }
  }
  // The fixture reaches what it is for: lines in most selections, balances brought forward,
  // capped sums.
  EXPECT_GT(selections_lues, 150);
  EXPECT_GT(reports_non_nuls, 40);
  EXPECT_GT(plafonnes, 4);
}

namespace {

// The sums by year, account and month as the file keeps them, and as its lines give them.
using Sommes = std::map<std::string, std::string>;
// The WHERE skips rows whose figures are all zero. Such a row can remain after the last line of a
// month has gone, whereas the grouping in sommes_des_lignes yields nothing for that month.
Sommes sommes_gardees(core::db::Connexion& con) {
  Sommes s;
  for (const auto& r : con.lignes(
           "SELECT exercice_id, compte, mois, debit, credit, ampleur, lignes FROM "
           "somme_compte_mois WHERE lignes <> 0 OR debit <> 0 OR credit <> 0 OR ampleur <> 0"))
    s[fmt::format("{} {} {}", r["exercice_id"].dump(), r["compte"].get<std::string>(),
                  r["mois"].get<std::string>())] =
        fmt::format("{} {} {} {}", r["debit"].dump(), r["credit"].dump(), r["ampleur"].dump(),
                    r["lignes"].dump());
  return s;
}
// Computes from the lines what the table should hold. The month is the first seven characters of
// the date, as in "2026-01", and ampleur is matched by the sum of the absolute debits and credits.
// Keys and values are formatted as in sommes_gardees, so the two maps can be compared directly.
Sommes sommes_des_lignes(core::db::Connexion& con) {
  Sommes s;
  for (const auto& r :
       con.lignes("SELECT e.exercice_id, l.compte, substr(e.date, 1, 7) AS mois, sum(l.debit) AS d,"
                  " sum(l.credit) AS c, sum(abs(l.debit) + abs(l.credit)) AS a, count(*) AS n"
                  " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id"
                  " GROUP BY e.exercice_id, l.compte, substr(e.date, 1, 7)"))
    s[fmt::format("{} {} {}", r["exercice_id"].dump(), r["compte"].get<std::string>(),
                  r["mois"].get<std::string>())] =
        fmt::format("{} {} {} {}", r["d"].dump(), r["c"].dump(), r["a"].dump(), r["n"].dump());
  return s;
}

}  // namespace

// The sums by account and month follow every kind of write of lines and entries, in the same
// transaction, and a file that had none gets them from its lines when it is opened.
TEST(RiruduBalances, sommes_par_mois_suivent_chaque_ecriture) {
  test::DossierTemp d;
  auto con = d.con();
  const auto ex = exercice(con, "2026-01-01", "2026-12-31");
  for (const char* numero : {"4111", "4112"}) nouveau_compte(con, numero);
  // Filled in by the first case and used by later ones, which is why the lambdas capture by
  // reference.
  int64_t brouillon = 0, autre = 0;
  const auto derniere = [&] { return con.valeur("SELECT max(id) FROM ecriture").get<int64_t>(); };
  struct Cas {
    std::string nom;
    std::function<void()> ecrire;
  };
  // The cases run in this order on one file, each starting from what the previous one left, so
  // moving or removing one changes what the next ones act on.
  const std::vector<Cas> cas = {
      {"saisie",
       [&] {
         brouillon = poster(con, ex, "2026-01-15", {L("411", 1000, 0), L("701", 0, 1000)});
         autre = poster(con, ex, "2026-02-10", {L("411", 300, 0), L("401", 0, 300)});
       }},
      {"modification d'un brouillard (date, comptes, montants)",
       [&] {
         // Changes the month, both accounts and the amount in one go: the January sums on 411 and
         // 701 must lose 1000 while March gains 700 on 4111 and 706.
         rirudu::creer_ecriture(con, ex, "OD", "2026-03-02", "", "modifiée",
                                {L("4111", 700, 0), L("706", 0, 700)}, brouillon);
       }},
      {"validation",
       [&] {
         // A failed ASSERT_TRUE returns from this lambda only, so the loop still goes on to
         // compare the sums.
         ASSERT_TRUE(rirudu::valider_ecriture(con, autre));
         con.commit();
       }},
      {"suppression d'un brouillard", [&] { rirudu::supprimer_brouillard(con, brouillon); }},
      {"import d'écritures",
       [&] {
         services::imports::importer_ecritures(
             con, ex,
             "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n"
             "2026-04-01;OD;I1;Import;411;a;250;0\n2026-04-01;OD;I1;Import;701;b;0;250\n"
             "2026-05-03;OD;I2;Import;601;c;90;0\n2026-05-03;OD;I2;Import;401;d;0;90\n");
         con.commit();
       }},
      {"lignes changées à la main",
       [&] {
         // A single update changes both amount and account, so the old figure must leave 411 and
         // the new one enter 4112: the line of 300 becomes 305 there.
         con.executer("UPDATE ligne SET debit = debit + 5, compte = '4112' WHERE compte = '411'");
         con.executer("UPDATE ligne SET credit = credit + 5 WHERE compte = '701'");
         con.commit();
       }},
      {"écriture changée de mois et d'exercice à la main",
       [&] {
         const auto ex2 = exercice(con, "2027-01-01", "2027-12-31");
         con.executer("UPDATE ecriture SET date = '2026-11-30' WHERE id = ?", {autre});
         // Here the last entry is the imported I2. Both its year and its month change, so its
         // lines leave May 2026 and join January 2027.
         con.executer("UPDATE ecriture SET exercice_id = ?, date = '2027-01-05' WHERE id = ?",
                      {ex2.id, derniere()});
         con.commit();
       }},
      {"ligne et écriture supprimées à la main",
       [&] {
         // Removes one line and leaves its entry in place, while the next statement starts from
         // the entry itself.
         con.executer(
             "DELETE FROM ligne WHERE id = (SELECT min(id) FROM ligne WHERE compte = '601')");
         con.executer("DELETE FROM ecriture WHERE id = ?", {autre});
         con.commit();
       }},
      {"clôture",
       [&] {
         // All entries are marked valide before the year is closed, so no draft is left when
         // cloturer_exercice runs.
         con.executer("UPDATE ecriture SET statut = 'valide'");
         con.commit();
         rirudu::cloturer_exercice(con, ex);
       }},
      {"annulation d'une transaction",
       [&] {
         poster(con, ex, "2026-06-01", {L("411", 1, 0), L("701", 0, 1)});
         con.executer("UPDATE ligne SET debit = debit + 1000");
         // The sums changed by the update must go back together with the lines. If they were kept
         // outside the transaction, 1000 per line would remain in them.
         con.rollback();
       }},
  };
  for (const auto& c : cas) {
    try {
      c.ecrire();
    } catch (const std::exception& e) {
      // An exception is reported under the name of its case and the loop goes on, so one failure
      // does not hide the others.
      ADD_FAILURE() << c.nom << " : " << e.what();
    }
    const auto attendues = sommes_des_lignes(con);
    // Two empty maps would be equal, so this makes sure there is something to compare.
    EXPECT_FALSE(attendues.empty()) << c.nom;
    EXPECT_EQ(sommes_gardees(con), attendues) << c.nom;
  }
  // A file made before the sums: they are built from its lines the first time it is opened.
  const auto avant = sommes_des_lignes(con);
  // Takes the file back to a state without the table and without the triggers that maintain it,
  // while the lines stay as they are.
  con.script(
      "DROP TRIGGER somme_ligne_ajout; DROP TRIGGER somme_ligne_retrait; DROP TRIGGER "
      "somme_ligne_modif; DROP TRIGGER somme_ecriture_modif; DROP TRIGGER "
      "somme_ecriture_retrait; DROP TABLE somme_compte_mois;");
  con.commit();
  core::db::mettre_a_niveau_dossier(con);
  EXPECT_EQ(sommes_gardees(con), avant);
  // Posting after the rebuild shows that the triggers are back too: a table filled once from the
  // lines would miss these 42.
  poster(con, ex, "2026-12-01", {L("411", 42, 0), L("701", 0, 42)});
  EXPECT_EQ(sommes_gardees(con), sommes_des_lignes(con));
}
