// The CSV reader, the day/month/year dates, the accounts an import creates, and the opening
// balance and entries imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/imports.hpp"

#include <fmt/format.h>

using test::operator""_fr;

namespace imports = services::imports;
namespace rirudu = services::rirudu;
using imports::Rangee;
using test::refus;
using ::testing::HasSubstr;

namespace {

// Each case parses raw bytes and compares the complete list of rows, so a row kept or dropped by
// mistake fails as surely as a wrong cell. The case name is what a failure prints.
TEST(LireCsv, TableDeCas) {
  struct Cas {
    std::string nom;
    std::string contenu;
    std::vector<Rangee> attendu;
  };
  // The first row that isn't blank is data as soon as one cell after the second reads as an
  // amount; otherwise it is dropped as a header. So "a;b;c;12" stays and "h;h;h" goes. The
  // separator is chosen by count: "x;a,b,c,d,e;1" then "y;f,g;2" hold 5 commas against 4
  // semicolons, so the cut is on commas. The first row becomes x;a, b, c, d, e;1, has no amount
  // and is dropped, which leaves only {"y;f", "g;2"}.
  const std::vector<Cas> cas = {
      {"en-tête retiré",
       "Date;Libellé;Montant\n15/01/2026;VIR;590 000\n",
       {{"15/01/2026", "VIR", "590 000"}}},
      {"première ligne gardée quand la 3e cellule est un montant",
       "15/01/2026;VIR;590000\n",
       {{"15/01/2026", "VIR", "590000"}}},
      {"en-tête dont une cellule après la 2e est un montant",
       "a;b;c;12\nx;y;z\n",
       {{"a", "b", "c", "12"}, {"x", "y", "z"}}},
      {"première ligne de moins de trois cellules retirée", "a;b\nx;y;1\n", {{"x", "y", "1"}}},
      {"BOM retiré", "\xEF\xBB\xBFx;y;1\n", {{"x", "y", "1"}}},
      {"Latin-1", "x;Caf\xE9;1\n", {{"x", "Café", "1"}}},
      {"CRLF", "h;h;h\r\nx;y;1\r\nz;w;2\r\n", {{"x", "y", "1"}, {"z", "w", "2"}}},
      {"CR seul", "h;h;h\rx;y;1\r", {{"x", "y", "1"}}},
      {"sans fin de ligne finale", "h;h;h\nx;y;1", {{"x", "y", "1"}}},
      {"guillemets avec ; et saut de ligne",
       "h;h;h\n\"a;b\";\"l1\nl2\";\"dit \"\"oui\"\"\"\n",
       {{"a;b", "l1\nl2", "dit \"oui\""}}},
      {"lignes blanches retirées", "h;h;h\n\n  ;\t; \nx;y;1\n\n", {{"x", "y", "1"}}},
      {"ligne blanche avant l'en-tête", "\n\nh;h;h\nx;y;1\n", {{"x", "y", "1"}}},
      {"virgule majoritaire", "h,h,h\nx,\"a; b\",1\n", {{"x", "a; b", "1"}}},
      {"plus de virgules que de points-virgules", "x;a,b,c,d,e;1\ny;f,g;2\n", {{"y;f", "g;2"}}},
      {"égalité : point-virgule", "x;a,b;1\n", {{"x", "a,b", "1"}}},
      {"virgule décimale entre guillemets", "x,y,\"12,5\"\n", {{"x", "y", "12,5"}}},
      {"vide", "", {}},
      {"en-tête seul", "Date;Libellé;Montant\n", {}},
      {"cellules gardées telles quelles", " x ; y ;1\n", {{" x ", " y ", "1"}}},
  };
  for (const auto& c : cas) EXPECT_EQ(imports::_lire_csv(c.contenu), c.attendu) << c.nom;
}

// Row numbers as a spreadsheet shows them: every record counts from 1, the header and blank
// rows included; a quoted line break stays in its row; CRLF and CR end one row each.
TEST(LireCsv, NumerosDeLigne) {
  struct Cas {
    std::string contenu;
    std::vector<size_t> numeros;
  };
  // In the third case rows 1 and 2 are blank, 3 is the header, 5 is empty and 6 holds only
  // separators, which leaves 4 and 7. Dropped rows still use up their number, so an error message
  // points to the row the user sees.
  const std::vector<Cas> cas = {
      {"h;h;h\nx;y;1\nz;w;2\n", {2, 3}},
      {"x;y;1\nz;w;2\n", {1, 2}},
      {"\n\nh;h;h\nx;y;1\n\n;;\nz;w;2", {4, 7}},
      {"h;h;h\r\nx;\"a\r\nb\";1\r\nz;w;2\r\n", {2, 3}},
      {"h;h;h\rx;y;1\r\rz;w;2\r", {2, 4}},
  };
  for (const auto& c : cas) {
    std::vector<size_t> numeros;
    // Only the numbers are compared here; the cells themselves are covered by the table of the
    // previous test.
    for (const auto& r : imports::_lire_csv_numerote(c.contenu)) numeros.push_back(r.numero);
    EXPECT_EQ(numeros, c.numeros) << c.contenu;
  }
}

TEST(LireCsv, FichiersRefuses) {
  // The explicit length of 16 is needed because the literal contains NUL bytes: built from the
  // bare literal, the string would end after 8 bytes and lose the part that makes it binary.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(refus([&] { imports::_lire_csv(png); }),
            "Fichier illisible : ce n'est pas un fichier texte CSV.");
  // One character over the bound: 1001 for a limit of 1000.
  EXPECT_THAT(refus([] { imports::_lire_csv("a;" + std::string(1001, 'x') + ";1\n"); }),
              HasSubstr("une cellule dépasse 1000 caractères"));
  // 300 separators make 301 cells, which is over the 256 allowed.
  EXPECT_THAT(refus([] { imports::_lire_csv(std::string(300, ';') + "1\n"); }),
              HasSubstr("plus de 256 colonnes"));
}

TEST(EstMontant, TableDeCas) {
  // Spaces between digit groups, an ASCII minus and a decimal comma are accepted. Dots as group
  // separators, a currency letter and the typographic minus U+2212 are not. Blank text is not an
  // amount either, which matters for the header rule: an empty third cell doesn't make the first
  // row data.
  const std::vector<std::pair<std::string, bool>> cas = {{"1 250 000", true},
                                                         {"1250000", true},
                                                         {"-500", true},
                                                         {"12,5", true},
                                                         {"", false},
                                                         {"   ", false},
                                                         {"12 F", false},
                                                         {"Montant", false},
                                                         {"1.250.000", false},
                                                         {"\u2212"
                                                          "2 500",
                                                          false}};
  for (const auto& [s, attendu] : cas) EXPECT_EQ(imports::_est_montant(s), attendu) << s;
}

// The function only reorders and pads the parts, it doesn't consult a calendar: 31/02/2026 comes
// out as 2026-02-31, and 2026/01/15 is turned round into 15-01-2026. The importer refuses such
// dates in a later check. The result is nullopt only when the text has neither form, as with too
// few or too many parts, or a part that isn't made of digits.
TEST(DateJma, TableDeCas) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
      {"15/01/2026", "2026-01-15"}, {"5/1/2026", "2026-01-05"},   {" 15/1/2026 ", "2026-01-15"},
      {"2026/01/15", "15-01-2026"}, {"31/02/2026", "2026-02-31"}, {"2026-02-31", "2026-02-31"},
      {"15/01", std::nullopt},      {"1/2/3/4", std::nullopt},    {"a/01/2026", std::nullopt},
      {"/01/2026", std::nullopt},   {"-1/01/2026", std::nullopt}};
  for (const auto& [s, attendu] : cas) EXPECT_EQ(imports::_date_jma(s), attendu) << s;
}

// Each test gets its own company file with one financial year, the calendar year 2026. Several
// expectations depend on that year: the date of the opening entry, the generated piece numbers and
// the refusal of a date in 2027.
class Import : public ::testing::Test {
 protected:
  Import() : con(dossier.con()) { ex = test::exercice(con, "2026-01-01", "2026-12-31"); }
  // Meant for queries that yield one integer. COUNT gives 0 over no rows, but SUM gives NULL
  // there, so a sum should only be asked for when rows exist.
  int64_t nombre(const std::string& sql) { return con.valeur(sql).get<int64_t>(); }
  int64_t ecritures() { return nombre("SELECT COUNT(*) FROM ecriture"); }
  int64_t comptes() { return nombre("SELECT COUNT(*) FROM compte"); }
  // Every row of every table of the company file, the sequences of the keys included.
  std::string contenu() {
    // SQLite lists its own sqlite_sequence table in sqlite_master, which is how the key counters
    // get into the text. Ordering tables by name and rows by rowid makes two snapshots of the same
    // state identical. The reads use the connection under test, so writes not yet committed show
    // up as well.
    std::string tout;
    for (const auto& t :
         con.lignes("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      const std::string nom = t["name"].get<std::string>();
      tout += nom + "\n";
      for (const auto& r : con.lignes("SELECT * FROM \"" + nom + "\" ORDER BY rowid"))
        tout += r.dump() + "\n";
    }
    return tout;
  }
  // The errors of a refused entries file.
  std::vector<imports::ErreurImport> erreurs_de(const std::string& fichier) {
    // Only ImportRefuse is turned into a list; another exception goes through and fails the test.
    try {
      imports::importer_ecritures(con, ex, fichier);
    } catch (const imports::ImportRefuse& e) {
      return e.erreurs();
    }
    // ADD_FAILURE records the failure without leaving the function, so the caller receives an
    // empty list and must check it before indexing.
    ADD_FAILURE() << "fichier accepté";
    return {};
  }

  // The order of these members matters: dossier is built before the connection that comes from it,
  // and destroyed after it.
  test::DossierTemp dossier;
  core::db::Connexion con;
  rirudu::Exercice ex;
};

TEST_F(Import, AssurerCompte) {
  // Only the first word of the cell is the account number, so a cell that repeats the label after
  // the number still finds account 411. The next check makes sure the whole text wasn't stored as
  // a number.
  EXPECT_EQ(imports::_assurer_compte(con, " 411 Clients "), "411");
  EXPECT_TRUE(con.valeur("SELECT 1 FROM compte WHERE numero = '411 Clients'").is_null());
  EXPECT_EQ(imports::_assurer_compte(con, "6011", " Achats "), "6011");
  // The class is taken from the first digit of the number, 6 for 6011, and an account created by
  // an import is not marked as a system one. The label is stored trimmed.
  EXPECT_EQ(con.valeur("SELECT intitule || '/' || classe || '/' || systeme FROM compte"
                       " WHERE numero = '6011'"),
            "Achats/6/0");
  // With no label given, one is made up from the number.
  EXPECT_EQ(imports::_assurer_compte(con, "9"), "9");
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '9'"), "Compte 9");
  EXPECT_EQ(refus([&] { imports::_assurer_compte(con, "41A"); }),
            "Numéro de compte invalide : « 41A »");
  // The message quotes the number after trimming, so a blank cell leaves nothing between the
  // guillemets but their own two spaces.
  EXPECT_EQ(refus([&] { imports::_assurer_compte(con, "  "); }),
            "Numéro de compte invalide : «  »");
}

TEST_F(Import, ModeleDeBalance) {
  // The model must import as it stands, since it is what users start from. Its debits, 2 400 000 +
  // 719 800 + 2 470 200, equal its credits, 5 000 000 + 590 000, hence the 5 590 000 checked at
  // the end.
  const auto res = imports::importer_balance(con, ex, imports::modele("balance"));
  EXPECT_EQ(res.lignes, 5);
  const auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {res.ecriture_id});
  EXPECT_EQ(e["journal_code"], "AN");
  // The model gives no date: the entry is dated on the first day of the financial year, and the
  // piece number takes its year and month from there.
  EXPECT_EQ(e["date"], "2026-01-01");
  EXPECT_EQ(e["piece"], "AN-202601-001");
  EXPECT_EQ(e["libelle"], "Balance d'ouverture (import)");
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne WHERE libelle = 'Balance d''ouverture'"), 5);
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ligne"), 5590000);
}

TEST_F(Import, BalanceCreeLeCompteEtIgnoreLesZeros) {
  // Counted before the import, because a fresh company file already has accounts. 5211 is among
  // them, so only 6011 adds to the count.
  const int64_t avant = comptes();
  const auto res = imports::importer_balance(
      con, ex, "compte;intitule;debit;credit\n6011;Achats;100;\n5211;Banque;0;100\n411;;0;0\n");
  // A blank amount counts as zero, as in the credit of 6011. A row with zero on both sides, here
  // 411, gives no line in the entry.
  EXPECT_EQ(res.lignes, 2);
  EXPECT_EQ(comptes(), avant + 1);
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '6011'"), "Achats");
}

TEST_F(Import, BalanceRefuseeNeStockeRien) {
  const int64_t avant = comptes();
  struct Cas {
    std::string contenu;
    std::string message;
  };
  // The cases fail at different stages: nothing to import, unreadable rows, an unknown third
  // party, then an unbalanced total. Row errors are gathered and joined into one message rather
  // than stopping at the first. In the last two cases account 6011 is new, and in the fourth F1
  // could have been created, so these show that neither is left behind.
  const std::vector<Cas> cas = {
      {"", "Fichier vide."},
      {"compte;intitule;debit;credit\n", "Fichier vide."},
      {"h;h;h;h\n6011;Achats;12 F;0\n77;x;0\n41A;x;1;0\n",
       "Import annulé — corrigez d'abord : ligne 2 : montant illisible « 12 F » · ligne 3 : 4 "
       "colonnes attendues (compte;intitulé;débit;crédit) · ligne 4 : Numéro de compte invalide : "
       "« 41A »"},
      {"h;h;h;h\n6011;Achats;100;0;C900\n5211;Banque;0;100;F1;client\n",
       "Import annulé — corrigez d'abord : ligne 2 : tiers inconnu « C900 » : créez-le d'abord, "
       "ou donnez son type (client, fournisseur ou autre) pour qu'il soit créé"},
      {"h;h;h;h\n6011;Achats;100;0\n5211;Banque;0;90\n",
       "Écriture déséquilibrée : débit 100 ≠ crédit 90."},
  };
  // Taken once and compared after each case, so something left by one refusal would show at once
  // and couldn't become the new reference.
  const std::string avant_tout = contenu();
  for (const auto& c : cas) {
    EXPECT_EQ(refus([&] { imports::importer_balance(con, ex, c.contenu); }), c.message);
    EXPECT_EQ(contenu(), avant_tout) << c.contenu;
  }
  EXPECT_EQ(comptes(), avant);
}

// Beyond the line bound of an entry the opening balance is refused before anything is written,
// accounts included; at the bound it is posted.
TEST_F(Import, BalanceBorneeAuxLignesDUneEcriture) {
  // Builds a balanced file of exactly the requested number of accounts: one debit of 1 for each
  // customer from 4110001 upwards, and a last row that credits their total. For 10001 this is 10
  // 000 customers and a credit of 10 000, so size is the only ground for refusal.
  auto balance = [](size_t comptes) {
    std::string f = "compte;intitule;debit;credit\n";
    for (size_t i = 1; i < comptes; ++i) f += fmt::format("{};Client {};1;0\n", 4110000 + i, i);
    return f + fmt::format("101;Capital;0;{}\n", comptes - 1);
  };
  const std::string avant = contenu();
  EXPECT_EQ(refus([&] { imports::importer_balance(con, ex, balance(10001)); }),
            "Balance d'ouverture refusée : elle compte 10 001 comptes mouvementés, et une "
            "écriture en compte au plus 10 000. Importez-la en plusieurs fichiers (par exemple "
            "par classe de comptes) : chacun devient une écriture."_fr);
  EXPECT_EQ(contenu(), avant);
  // Run on the same connection after the refusal, which also shows that a refused file doesn't
  // block the next one.
  EXPECT_EQ(imports::importer_balance(con, ex, balance(10000)).lignes, 10000);
}

TEST_F(Import, ModeleDEcritures) {
  // The result counts entries, not rows: the five rows of the model make one entry of three lines
  // and one of two.
  EXPECT_EQ(imports::importer_ecritures(con, ex, imports::modele("ecritures")), 2);
  const auto rows = con.lignes(
      "SELECT e.journal_code, e.piece, e.date, e.libelle, COUNT(l.id) AS n, e.statut"
      " FROM ecriture e JOIN ligne l ON l.ecriture_id = e.id GROUP BY e.id ORDER BY e.id");
  // ASSERT rather than EXPECT, because the lines below index the rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      rows[0].dump(),
      R"({"journal_code":"VE","piece":"FAC-001","date":"2026-01-15","libelle":"Facture client Tavrel","n":3,"statut":"brouillard"})");
  EXPECT_EQ(
      rows[1].dump(),
      R"({"journal_code":"BQ","piece":"VIR-001","date":"2026-01-20","libelle":"Encaissement Tavrel","n":2,"statut":"brouillard"})");
}

TEST_F(Import, EcrituresGroupeesParDateJournalPieceEtLibelle) {
  // A "," file, "ve" in lower case, a blank piece and label, and a group whose rows are apart.
  const std::string fichier =
      "date,journal,piece,libelle,compte,libelle_ligne,debit,credit\n"
      "2026-03-01,ve,F1,Vente A,411 Clients,l1,100,0\n"
      "2026-03-01,VE,F1,Vente B,411,l1,50,0\n"
      "5/1/2026,OD,,,6011,,30,0\n"
      "2026-03-01,VE,F1,Vente A,706,l2,0,100\n"
      "2026-03-01,VE,F1,Vente B,706,l2,0,50\n"
      "5/1/2026,OD,,,5211,,0,30\n"
      "5/1/2026,OD,,,5211,,0,0\n";
  // Entries come out in the order of their first row, not by date: Vente A, Vente B, then the OD
  // entry although it is dated in January. The journal code is folded to upper case before
  // grouping, so "ve" and "VE" fall together.
  EXPECT_EQ(imports::importer_ecritures(con, ex, fichier), 3);
  const auto rows = con.lignes(
      "SELECT e.journal_code || '|' || e.piece || '|' || e.date || '|' || e.libelle || '|' ||"
      " COUNT(l.id) AS r FROM ecriture e JOIN ligne l ON l.ecriture_id = e.id GROUP BY e.id"
      " ORDER BY e.id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["r"], "VE|F1|2026-03-01|Vente A|2");
  EXPECT_EQ(rows[1]["r"], "VE|F1|2026-03-01|Vente B|2");
  // The blank piece gets a number built from journal, year and month, and the blank label a
  // default text. The third OD row has zero on both sides and adds no line, hence 2.
  EXPECT_EQ(rows[2]["r"], "OD|OD-202601-001|2026-01-05|Écriture importée|2");
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '6011'"), "Compte 6011");
}

TEST_F(Import, EcrituresEnErreurNeStockentRien) {
  const int64_t avant = comptes();
  // The valid rows are all debits of 100, so their entry could never balance. It also contains
  // refused rows, so the imbalance is not reported and the total stays at 6.
  const std::string ok = "2026-01-15;VE;F;L;411;;100;0\n";
  std::string fichier = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n" + ok +
                        "31/02/2026;VE;F;L;411;;1;0\n" + ok + "2026-02-31;VE;F;L;411;;1;0\n" + ok +
                        "2026/01/15;VE;F;L;411;;1;0\n" + ok + "2026-01-15;VE;F;L;41A;;1;0\n" +
                        "2026-01-15;VE;F;L;6099;;12 F;0\n" + ok + "court;1;2\n";
  // The message spells out the first five errors and gives the full count, so the sixth, the short
  // row 12, appears only in "6 erreurs en tout". Dates are quoted as typed, not as converted.
  EXPECT_EQ(refus([&] { imports::importer_ecritures(con, ex, fichier); }),
            "Import annulé — corrigez d'abord : ligne 3 : date invalide « 31/02/2026 » · ligne 5 : "
            "date invalide « 2026-02-31 » · ligne 7 : date invalide « 2026/01/15 » · ligne 9 : "
            "Numéro de compte invalide : « 41A » · ligne 10 : montant illisible « 12 F » (… 6 "
            "erreurs en tout)");
  EXPECT_EQ(ecritures(), 0);
  // Account 6099 stands on a row whose amount is unreadable; it must not have been created on the
  // way.
  EXPECT_EQ(comptes(), avant);
}

// Whole or nothing: a file that the engine refuses anywhere leaves the company file exactly as
// it was, accounts and third parties the file would have created included; even a database
// failure in the middle of the writes.
TEST_F(Import, FichierRefuseNeLaisseRien) {
  // The lock includes its own date: the case dated 2026-01-31 is refused, while the February
  // entries pass.
  core::db::set_param(con, "date_verrou", "2026-01-31");
  // Simulates a database failure in the middle of the writes. RAISE(ABORT) undoes only the
  // statement that fired the trigger, so the lines and accounts inserted before it disappear only
  // if the importer rolls back the transaction.
  con.script(
      "CREATE TRIGGER panne BEFORE INSERT ON ligne WHEN NEW.libelle = 'panne' "
      "BEGIN SELECT RAISE(ABORT, 'panne simulée'); END;");
  // The setup must be committed, otherwise the rollback of the first refused import would remove
  // the lock date and the trigger with it.
  con.commit();
  const std::string entete = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  // Gives a two-row entry, balanced unless another credit is passed. It names accounts 6011 and
  // 7061 and third party C777 with its type, so each file would create them and a partial import
  // would show in the snapshot.
  auto ecriture = [](std::string date, std::string journal, std::string piece,
                     std::string libelle_ligne = "l", int64_t credit = 100) {
    return fmt::format("{0};{1};{2};E {2};6011;{3};100;0;C777;client\n"
                       "{0};{1};{2};E {2};7061;;0;{4}\n",
                       date, journal, piece, libelle_ligne, credit);
  };
  // The three entries share a piece but not a date, which keeps them apart: 2026-02-10, 11 and 12.
  // With two rows each after the header they fill rows 2 to 7, so a faulty entry placed last is
  // reported at row 8, and at row 2 when placed first.
  std::string bonnes;
  for (int i = 0; i < 3; ++i) bonnes += ecriture("2026-02-1" + std::to_string(i), "VE", "B");
  struct Cas {
    std::string nom;
    std::string fichier;
    std::string message;  // "" for a database failure
  };
  const std::vector<Cas> cas = {
      {"première écriture refusée", entete + ecriture("2026-02-01", "VE", "X", "l", 90) + bonnes,
       "Import annulé — corrigez d'abord : ligne 2 : Écriture déséquilibrée : débit 100 ≠ "
       "crédit 90."},
      {"dernière écriture refusée", entete + bonnes + ecriture("2026-02-01", "VE", "X", "l", 90),
       "Import annulé — corrigez d'abord : ligne 8 : Écriture déséquilibrée : débit 100 ≠ "
       "crédit 90."},
      {"journal inconnu", entete + bonnes + ecriture("2026-02-01", "ZZ", "X"),
       "Import annulé — corrigez d'abord : ligne 8 : Journal inconnu : ZZ"},
      {"période verrouillée", entete + bonnes + ecriture("2026-01-31", "VE", "X"),
       "Import annulé — corrigez d'abord : ligne 8 : Période verrouillée jusqu'au 31/01/2026 : "
       "saisie impossible avant cette date (Paramètres → Verrouillage de période)."},
      {"date hors de l'exercice", entete + ecriture("2027-01-04", "VE", "X") + bonnes,
       "Import annulé — corrigez d'abord : ligne 2 : La date doit être comprise dans l'exercice "
       "(01/01/2026 → 31/12/2026)."},
      {"panne de la base à la dernière écriture",
       entete + bonnes + ecriture("2026-02-01", "VE", "X", "panne"), ""},
  };
  const std::string avant = contenu();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Starts with a value that no case expects, so a file accepted by mistake can't be confused
    // with the empty message that stands for a database failure.
    std::string message = "acceptée";
    try {
      imports::importer_ecritures(con, ex, c.fichier);
    } catch (const core::ErreurValidation& e) {
      message = e.what();
    } catch (const core::db::ErreurBase& e) {
      message = "";
    }
    EXPECT_EQ(message, c.message);
    // A refusal must also close its transaction, otherwise later work on this connection would
    // join one that was meant to be abandoned.
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(contenu(), avant);
  }
  // The same file without its faulty entry is posted whole, in one transaction left to commit.
  EXPECT_EQ(imports::importer_ecritures(con, ex, entete + bonnes), 3);
  // On success the commit is left to the caller, who can still undo the import.
  EXPECT_TRUE(con.en_transaction());
  con.commit();
  // Three entries of two lines: nothing from the refused files was added to them.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne"), 6);
}

// Every error of the file in one pass, numbered as a spreadsheet numbers the rows (the header
// is row 1, a blank row counts, a line break inside quotes stays in its row), with the entry's
// date, piece and
// label; an entry missing a refused row is not reported unbalanced as well.
TEST_F(Import, ToutesLesErreursAvecLeurLigne) {
  const std::string fichier =
      "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n"  // 1
      "15/01/2026;VE;F1;Vente;411;\"deux\nlignes\";100;0\n"                 // 2
      "15/01/2026;VE;F1;Vente;706;;0;90\n"                                  // 3
      "\n"                                                                  // 4
      "16/01/2026;XX;F2;Achat;601;;50;0\n"                                  // 5
      "16/01/2026;XX;F2;Achat;401;;0;50\n"                                  // 6
      "17/01/2026;OD;F3;Divers;4A1;;10;0\n"                                 // 7
      "17/01/2026;OD;F3;Divers;471;;0;10\n"                                 // 8
      "32/01/2026;OD;F4;Mauvaise date;471;;0;10\n"                          // 9
      "court;1\n";                                                          // 10
  // A fault of the entry as a whole is placed at its first row, 2 for F1 and 5 for F2, and
  // reported once. A fault in one cell is placed at its own row. F3 lacks its debit of 10 because
  // row 7 is refused, yet no imbalance is reported for it. In the last row the cells are still
  // read by position, so "court" shows up as the date.
  const auto erreurs = erreurs_de(fichier);
  std::vector<std::string> vues;
  for (const auto& e : erreurs)
    vues.push_back(fmt::format("{}|{}|{}|{}|{}", e.ligne, e.date, e.piece, e.libelle, e.message));
  EXPECT_THAT(vues,
              ::testing::ElementsAre(
                  "2|15/01/2026|F1|Vente|Écriture déséquilibrée : débit 100 ≠ crédit 90.",
                  "5|16/01/2026|F2|Achat|Journal inconnu : XX",
                  "7|17/01/2026|F3|Divers|Numéro de compte invalide : « 4A1 »",
                  "9|32/01/2026|F4|Mauvaise date|date invalide « 32/01/2026 »",
                  "10|court|||8 colonnes attendues"));
  EXPECT_EQ(ecritures(), 0);
}

// The third-party columns: a known code, a code created with the type the file gives (once,
// whichever rows name it), and the codes the file cannot resolve.
TEST_F(Import, ColonneTiers) {
  // Added outside the import and without a type in the file below, to show that a known code is
  // enough by itself.
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Tavrel')");
  con.commit();
  const std::string entete =
      "date;journal;piece;libelle;compte;libelle_ligne;debit;credit;tiers;type_tiers;nom_tiers\n";
  // The three extra columns are optional row by row: these rows have from 8 to 11 cells. FRN-KONE
  // gets its type and name on one row only, and the later entry refers to it by code alone.
  EXPECT_EQ(imports::importer_ecritures(
                con, ex,
                entete +
                    "15/01/2026;VE;F1;Vente;411;;100;0;C001\n"
                    "15/01/2026;VE;F1;Vente;706;;0;100;;\n"
                    "16/01/2026;AC;A1;Achat;401;;0;70;FRN-KONE;fournisseur;Fournitures Koné\n"
                    "16/01/2026;AC;A1;Achat;601;;70;0\n"
                    "17/01/2026;BQ;V1;Règlement;401;;70;0;FRN-KONE\n"
                    "17/01/2026;BQ;V1;Règlement;5211;;0;70\n"),
            3);
  // The left join keeps lines without a third party. For them the concatenation is NULL, which
  // coalesce turns into "-".
  const auto lignes = con.lignes(
      "SELECT l.compte || ':' || coalesce(t.code || '/' || t.type || '/' || t.nom, '-') AS r"
      " FROM ligne l LEFT JOIN tiers t ON t.id = l.tiers_id ORDER BY l.id");
  std::vector<std::string> vues;
  for (const auto& l : lignes) vues.push_back(l["r"].get<std::string>());
  EXPECT_THAT(vues, ::testing::ElementsAre("411:C001/client/Tavrel", "706:-",
                                           "401:FRN-KONE/fournisseur/Fournitures Koné", "601:-",
                                           "401:FRN-KONE/fournisseur/Fournitures Koné", "5211:-"));
  // Without this commit the valid import would still be pending, and the rollback of the refused
  // files below could take it away.
  con.commit();

  const std::vector<std::pair<std::string, std::string>> cas = {
      {"15/01/2026;VE;F1;Vente;411;;100;0;C404\n",
       "tiers inconnu « C404 » : créez-le d'abord, ou donnez son type (client, fournisseur ou "
       "autre) pour qu'il soit créé"},
      {"15/01/2026;VE;F1;Vente;411;;100;0;C405;cliente\n",
       "type de tiers inconnu « cliente » : client, fournisseur ou autre"},
      {"15/01/2026;VE;F1;Vente;411;;100;0;X1;client\n16/01/2026;VE;F1;Vente;411;;100;0;X1;autre\n",
       "le tiers « X1 » reçoit plusieurs types dans le fichier"},
  };
  const std::string avant = contenu();
  // The added row balances the entry of 15/01, so the third party is its only fault. In the last
  // case the entry of 16/01 stays unbalanced and may bring further errors, which is why only the
  // first one is checked.
  for (const auto& [lignes_tiers, message] : cas) {
    const auto erreurs =
        erreurs_de(entete + lignes_tiers + "15/01/2026;VE;F1;Vente;706;;0;100\n");
    ASSERT_FALSE(erreurs.empty()) << lignes_tiers;
    EXPECT_EQ(erreurs[0].ligne, 2u);
    EXPECT_EQ(erreurs[0].message, message);
    EXPECT_EQ(contenu(), avant);
  }
}

TEST_F(Import, BalanceAvecTiers) {
  const auto res = imports::importer_balance(
      con, ex,
      "compte;intitule;debit;credit;tiers;type_tiers;nom_tiers\n"
      "411;Clients;300;0;C001;client;Tavrel\n411;Clients;200;0;C002;client;Ablé\n"
      "101;Capital;0;500\n");
  // Two rows on the same account stay two lines when their third parties differ: 411 is not merged
  // into a single debit of 500, so the balance of each customer is kept.
  EXPECT_EQ(res.lignes, 3);
  EXPECT_EQ(con.valeur("SELECT group_concat(x, ' ') FROM (SELECT t.code || '=' || l.debit AS x"
                       " FROM ligne l JOIN tiers t ON t.id = l.tiers_id ORDER BY l.id)"),
            "C001=300 C002=200");
}

// An entry of the file beyond the line bound is refused by the engine's own check.
TEST_F(Import, EcritureDuFichierBorneeAuxLignes) {
  std::string f = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  // One debit of 1 per row up to the limit, then one credit row that takes the entry a single line
  // over it. The credit and the message both spell out 10 000, so they must be changed along with
  // the constant.
  for (size_t i = 0; i < rirudu::LIGNES_MAX_ECRITURE; ++i) f += "2026-02-01;OD;G;Grande;601;;1;0\n";
  f += "2026-02-01;OD;G;Grande;401;;0;10000\n";
  EXPECT_EQ(
      refus([&] { imports::importer_ecritures(con, ex, f); }),
      "Import annulé — corrigez d'abord : ligne 2 : Une écriture compte au plus 10 000 lignes "
      "(10 001 ici) : scindez-la en plusieurs écritures."_fr);
  EXPECT_EQ(ecritures(), 0);
}

// The progress of an import goes through its steps in order, each ending at its total.
TEST_F(Import, SuiviDeLAvancement) {
  // The exact list is compared, so a missing, repeated or extra call fails too. The unit changes
  // with the step: bytes while reading, rows for "controle" (5), then entries for "verification"
  // and "ecriture" (2).
  std::vector<std::string> vus;
  imports::importer_ecritures(con, ex, imports::modele("ecritures"),
                              [&](const imports::Avancement& a) {
                                vus.push_back(fmt::format("{} {}/{}", a.etape, a.fait, a.total));
                              });
  const auto taille = imports::modele("ecritures").size();
  EXPECT_THAT(vus, ::testing::ElementsAre(fmt::format("lecture 0/{}", taille),
                                          fmt::format("lecture {0}/{0}", taille), "controle 0/5",
                                          "controle 5/5", "verification 0/2", "verification 2/2",
                                          "ecriture 0/2",
                                          "ecriture 2/2"));
}

TEST_F(Import, FichierVideDEcritures) {
  // Unlike the opening balance, which refuses an empty file, an entries file with no data is
  // accepted and reports zero entries.
  EXPECT_EQ(imports::importer_ecritures(con, ex, ""), 0);
  EXPECT_EQ(imports::importer_ecritures(con, ex, "date;journal;piece;libelle\n"), 0);
}

TEST_F(Import, ModelesOctetPourOctet) {
  // The byte order mark sits in a literal of its own because a hex escape takes in every hex digit
  // after it: joined to the text, "\xBF" would swallow the "c" of "compte". The reader removes the
  // mark again when the model is imported.
  EXPECT_EQ(imports::modele("balance"),
            "\xEF\xBB\xBF"
            "compte;intitule;debit;credit;tiers;type_tiers;nom_tiers\n"
            "101;Capital social;0;5000000;;;\n"
            "2442;Matériel informatique;2400000;0;;;\n"
            "411;Clients;719800;0;C001;client;Tavrel\n"
            "401;Fournisseurs;0;590000;F001;fournisseur;Fournitures Koné\n"
            "5211;Banque principale;2470200;0;;;\n");
  // A name that isn't known gives the entries model instead of an error.
  EXPECT_EQ(imports::modele("autre"), imports::modele("ecritures"));
  EXPECT_EQ(imports::modele("ecritures"),
            "\xEF\xBB\xBF"
            "date;journal;piece;libelle;compte;libelle_ligne;debit;credit;tiers;type_tiers;"
            "nom_tiers\n"
            "15/01/2026;VE;FAC-001;Facture client Tavrel;411;Facture TTC;590000;0;C001;client;"
            "Tavrel\n"
            "15/01/2026;VE;FAC-001;Facture client Tavrel;706;Prestation HT;0;500000;;;\n"
            "15/01/2026;VE;FAC-001;Facture client Tavrel;4432;TVA 18%;0;90000;;;\n"
            "20/01/2026;BQ;VIR-001;Encaissement Tavrel;5211;Virement recu;590000;0;;;\n"
            "20/01/2026;BQ;VIR-001;Encaissement Tavrel;411;Solde facture;0;590000;C001;client;"
            "Tavrel\n");
}

// Both models together: the customer of the opening balance is the one the entries name.
TEST_F(Import, ModelesLiesParLeTiers) {
  // The order matters: the balance creates C001 and F001, then the entries name C001 again with
  // the same type. They must find the existing one, which the count of 2 confirms.
  imports::importer_balance(con, ex, imports::modele("balance"));
  imports::importer_ecritures(con, ex, imports::modele("ecritures"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM tiers WHERE code IN ('C001', 'F001')"), 2);
  // The three movements of the customer are the opening debit of 719 800, the invoice of 590 000
  // and its settlement, negative because it is a credit.
  EXPECT_EQ(con.valeur("SELECT group_concat(l.debit - l.credit) FROM ligne l JOIN tiers t"
                       " ON t.id = l.tiers_id WHERE t.code = 'C001' ORDER BY l.id"),
            "719800,590000,-590000");
}

}  // namespace
