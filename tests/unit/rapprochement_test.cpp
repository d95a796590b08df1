// Statement rows, the statement import, the automatic and manual pointing and the
// reconciliation state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/rapprochement.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace rappro = services::rapprochement;
namespace rirudu = services::rirudu;
using test::L;
using test::refus;
using ::testing::HasSubstr;

namespace {

// A row has three outcomes: a date and amount, a skip (empty optional), or a refusal that throws.
// With three cells the amount is signed; with more, the third is the debit and the fourth the
// credit, and the amount is credit minus debit. So "100" and "30" give -70, and a debit of "-5"
// gives 5.
TEST(LigneReleve, TableDeCas) {
  struct Cas {
    std::vector<std::string> cellules;
    std::optional<std::pair<std::string, int64_t>> attendu;  // date, amount; absent: skipped
  };
  // Edge cases worth keeping: the typographic minus U+2212 counts as a minus, "--2500" is still
  // -2500, and "12,5" rounds up to 13. A zero, an empty amount or a lone sign skips the row.
  // "n'importe" is kept as a date, while the cut "15/01" drops the row.
  const std::vector<Cas> cas = {
      {{"15/01/2026", "VIR CLIENT", "590 000"}, {{"2026-01-15", 590000}}},
      {{"16/01/2026", "FRAIS", "\u22122 500"}, {{"2026-01-16", -2500}}},
      {{"16/01/2026", "FRAIS", " -2500 "}, {{"2026-01-16", -2500}}},
      {{"16/01/2026", "FRAIS", "--2500"}, {{"2026-01-16", -2500}}},
      {{"17/01/2026", "CHEQUE 12", "150000", ""}, {{"2026-01-17", -150000}}},
      {{"17/01/2026", "REMISE", "", "80 000"}, {{"2026-01-17", 80000}}},
      {{"17/01/2026", "NET", "100", "30"}, {{"2026-01-17", -70}}},
      {{"17/01/2026", "SIGNE", "-5", "", ""}, {{"2026-01-17", 5}}},
      {{"17/01/2026", "4 colonnes vides", "-5", " ", ""}, {{"2026-01-17", 5}}},
      {{"2026-01-18", "ISO", "1"}, {{"2026-01-18", 1}}},
      {{"n'importe", "gardée telle quelle", "1"}, {{"n'importe", 1}}},
      {{"15/1/2026", "un chiffre", "12,5"}, {{"2026-01-15", 13}}},
      {{"15/01", "date coupée", "1"}, std::nullopt},
      {{"15/01/2026", "zéro", "0"}, std::nullopt},
      {{"15/01/2026", "vide", ""}, std::nullopt},
      {{"15/01/2026", "signe seul", "-"}, std::nullopt},
      {{"15/01/2026", "deux cellules"}, std::nullopt},
  };
  for (const auto& c : cas) {
    const auto l = rappro::_ligne_releve(c.cellules);
    ASSERT_EQ(l.has_value(), c.attendu.has_value()) << c.cellules[1];
    // A skipped row has no fields to compare, and reading an empty optional is undefined.
    if (!l) continue;
    EXPECT_EQ(l->date, c.attendu->first) << c.cellules[1];
    EXPECT_EQ(l->montant, c.attendu->second) << c.cellules[1];
    EXPECT_EQ(l->libelle, c.cellules[1]);
  }
  // An amount with letters stops the import instead of being read as 12, so a wrong column cannot
  // pass for money.
  EXPECT_EQ(refus([] {
              rappro::_ligne_releve({"15/01/2026", "X", "12 F"});
            }),
            "Relevé refusé : montant illisible « 12 F ».");
  EXPECT_THAT(refus([] {
                rappro::_ligne_releve({"15/01/2026", "X", "1", "99999999999999999"});
              }),
              HasSubstr("montant hors limites"));
  // Amounts beyond the bounds, also the one value whose opposite does not exist.
  const std::vector<std::pair<std::vector<std::string>, std::string>> hors_limites = {
      {{"15/01/2026", "X", "- -9223372036854775808"},
       "Relevé refusé : montant hors limites « - -9223372036854775808 »."},
      {{"15/01/2026", "X", "10000000000001"},
       "Relevé refusé : montant hors limites « 10000000000001 »."},
  };
  // -9223372036854775808 is the lowest 64-bit integer; its opposite does not fit, so applying the
  // extra minus would overflow. It must be refused before any sign change, and the message quotes
  // the cell as typed.
  for (const auto& [cellules, message] : hors_limites)
    EXPECT_EQ(refus([&] { rappro::_ligne_releve(cellules); }), message) << cellules[2];
}

// Balance rows are recognised by their label, whatever its capitals, outer spaces or final colon.
// Opening and closing wordings are told apart; a bare "Solde" or "Solde au" with a date gives
// `selon_place`, left for the position in the file to settle. A label with other words, such as
// "SOLDE FACTURE 12", is an ordinary movement.
TEST(SoldeMarque, TableDeCas) {
  using Sorte = rappro::SoldeMarque::Sorte;
  struct Cas {
    std::vector<std::string> cellules;
    std::optional<std::pair<Sorte, int64_t>> attendu;  // absent: no balance row
    // Stays empty for a row whose date cell is blank; such a row still counts as a balance.
    std::string date = {};
  };
  // Amounts follow the movement rules, so "100" in the debit column of a four-cell row is -100.
  // One difference matters: a balance of "0" is kept, where a movement of 0 is skipped. A label
  // without an amount is no balance.
  const std::vector<Cas> cas = {
      {{"01/01/2026", "Solde initial", "1 000 000"}, {{Sorte::ouverture, 1'000'000}}, "2026-01-01"},
      {{"", "SOLDE D'OUVERTURE", "-5000"}, {{Sorte::ouverture, -5000}}},
      {{"31/12/2025", "Ancien solde", "", "250"}, {{Sorte::ouverture, 250}}, "2025-12-31"},
      {{"31/01/2026", "Solde précédent", "10"}, {{Sorte::ouverture, 10}}, "2026-01-31"},
      {{"31/01/2026", "Solde final", "\u2212700"}, {{Sorte::cloture, -700}}, "2026-01-31"},
      {{"31/01/2026", "Nouveau solde", "100", ""}, {{Sorte::cloture, -100}}, "2026-01-31"},
      {{"31/01/2026", "Solde de clôture :", "9"}, {{Sorte::cloture, 9}}, "2026-01-31"},
      {{"31/01/2026", "Solde au 31/01/2026", "0"}, {{Sorte::selon_place, 0}}, "2026-01-31"},
      {{"31/01/2026", "  solde  ", "1"}, {{Sorte::selon_place, 1}}, "2026-01-31"},
      {{"31/01/2026", "SOLDE FACTURE 12", "590000"}, std::nullopt},
      {{"31/01/2026", "Soldes tous articles", "5"}, std::nullopt},
      {{"31/01/2026", "VIR CLIENT", "5"}, std::nullopt},
      {{"31/01/2026", "Solde final", ""}, std::nullopt},
      {{"31/01/2026", "Solde final"}, std::nullopt},
  };
  for (const auto& c : cas) {
    const auto s = rappro::_solde_marque(c.cellules);
    ASSERT_EQ(s.has_value(), c.attendu.has_value()) << c.cellules[1];
    if (!s) continue;
    EXPECT_EQ(s->sorte, c.attendu->first) << c.cellules[1];
    EXPECT_EQ(s->montant, c.attendu->second) << c.cellules[1];
    EXPECT_EQ(s->date, c.date) << c.cellules[1];
  }
  // Once the label marks a balance, an unreadable amount is refused and not skipped; otherwise the
  // statement would lose its closing balance without a word.
  EXPECT_EQ(refus([] {
              rappro::_solde_marque({"31/01/2026", "Solde final", "12 F"});
            }),
            "Relevé refusé : montant illisible « 12 F ».");
}

// Holds a ledger with fiscal year 2026. Tests book bank movements with `mouvement`, import
// statement text, run the pointing, then look up by label which ledger line a statement row was
// tied to.
class Rapprochement : public ::testing::Test {
 protected:
  // `con` is built from `dossier`, which works because `dossier` is declared first: members are
  // initialised in declaration order, whatever the initialiser list says.
  Rapprochement() : con(dossier.con()) { ex = test::exercice(con, "2026-01-01", "2026-12-31"); }

  // A bank movement of `montant` (positive: money in, a debit of 5211): the id of its 5211 line.
  int64_t mouvement(const std::string& date, int64_t montant, const std::string& compte = "5211",
                    const std::string& libelle = {}) {
    // The ledger keeps positive amounts on one side or the other, so a negative movement is
    // negated and credited. -2 500 becomes 5211 credit 2 500 against 631 debit 2 500.
    const auto banque = montant > 0 ? L(compte, montant, 0) : L(compte, 0, -montant);
    const auto autre = montant > 0 ? L("411", 0, montant) : L("631", -montant, 0);
    const int64_t e =
        rirudu::creer_ecriture(con, annee(date), "BQ", date, "",
                               libelle.empty() ? "op " + date : libelle, {banque, autre});
    // The bank line is the first one given to `creer_ecriture`, so it has the lowest id. The
    // pointing refers to ledger lines, not entries, hence the line id.
    return con.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
  }
  // The fiscal year holding `date` among those the test made.
  const rirudu::Exercice& annee(const std::string& date) {
    // ISO dates sort as text in calendar order, so plain string comparison is enough.
    for (const auto& e : autres)
      if (e.date_debut <= date && date <= e.date_fin) return e;
    // Year 2026 is the fallback, also for a date outside every year in `autres`.
    return ex;
  }
  int64_t releves() { return con.valeur("SELECT COUNT(*) FROM releve_banque").get<int64_t>(); }
  // Returns 0 both for a row not pointed and for a label that is absent. Labels should be unique
  // in a test, as one value is read.
  int64_t pointee_sur(const std::string& libelle) {
    const auto v = con.valeur("SELECT ligne_id FROM releve_banque WHERE libelle = ?", {libelle});
    return v.is_null() ? 0 : v.get<int64_t>();
  }

  test::DossierTemp dossier;
  core::db::Connexion con;
  rirudu::Exercice ex;
  // Filled only by tests that need more than 2026. `annee` returns references into this vector, so
  // adding a year invalidates the earlier ones.
  std::vector<rirudu::Exercice> autres;
};

TEST_F(Rapprochement, ImportDuReleve) {
  // The header line is not counted: three lines of text, two stored.
  const std::string fichier =
      "Date;Libellé;Montant\n15/01/2026;VIR CLIENT;590 000\n16/01/2026;FRAIS;\u22122 500\n";
  // The import result compares with a number as the count of stored rows. Other tests read its
  // `stockees` and `releve_id` fields.
  EXPECT_EQ(rappro::importer_releve(con, "5211", fichier), 2);
  const auto rows =
      con.lignes("SELECT compte, date, libelle, montant, ligne_id FROM releve_banque");
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the dump also fixes the column order and the null `ligne_id`, which marks a row not
  // yet pointed.
  EXPECT_EQ(
      rows[0].dump(),
      R"({"compte":"5211","date":"2026-01-15","libelle":"VIR CLIENT","montant":590000,"ligne_id":null})");
  EXPECT_EQ(rows[1]["montant"], -2500);
  EXPECT_EQ(rows[1]["date"], "2026-01-16");
  // The same file again stores nothing; for another account it is stored.
  EXPECT_EQ(rappro::importer_releve(con, "5211", fichier), 0);
  // Duplicates are looked for within one account, so the same file gives two new rows here and
  // four in all.
  EXPECT_EQ(rappro::importer_releve(con, "521", fichier), 2);
  EXPECT_EQ(releves(), 4);
}

// Identical rows can be genuine, for example two equal fees on one day. The import therefore
// compares how many the file has with how many the account has, and stores the difference.
TEST_F(Rapprochement, LignesIdentiquesComptees) {
  struct Cas {
    std::string nom;
    std::vector<std::string> fichiers;  // imported in turn
    std::vector<int64_t> stockees;      // by each import
  };
  const std::string deux_frais = "18/01/2026;FRAIS;-5000\n18/01/2026;FRAIS;-5000\n";
  // In the overlap case the account already holds one FRAIS of 18 January. The second file has
  // two, so one is added, plus the VIR of 19 January: two stored. With three in the file and two
  // on the account, one is stored.
  const std::vector<Cas> cas = {
      {"deux frais identiques d'un jour, puis le même fichier", {deux_frais, deux_frais}, {2, 0}},
      {"un relevé qui chevauche le précédent",
       {"17/01/2026;VIR;100\n18/01/2026;FRAIS;-5000\n",
        "18/01/2026;FRAIS;-5000\n18/01/2026;FRAIS;-5000\n19/01/2026;VIR;100\n"},
       {2, 2}},
      {"trois dans le fichier, deux déjà sur le compte",
       {deux_frais, deux_frais + "18/01/2026;FRAIS;-5000\n"},
       {2, 1}},
      {"même date et montant, autre libellé", {deux_frais, "18/01/2026;AGIOS;-5000\n"}, {2, 1}},
  };
  for (const auto& c : cas) {
    // Cases share the database, so rows left from the previous one would count as already present
    // and lower the result.
    con.executer("DELETE FROM releve_banque");
    con.commit();
    for (size_t i = 0; i < c.fichiers.size(); ++i)
      EXPECT_EQ(rappro::importer_releve(con, "5211", c.fichiers[i]), c.stockees[i])
          << c.nom << " import " << i + 1;
  }
}

TEST_F(Rapprochement, QuatreColonnesEtVirgules) {
  // The trailing semicolon makes an empty credit cell, so the row has four cells and the 150 000
  // is a debit, stored as -150 000.
  EXPECT_EQ(rappro::importer_releve(con, "5211",
                                    "date;libelle;debit;credit\n17/01/2026;CHEQUE 12;150000;\n"),
            1);
  EXPECT_EQ(con.valeur("SELECT montant FROM releve_banque"), -150000);
  // More commas in the labels than semicolons in the file: read with ",".
  EXPECT_EQ(refus([&] {
              // Five commas against four semicolons make the comma the separator. The second line
              // is then cut inside its label, and its last cell becomes "G;200", which is no
              // amount.
              rappro::importer_releve(con, "5211",
                                      "15/01/2026;VIR A,B,C;100\n16/01/2026;VIR D,E,F,G;200\n");
            }),
            "Relevé refusé : montant illisible « G;200 ».");
  // The quotes keep the semicolon inside the label, and two commas against one semicolon choose
  // the comma.
  EXPECT_EQ(rappro::importer_releve(con, "5211", "19/01/2026,\"VIR A; B\",100\n"), 1);
  EXPECT_EQ(con.valeur("SELECT libelle FROM releve_banque WHERE date = '2026-01-19'"), "VIR A; B");
}

TEST_F(Rapprochement, SoldesDuReleve) {
  // The figures agree: 1 000 000 + 590 000 - 2 500 = 1 587 500. They have to, because a mismatch
  // is refused.
  const std::string marque =
      "Date;Libellé;Montant\n31/12/2025;Solde initial;1 000 000\n15/01/2026;VIR;590000\n"
      "16/01/2026;FRAIS;-2500\n31/01/2026;Solde final;1 587 500\n";
  struct Cas {
    std::string nom;
    std::string fichier;
    // Balances typed by the user, given beside the file, in the order opening, closing, closing
    // date. They may be partly or wholly absent.
    rappro::SoldesReleve soldes;
    std::string debut, fin;
    std::optional<int64_t> ouverture, cloture;
  };
  // The period runs over movements and dated balances, so an opening row of 31/12/2025 moves the
  // start back. With only an opening balance the closing one is computed: 200 + 590 000 - 90 000 =
  // 500 200. In the fourth case "Solde au 01/01/2026" has no amount and is ignored, while the
  // "Solde" after the movements becomes the closing balance.
  const std::vector<Cas> cas = {
      {"lignes du fichier", marque, {}, "2025-12-31", "2026-01-31", 1'000'000, 1'587'500},
      {"formulaire",
       "15/01/2026;VIR;590000\n",
       {0, 590000, "2026-01-31"},
       "2026-01-15",
       "2026-01-31",
       0,
       590'000},
      {"clôture déduite de l'ouverture",
       "15/01/2026;VIR;590000\n20/01/2026;X;-90000\n",
       {200, std::nullopt, ""},
       "2026-01-15",
       "2026-01-20",
       200,
       500'200},
      {"clôture seule, « Solde » selon sa place",
       "Solde au 01/01/2026;;\n15/01/2026;VIR;10\n31/01/2026;Solde;75\n",
       {},
       "2026-01-15",
       "2026-01-31",
       std::nullopt,
       75},
      {"sans solde",
       "15/01/2026;VIR;10\n20/01/2026;VIR;20\n",
       {},
       "2026-01-15",
       "2026-01-20",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cas) {
    con.executer("DELETE FROM releve_banque");
    // The imported statements are cleared too; a leftover would break the check that just one is
    // listed for the account.
    con.executer("DELETE FROM releve_import");
    con.commit();
    const auto r = rappro::importer_releve(con, "5211", c.fichier, c.soldes, "releve.csv");
    // Checked first, since the next line dereferences the optional id.
    ASSERT_TRUE(r.releve_id) << c.nom;
    const auto s = rappro::lire_releve_importe(con, *r.releve_id);
    ASSERT_TRUE(s) << c.nom;
    EXPECT_EQ(s->date_debut, c.debut) << c.nom;
    EXPECT_EQ(s->date_fin, c.fin) << c.nom;
    EXPECT_EQ(s->solde_ouverture, c.ouverture) << c.nom;
    EXPECT_EQ(s->solde_cloture, c.cloture) << c.nom;
    EXPECT_EQ(s->fichier, "releve.csv");
    // Again: no second statement, no line.
    const auto encore = rappro::importer_releve(con, "5211", c.fichier, c.soldes, "releve.csv");
    EXPECT_EQ(encore.stockees, 0) << c.nom;
    // Importing the same file again returns the id of the statement already there, so a caller can
    // still show it.
    EXPECT_EQ(encore.releve_id, r.releve_id) << c.nom;
    EXPECT_EQ(rappro::releves_importes(con, "5211").size(), 1u) << c.nom;
  }
  // The balance rows are no lines.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM releve_banque WHERE libelle LIKE 'Solde%'"), 0);
}

// An import is all or nothing: after each refusal there must be no row, no statement and no open
// transaction.
TEST_F(Rapprochement, ReleveRefuseNeStockeRien) {
  const std::string bon = "15/01/2026;VIR;590000\n";
  struct Cas {
    std::string compte, fichier;
    rappro::SoldesReleve soldes;
    std::string message;
  };
  // The first file has a good line before the bad one, which would reveal a partial import. Where
  // both balances are known they must agree with the movements: 100 + 590 000 = 590 100, not 500,
  // whether they were typed or read from the file. The binary sample is given with its length
  // because it contains a zero byte, where a plain C string would end.
  const std::vector<Cas> cas = {
      {"5211", bon + "16/01/2026;X;12 F\n", {}, "Relevé refusé : montant illisible « 12 F »."},
      {"411", bon, {}, "Compte bancaire inconnu : « 411 »."},
      {"5211",
       std::string("\x89PNG\0", 5),
       {},
       "Fichier illisible : ce n'est pas un fichier texte CSV."},
      {"5211",
       bon,
       {100, 500, ""},
       "Relevé refusé : le solde d'ouverture 100 plus les mouvements 590 000 donne 590 100, et "
       "non le solde de clôture 500."_fr},
      {"5211",
       ";Solde initial;100\n" + bon + ";Solde final;500\n",
       {},
       "Relevé refusé : le solde d'ouverture 100 plus les mouvements 590 000 donne 590 100, et "
       "non le solde de clôture 500."_fr},
      {"5211",
       bon,
       {std::nullopt, 5, "31/01/2026"},
       "Date du solde de clôture invalide : « 31/01/2026 »."},
      {"5211",
       "",
       {std::nullopt, 5, ""},
       "Indiquez la date du solde de clôture : le fichier ne porte aucune ligne datée."},
  };
  for (const auto& c : cas)
    EXPECT_EQ(refus([&] { rappro::importer_releve(con, c.compte, c.fichier, c.soldes); }),
              c.message);
  // Checked once after all the cases, so a row stored by any of them would show.
  EXPECT_EQ(releves(), 0);
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM releve_import"), 0);
  EXPECT_FALSE(con.en_transaction());
  // An empty file without balances is accepted and stores nothing. It is refused above only
  // because a closing balance came with no date to attach it to.
  EXPECT_EQ(rappro::importer_releve(con, "5211", ""), 0);
}

// The window is counted in days, in both directions, and its limit is included. With a window of
// 10, an entry of 10 January matches the 20th and not the 21st; one of 25 January matches the
// 15th, while one of the 26th does not.
TEST_F(Rapprochement, FenetreDeDates) {
  struct Cas {
    std::string ecriture, releve;
    int64_t fenetre;
    bool pointee;
  };
  const std::vector<Cas> cas = {
      {"2026-01-10", "2026-01-10", 0, true},   {"2026-01-10", "2026-01-11", 0, false},
      {"2026-01-10", "2026-01-20", 10, true},  {"2026-01-10", "2026-01-21", 10, false},
      {"2026-01-25", "2026-01-15", 10, true},  {"2026-01-26", "2026-01-15", 10, false},
      {"2026-01-15", "2026-08-15", 31, false}, {"2026-01-15", "2026-02-15", 31, true},
  };
  for (const auto& c : cas) {
    // Rows that refer to others go first: statement rows hold a `ligne_id` and lines hold an
    // `ecriture_id`, so the entries are removed last.
    con.executer("DELETE FROM pointage_auto_paire");
    con.executer("DELETE FROM releve_banque");
    con.executer("DELETE FROM ligne");
    con.executer("DELETE FROM ecriture");
    con.commit();
    const int64_t ligne = mouvement(c.ecriture, -5000);
    rappro::importer_releve(con, "5211", c.releve + ";FRAIS;-5000\n");
    EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id, c.fenetre), c.pointee ? 1 : 0)
        << c.ecriture << " / " << c.releve;
    // The count alone could hide a wrong pair, so the pointed line is compared with the one just
    // booked.
    EXPECT_EQ(pointee_sur("FRAIS"), c.pointee ? ligne : 0) << c.ecriture << " / " << c.releve;
  }
  // -1 and 32 are the first values outside the allowed range. They are refused, not brought back
  // to the nearest limit.
  for (const int64_t fenetre : {-1, 32})
    EXPECT_EQ(refus([&] { rappro::pointage_auto(con, "5211", ex.id, fenetre); }),
              "L'écart de dates du pointage automatique va de 0 à 31 jours.");
}

TEST_F(Rapprochement, DateLaPlusProcheDAbordPuisReference) {
  // A fee in January and a payment in August of the same amount: never paired together.
  const int64_t frais_janvier = mouvement("2026-01-31", -5000);
  // Five days before the bank's 8 August, against more than six months for the January fee.
  const int64_t aout = mouvement("2026-08-03", -5000);
  // Two cheques of one amount a day apart: the statement names them.
  const int64_t chq1234 = mouvement("2026-03-02", -150000, "5211", "Chèque 0001234 Fournisseur A");
  // On dates alone this entry is nearer to both cheque rows, being two days before 5 March where
  // the other is three. Only the number in the label can separate them, and "0001234" must match
  // "1234" despite its zeros.
  const int64_t chq1240 = mouvement("2026-03-03", -150000, "5211", "Chèque 1240 Fournisseur B");
  // Two receipts of one amount: the nearest date wins over the earlier one.
  const int64_t tot = mouvement("2026-04-01", 590000);
  // One day from the bank's 10 April, against nine for `tot`. Taking the first match by date would
  // choose the wrong one.
  const int64_t proche = mouvement("2026-04-09", 590000);
  // The rows are deliberately out of date order, with cheque 1240 before 1234, so pairing in file
  // order would not give the right result by chance.
  rappro::importer_releve(con, "5211",
                          "08/08/2026;PRLV AOUT;-5000\n"
                          "05/03/2026;CHQ 1240;-150000\n05/03/2026;CHQ 1234;-150000\n"
                          "10/04/2026;VIR CLIENT;590000\n");
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 4);
  EXPECT_EQ(pointee_sur("PRLV AOUT"), aout);
  EXPECT_EQ(pointee_sur("CHQ 1240"), chq1240);
  EXPECT_EQ(pointee_sur("CHQ 1234"), chq1234);
  EXPECT_EQ(pointee_sur("VIR CLIENT"), proche);
  const auto libres = rappro::lignes_banque_non_pointees(con, "5211", ex.id);
  // What remains are the two ledger lines that lost to a nearer one, the older first.
  ASSERT_EQ(libres.size(), 2u);
  EXPECT_EQ(libres[0].id, frais_janvier);
  EXPECT_EQ(libres[1].id, tot);
  // The result lists each pair with both sides.
  const auto dernier = rappro::dernier_pointage_auto(con, "5211");
  ASSERT_EQ(dernier.nb, 4);
  // This row is third in the file and second here, so the result must not be read as following the
  // file.
  EXPECT_EQ(dernier.lignes[1].releve.libelle, "CHQ 1234");
  EXPECT_EQ(dernier.lignes[1].ligne.id, chq1234);
  EXPECT_EQ(dernier.lignes[1].ligne.libelle, "Chèque 0001234 Fournisseur A");
  // A pair undone leaves the result; a second run replaces it.
  rappro::depointer(
      con, con.valeur("SELECT id FROM releve_banque WHERE libelle = 'CHQ 1234'").get<int64_t>());
  EXPECT_EQ(rappro::dernier_pointage_auto(con, "5211").nb, 3);
  // Only the pair just undone is free on both sides, so the second run makes one pair. The stored
  // result then covers that run alone, 1 and not 4.
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 1);
  EXPECT_EQ(rappro::dernier_pointage_auto(con, "5211").nb, 1);
}

// The state at a date has to explain the gap between books and bank: book balance, minus ledger
// items not pointed, plus statement items not pointed, should equal the bank balance. What remains
// is `ecart`.
TEST_F(Rapprochement, EtatALaDateDuReleve) {
  // Three items open at 31 January: a cheque not yet cleared, a receipt the bank booked on
  // 31 January and the books on 2 February, a fee the books lack.
  mouvement("2026-01-05", 1'000'000);
  const int64_t cheque = mouvement("2026-01-28", -200'000);
  const int64_t recette = mouvement("2026-02-02", 75'000);
  mouvement("2026-03-15", 368'482'250);  // after the date: counted nowhere
  // Only the opening balance is given, so closing is computed: 0 + 1 000 000 + 75 000 - 2 500 = 1
  // 072 500.
  const auto r = rappro::importer_releve(
      con, "5211",
      "05/01/2026;VIR CAPITAL;1000000\n31/01/2026;REMISE;75000\n31/01/2026;FRAIS;-2500\n",
      {0, std::nullopt, ""});
  // The capital and the receipt are paired; the receipt's two dates are two days apart. The fee
  // has no entry and the cheque no bank row yet.
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 2);
  EXPECT_EQ(pointee_sur("REMISE"), recette);
  const auto s = *rappro::lire_releve_importe(con, *r.releve_id);
  EXPECT_EQ(s.solde_cloture, 1'072'500);

  auto e = rappro::etat_rapprochement(con, "5211", s.date_fin, s.solde_cloture);
  EXPECT_EQ(e.date, "2026-01-31");
  // 1 000 000 - 200 000. The receipt is booked on 2 February and stays out of the January balance.
  EXPECT_EQ(e.solde_comptable, 800'000);
  EXPECT_EQ(e.solde_releve, 1'072'500);
  EXPECT_TRUE(e.solde_releve_connu);
  EXPECT_EQ(e.comptable_non_pointe, -200'000);
  EXPECT_EQ(e.nb_comptable_non_pointe, 1);
  // The receipt is pointed against a line of 2 February: open at 31 January.
  EXPECT_EQ(e.releve_non_pointe, 72'500);
  EXPECT_EQ(e.nb_releve_non_pointe, 2);
  // 800 000 + 200 000 + 72 500 = 1 072 500, the bank's figure. A closing balance typed as 1 070
  // 000 leaves 2 500 unexplained, which is the next check.
  EXPECT_EQ(e.ecart, 0);
  // A closing balance typed wrong shows as a gap.
  EXPECT_EQ(rappro::etat_rapprochement(con, "5211", "2026-01-31", 1'070'000).ecart, 2'500);
  // Without a closing balance: the statement's last known one plus the lines after it.
  e = rappro::etat_rapprochement(con, "5211", "2026-02-28");
  EXPECT_EQ(e.solde_releve, 1'072'500);
  EXPECT_TRUE(e.solde_releve_connu);
  // 800 000 plus the receipt of 2 February, which is now within the date.
  EXPECT_EQ(e.solde_comptable, 875'000);
  // By the end of February both sides of the receipt are in, so it is no longer open and only the
  // fee remains.
  EXPECT_EQ(e.releve_non_pointe, -2'500);
  EXPECT_EQ(e.comptable_non_pointe, -200'000);
  // 875 000 + 200 000 - 2 500 = 1 072 500.
  EXPECT_EQ(e.ecart, 0);
  // The fee's entry and the cheque's clearing explain everything.
  rappro::creer_ecriture_releve(
      con, ex, con.valeur("SELECT id FROM releve_banque WHERE libelle = 'FRAIS'").get<int64_t>(),
      "631");
  rappro::importer_releve(con, "5211", "03/02/2026;CHQ;-200000\n");
  // Only the cheque is left to pair, since `creer_ecriture_releve` already tied the fee's row to
  // its new entry.
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 1);
  EXPECT_EQ(pointee_sur("CHQ"), cheque);
  e = rappro::etat_rapprochement(con, "5211", "2026-02-28");
  EXPECT_EQ(e.nb_comptable_non_pointe, 0);
  EXPECT_EQ(e.nb_releve_non_pointe, 0);
  // Both reach 872 500: 875 000 - 2 500 in the books and 1 072 500 - 200 000 at the bank.
  EXPECT_EQ(e.solde_comptable, e.solde_releve);
  EXPECT_EQ(e.ecart, 0);
  // The date must be in ISO form; the French form used in statement files is refused here.
  EXPECT_EQ(refus([&] { rappro::etat_rapprochement(con, "5211", "31/01/2026"); }),
            "Date de rapprochement invalide : « 31/01/2026 ».");
}

TEST_F(Rapprochement, LignesDesExercicesAnterieurs) {
  autres.push_back(test::exercice(con, "2025-01-01", "2025-12-31"));
  // The reference is taken after the push_back and stays valid because the vector does not grow
  // again in this test.
  const auto& ancien = autres.back();
  // `annee` finds 2025 in `autres`, so these movements are booked in the older year and not in
  // 2026.
  mouvement("2025-06-01", 1'000'000);
  const int64_t cheque = mouvement("2025-12-30", -300'000);
  rappro::importer_releve(con, "5211", "01/06/2025;VIR;1000000\n");
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ancien.id), 1);
  con.executer("UPDATE ecriture SET statut = 'valide'");
  con.commit();
  // Returns the id of the following year, which receives the opening entry in journal AN.
  const int64_t nouveau = rirudu::cloturer_exercice(con, ancien);
  // The new year holds the carry-forward: its line is not offered, the cheque of 30 December is.
  EXPECT_EQ(
      con.valeur("SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND journal_code = 'AN'",
                 {nouveau}),
      1);
  const auto libres = rappro::lignes_banque_non_pointees(con, "5211", nouveau);
  // The deposit is already pointed. The carry-forward line sums up movements of 2025, so offering
  // it would present the same money twice.
  ASSERT_EQ(libres.size(), 1u);
  EXPECT_EQ(libres[0].id, cheque);
  // Marks a line that comes from an earlier year than the one asked for.
  EXPECT_TRUE(libres[0].anterieure);
  // 1 000 000 - 300 000 = 700 000, so the two balances agree with the single movement. The bank
  // row is five days after the cheque's entry, across the year end.
  rappro::importer_releve(con, "5211", "04/01/2026;CHQ 1;-300000\n", {1'000'000, 700'000, ""});
  EXPECT_EQ(rappro::pointage_auto(con, "5211", nouveau), 1);
  EXPECT_EQ(pointee_sur("CHQ 1"), cheque);
  const auto e = rappro::etat_rapprochement(con, "5211", "2026-01-04", 700'000);
  // 1 000 000 - 300 000. If the carry-forward were added to the movements it repeats, the balance
  // would be 1 400 000.
  EXPECT_EQ(e.solde_comptable, 700'000);
  EXPECT_EQ(e.ecart, 0);
  EXPECT_EQ(e.nb_comptable_non_pointe, 0);
}

TEST_F(Rapprochement, EcritureDUneLigneDuReleve) {
  rappro::importer_releve(con, "5211",
                          "16/01/2026;FRAIS TENUE;-2500\n17/01/2026;VIR RECU;40000\n"
                          "17/03/2031;HORS EXERCICE;-10\n18/01/2026;AGIOS;-300\n");
  // Looks up ids by label, so the labels in the file above must stay distinct.
  const auto id = [&](const std::string& libelle) {
    return con.valeur("SELECT id FROM releve_banque WHERE libelle = ?", {libelle}).get<int64_t>();
  };
  // Books the missing entry from the bank's row, using its date and label, and points the row to
  // it in the same call. The account given is the counterpart; the bank account comes from the
  // row.
  const int64_t e = rappro::creer_ecriture_releve(con, ex, id("FRAIS TENUE"), "631");
  const auto ecriture =
      *con.ligne("SELECT journal_code, date, libelle, statut FROM ecriture WHERE id = ?", {e});
  EXPECT_EQ(
      ecriture.dump(),
      R"({"journal_code":"BQ","date":"2026-01-16","libelle":"FRAIS TENUE","statut":"brouillard"})");
  const auto lignes = con.lignes(
      "SELECT compte || ' ' || debit || ' ' || credit AS l FROM ligne WHERE ecriture_id = ?"
      " ORDER BY id",
      {e});
  ASSERT_EQ(lignes.size(), 2u);
  // Money out credits the bank and debits the counterpart, both with the positive 2 500.
  EXPECT_EQ(lignes[0]["l"], "5211 0 2500");
  EXPECT_EQ(lignes[1]["l"], "631 2500 0");
  EXPECT_EQ(pointee_sur("FRAIS TENUE"),
            con.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '5211'", {e}));
  // The account is trimmed before use. Money in reverses the sides, so 5211 is debited with 40
  // 000.
  const int64_t recu = rappro::creer_ecriture_releve(con, ex, id("VIR RECU"), " 411 ");
  EXPECT_EQ(con.valeur("SELECT debit FROM ligne WHERE ecriture_id = ? AND compte = '5211'", {recu}),
            40000);

  // Counted before the refusals, so an entry left behind by a failed call would be seen.
  const int64_t ecritures = con.valeur("SELECT COUNT(*) FROM ecriture").get<int64_t>();
  struct Cas {
    int64_t releve;
    std::string compte, message;
  };
  // The row dated 2031 serves three cases. It gets the account messages first and the date message
  // only once the account is acceptable, which fixes the order of the checks.
  const std::vector<Cas> cas = {
      {id("FRAIS TENUE"), "631", "Cette ligne du relevé est déjà pointée : dépointez-la d'abord."},
      {id("HORS EXERCICE"), "", "Choisissez le compte de contrepartie."},
      {id("HORS EXERCICE"), "5211",
       "La contrepartie doit être un autre compte que le compte bancaire."},
      {id("HORS EXERCICE"), "631",
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {id("VIR RECU") + 1000, "631", "Ligne de relevé introuvable."},
  };
  for (const auto& c : cas) {
    const std::string m =
        refus([&] { rappro::creer_ecriture_releve(con, ex, c.releve, c.compte); });
    EXPECT_EQ(m, c.message) << c.compte;
  }
  // This row is valid and not pointed, so the unknown account is the only thing to refuse.
  EXPECT_THAT(refus([&] { rappro::creer_ecriture_releve(con, ex, id("AGIOS"), "999999"); }),
              HasSubstr("Compte inexistant : 999999."));
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), ecritures);
  EXPECT_TRUE(
      con.valeur("SELECT ligne_id FROM releve_banque WHERE libelle = 'HORS EXERCICE'").is_null());
  EXPECT_FALSE(con.en_transaction());
}

// Manual pointing ties one statement row to one ledger line at the user's word. Both ids must
// exist, and a refused call leaves the row as it was.
TEST_F(Rapprochement, PointerEtDepointer) {
  const int64_t ligne = mouvement("2026-03-01", 100);
  rappro::importer_releve(con, "5211", "01/03/2026;A;999\n");
  const int64_t releve = con.valeur("SELECT id FROM releve_banque").get<int64_t>();
  // The table holds a single row, so the next id does not exist.
  EXPECT_EQ(refus([&] { rappro::pointer(con, releve + 1, ligne); }),
            "Ligne de relevé introuvable.");
  EXPECT_EQ(refus([&] { rappro::pointer(con, releve, ligne + 1000); }),
            "Ligne d'écriture introuvable.");
  EXPECT_TRUE(con.valeur("SELECT ligne_id FROM releve_banque").is_null());
  rappro::pointer(con, releve, ligne);  // amounts differ: pointed all the same
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque"), ligne);
  // A pointed line leaves the list of lines still open, which is what keeps it from being offered
  // twice.
  EXPECT_TRUE(rappro::lignes_banque_non_pointees(con, "5211", ex.id).empty());
  // Undoing an unknown row is not an error and leaves the other rows alone.
  rappro::depointer(con, releve + 1);
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque"), ligne);
  rappro::depointer(con, releve);
  EXPECT_TRUE(con.valeur("SELECT ligne_id FROM releve_banque").is_null());
  EXPECT_FALSE(con.en_transaction());
}

TEST_F(Rapprochement, ListesFiltreesEtPaginees) {
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('5212', 'Banque 2', 5)");
  con.commit();
  mouvement("2026-04-01", 10, "5211");
  mouvement("2026-04-02", -20, "5212");
  mouvement("2026-04-03", 30, "521");
  // The account works as a prefix: 521 also takes 5211 and 5212, while 5212 takes only itself.
  EXPECT_EQ(rappro::lignes_banque_non_pointees(con, "521", ex.id).size(), 3u);
  EXPECT_EQ(rappro::lignes_banque_non_pointees(con, "5212", ex.id).size(), 1u);
  // In SQL LIKE, "_" stands for any one character, so "52_" would match account 521 if it were not
  // taken literally.
  EXPECT_TRUE(rappro::lignes_banque_non_pointees(con, "52_", ex.id).empty());
  // The last argument caps the number of rows.
  EXPECT_EQ(rappro::lignes_banque_non_pointees(con, "521", ex.id, 2).size(), 2u);

  struct Cas {
    rappro::Filtre filtre;
    int64_t nb, total;
  };
  // The three movements are 10, -20 and 30, so the total is 20 without a filter, 10 from 2 April
  // and -10 up to it. The amount filter ignores the sign: 20 and -20 both find the payment.
  // Criteria add up, so 3 April with amount 10 finds nothing.
  const std::vector<Cas> cas = {
      {{}, 3, 20},
      {{"2026-04-02", "", std::nullopt}, 2, 10},
      {{"", "2026-04-02", std::nullopt}, 2, -10},
      {{"", "", 20}, 1, -20},
      {{"", "", -20}, 1, -20},
      {{"2026-04-03", "2026-04-03", 10}, 0, 0},
  };
  for (const auto& c : cas) {
    const auto l = rappro::ecritures_non_pointees(con, "521", ex.id, c.filtre);
    EXPECT_EQ(l.nb, c.nb) << c.filtre.du << c.filtre.au;
    EXPECT_EQ(l.total, c.total) << c.filtre.du << c.filtre.au;
  }
  // Two rows a page leave one on the second. `nb` still gives the full count, which a caller needs
  // to work out the number of pages.
  const auto page2 = rappro::ecritures_non_pointees(con, "521", ex.id, {}, 2, 2);
  ASSERT_EQ(page2.lignes.size(), 1u);
  EXPECT_EQ(page2.lignes[0].date, "2026-04-03");
  EXPECT_EQ(page2.nb, 3);

  rappro::importer_releve(con, "5211", "01/04/2026;A;10\n02/04/2026;B;-20\n05/04/2026;C;7\n");
  // Only A finds a partner. The -20 movement is on 5212, outside account 5211, and nothing was
  // booked for 7, so B and C stay open.
  rappro::pointage_auto(con, "5211", ex.id);
  EXPECT_EQ(rappro::releve_non_pointe(con, "5211", {}).nb, 2);
  // `at` throws on an empty list, where `[0]` would be undefined.
  EXPECT_EQ(rappro::releve_non_pointe(con, "5211", {"", "", 7}).lignes.at(0).libelle, "C");
  const auto paires = rappro::paires_pointees(con, "5211", {});
  ASSERT_EQ(paires.nb, 1);
  EXPECT_EQ(paires.lignes[0].releve.libelle, "A");
  EXPECT_EQ(paires.lignes[0].ligne.date, "2026-04-01");
  EXPECT_EQ(paires.lignes[0].ligne.debit, 10);
}

TEST_F(Rapprochement, PointageAutomatiqueDUnCompteInconnu) {
  mouvement("2026-05-01", 100);
  // 411 is a real account but not a bank, and 52 is too short to name one. Without the refusal, a
  // wrong account would look like a run that found no pair.
  for (const std::string compte : {"abc", "", "411", "52"})
    EXPECT_EQ(refus([&] { rappro::pointage_auto(con, compte, ex.id); }),
              "Compte bancaire inconnu : « " + compte + " ».");
  EXPECT_FALSE(con.en_transaction());
}

TEST_F(Rapprochement, ComptesBancaires) {
  const auto comptes = rappro::comptes_bancaires(con);
  // Asserted first, because on an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(comptes.empty());
  for (const auto& c : comptes) {
    EXPECT_GE(c.numero.size(), 3u);
    EXPECT_TRUE(c.numero.starts_with("52") || c.numero.starts_with("53")) << c.numero;
  }
  // Numbers are compared as text, which puts a sub-account such as 5211 right after its parent
  // 521.
  EXPECT_TRUE(std::is_sorted(comptes.begin(), comptes.end(),
                             [](const auto& a, const auto& b) { return a.numero < b.numero; }));
}

}  // namespace
