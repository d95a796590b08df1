// Printed documents through the real server: the trial balance and the ledger printed whole on
// sheets (their subtotals, the amounts carried from sheet to sheet, the bound on their length,
// bad query values), and the texts of the printed margins, written by the server into a style
// sheet where nothing typed by a user may break out of its string.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "web/impression.hpp"

namespace {

namespace rirudu = services::rirudu;
using core::utils::fmt_montant;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- Reading a printed book ----

std::string texte(const std::string& html) {
  // Tags go first and entities are decoded after. In the other order an escaped &lt;script&gt;
  // would turn into a tag and vanish from the text. Each tag becomes a space so that the words of
  // neighbouring cells do not run together.
  std::string t = test::texte_html(std::regex_replace(html, std::regex("<[^>]*>"), " "));
  t = std::regex_replace(t, std::regex("\\s+"), " ");
  return web::sans_blancs(t);
}

using Rangee = std::vector<std::string>;  // the texts of a row's cells

// One printed sheet: the text of its header and the rows of its table below the headings.
struct Feuille {
  // Text of what comes before the table: company, title, period, selection and the provisional
  // mark if there is one.
  std::string entete;
  std::vector<Rangee> rangees;
};

// Splits the page with nested regex passes: sheets, then rows, then cells. The patterns use [\s\S]
// because a dot does not match line breaks, and the lazy *? stops at the first closing tag, so
// this relies on sections, rows and cells not being nested in their own kind.
std::vector<Feuille> feuilles(const std::string& html) {
  static const std::regex section("<section class=\"feuille\">([\\s\\S]*?)</section>");
  static const std::regex tr("<tr[^>]*>([\\s\\S]*?)</tr>");
  static const std::regex cellule("<t[hd][^>]*>([\\s\\S]*?)</t[hd]>");
  std::vector<Feuille> sortie;
  for (auto s = std::sregex_iterator(html.begin(), html.end(), section);
       s != std::sregex_iterator(); ++s) {
    // The regex iterators point into the string they scan, so each level is copied into a named
    // string that outlives its loop. A temporary would leave them dangling.
    const std::string contenu = (*s)[1];
    const auto fin_entete = contenu.find("<table");
    // Rows are read from the end of the headings onwards, so heading rows are left out. On a sheet
    // without a thead, substr throws std::out_of_range and the test fails.
    const auto debut_corps = contenu.find("</thead>");
    Feuille f{texte(contenu.substr(0, fin_entete)), {}};
    const std::string corps = contenu.substr(debut_corps);
    for (auto r = std::sregex_iterator(corps.begin(), corps.end(), tr); r != std::sregex_iterator();
         ++r) {
      const std::string ligne = (*r)[1];
      Rangee cellules;
      for (auto c = std::sregex_iterator(ligne.begin(), ligne.end(), cellule);
           c != std::sregex_iterator(); ++c)
        cellules.push_back(texte((*c)[1]));
      f.rangees.push_back(std::move(cellules));
    }
    sortie.push_back(std::move(f));
  }
  return sortie;
}

// Recognises a sum row by its first cell. Two labels are compared by their beginning because their
// end varies: a date follows "Solde reporté au", and the ledger writes "Totaux généraux et solde
// final".
bool est_libelle(const std::string& premier) {
  return premier == "Report" || premier.starts_with("Solde reporté au") ||
         premier == "Total de la page" || premier == "À reporter" ||
         premier.starts_with("Totaux généraux");
}

// The rows of the sheet that are lines of the book, and those that carry its sums.
std::vector<Rangee> lignes_du_livre(const Feuille& f, bool sommes) {
  std::vector<Rangee> v;
  for (const auto& r : f.rangees)
    if (!r.empty() && est_libelle(r[0]) == sommes) v.push_back(r);
  return v;
}

std::string m(int64_t v) { return fmt_montant(v); }

// Today is fixed before the company file is created, so that its fiscal year is 2026.
using test::AujourdhuiFixe;

// Each test has its own server and company file. The helpers write through their own connections
// to that file and commit, and the tests then ask for the pages as administrator.
class LivresImprimes : public ::testing::Test {
 protected:
  LivresImprimes() : nav(serveur) { nav.administrateur(); }

  // Takes the year with the lowest id, the one created with the company file. It stays 2026 even
  // after a test adds a 2025 year, which gets a higher id. The result is dereferenced, so the file
  // must hold at least one year.
  rirudu::Exercice exercice() {
    auto con = serveur.dossier.con();
    return *rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  }
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto con = serveur.dossier.con();
    con.executer(sql, p);
    con.commit();
  }
  // The service creates the entry as a draft. With valider the status is then set directly in SQL,
  // which skips the application's own validation step. Each line gives account, debit, credit,
  // label and third party, in that order.
  int64_t ecrire(const std::string& journal, const std::string& date, const std::string& libelle,
                 const std::vector<rirudu::LigneSaisie>& lignes, bool valider) {
    auto con = serveur.dossier.con();
    const int64_t id = rirudu::creer_ecriture(con, exercice(), journal, date, "", libelle, lignes);
    if (valider) {
      con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
      con.commit();
    }
    return id;
  }
  // A capital contribution and an invoice to Tavrel (validated), then every ten days from
  // January to April a settlement from Tavrel (validated) and a purchase (a draft).
  void ecritures() {
    auto con = serveur.dossier.con();
    con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Tavrel')");
    // The id is read on the connection that made the insertion, before anything else is written
    // through it.
    tavrel = con.dernier_id();
    // Committed before the ecrire calls, which open other connections and use this third party in
    // their lines.
    con.commit();
    ecrire("OD", "2026-01-02", "Apport",
           {{"5211", 5000000, 0, "", {}}, {"101", 0, 5000000, "", {}}}, true);
    ecrire(
        "VE", "2026-01-05", "Facture Tavrel",
        {{"411", 2360000, 0, "", tavrel}, {"701", 0, 2000000, "", {}}, {"4431", 0, 360000, "", {}}},
        true);
    for (int i = 0; i < 12; ++i) {
      const std::string date = fmt::format("2026-{:02d}-{:02d}", 1 + i / 3, 10 + (i % 3) * 10);
      // The amounts change with i so that a line printed in the wrong place shows. For i = 4:
      // settlement 104444, purchase 53108, VAT 53108 * 18 / 100 = 9559 with the remainder dropped.
      // The payment is computed as achat + tva, 62667, so the entry balances whatever the
      // rounding.
      const int64_t regle = 100000 + i * 1111, achat = 50000 + i * 777, tva = achat * 18 / 100;
      ecrire("BQ", date, fmt::format("Règlement {}", i),
             {{"5211", regle, 0, "", {}}, {"411", 0, regle, "", tavrel}}, true);
      ecrire(
          "AC", date, fmt::format("Achat {}", i),
          {{"601", achat, 0, "", {}}, {"4452", tva, 0, "", {}}, {"5211", 0, achat + tva, "", {}}},
          false);
    }
  }

  // Has to be declared before serveur, since members are built in declaration order and the
  // company file takes its year from this date.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
  // Id of the third party Tavrel, 0 until ecritures() has run.
  int64_t tavrel = 0;
};

// ---- The trial balance ----

TEST_F(LivresImprimes, BalanceSurDesFeuillesAvecReports) {
  ecritures();
  struct Cas {
    std::string requete;
    // Filter passed to the service to compute what the page should show; empty stands for the
    // whole balance, which is also what a class that is no number gives.
    std::optional<int64_t> classe;
    size_t par_feuille;
    std::string selection;  // the line saying what is printed, "" for the whole balance
  };
  const std::vector<Cas> cas = {
      {"?lignes=5", std::nullopt, 5, ""},
      {"?classe=4&lignes=5", 4, 5, "Classe 4 — Tiers"},
      {"?classe=44&lignes=5", 44, 5, "Comptes commençant par 44"},
      {"?classe=abc&lignes=5", std::nullopt, 5, ""},
      // Nothing on the class: one sheet of zero totals.
      {"?classe=3", 3, 52, "Classe 3 — Stocks"},
      // Outside 5..52 or not a whole number: the most a sheet holds.
      {"", std::nullopt, 52, ""},
      {"?lignes=4", std::nullopt, 52, ""},
      {"?lignes=0", std::nullopt, 52, ""},
      {"?lignes=-3", std::nullopt, 52, ""},
      {"?lignes=53", std::nullopt, 52, ""},
      {"?lignes=abc", std::nullopt, 52, ""},
      {"?lignes=99999999999999999999", std::nullopt, 52, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    auto r = nav.get("/balance/imprimer" + c.requete);
    ASSERT_EQ(r.statut, 200);
    auto con = serveur.dossier.con();
    // The expected figures come from the service with the same filter, so the test checks how the
    // lines are laid out and carried from sheet to sheet, not the accounting itself.
    const auto b = rirudu::balance(con, exercice().id, c.classe);
    const auto fs = feuilles(r.corps);
    const size_t par_feuille = c.par_feuille;
    // Division rounded up: 7 lines at 5 a sheet give (7 + 4) / 5 = 2 sheets. No line gives 0,
    // raised to 1 because an empty selection still prints one sheet.
    ASSERT_EQ(fs.size(), std::max<size_t>(1, (b.lignes.size() + par_feuille - 1) / par_feuille));
    // Sums of the sheets already read, without the current one.
    rirudu::TotauxBalance report;
    for (size_t n = 0; n < fs.size(); ++n) {
      SCOPED_TRACE(fmt::format("feuille {}", n + 1));
      EXPECT_THAT(fs[n].entete, HasSubstr("Balance générale Exercice du 01/01/2026 au 31/12/2026"));
      // An empty selection matches any header, so this line checks nothing for the cases that
      // leave it blank.
      EXPECT_THAT(fs[n].entete, HasSubstr(c.selection));
      // The purchases written by ecritures() are drafts. The mark is expected on each sheet, even
      // on that of class 3, which has no line.
      EXPECT_THAT(fs[n].entete, HasSubstr("Provisoire — comprend des écritures en brouillard"));
      std::vector<Rangee> attendues;
      rirudu::TotauxBalance page;
      // The lines that belong on sheet n: with 5 a sheet, the second one (n = 1) takes indexes 5
      // to 9, or fewer when the balance ends before.
      for (size_t i = n * par_feuille; i < std::min(b.lignes.size(), (n + 1) * par_feuille); ++i) {
        const auto& l = b.lignes[i];
        attendues.push_back({l.numero, l.intitule, m(l.debit), m(l.credit), m(l.sd), m(l.sc)});
        page = {page.debit + l.debit, page.credit + l.credit, page.sd + l.sd, page.sc + l.sc};
      }
      EXPECT_THAT(lignes_du_livre(fs[n], false), ElementsAreArray(attendues));
      const rirudu::TotauxBalance cumul = {report.debit + page.debit, report.credit + page.credit,
                                           report.sd + page.sd, report.sc + page.sc};
      // The last sheet closes with the general totals; the others close with the amount to carry,
      // which the next one must repeat as "Report".
      const bool derniere = n + 1 == fs.size();
      std::vector<Rangee> sommes;
      if (n > 0)
        sommes.push_back({"Report", m(report.debit), m(report.credit), m(report.sd), m(report.sc)});
      sommes.push_back({"Total de la page", m(page.debit), m(page.credit), m(page.sd), m(page.sc)});
      sommes.push_back({derniere ? "Totaux généraux" : "À reporter", m(cumul.debit),
                        m(cumul.credit), m(cumul.sd), m(cumul.sc)});
      EXPECT_THAT(lignes_du_livre(fs[n], true), ElementsAreArray(sommes));
      // The totals added up sheet by sheet must also equal the service's own totals, which would
      // differ if a line were lost or repeated between two sheets.
      if (derniere) {
        EXPECT_THAT(sommes.back(), ElementsAre("Totaux généraux", m(b.tot.debit), m(b.tot.credit),
                                               m(b.tot.sd), m(b.tot.sc)));
      }
      // Moved on last, because the rows above need the sums as they stood before this sheet.
      report = cumul;
    }
  }
}

// ---- The ledger ----

TEST_F(LivresImprimes, GrandLivreSurDesFeuillesAvecReports) {
  ecritures();
  struct Cas {
    std::string requete;
    rirudu::SelectionGrandLivre sel;
    // Lines expected on a sheet, which differs from the requested number when that one is refused:
    // 33 is over the ledger's limit and falls back to 32.
    int64_t par_feuille;
    std::vector<std::string> selection;  // the lines saying what is printed
    // Whether the mark is expected. It depends on the lines selected: Tavrel's lines on 411 come
    // from validated entries, so those cases are not provisional, whereas 5211 and the accounts
    // starting with 4 also receive the draft purchases.
    bool provisoire;
  };
  const std::string t = std::to_string(tavrel);
  const std::vector<Cas> cas = {
      // Lines before the start date make the balance brought forward; sheets end inside the
      // account.
      {"compte=5211&du=2026-02-01&lignes=5",
       {"5211", {}, "2026-02-01", ""},
       5,
       {"Compte 5211 — Banque principale", "À partir du 01/02/2026"},
       true},
      {"compte=5211&du=2026-02-01&au=2026-03-20&lignes=6",
       {"5211", {}, "2026-02-01", "2026-03-20"},
       6,
       {"Du 01/02/2026 au 20/03/2026"},
       true},
      {"compte=4&lignes=7", {"4", {}, "", ""}, 7, {"Comptes commençant par 4"}, true},
      {"compte=411&tiers=" + t + "&au=2026-03-31&lignes=5",
       {"411", tavrel, "", "2026-03-31"},
       5,
       {"Compte 411 — Clients", "Tiers : Tavrel (C001)", "Jusqu'au 31/03/2026"},
       false},
      {"compte=5211", {"5211", {}, "", ""}, 32, {}, true},
      // No line in the period: one sheet with the balance it starts from, provisional because
      // drafts are among the lines brought forward.
      {"compte=5211&du=2026-12-01", {"5211", {}, "2026-12-01", ""}, 32, {"À partir du 01/12/2026"},
       true},
      {"compte=411&tiers=" + t + "&du=2026-04-01&lignes=5",
       {"411", tavrel, "2026-04-01", ""},
       5,
       {"Tiers : Tavrel (C001)", "À partir du 01/04/2026"},
       false},
      {"compte=5211&lignes=33", {"5211", {}, "", ""}, 32, {}, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    auto r = nav.get("/grand-livre/imprimer?" + c.requete);
    ASSERT_EQ(r.statut, 200);
    EXPECT_THAT(r.corps, HasSubstr("<a href=\"/grand-livre?compte=" + c.sel.compte));
    auto con = serveur.dossier.con();
    // Asks the service for the whole selection as a single page, far larger than the test data, so
    // that rows can be indexed straight through while the sheets cut them.
    const auto p = rirudu::page_grand_livre(con, exercice().id, c.sel, 1, 100000);
    const auto fs = feuilles(r.corps);
    const auto n_lignes = static_cast<int64_t>(p.rows.size());
    ASSERT_EQ(static_cast<int64_t>(fs.size()),
              std::max<int64_t>(1, (n_lignes + c.par_feuille - 1) / c.par_feuille));
    // Movements and balance are followed separately: the balance starts from the amount brought
    // forward, while the debit and credit sums start from zero and cover the lines of the period
    // alone.
    rirudu::MouvementsFeuille report;
    int64_t solde = p.resume.a_nouveau;
    for (size_t n = 0; n < fs.size(); ++n) {
      SCOPED_TRACE(fmt::format("feuille {}", n + 1));
      EXPECT_THAT(fs[n].entete, HasSubstr("Grand livre Exercice du 01/01/2026 au 31/12/2026"));
      for (const auto& s : c.selection) EXPECT_THAT(fs[n].entete, HasSubstr(s));
      // Compares in both directions: the mark must be there when drafts count and absent when they
      // do not.
      EXPECT_EQ(fs[n].entete.find("Provisoire — ") != std::string::npos, c.provisoire);
      std::vector<Rangee> sommes;
      // The opening row depends on the sheet. Later sheets start with the carried sums; the first
      // one starts with the balance at the start date, its debit and credit cells empty. A first
      // sheet without a start date has neither row.
      if (n > 0) {
        sommes.push_back({"Report", m(report.debit), m(report.credit), m(solde)});
      } else if (!c.sel.date_min.empty()) {
        sommes.push_back({"Solde reporté au " + core::utils::fmt_date(c.sel.date_min), "", "",
                          m(p.resume.a_nouveau)});
      }
      // Date, debit, credit and running balance of each line, as the service gives them.
      std::vector<Rangee> lues, attendues;
      // Cell 0 is the date and cells 7 to 9 are the amounts; the text columns between them are not
      // compared. at() throws on a row that is too short instead of reading past its end.
      for (const auto& l : lignes_du_livre(fs[n], false))
        lues.push_back({l.front(), l.at(7), l.at(8), l.at(9)});
      rirudu::MouvementsFeuille page;
      const auto debut = static_cast<int64_t>(n) * c.par_feuille;
      for (int64_t i = debut; i < std::min(n_lignes, debut + c.par_feuille); ++i) {
        const auto& l = p.rows[static_cast<size_t>(i)];
        // A zero debit or credit leaves its cell empty on a line, whereas the sum rows print the
        // zero.
        attendues.push_back({core::utils::fmt_date(l.date), l.debit ? m(l.debit) : "",
                             l.credit ? m(l.credit) : "", m(l.solde)});
        page = {page.debit + l.debit, page.credit + l.credit};
        // Running balance as debit minus credit, so a credit balance is negative. After the loop
        // it is the balance to carry to the next sheet.
        solde += l.debit - l.credit;
      }
      EXPECT_THAT(lues, ElementsAreArray(attendues));
      report = {report.debit + page.debit, report.credit + page.credit};
      const bool derniere = n + 1 == fs.size();
      // The page total covers movements only, hence the empty balance cell.
      sommes.push_back({"Total de la page", m(page.debit), m(page.credit), ""});
      sommes.push_back({derniere ? "Totaux généraux et solde final" : "À reporter", m(report.debit),
                        m(report.credit), m(solde)});
      EXPECT_THAT(lignes_du_livre(fs[n], true), ElementsAreArray(sommes));
      // Carried to the end, the sums must meet the service's own totals and final balance for the
      // period.
      if (derniere) {
        EXPECT_THAT(sommes.back(),
                    ElementsAre("Totaux généraux et solde final", m(p.resume.total_debit),
                                m(p.resume.total_credit), m(p.resume.solde)));
      }
    }
  }
}

// The ledger's query as the screen reads it; what cannot be printed goes back to the screen
// with the reason.
TEST_F(LivresImprimes, GrandLivreRefuseAvecSonMessage) {
  ecritures();
  struct Cas {
    std::string requete;
    std::string message;
  };
  // %20 is a blank account, treated like a missing one. 2026-02-30 has the right form but is not a
  // day of the calendar. The last case stops on 4 January, the day before Tavrel's invoice, so a
  // known account and third party still have nothing to print.
  const std::vector<Cas> cas = {
      {"", "Choisissez un compte avant d'imprimer son grand livre."},
      {"compte=%20", "Choisissez un compte avant d'imprimer son grand livre."},
      {"compte=5211&du=2026-13-45", "Date de début invalide : choisissez un jour du calendrier."},
      {"compte=5211&au=2026-02-30", "Date de fin invalide : choisissez un jour du calendrier."},
      {"compte=5211&du=2026-01-01x", "Date de début invalide : choisissez un jour du calendrier."},
      {"compte=5211&du=2025-06-01",
       "Choisissez des dates comprises dans l'exercice, du 01/01/2026 au 31/12/2026."},
      {"compte=5211&du=2026-03-01&au=2026-02-01", "La date de début doit précéder la date de fin."},
      {"compte=99999", "Aucune ligne à imprimer pour ce compte sur cette période."},
      {"compte=%3Cscript%3E", "Aucune ligne à imprimer pour ce compte sur cette période."},
      {"compte=5211&tiers=999", "Aucune ligne à imprimer pour ce compte sur cette période."},
      {"compte=411&tiers=" + std::to_string(tavrel) + "&au=2026-01-04",
       "Aucune ligne à imprimer pour ce compte sur cette période."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    auto r = nav.get("/grand-livre/imprimer?" + c.requete);
    ASSERT_EQ(r.statut, 302);
    EXPECT_THAT(r.location, HasSubstr("/grand-livre"));
    // The reason is carried by the redirect as a flash message, so the target page has to be
    // loaded to read it. Exactly one message is expected.
    auto page = nav.suivre(r);
    EXPECT_EQ(page.statut, 200);
    EXPECT_THAT(page.flashes, ElementsAre(test::Flash{"err", c.message}));
  }
  // Values that are no number are left aside, as the screen does.
  for (const std::string q : {"compte=5211&tiers=abc", "compte=5211&exercice=abc",
                              "compte=5211&exercice=999", "compte=5211&page=-7"}) {
    auto r = nav.get("/grand-livre/imprimer?" + q);
    EXPECT_EQ(r.statut, 200) << q;
    // ecritures() puts 25 lines on 5211 (the contribution, 12 settlements and 12 purchases), under
    // the 32 a sheet holds by default. A single sheet therefore shows that page=-7 and the unknown
    // year 999 did not disturb the printing. An unknown but numeric third party is different: it
    // is refused above.
    EXPECT_EQ(feuilles(r.corps).size(), 1u) << q;
  }
}

// Up to FEUILLES_MAX sheets print; one line more is refused with a way out.
TEST_F(LivresImprimes, GrandLivreBorneEnFeuilles) {
  const int64_t exid = exercice().id;
  executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, statut)"
      " VALUES (?, 'OD', '2026-05-02', '', 'Ventilation', 'valide')",
      {exid});
  // Adds 5000 lines with debits from 1 to 5000 in one statement, rather than thousands of service
  // calls. At 5 lines a sheet they fill exactly 1000 sheets, the most allowed.
  executer(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
      " INSERT INTO ligne (ecriture_id, compte, debit, credit)"
      " SELECT (SELECT max(id) FROM ecriture), '5211', i, 0 FROM n");
  auto r = nav.get("/grand-livre/imprimer?compte=5211&lignes=5");
  ASSERT_EQ(r.statut, 200);
  const std::string debut = "<section class=\"feuille\">";
  size_t nb = 0, derniere = 0;
  // Counts the sheets with a plain search and remembers where the last one starts, so that the
  // regex reading is done on that sheet alone and not on the whole document.
  for (auto pos = r.corps.find(debut); pos != std::string::npos; pos = r.corps.find(debut, pos + 1))
    ++nb, derniere = pos;
  EXPECT_EQ(nb, 1000u);
  const auto fs = feuilles(r.corps.substr(derniere));
  ASSERT_EQ(fs.size(), 1u);
  // The sum from 1 to 5000 is 5000 * 5001 / 2 = 12502500, so the last sheet must hold the amounts
  // carried through the 999 before it.
  EXPECT_THAT(
      lignes_du_livre(fs.back(), true).back(),
      ElementsAre("Totaux généraux et solde final", m(5000 * 5001 / 2), "0", m(5000 * 5001 / 2)));

  executer(
      "INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES"
      " ((SELECT max(id) FROM ecriture), '5211', 0, 12502500)");
  r = nav.get("/grand-livre/imprimer?compte=5211&lignes=5");
  ASSERT_EQ(r.statut, 302);
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(test::Flash{
                  "err", "Ce document dépasserait " + m(1000) + " feuilles (" + m(5000) +
                             " lignes) : l'impression s'arrête là. Réduisez la sélection (un "
                             "compte plus précis, une période plus courte) ou téléchargez-le en "
                             "CSV ou en Excel."}));
  // With the most rows a sheet holds, the same ledger fits.
  EXPECT_EQ(nav.get("/grand-livre/imprimer?compte=5211").statut, 200);
}

// ---- The printed margins ----

TEST(ChaineCss, RienNeSortDeLaChaine) {
  struct Cas {
    std::vector<std::string> lignes;
    std::string attendu;
  };
  // Lines are joined by \A, the CSS line break, and empty ones are skipped. Blanks inside a line,
  // line breaks included, shrink to one space. A hex escape swallows the space that follows it,
  // which is why "& Fils" becomes \26 with two spaces: one ends the escape, the other is printed.
  // A final backslash is escaped too, otherwise it would take the closing quote with it.
  const std::vector<Cas> cas = {
      {{}, R"("")"},
      {{"Bilan"}, R"("Bilan")"},
      {{"Bilan", "", "Exercice du 01/01/2026 au 31/12/2026"},
       R"("Bilan\A Exercice du 01/01/2026 au 31/12/2026")"},
      {{"  Ets\r\n\tKodjo   & Fils  "}, R"("Ets Kodjo \26  Fils")"},
      {{R"(Ets "Kodjo" \ Fils)"}, R"("Ets \22 Kodjo\22  \5c  Fils")"},
      {{"a</style><script>alert(1)</script>"},
       R"("a\3c /style\3e \3c script\3e alert(1)\3c /script\3e ")"},
      {{"\x01\x7f", "L'Étoile — 100 %"}, R"("\1 \7f \A L'Étoile — 100 %")"},
      {{"fin\\"}, R"("fin\5c ")"},
  };
  for (const auto& c : cas) EXPECT_EQ(web::chaine_css(c.lignes), c.attendu) << c.attendu;
}

// The margins of every printed page come from the server: the company as typed, however
// hostile, stays inside its CSS string, and the provisional mark follows the drafts.
TEST_F(LivresImprimes, MargesEcritesParLeServeur) {
  // The name holds what could end a CSS string or the style element: a quote, a backslash, a line
  // break and a closing tag. The emptied rccm leaves the NCC as the one line under the name.
  executer("UPDATE entreprise SET raison_sociale = ?, ncc = ?, rccm = ''",
           {"Ets \"Kodjo\" \\ Fils\n</style><script>alert(1)</script>", "12\"34"});
  // The capture cannot pass a "<". An unescaped closing tag in the name would cut the text short,
  // and the comparison with the expected margins would fail.
  const std::regex style("<style id=\"marges-impression\">([^<]*)</style>");
  // Loads a page and returns the text of its margin rules, or an empty string when the block is
  // missing, after recording the failure. The text is copied out because the match points into the
  // response, which is local here.
  const auto marges = [&](const std::string& chemin) {
    const auto r = nav.get(chemin);
    std::smatch s;
    EXPECT_EQ(r.statut, 200) << chemin;
    EXPECT_TRUE(std::regex_search(r.corps, s, style)) << chemin;
    EXPECT_THAT(r.corps, Not(HasSubstr("<script>alert"))) << chemin;
    return s.empty() ? std::string() : s[1].str();
  };
  // The line break typed in the name has become a space, while \A separates the name from the NCC.
  // Each "<" is written \3c, since an HTML parser ends a style element at its closing tag even
  // inside a CSS string.
  const std::string societe =
      R"("Ets \22 Kodjo\22  \5c  Fils \3c /style\3e \3c script\3e alert(1)\3c /script\3e \A NCC 12\22 34")";
  const std::string bas = R"(@bottom-left { content: "Imprimé le 15/03/2026"; })";
  // Compared whole, while the file has no entry yet: the centre is an empty string, so a page
  // without drafts carries no mark.
  EXPECT_EQ(
      marges("/balance"),
      "@page { @top-left { content: " + societe +
          "; } @top-center { content: \"\"; } "
          "@top-right { content: \"Balance générale\\A Exercice du 01/01/2026 au 31/12/2026\"; } " +
          bas + " }");

  // One draft is enough to bring the mark. It touches 5211, so the ledger of that account is
  // provisional too.
  ecrire("AC", "2026-02-10", "Achat", {{"601", 1000, 0, "", {}}, {"5211", 0, 1000, "", {}}}, false);
  const std::string provisoire =
      "@top-center { content: \"Provisoire — comprend des écritures en brouillard\"; }";
  for (const std::string chemin : {"/balance", "/etats/bilan", "/grand-livre?compte=5211"})
    EXPECT_THAT(marges(chemin), HasSubstr(provisoire)) << chemin;
  struct Titre {
    std::string chemin;
    std::string titre;
  };
  // Each page gives its own title, with the month spelled out when the query chooses one (mois=2
  // gives "Février 2026"), followed by the fiscal year on a second line.
  for (const auto& [chemin, titre] : std::vector<Titre>{
           {"/etats/bilan", "Bilan"},
           {"/etats/compte-resultat", "Compte de résultat"},
           {"/etats/flux", "Tableau des flux de trésorerie"},
           {"/etats/annexes", "Notes annexes"},
           {"/balance-agee", "Balance âgée"},
           {"/tva?annee=2026&mois=2", "Déclaration de TVA — Février 2026"},
           {"/paie/declarations?annee=2026&mois=2", "Déclarations — Février 2026"},
           {"/paie/bulletins?annee=2026&mois=2", "Bulletins de paie — Février 2026"}})
    EXPECT_THAT(marges(chemin), HasSubstr("@top-right { content: \"" + titre +
                                          "\\A Exercice du 01/01/2026 au 31/12/2026\"; }"))
        << chemin;
  // The draft above is dated in February as well, yet the VAT page for that month carries no mark.
  EXPECT_THAT(marges("/tva?annee=2026&mois=2"), HasSubstr("@top-center { content: \"\"; }"));

  // A ledger of another year than the session's prints that year.
  executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut)"
      " VALUES ('Exercice 2025', '2025-01-01', '2025-12-31', 'cloture')");
  auto con = serveur.dossier.con();
  // The year just inserted has the highest id.
  const auto ancien = con.valeur("SELECT max(id) FROM exercice").get<int64_t>();
  EXPECT_THAT(marges("/grand-livre?compte=5211&exercice=" + std::to_string(ancien)),
              HasSubstr("content: \"Grand livre\\A Exercice du 01/01/2025 au 31/12/2025\";"));
  // Without the parameter the ledger is back on 2026: asking for another year applies to that
  // request and does not change the session's year.
  EXPECT_THAT(marges("/grand-livre?compte=5211"),
              HasSubstr("content: \"Grand livre\\A Exercice du 01/01/2026 au 31/12/2026\";"));

  // The whole ledger: its header in each sheet, the printing date in the margin.
  const auto r = nav.get("/grand-livre/imprimer?compte=5211");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(marges("/grand-livre/imprimer?compte=5211"), HasSubstr(bas));
  // The name reads as it was typed, apart from the line break turned into a space, because texte()
  // decodes the entities. The raw page was checked above to hold no such script tag.
  EXPECT_THAT(feuilles(r.corps).at(0).entete,
              HasSubstr("Ets \"Kodjo\" \\ Fils </style><script>alert(1)</script> NCC 12\"34"));
}

}  // namespace
