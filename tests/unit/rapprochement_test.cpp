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
#include "services/rapprochement.hpp"

namespace rappro = services::rapprochement;
namespace rirudu = services::rirudu;
using test::L;
using test::refus;
using ::testing::HasSubstr;

namespace {

// A row ends in one of three ways: a dated, signed amount, a silent skip (no value), or a refusal
// that quotes the cell. The table covers the first two and the checks after it cover the refusal.
TEST(LigneReleve, TableDeCas) {
  struct Cas {
    std::vector<std::string> cellules;
    std::optional<std::pair<std::string, int64_t>> attendu;  // date, amount; absent: skipped
  };
  // With three cells the third is a signed amount. With four or more, the third is a debit and the
  // fourth a credit, and the result is credit minus debit: "100" and "30" give -70, and a debit of
  // "-5" gives 5. Spaces, the typographic minus and a doubled minus are accepted, and "12,5"
  // rounds to 13. A first cell like "n'importe" is kept as it stands, but a cut date such as
  // "15/01" skips the row.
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
    // This has to stop the test on a mismatch, because the lines below dereference both optionals.
    // The failure messages read the second cell, so a case needs at least two.
    ASSERT_EQ(l.has_value(), c.attendu.has_value()) << c.cellules[1];
    if (!l) continue;
    EXPECT_EQ(l->date, c.attendu->first) << c.cellules[1];
    EXPECT_EQ(l->montant, c.attendu->second) << c.cellules[1];
    EXPECT_EQ(l->libelle, c.cellules[1]);
  }
  // Text after the digits is refused, whereas an empty cell or a lone sign only skips the row.
  EXPECT_EQ(refus([] {
              rappro::_ligne_releve({"15/01/2026", "X", "12 F"});
            }),
            "Relevé refusé : montant illisible « 12 F ».");
  // The oversized figure sits in the credit cell, beside a valid debit. It would fit in 64 bits,
  // so the refusal comes from a narrower bound on amounts.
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
  // The refusal quotes the cell as it was typed, inner space and both signs included.
  for (const auto& [cellules, message] : hors_limites)
    EXPECT_EQ(refus([&] { rappro::_ligne_releve(cellules); }), message) << cellules[2];
}

// Fixture with one open connection and the year 2026. GoogleTest builds a new object for each
// test, so rows, ids and counts start afresh and a test can query releve_banque without filtering
// out another test's rows.
class Rapprochement : public ::testing::Test {
 protected:
  Rapprochement() : con(dossier.con()) { ex = test::exercice(con, "2026-01-01", "2026-12-31"); }

  // A bank movement of `montant` (positive: money in, a debit of 5211): the id of its 5211 line.
  int64_t mouvement(const std::string& date, int64_t montant, const std::string& compte = "5211") {
    // The sign picks the side so that neither column receives a negative figure: -2500 becomes a
    // credit of 2500 on the bank account and a debit of 2500 on 631.
    const auto banque = montant > 0 ? L(compte, montant, 0) : L(compte, 0, -montant);
    const auto autre = montant > 0 ? L("411", 0, montant) : L("631", -montant, 0);
    const int64_t e =
        rirudu::creer_ecriture(con, ex, "BQ", date, "", "op " + date, {banque, autre});
    // The bank line comes first in the list given to creer_ecriture, so it has the lowest id of
    // the entry. Swapping the two lines there would make this return the counterpart's id.
    return con.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
  }
  int64_t releves() { return con.valeur("SELECT COUNT(*) FROM releve_banque").get<int64_t>(); }

  // The declaration order matters: con is initialised from dossier, and being declared after it,
  // is destroyed before it.
  test::DossierTemp dossier;
  core::db::Connexion con;
  rirudu::Exercice ex;
};

TEST_F(Rapprochement, ImportDuReleve) {
  const std::string fichier =
      "Date;Libellé;Montant\n15/01/2026;VIR CLIENT;590 000\n16/01/2026;FRAIS;\u22122 500\n";
  // The file has three lines, but the heading is neither counted nor refused.
  EXPECT_EQ(rappro::importer_releve(con, "5211", fichier), 2);
  const auto rows =
      con.lignes("SELECT compte, date, libelle, montant, ligne_id FROM releve_banque");
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the whole dump also pins the column order and the null ligne_id of a row that has
  // just been imported.
  EXPECT_EQ(
      rows[0].dump(),
      R"({"compte":"5211","date":"2026-01-15","libelle":"VIR CLIENT","montant":590000,"ligne_id":null})");
  EXPECT_EQ(rows[1]["montant"], -2500);
  EXPECT_EQ(rows[1]["date"], "2026-01-16");
  // The same file again stores nothing; for another account it is stored.
  EXPECT_EQ(rappro::importer_releve(con, "5211", fichier), 0);
  // Duplicates are looked for within the exact account: 521 is a prefix of 5211, yet the rows
  // already stored for 5211 do not block it.
  EXPECT_EQ(rappro::importer_releve(con, "521", fichier), 2);
  EXPECT_EQ(releves(), 4);
}

TEST_F(Rapprochement, QuatreColonnesDoublonsEtVirgules) {
  EXPECT_EQ(rappro::importer_releve(con, "5211",
                                    "date;libelle;debit;credit\n17/01/2026;CHEQUE 12;150000;\n"),
            1);
  EXPECT_EQ(con.valeur("SELECT montant FROM releve_banque"), -150000);
  // Two identical fees of one day in one file: stored once.
  EXPECT_EQ(
      rappro::importer_releve(con, "5211", "d;l;m\n18/01/2026;FRAIS;-500\n18/01/2026;FRAIS;-500\n"),
      1);
  // More commas in the labels than semicolons in the file: read with ",".
  EXPECT_EQ(refus([&] {
              // There are five commas against four semicolons. Split on commas, the second line
              // has four cells, and its credit cell is "G;200".
              rappro::importer_releve(con, "5211",
                                      "15/01/2026;VIR A,B,C;100\n16/01/2026;VIR D,E,F,G;200\n");
            }),
            "Relevé refusé : montant illisible « G;200 ».");
  // Two commas outnumber one semicolon, and the quotes keep that semicolon inside the label. There
  // is no heading here, so the first line is stored as data.
  EXPECT_EQ(rappro::importer_releve(con, "5211", "19/01/2026,\"VIR A; B\",100\n"), 1);
  EXPECT_EQ(con.valeur("SELECT libelle FROM releve_banque WHERE date = '2026-01-19'"), "VIR A; B");
}

TEST_F(Rapprochement, ReleveRefuseNeStockeRien) {
  const std::string bon = "15/01/2026;VIR;590000\n";
  // The good row comes before the bad one, so the final count of zero shows that a refusal also
  // drops the rows read before it.
  EXPECT_EQ(refus([&] { rappro::importer_releve(con, "5211", bon + "16/01/2026;X;12 F\n"); }),
            "Relevé refusé : montant illisible « 12 F ».");
  EXPECT_EQ(refus([&] { rappro::importer_releve(con, "411", bon); }),
            "Compte bancaire inconnu : « 411 ».");
  // The explicit length of 5 keeps the NUL byte, which would otherwise end the literal.
  EXPECT_EQ(refus([&] { rappro::importer_releve(con, "5211", std::string("\x89PNG\0", 5)); }),
            "Fichier illisible : ce n'est pas un fichier texte CSV.");
  EXPECT_EQ(releves(), 0);
  // An empty file is not an error: it imports zero rows.
  EXPECT_EQ(rappro::importer_releve(con, "5211", ""), 0);
}

TEST_F(Rapprochement, PointageAutomatiqueSurLaPlusAncienne) {
  // The later movement is created first and so has the lower id. Choosing by id would take this
  // one; the test expects the earlier date to win.
  const int64_t tardive = mouvement("2026-01-20", 590000);
  const int64_t ancienne = mouvement("2026-01-10", 590000);
  const int64_t frais = mouvement("2026-01-16", -2500);
  rappro::importer_releve(
      con, "5211", "15/01/2026;VIR CLIENT;590000\n16/01/2026;FRAIS;-2500\n17/01/2026;AUTRE;7\n");
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 2);
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque WHERE libelle = 'VIR CLIENT'"),
            ancienne);
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque WHERE libelle = 'FRAIS'"), frais);
  const auto etat = rappro::etat_rapprochement(con, "5211", ex.id);
  ASSERT_EQ(etat.non_pointes_rirudu.size(), 1u);
  EXPECT_EQ(etat.non_pointes_rirudu[0].id, tardive);
  EXPECT_EQ(etat.non_pointes_rirudu[0].libelle, "op 2026-01-20");
  ASSERT_EQ(etat.non_pointes_releve.size(), 1u);
  EXPECT_EQ(etat.non_pointes_releve[0].libelle, "AUTRE");
  // Both balances include lines that are not pointed: 587507 on the statement and 1177500 in the
  // books, a gap of 589993.
  EXPECT_EQ(etat.solde_releve, 590000 - 2500 + 7);
  EXPECT_EQ(etat.solde_comptable, 590000 * 2 - 2500);
  EXPECT_EQ(etat.ecart, etat.solde_comptable - etat.solde_releve);
  EXPECT_EQ(etat.nb_releve, 3);
  // A second run finds nothing: the statement row of 590000 is already taken, and no movement
  // equals 7.
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 0);
}

TEST_F(Rapprochement, EcartNulQuandToutEstPointe) {
  mouvement("2026-02-01", 100000);
  mouvement("2026-02-02", -4000);
  rappro::importer_releve(con, "5211", "01/02/2026;A;100000\n02/02/2026;B;-4000\n");
  EXPECT_EQ(rappro::pointage_auto(con, "5211", ex.id), 2);
  const auto etat = rappro::etat_rapprochement(con, "5211", ex.id);
  EXPECT_EQ(etat.ecart, 0);
  EXPECT_TRUE(etat.non_pointes_releve.empty());
  EXPECT_TRUE(etat.non_pointes_rirudu.empty());
  EXPECT_EQ(etat.releve.size(), 2u);
}

TEST_F(Rapprochement, PointerEtDepointer) {
  const int64_t ligne = mouvement("2026-03-01", 100);
  rappro::importer_releve(con, "5211", "01/03/2026;A;999\n");
  const int64_t releve = con.valeur("SELECT id FROM releve_banque").get<int64_t>();
  EXPECT_EQ(refus([&] { rappro::pointer(con, releve + 1, ligne); }),
            "Ligne de relevé introuvable.");
  EXPECT_EQ(refus([&] { rappro::pointer(con, releve, ligne + 1000); }),
            "Ligne d'écriture introuvable.");
  // Neither refused call above has changed the row.
  EXPECT_TRUE(con.valeur("SELECT ligne_id FROM releve_banque").is_null());
  rappro::pointer(con, releve, ligne);  // amounts differ: pointed all the same
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque"), ligne);
  EXPECT_TRUE(rappro::lignes_banque_non_pointees(con, "5211", ex.id).empty());
  // Unlike pointer, depointer accepts an unknown id without a refusal and changes nothing.
  rappro::depointer(con, releve + 1);
  EXPECT_EQ(con.valeur("SELECT ligne_id FROM releve_banque"), ligne);
  rappro::depointer(con, releve);
  EXPECT_TRUE(con.valeur("SELECT ligne_id FROM releve_banque").is_null());
  EXPECT_FALSE(con.en_transaction());
}

TEST_F(Rapprochement, PrefixeDuCompteEtLimite) {
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('5212', 'Banque 2', 5)");
  con.commit();
  mouvement("2026-04-01", 10, "5211");
  mouvement("2026-04-02", 20, "5212");
  mouvement("2026-04-03", 30, "521");
  EXPECT_EQ(rappro::lignes_banque_non_pointees(con, "521", ex.id).size(), 3u);
  EXPECT_EQ(rappro::lignes_banque_non_pointees(con, "5212", ex.id).size(), 1u);
  // The underscore is a wildcard in SQL LIKE and would match all three accounts; here it counts as
  // an ordinary character.
  EXPECT_TRUE(rappro::lignes_banque_non_pointees(con, "52_", ex.id).empty());
  // The limit of 2 shortens the lists only. The count stays 3 and the balance still adds 10 + 20 +
  // 30.
  const auto etat = rappro::etat_rapprochement(con, "521", ex.id, 2);
  EXPECT_EQ(etat.non_pointes_rirudu.size(), 2u);
  EXPECT_EQ(etat.nb_non_pointes_rirudu, 3);
  EXPECT_EQ(etat.solde_comptable, 60);
}

TEST_F(Rapprochement, PointeesLesPlusRecentesDAbord) {
  const int64_t ligne = mouvement("2026-05-01", 100);
  rappro::importer_releve(con, "5211",
                          "03/05/2026;C;3\n01/05/2026;A;1\n02/05/2026;B;2\n04/05/2026;D;4\n");
  // One ledger line can be pointed by several statement rows. D is left out, so it counts in
  // nb_releve but not in nb_pointes.
  for (const std::string libelle : {"A", "B", "C"})
    rappro::pointer(
        con, con.valeur("SELECT id FROM releve_banque WHERE libelle = ?", {libelle}).get<int64_t>(),
        ligne);
  // The file order is C, A, B, D, so taking the last pointed rows by id would give B then A.
  // Sorting by date, latest first, gives C then B.
  const auto etat = rappro::etat_rapprochement(con, "5211", ex.id, 2);
  EXPECT_EQ(etat.nb_pointes, 3);
  EXPECT_EQ(etat.nb_releve, 4);
  std::vector<std::string> vus;
  for (const auto& l : etat.pointes) vus.push_back(l.libelle);
  EXPECT_EQ(vus, (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(rappro::etat_rapprochement(con, "5211", ex.id).pointes.size(), 3u);
}

TEST_F(Rapprochement, PointageAutomatiqueDUnCompteInconnu) {
  mouvement("2026-05-01", 100);
  // An empty account does not mean all accounts, 411 is no bank account, and "52" is refused
  // although bank numbers begin with it.
  for (const std::string compte : {"abc", "", "411", "52"})
    EXPECT_EQ(refus([&] { rappro::pointage_auto(con, compte, ex.id); }),
              "Compte bancaire inconnu : « " + compte + " ».");
  EXPECT_FALSE(con.en_transaction());
}

TEST_F(Rapprochement, ComptesBancaires) {
  const auto comptes = rappro::comptes_bancaires(con);
  // Without this check, an empty list would pass the loop and the sort check below.
  ASSERT_FALSE(comptes.empty());
  for (const auto& c : comptes) {
    EXPECT_GE(c.numero.size(), 3u);
    EXPECT_TRUE(c.numero.starts_with("52") || c.numero.starts_with("53")) << c.numero;
  }
  EXPECT_TRUE(std::is_sorted(comptes.begin(), comptes.end(),
                             [](const auto& a, const auto& b) { return a.numero < b.numero; }));
}

}  // namespace
